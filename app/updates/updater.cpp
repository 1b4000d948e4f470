#include "updates/updater.hpp"
#include "platform/archive_library.hpp"
#include "platform/free_space.hpp"
#include "platform/unique_fd.hpp"

#include "net/http_client.hpp"
#include "net/url.hpp"
#include "updates/minisign.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace tovrinax::updates {

using platform::archive_api;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The release manifest is a small file: a server that has not sent it whole by then is not
// answering. The archive may take long on a slow line, but never this long without a byte.
constexpr std::chrono::milliseconds manifest_time_limit = 30s;
constexpr std::chrono::milliseconds download_quiet_limit = 30s;

struct Version {
  std::vector<unsigned long> numbers;
  std::string pre;  // empty for a release
};

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version version;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  while (true) {
    auto dot = text.find('.');
    auto part = text.substr(0, dot);
    unsigned long number = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    version.numbers.push_back(number);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (version.numbers.size() != 3) return std::nullopt;
  return version;
}

bool digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated identifiers: numbers compare as numbers and come before words.
int compare_pre_releases(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto a_end = a.find('.'), b_end = b.find('.');
    auto x = a.substr(0, a_end), y = b.substr(0, b_end);
    if (digits(x) && digits(y)) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    } else if (digits(x) != digits(y)) {
      return digits(x) ? -1 : 1;
    }
    if (x != y) return x < y ? -1 : 1;
    a = a_end == std::string_view::npos ? std::string_view() : a.substr(a_end + 1);
    b = b_end == std::string_view::npos ? std::string_view() : b.substr(b_end + 1);
  }
  return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
}

UpdaterError http_error(const net::NetError& error) {
  return UpdaterError{.no_manifest = false, .offline = error.kind == net::NetErrorKind::offline,
                      .text = net::debug_net_error(error)};
}

UpdaterError no_manifest(std::string text) { return UpdaterError{.no_manifest = true, .offline = false, .text = std::move(text)}; }

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool exists_no_follow(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// Whether the system's error `code` says that `folder` may not be written at all (a read-only
// disk, a folder the user has no right to), which no second try changes.
bool refuses_writing(int code) { return code == EROFS || code == EACCES || code == EPERM; }

// The failure of a step in `folder` that ended with the system's error `code`.
InstallFailure folder_failure(const fs::path& folder, int code, std::string text) {
  if (refuses_writing(code))
    return InstallFailure{.kind = InstallFailure::Kind::unwritable, .text = std::move(text), .folder = folder};
  if (code == ENOSPC || code == EDQUOT)
    return InstallFailure{.kind = InstallFailure::Kind::disk_full, .text = std::move(text), .folder = folder};
  return InstallFailure{.text = std::move(text)};
}

// Writes the file's data to disk.
void sync_file(const fs::path& path, std::error_code& error) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file || ::fsync(file.get()) != 0) error = std::error_code(errno, std::generic_category());
}

// Puts into `staging` what `folder` holds and the unpacked release does not (hard links, also of
// named pipes and sockets; copies, written to disk, where a file cannot be linked; symbolic links
// as links), so that
// the files of other programs that share the folder stay when it is replaced. Where both hold a
// name, the release's entry wins.
std::expected<void, std::string> carry_over(const fs::path& folder, const fs::path& staging) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    auto target = staging / it->path().filename();
    auto type = it->symlink_status(error).type();
    if (error) break;
    if (type == fs::file_type::directory) {
      if (!exists_no_follow(target)) {
        fs::create_directory(target, it->path(), error);
        if (error) break;
      } else if (fs::symlink_status(target, error).type() != fs::file_type::directory) {
        continue;
      }
      if (auto carried = carry_over(it->path(), target); !carried) return carried;
      continue;
    }
    if (exists_no_follow(target) || type == fs::file_type::not_found) continue;
    if (type == fs::file_type::symlink) {
      fs::copy_symlink(it->path(), target, error);
    } else {
      fs::create_hard_link(it->path(), target, error);
      if (error && type == fs::file_type::regular) {
        error.clear();
        fs::copy_file(it->path(), target, error);
        if (!error) sync_file(target, error);
      }
    }
    if (error) return std::unexpected(fmt::format("{} cannot be kept: {}", it->path().string(), error.message()));
  }
  if (error) return std::unexpected(fmt::format("{} cannot be read: {}", folder.string(), error.message()));
  return {};
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return 0;
  if (x->numbers != y->numbers) return x->numbers < y->numbers ? -1 : 1;
  if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : (x->pre.empty() ? 1 : -1);
  return compare_pre_releases(x->pre, y->pre);
}

std::optional<std::string> release_date_text(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  for (std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
  std::size_t at = 19;
  std::string fraction;
  if (text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') fraction.push_back(text[at++]);
    if (fraction.empty()) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  auto zone = text.substr(at);
  std::string offset;
  if (zone == "Z" || zone == "z") {
    offset = "+00:00:00";
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && digits(zone.substr(1, 2)) &&
             digits(zone.substr(4, 2))) {
    offset = fmt::format("{}:00", zone);
  } else {
    return std::nullopt;
  }
  int hour = (text[11] - '0') * 10 + (text[12] - '0');
  return fmt::format("{} {}:{}.{} {}", text.substr(0, 10), hour, text.substr(14, 5), fraction, offset);
}

std::expected<std::optional<Release>, UpdaterError> check_for_release(const net::NetModeHandle& mode,
                                                                      std::string_view endpoint,
                                                                      std::string_view current_version) {
  auto response = net::send_http_request(net::prepare_get(net::default_http_client(mode), endpoint).timeout(manifest_time_limit));
  if (!response) return std::unexpected(http_error(response.error()));
  if (!response->success()) return std::unexpected(no_manifest(fmt::format("the server answered {}", response->status())));
  auto manifest = net::read_json_body(std::move(*response));
  if (!manifest) {
    if (manifest.error().failure == net::HttpFailure::decode) return std::unexpected(no_manifest(manifest.error().text));
    return std::unexpected(http_error(manifest.error()));
  }
  if (!manifest->is_object()) return std::unexpected(no_manifest("the release manifest is not an object"));
  auto version = text_member(*manifest, "version");
  if (!version || !parse_version(*version)) return std::unexpected(no_manifest("the release manifest has no valid version"));
  if (compare_versions(*version, current_version) <= 0) return std::nullopt;
  auto platforms = manifest->find("platforms");
  if (platforms == manifest->end() || !platforms->is_object() || !platforms->contains(release_platform))
    return std::unexpected(no_manifest(fmt::format("the release manifest offers nothing for {}", release_platform)));
  const auto& entry = (*platforms)[std::string(release_platform)];
  auto url = entry.is_object() ? text_member(entry, "url") : std::nullopt;
  auto signature = entry.is_object() ? text_member(entry, "signature") : std::nullopt;
  if (!url || !signature) return std::unexpected(no_manifest("the release entry lacks its address or signature"));
  Release release{.version = *version, .date = std::nullopt, .notes = text_member(*manifest, "notes"),
                  .manifest = *manifest, .url = *url, .signature = *signature};
  if (auto date = text_member(*manifest, "pub_date")) release.date = release_date_text(*date);
  return release;
}

namespace {

// A file in `folder` without a name: O_TMPFILE where the file system has it, else one created and
// unlinked at once.
std::expected<platform::UniqueFd, std::string> unnamed_file(const fs::path& folder) {
  platform::UniqueFd file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file) return file;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return std::unexpected(fmt::format("{} cannot take the download: {}", folder.string(), std::strerror(errno)));
  std::string name = (folder / ".update-download.XXXXXX").string();
  file = platform::UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
  if (!file) return std::unexpected(fmt::format("{} cannot take the download: {}", folder.string(), std::strerror(errno)));
  ::unlink(name.c_str());
  return file;
}

}  // namespace

std::expected<platform::UniqueFd, UpdaterError> download_release(const net::NetModeHandle& mode, const Release& release,
                                                                std::string_view public_key, const fs::path& folder) {
  // The manifest is not signed: over plain http anyone on the way could send another archive that
  // verifies, an older release, in place of the one it names.
  if (auto url = net::parse_url(release.url); !url || url->scheme != "https")
    return std::unexpected(UpdaterError{.text = fmt::format("the release archive's address is not https: {}", release.url)});
  auto response =
      net::send_http_request(net::prepare_get(net::default_http_client(mode), release.url).answer_within(download_quiet_limit));
  if (!response) return std::unexpected(http_error(response.error()));
  if (!response->success())
    return std::unexpected(UpdaterError{.text = fmt::format("the download answered {}", response->status())});
  constexpr std::uint64_t largest_archive = 2ull * 1024 * 1024 * 1024;
  response->limit_body(largest_archive);
  // An archive whose declared size is past the limit, or past the room on the folder's disk, is
  // not fetched at all: it would fail at its end, after filling that disk for everything else on it
  // (the library, a recording started meanwhile).
  if (auto declared = response->content_length()) {
    if (*declared > largest_archive)
      return std::unexpected(UpdaterError{.text = fmt::format("the archive would have {} bytes, more than the {} an archive may have",
                                                              *declared, largest_archive)});
    if (auto room = platform::free_bytes(folder); room && *declared > *room) {
      auto text = fmt::format("the archive of {} bytes does not fit into the {} bytes left in {}", *declared, *room, folder.string());
      return std::unexpected(UpdaterError{.text = text, .not_kept = folder_failure(folder, ENOSPC, text)});
    }
  }
  auto file = unnamed_file(folder);
  if (!file) {
    int code = errno;
    return std::unexpected(UpdaterError{.text = file.error(), .not_kept = folder_failure(folder, code, file.error())});
  }
  // However slow the line, the archive keeps arriving; a transfer that stalls is given up.
  while (true) {
    auto piece = net::read_body_chunk(*response, download_quiet_limit);
    if (!piece) return std::unexpected(http_error(piece.error()));
    if (!*piece) break;
    if (int code = platform::write_all(file->get(), **piece)) {
      auto text = fmt::format("the download cannot be written into {}: {}", folder.string(), std::strerror(code));
      return std::unexpected(UpdaterError{.text = text, .not_kept = folder_failure(folder, code, text)});
    }
  }
  if (auto verified = verify_minisign_file(public_key, release.signature, file->get()); !verified)
    return std::unexpected(UpdaterError{.text = fmt::format("signature check failed: {}", verified.error())});
  return std::move(*file);
}

std::optional<InstallFailure> install_refusal(const fs::path& program) {
  if (program.empty()) return InstallFailure{.text = "the program's own path cannot be read"};
  std::error_code error;
  for (auto folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (fs::exists(folder / "CMakeCache.txt", error))
      return InstallFailure{.kind = InstallFailure::Kind::build_tree,
                            .text = fmt::format("the program runs from the build tree {}; build the new version there", folder.string())};
    if (folder == folder.root_path()) break;
  }
  auto text = program.lexically_normal().string();
  if ((text.starts_with("/usr/") && !text.starts_with("/usr/local/")) || text.starts_with("/bin/") ||
      text.starts_with("/snap/"))
    return InstallFailure{.kind = InstallFailure::Kind::system_package,
                          .text = fmt::format("{} belongs to a system package; update it with the system's package manager", text)};
  return std::nullopt;
}

namespace {

// What an install works with beside `folder`: the release it unpacks (after the swap, the old
// files), and where an install of an earlier version moved the old files.
struct BesideFolder {
  fs::path parent;
  std::string staging_name;
  fs::path staging;
  fs::path earlier;

  explicit BesideFolder(const fs::path& folder)
      : parent(folder.parent_path()),
        staging_name(fmt::format(".{}.update-new", folder.filename().string())),
        staging(parent / staging_name),
        earlier(parent / fmt::format(".{}.update-old", folder.filename().string())) {}
};

// The parent folder, which the swap leaves in place, locked for as long as an install works beside
// `folder`: another install (a second window, another copy of the program) would unpack into the
// same staging folder.
std::expected<platform::UniqueFd, InstallFailure> lock_beside(const fs::path& folder, const fs::path& parent) {
  platform::UniqueFd parent_open(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_open)
    return std::unexpected(folder_failure(parent, errno, fmt::format("{} cannot be opened: {}", parent.string(), std::strerror(errno))));
  if (::flock(parent_open.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return std::unexpected(InstallFailure{.kind = InstallFailure::Kind::busy,
                                            .text = fmt::format("another install into {} runs", folder.string())});
    return std::unexpected(InstallFailure{.text = fmt::format("{} cannot be locked: {}", parent.string(), std::strerror(errno))});
  }
  return parent_open;
}

}  // namespace

void remove_interrupted_install(const fs::path& folder) {
  BesideFolder beside(folder);
  std::error_code error;
  if (!fs::is_directory(folder, error) || (!exists_no_follow(beside.staging) && !exists_no_follow(beside.earlier))) return;
  auto locked = lock_beside(folder, beside.parent);
  if (!locked) return;
  fs::remove_all(beside.staging, error);
  fs::remove_all(beside.earlier, error);
}

std::expected<void, InstallFailure> install_archive(int archive, const fs::path& folder, const fs::path& program) {
  const BesideFolder beside(folder);
  const fs::path& parent = beside.parent;
  const fs::path& staging = beside.staging;
  auto locked = lock_beside(folder, parent);
  if (!locked) return std::unexpected(locked.error());
  const int parent_fd = locked->get();
  std::error_code error;
  fs::remove_all(staging, error);
  fs::remove_all(beside.earlier, error);
  if (!fs::create_directories(staging, error) || error)
    return std::unexpected(folder_failure(parent, error.value(), fmt::format("cannot create {}: {}", staging.string(), error.message())));
  auto failed = [&](std::string text, int code = 0) -> std::expected<void, InstallFailure> {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(folder_failure(parent, code, std::move(text)));
  };

  std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_api().archive_read_new(),
                                                                  archive_api().archive_read_free);
  archive_api().archive_read_support_filter_all(reader.get());
  archive_api().archive_read_support_format_tar(reader.get());
  if (::lseek(archive, 0, SEEK_SET) != 0) return failed(fmt::format("the archive cannot be read: {}", std::strerror(errno)));
  if (archive_api().archive_read_open_fd(reader.get(), archive, 1 << 16) != ARCHIVE_OK)
    return failed(fmt::format("the archive cannot be read: {}", archive_api().archive_error_string(reader.get())));
  struct archive_entry* entry = nullptr;
  int status;
  while ((status = archive_api().archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    fs::path name = fs::path(archive_api().archive_entry_pathname(entry)).lexically_normal();
    if (name.empty() || name.is_absolute() || *name.begin() == "..") return failed(fmt::format("the archive entry {} leaves the folder", name.string()));
    auto target = staging / name;
    auto type = archive_api().archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      fs::create_directories(target, error);
      if (error) return failed(error.message(), error.value());
      continue;
    }
    if (type != AE_IFREG) return failed(fmt::format("the archive entry {} is not a plain file", name.string()));
    fs::create_directories(target.parent_path(), error);
    platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) {
      int code = errno;
      return failed(fmt::format("{} could not be unpacked: {}", name.string(), std::strerror(code)), code);
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int read;
    while ((read = archive_api().archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (int code = platform::write_all(out.get(), std::string_view(static_cast<const char*>(block), size))) {
        return failed(fmt::format("{} could not be unpacked: {}", name.string(), std::strerror(code)), code);
      }
    }
    if (read != ARCHIVE_EOF) return failed(fmt::format("{} could not be unpacked", name.string()));
    if (::close(out.release()) != 0) {
      int code = errno;
      return failed(fmt::format("{} could not be unpacked: {}", name.string(), std::strerror(code)), code);
    }
    fs::permissions(target, static_cast<fs::perms>(archive_api().archive_entry_perm(entry)) & fs::perms::all, error);
  }
  if (status != ARCHIVE_EOF)
    return failed(fmt::format("the archive cannot be read: {}", archive_api().archive_error_string(reader.get())));
  auto unpacked = fs::status(staging / program, error);
  if (unpacked.type() != fs::file_type::regular)
    return failed(fmt::format("the archive does not hold {}", program.string()));
  if ((unpacked.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return failed(fmt::format("the archive's {} cannot be started: it is not executable", program.string()));
  // The new files reach the disk before their folder takes the old one's name, and the swap itself
  // before the old files go: a power cut at any point leaves a complete folder of one version. What
  // the folder holds besides is carried over once the disk has them (the wait may be long on a busy
  // disk), so that what another program puts there meanwhile is not left in the old folder.
  if (::syncfs(parent_fd) != 0) {
    int code = errno;
    return failed(fmt::format("the new files cannot be written to disk: {}", std::strerror(code)), code);
  }
  if (auto carried = carry_over(folder, staging); !carried) return failed(carried.error());
  if (auto kept = fs::status(folder, error); !error) fs::permissions(staging, kept.permissions(), error);
  if (::renameat2(parent_fd, folder.filename().c_str(), parent_fd, beside.staging_name.c_str(), RENAME_EXCHANGE) == 0) {
    ::fsync(parent_fd);
    fs::remove_all(staging, error);  // now the old files
    return {};
  }
  int code = errno;
  if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP)
    return failed(fmt::format("the new files cannot be put in place: {}", std::strerror(code)), code);
  // A file system that cannot swap two folders in one step (NFS, some FUSE mounts) takes two
  // renames: the old folder aside, the new one in its place, and back where the second fails.
  fs::rename(folder, beside.earlier, error);
  if (error) return failed(fmt::format("{} cannot be moved aside: {}", folder.string(), error.message()), error.value());
  fs::rename(staging, folder, error);
  if (error) {
    std::error_code ignored;
    fs::rename(beside.earlier, folder, ignored);
    return failed(fmt::format("the new files cannot be put in place: {}", error.message()), error.value());
  }
  ::fsync(parent_fd);
  fs::remove_all(beside.earlier, error);
  return {};
}

}  // namespace tovrinax::updates

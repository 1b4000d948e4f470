/*
 * Finds audio recordings in a folder, tells when a file has stopped changing, and moves it to
 * another folder without risking its content. A move runs in a fixed order: the source is hashed,
 * copied under a ".part" name and flushed, and the copy is read back and compared before it gets
 * its final name; the source is deleted last. Folder comparisons go through
 * `normalize_folder_path`, so links and trailing slashes do not matter. Nothing is remembered here
 * between calls: the settle times live in a table the caller passes in. Failed steps of a move
 * come back as stored message text, while the system's own words go to the log.
 */
#include "watch_folder/core.hpp"

#include "core/log.hpp"
#include "meeting_search/unicode_text.hpp"
#include "models/model_hashes.hpp"
#include "platform/os_error.hpp"
#include "platform/regular_file.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>

namespace tovrinax::watch_folder {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view move_log = "app_lib::watch_folder";

// Lower case and without the dot, because `is_accepted_audio_extension` lowers its argument before
// searching; an entry in capitals would never match.
constexpr std::array<std::string_view, 10> accepted_audio_extensions = {"mp4", "m4a", "wav", "mp3", "ogg",
                                                                        "aac", "mkv", "wma", "flac", "webm"};

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// The size is tested first: with a text shorter than the tail the unsigned subtraction would wrap
// and `substr` would throw.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A file descriptor closed when dropped.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  // Two owners of one number would close it twice, and the second close could hit a descriptor
  // opened in between.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The system's error number of the failed step.
std::optional<int> sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The error number is copied into the result before `dir` is destroyed, so the close cannot
  // change it.
  if (dir.fd < 0 || ::fsync(dir.fd) != 0) return errno;
  return std::nullopt;
}

// Copies `source` into `part` and flushes it to the disk; the system's error number of the failed step.
std::optional<int> copy_and_flush(const fs::path& source, const fs::path& part) {
  // The file may have been replaced by a pipe since the walk saw it: such a path is refused at once.
  auto file = platform::RegularFile::open(source);
  if (!file) return file.error();
  Fd in(file.release());
  // Truncating lets a ".part" left by an interrupted copy be written over from the start. The mode
  // counts only when the file is created: then only the owner can read it.
  Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd < 0) return errno;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal arrived before anything was read; the call is simply repeated.
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    // A write may take fewer bytes than offered, so the loop goes on from `written` until the
    // whole block is out.
    for (ssize_t written = 0; written < got;) {
      ssize_t put = ::write(out.fd, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      written += put;
    }
  }
  // The content has to be on the disk before the caller renames the copy; otherwise a crash could
  // leave the final name on an incomplete file.
  if (::fsync(out.fd) != 0) return errno;
  return std::nullopt;
}

// A failed step kept by key, its "{error}" the kind of failure the system's error number tells.
std::string errno_failure(std::string_view key, int error, FailureKind (*kind_of)(int) = failure_of_errno) {
  return move_step_failure(key, kind_of(error), platform::os_error_text(error));
}

// The message is already built when this runs, so neither the removal nor its own failure can
// replace the error the caller gets.
std::string discard_partial_copy(const fs::path& temporary, std::string error) {
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return error;
}

// A file system takes names of at most 255 bytes. A name near that leaves no room for the number
// a taken name gets or for the copy's ".part", so its stem is cut by whole characters until the
// name with " (9999)" and ".part" fits; shorter names stay as they are.
std::string fitting_file_name(const std::string& name) {
  // 255 less the 12 bytes of " (9999).part" leaves 243. A 253-byte name ending in ".m4a" keeps at
  // most 239 bytes of stem, which is 79 characters of three bytes (237).
  constexpr std::size_t room = 255 - std::string_view(" (9999).part").size();
  if (name.size() <= room) return name;
  const fs::path plain(name);
  const std::string stem = plain.stem().string();
  const std::string extension = plain.extension().string();
  // Such an extension leaves no room for a stem, so the name stays uncut.
  if (extension.size() >= room) return name;
  return std::string(utf8_head_bytes(stem, room - extension.size())) + extension;
}

std::optional<std::uint64_t> file_size_of(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

}  // namespace

bool is_accepted_audio_extension(std::string_view extension) {
  const std::string lower = meeting_search::lowercase(extension);
  return std::find(accepted_audio_extensions.begin(), accepted_audio_extensions.end(), lower) !=
         accepted_audio_extensions.end();
}

bool is_candidate_recording(const fs::path& path) {
  if (!path.has_filename()) return false;
  // Lowered once, so that "MEMO.PART" is turned away and "Memo.M4A" accepted by the same
  // lower-case comparisons.
  const std::string name = meeting_search::lowercase(utf8_lossy(path.filename().string()));
  if (name.starts_with(".") || name.starts_with("~$")) return false;
  for (std::string_view tail : {".part", ".tmp", ".crdownload"})
    if (ends_with(name, tail)) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return is_accepted_audio_extension(std::string_view(name).substr(dot + 1));
}

std::vector<fs::path> walk_watch_folder(const fs::path& source, bool include_subfolders, const fs::path& destination) {
  std::vector<fs::path> found;
  // Folders still to be read. An explicit stack replaces recursion, and the order of visits does
  // not matter because the result is sorted at the end.
  std::vector<fs::path> folders{source};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // A folder that cannot be opened adds nothing, and the walk goes on with the others; a missing
    // source therefore gives an empty list.
    if (error) continue;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) break;
      const auto& entry = *entries;
      std::error_code kind_error;
      // The type as the listing gives it: a link is passed over, never followed.
      auto status = entry.symlink_status(kind_error);
      if (kind_error || fs::is_symlink(status)) continue;
      if (fs::is_regular_file(status)) {
        if (is_candidate_recording(entry.path())) found.push_back(entry.path());
      } else if (fs::is_directory(status) && include_subfolders && !is_same_folder(entry.path(), destination)) {
        // The destination is never pushed, which leaves out everything below it too; files already
        // moved there are not found again.
        folders.push_back(entry.path());
      }
    }
  }
  std::stable_sort(found.begin(), found.end());
  return found;
}

std::expected<std::string, std::string> file_sha256_hex(const fs::path& path) { return models::sha256_file(path); }

bool is_settled(SettleTable& table, const fs::path& path, std::uint64_t size, std::optional<FileTime> modified,
                std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration settle_time) {
  auto known = table.find(path);
  // Two absent times count as equal, so a file without a known time can still settle by its size.
  if (known != table.end() && known->second.size == size && known->second.modified == modified) {
    if (size == 0) return false;
    auto waited = now - known->second.first_seen;
    // A `now` earlier than the first sighting counts as no waiting at all.
    if (waited < std::chrono::steady_clock::duration::zero()) waited = std::chrono::steady_clock::duration::zero();
    return waited >= settle_time;
  }
  // A first sighting and any change both land here, so at least two calls with the same values are
  // needed before the answer can be true.
  table[path] = SettleEntry{size, modified, now};
  return false;
}

// Looks through the open descriptors of every process it may inspect. A missing file or an
// unreadable /proc gives false, so false means that no writer was seen.
bool is_open_for_writing(const fs::path& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  DIR* processes = ::opendir("/proc");
  if (!processes) return false;
  bool open_for_writing = false;
  while (dirent* process = ::readdir(processes)) {
    std::string_view pid = process->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string fd_folder = fmt::format("/proc/{}/fd", pid);
    DIR* fds = ::opendir(fd_folder.c_str());
    if (!fds) continue;  // another user's process
    while (dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat open_file {};
      if (::stat(fmt::format("{}/{}", fd_folder, fd->d_name).c_str(), &open_file) != 0) continue;
      // Device and inode identify the file itself, so a writer that opened it by another path or
      // hard link is found as well.
      if (open_file.st_dev != target.st_dev || open_file.st_ino != target.st_ino) continue;
      std::ifstream info(fmt::format("/proc/{}/fdinfo/{}", pid, fd->d_name));
      std::string key;
      std::string value;
      while (info >> key >> value) {
        if (key != "flags:") continue;
        // The kernel prints the flags in octal: "0100002" ends in 2, which is read and write.
        const unsigned long flags = std::stoul(value, nullptr, 8);
        // The access mode is a small number and not a set of bits (`O_RDONLY` is 0), so it is
        // masked out and compared whole.
        if ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR) open_for_writing = true;
        break;
      }
      if (open_for_writing) break;
    }
    ::closedir(fds);
    if (open_for_writing) break;
  }
  ::closedir(processes);
  return open_for_writing;
}

std::string normalize_folder_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  std::string text;
  if (!error) {
    text = path_text(resolved);
  } else if (path.has_parent_path() && path.has_filename() && path.parent_path() != path) {
    // What does not exist yet is added as text to its resolved parent: with "Rec" existing,
    // "Rec/not-yet/deeper" climbs two levels and then gets both names back.
    text = fmt::format("{}/{}", normalize_folder_path(path.parent_path()), path_text(path.filename()));
  } else {
    text = path_text(path);
  }
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // The root becomes empty text so that joining with "/" gives "/x" and not "//x", and
  // `is_same_or_inside` can use "/" as the root's prefix.
  if (text == "/") text.clear();
  return text;
}

bool is_same_folder(const fs::path& a, const fs::path& b) { return normalize_folder_path(a) == normalize_folder_path(b); }

bool is_same_or_inside(const fs::path& path, const fs::path& base) {
  const std::string inner = normalize_folder_path(path);
  const std::string outer = normalize_folder_path(base);
  // The added slash keeps "/a/Recordings" from counting as inside "/a/Rec".
  return inner == outer || inner.starts_with(outer + "/");
}

fs::path unique_destination_path(const fs::path& destination, const std::string& file_name) {
  auto taken = [](const fs::path& candidate) {
    std::error_code error;
    // The link itself is examined, so a name held by a dangling link counts as taken.
    auto status = fs::symlink_status(candidate, error);
    return !error && fs::exists(status);
  };
  fs::path plain = destination / file_name;
  if (!taken(plain)) return plain;
  const fs::path name(file_name);
  const std::string stem = utf8_lossy(name.stem().string());
  const std::string extension = utf8_lossy(name.extension().string());
  for (int n = 2; n <= 9999; ++n) {
    fs::path candidate = destination / fmt::format("{} ({}){}", stem, n, extension);
    if (!taken(candidate)) return candidate;
  }
  return destination / fmt::format("{} ({}){}", stem, ::getpid(), extension);
}

std::string move_step_failure(std::string_view key, FailureKind kind, std::string_view detail) {
  LOG_WARN(move_log, "{}", lookup_message(InterfaceLanguage::en, key, {{"error", std::string(detail)}}));
  return stored_message({{.key = std::string(key), .values = {{"error", failure_text(InterfaceLanguage::en, kind)}}}});
}

std::string move_step_failure(std::string_view key, std::string_view detail) {
  // Words that match no known kind are reported as unexpected.
  return move_step_failure(key, library_failure_kind(detail).value_or(FailureKind::unexpected), detail);
}

std::expected<MoveOutcome, std::string> move_with_verification(const fs::path& source, const fs::path& destination,
                                                               const std::optional<std::string>& expected_digest,
                                                               const BeforeSourceDelete& before_delete) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return std::unexpected(errno_failure("watch.cannotCreateDestination", error.value(), folder_failure_of_errno));
  if (!source.has_filename()) return std::unexpected(stored_message({{.key = "watch.noFileName"}}));
  // The copy is named as its name reads as text: the found file and its import name the moved
  // file by that text, which a name in another encoding than UTF-8 (from an old share or archive)
  // would not find. A name near the file system's limit is cut to leave room for ".part".
  const std::string file_name = fitting_file_name(utf8_lossy(source.filename().string()));

  std::string expected;
  // With a digest from the caller the source is not hashed again here; if it has changed since,
  // the copy fails the comparison below and the source stays.
  if (expected_digest) {
    expected = *expected_digest;
  } else {
    auto digest = file_sha256_hex(source);
    if (!digest) return std::unexpected(move_step_failure("watch.cannotReadSource", digest.error()));
    expected = *digest;
  }
  auto source_size = file_size_of(source);
  // `file_size_of` drops the reason for a failure, so the size is asked for again to get the error
  // number.
  if (!source_size) {
    (void)fs::file_size(source, error);
    return std::unexpected(errno_failure("watch.cannotReadSource", error.value()));
  }

  MoveOutcome outcome{destination / file_name, expected, *source_size};
  // A move a crash stopped after its rename left the complete copy under the plain name.
  const bool already_copied = file_size_of(outcome.target) == *source_size &&
                              file_sha256_hex(outcome.target).value_or("") == expected;
  // Sizes were compared first, so the target is hashed only when they agree. A complete copy skips
  // straight to `before_delete`.
  if (!already_copied) {
    outcome.target = unique_destination_path(destination, file_name);
    const fs::path part(fmt::format("{}.part", outcome.target.string()));
    if (auto failed = copy_and_flush(source, part))
      return std::unexpected(discard_partial_copy(part, errno_failure("watch.copyFailed", *failed)));
    const std::uint64_t copy_size = file_size_of(part).value_or(0);
    auto copy_digest = file_sha256_hex(part);
    if (!copy_digest)
      return std::unexpected(discard_partial_copy(part, move_step_failure("watch.cannotReadCopy", copy_digest.error())));
    // Both values come from reading the ".part" file back, not from the bytes counted while
    // copying.
    if (copy_size != *source_size || *copy_digest != expected)
      return std::unexpected(discard_partial_copy(part, stored_message({{.key = "watch.hashMismatch"}})));
    // Both names lie in the same folder, so the rename is a single step and the final name never
    // shows a half-written copy.
    if (::rename(part.c_str(), outcome.target.c_str()) != 0)
      return std::unexpected(discard_partial_copy(part, errno_failure("watch.renameFailed", errno)));
    // The new name must be durable before the source goes; on failure the source is still in
    // place.
    if (auto failed = sync_folder(destination)) return std::unexpected(errno_failure("watch.renameFailed", *failed));
  }

  if (before_delete) {
    TRY(before_delete(outcome));
  }
  // From here on the content exists twice, so a failed delete reports an error but loses nothing.
  if (::unlink(source.c_str()) != 0) return std::unexpected(errno_failure("watch.sourceNotDeleted", errno));
  // The result is ignored because the copy is already durable at the destination.
  if (source.has_parent_path()) (void)sync_folder(source.parent_path());
  return outcome;
}

}  // namespace tovrinax::watch_folder

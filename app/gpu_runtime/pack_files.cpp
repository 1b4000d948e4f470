/*
 * Checks the files of an installed pack and installs a pack from a zip archive. A check hashes
 * each manifest file and, when all match, records sizes and modification times in .verified.json,
 * so that a later comparison need not read the contents. An install unpacks into a staging folder,
 * hashes while writing, adds the .complete marker once every manifest file was accepted, and lets
 * apply_staged_pack rename the folder into place. Install errors are strings that join a kind and
 * a detail with a bar, as in "open_failed|not a file".
 */
#include "gpu_runtime/pack_files.hpp"
#include "platform/archive_library.hpp"

#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/sha256.hpp"
#include "gpu_state/gpu_state.hpp"
#include "platform/paths.hpp"
#include "platform/regular_file.hpp"
#include "platform/unique_fd.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace tovrinax::gpu_runtime {

using platform::archive_api;

namespace {

constexpr std::string_view pack_files_log = "app_lib::gpu_runtime";
constexpr std::size_t piece_bytes = 1024 * 1024;
constexpr std::uint64_t install_event_step = 8ull * 1024 * 1024;
// Licence texts and notices: a few hundred kilobytes at most. An entry far beyond that is not one.
constexpr std::uint64_t max_document_bytes = 16ull * 1024 * 1024;

// Besides the manifest's files, only entries with exactly these names are unpacked. They have no
// expected digest; max_document_bytes bounds their size.
constexpr std::array<std::string_view, 6> accompanying_documents = {
    "manifest.json",           "THIRD_PARTY_NOTICES.md",    "NVIDIA-CUDA-LICENSE.txt", "onnxruntime-LICENSE.txt",
    "NVIDIA-cuDNN-LICENSE.txt", "NVIDIA-cuBLAS-LICENSE.txt"};


std::string system_error_text(int error) { return std::strerror(error); }

// Whole seconds since 1970 of the file's modification time; none before 1970.
std::optional<std::uint64_t> modified_seconds(const fs::path& file) {
  struct stat info{};
  if (::stat(file.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec);
}

// Renames without replacing anything at the destination; EEXIST when something is there.
bool rename_no_replace(const fs::path& from, const fs::path& to, int& error) {
  // A false answer means the destination is taken, which becomes EEXIST here. Read error only
  // after a false result, since a successful rename sets it to EEXIST too.
  auto renamed = platform::rename_without_replacing(from, to);
  error = renamed ? EEXIST : renamed.error();
  return renamed && *renamed;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void write_small_file(const fs::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

struct ArchiveFree {
  void operator()(struct archive* reader) const { archive_api().archive_read_free(reader); }
};

std::string archive_error(struct archive* reader) {
  const char* text = archive_api().archive_error_string(reader);
  return text ? text : "unknown archive error";
}

// The entry's name reduced to its last part: folders in the archive count for nothing, so no
// entry can reach outside the staging folder.
std::string last_name_part(std::string name) {
  // Entry names may use either slash, so both are made alike before the cut: lib\x\a.so becomes
  // a.so, and a name without a slash stays whole.
  std::replace(name.begin(), name.end(), '\\', '/');
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Closes its descriptor at the end of the scope; -1 means there is nothing to close.
struct FileCloser {
  int fd = -1;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool same_digest(std::string_view a, std::string_view b) { return equal_ignoring_ascii_case(a, b); }

// Compares sizes only, so it is quick; changed bytes of equal length are left to
// verify_pack_files. A file whose size cannot be read counts as unready.
std::vector<std::string> find_unready_pack_files(const fs::path& pack_dir, const Requirements& manifest) {
  std::vector<std::string> unready;
  for (const auto& file : manifest.files) {
    std::error_code error;
    auto size = fs::file_size(pack_dir / file.name, error);
    if (error || size != file.bytes) unready.push_back(file.name);
  }
  return unready;
}

// All or nothing: one file without a size or a time gives no fingerprints, so a partial set is
// neither cached nor compared.
std::optional<Fingerprints> pack_file_fingerprints(const fs::path& dir, const Requirements& manifest) {
  Fingerprints prints;
  for (const auto& file : manifest.files) {
    std::error_code error;
    auto size = fs::file_size(dir / file.name, error);
    auto seconds = modified_seconds(dir / file.name);
    if (error || !seconds) return std::nullopt;
    prints[file.name] = {size, *seconds};
  }
  return prints;
}

void write_verified_cache(const fs::path& dir, const Requirements& manifest) {
  auto prints = pack_file_fingerprints(dir, manifest);
  if (!prints) return;
  Json files = Json::object();
  // A file of 1200 bytes modified at second 1700000000 is stored under its name as
  // [1200,1700000000].
  for (const auto& [name, print] : *prints) files[name] = Json::array({print.first, print.second});
  write_small_file(dir / ".verified.json", write_json(Json{{"id", manifest.id}, {"files", files}}));
}

bool verified_cache_matches(const fs::path& dir, const Requirements& manifest) {
  auto text = read_file(dir / ".verified.json");
  if (!text) return false;
  auto prints = pack_file_fingerprints(dir, manifest);
  if (!prints) return false;
  try {
    auto record = parse_json(*text);
    if (!record.is_object() || !record.contains("id") || !record.contains("files")) return false;
    if (read_value<std::string>(record["id"]) != manifest.id) return false;
    const Json& files = record["files"];
    // Equal counts here, and below no repeated and no unknown name, together mean that the record
    // covers every fingerprinted file.
    if (!files.is_object() || files.size() != prints->size()) return false;
    std::set<std::string> seen;
    for (const auto& [name, value] : files.items()) {
      auto print = prints->find(name);
      if (print == prints->end() || !seen.insert(name).second) return false;
      auto pair = read_value<std::vector<std::uint64_t>>(value);
      if (pair.size() != 2 || pair[0] != print->second.first || pair[1] != print->second.second) return false;
    }
    return true;
  } catch (const RecordError&) {
    // A damaged record counts as no match, just like a missing one.
    return false;
  }
}

std::optional<std::string> pack_file_sha256(const fs::path& file) {
  FileCloser input{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (input.fd < 0) return std::nullopt;
  std::vector<char> buffer(piece_bytes, 0);
  Sha256 digest;
  for (;;) {
    auto got = ::read(input.fd, buffer.data(), buffer.size());
    // A signal can interrupt the read before any byte arrives, so that is retried; other errors
    // give no digest, and 0 is the end of the file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  return digest.hex();
}

// Sets the pack's ready flag and phase from the digests; a file that cannot be read is as bad as
// one with a wrong digest. Without a runtime root it answers Missing at once and leaves the state
// alone.
PackHealth verify_pack_files(GpuPackState& pack) {
  const auto& root = pack.runtime_root();
  if (!root) return PackHealth::Missing;
  auto manifest = pack_manifest(pack);
  const auto& requirements = manifest->requirements;
  auto folder = pack_folder(*root, requirements);
  std::vector<std::string> bad;
  for (const auto& file : requirements.files) {
    auto digest = pack_file_sha256(folder / file.name);
    if (!digest || !same_digest(*digest, file.sha256)) bad.push_back(file.name);
  }
  if (bad.empty()) {
    write_verified_cache(folder, requirements);
    pack.ready = true;
    set_gpu_pack_phase(pack, PackHealth::Ready, {});
    return PackHealth::Ready;
  }
  pack.whisper_gpu = false;
  // A folder that went away is not handed to the helpers any longer either.
  pack.ready = false;
  std::error_code error;
  // Missing needs both: every file bad and no folder. If 3 of 3 files are bad but the folder
  // exists, the answer is Broken.
  if (bad.size() == requirements.files.size() && !fs::exists(folder, error)) {
    set_gpu_pack_phase(pack, PackHealth::Missing, std::move(bad));
    return PackHealth::Missing;
  }
  // Logged before the next call, which moves the list away.
  LOG_WARN(pack_files_log, "GPU 元件包檢查失敗：{}", fmt::join(bad, ", "));
  set_gpu_pack_phase(pack, PackHealth::Broken, std::move(bad));
  return PackHealth::Broken;
}

// Runs the check on a detached thread, whose copy of the shared pointer keeps the state alive
// until it ends. The start is matched by one pack_check_ended: after the check returns or throws a
// std::exception, or in the outer handler when no thread could be started.
void start_pack_verify_thread(std::shared_ptr<GpuPackState> pack) {
  pack->pack_check_started();
  try {
    std::thread([pack] {
      set_current_thread_name("gpu-runtime-verify");
      try {
        verify_pack_files(*pack);
      } catch (const std::exception& error) {
        LOG_ERROR(pack_files_log, "The speed-up pack check failed: {}", error.what());
      }
      pack->pack_check_ended();
    }).detach();
  } catch (const std::system_error&) {
    pack->pack_check_ended();  // the health stays "verifying"; nothing is reported
  }
}

std::expected<InstallOutcome, std::string> apply_staged_pack(const fs::path& root, const Requirements& manifest) {
  auto staging = staging_folder(root, manifest);
  auto target = pack_folder(root, manifest);
  std::error_code error;
  // Without the marker nothing is touched, as unpacking may have stopped midway.
  if (!fs::is_regular_file(staging / ".complete", error)) return std::unexpected(std::string("nothing_pending|"));
  // symlink_status looks at the entry itself, so a dangling link also counts as occupying the
  // place.
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
    auto aside = root / fmt::format("{}.old-{}", manifest.id, ::getpid());
    int rename_error = 0;
    // The staging folder keeps its marker here, so a later call can still apply it.
    if (!rename_no_replace(target, aside, rename_error)) return InstallOutcome::PendingRestart;
    remove_quietly(aside);  // what stays is deleted at the next start
  }
  int rename_error = 0;
  if (!rename_no_replace(staging, target, rename_error))
    return std::unexpected("disk|" + system_error_text(rename_error));
  fs::remove(target / ".complete", error);
  return InstallOutcome::Installed;
}

// An error while unpacking leaves no .complete behind, so apply_staged_pack refuses such a folder
// and the next install clears it.
std::expected<InstallOutcome, std::string> place_pack_from_zip(GpuPackState& pack, const fs::path& archive,
                                                               const ProgressSink& progress) {
  auto root = TRY(create_pack_runtime_root(pack));
  std::error_code error;
  auto manifest = pack_manifest(pack);
  const auto& requirements = manifest->requirements;

  // A pipe or device is refused before it is waited on.
  auto file = platform::RegularFile::open(archive);
  if (file.not_regular()) return std::unexpected(std::string("open_failed|not a file"));
  if (!file) return std::unexpected("open_failed|" + system_error_text(file.error()));
  // Declared before the reader, so the reader is freed first, while its descriptor is still open.
  FileCloser input{file.release()};
  std::unique_ptr<struct archive, ArchiveFree> reader(archive_api().archive_read_new());
  archive_api().archive_read_support_format_zip(reader.get());
  if (archive_api().archive_read_open_fd(reader.get(), input.fd, piece_bytes) != ARCHIVE_OK)
    return std::unexpected("bad_zip|" + archive_error(reader.get()));

  auto staging = staging_folder(root, requirements);
  // Leftovers of an earlier attempt go first, above all an old .complete, which would mark a
  // half-unpacked folder as finished.
  if (fs::symlink_status(staging, error).type() != fs::file_type::not_found) {
    fs::remove_all(staging, error);
    if (error) return std::unexpected("disk|" + error.message());
  }
  fs::create_directories(staging, error);
  if (error) return std::unexpected("disk|" + error.message());

  std::map<std::string, const PackFile*> by_name;
  // These pointers lead into the manifest, which the handle above keeps alive until return.
  for (const auto& file : requirements.files) by_name[file.name] = &file;
  std::set<std::string> accepted;
  std::uint64_t done = 0;
  std::uint64_t last_sent = 0;
  std::vector<char> buffer(piece_bytes, 0);

  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = archive_api().archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // Libarchive's codes fall as severity rises, so an entry with a mere warning is still
    // processed.
    if (status < ARCHIVE_WARN) return std::unexpected("bad_zip|" + archive_error(reader.get()));
    const char* raw_name = archive_api().archive_entry_pathname_utf8(entry);
    if (!raw_name) raw_name = archive_api().archive_entry_pathname(entry);
    std::string full_name = raw_name ? raw_name : "";
    if (full_name.empty() || full_name.ends_with('/') || full_name.ends_with('\\')) continue;
    // Only file entries are extracted: a link or a device entry never becomes a file here.
    if (archive_api().archive_entry_filetype(entry) != AE_IFREG) continue;
    auto name = last_name_part(full_name);
    const PackFile* pack_file = nullptr;
    if (auto found = by_name.find(name); found != by_name.end()) {
      pack_file = found->second;
    } else if (std::find(accompanying_documents.begin(), accompanying_documents.end(), name) ==
               accompanying_documents.end()) {
      continue;
    }

    // O_NOFOLLOW makes the open fail on a link at this name instead of writing through it.
    FileCloser output{::open((staging / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755)};
    if (output.fd < 0) return std::unexpected(fmt::format("disk|{}: {}", name, system_error_text(errno)));
    Sha256 digest;
    std::uint64_t written = 0;
    const std::uint64_t limit = pack_file ? pack_file->bytes : max_document_bytes;
    bool too_long = false;
    for (;;) {
      auto got = archive_api().archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (got < 0) return std::unexpected(fmt::format("bad_zip|{}: {}", name, archive_error(reader.get())));
      if (got == 0) break;
      auto length = static_cast<std::size_t>(got);
      // A file longer than the manifest says fails its check anyway; stop before it fills the disk.
      if (written + length > limit) {
        too_long = true;
        break;
      }
      if (int write_error = platform::write_all(output.fd, std::string_view(buffer.data(), length)))
        return std::unexpected(fmt::format("disk|{}: {}", name, system_error_text(write_error)));
      written += length;
      if (!pack_file) continue;
      digest.update(std::string_view(buffer.data(), length));
      done += length;
      // The count runs on across files. With full 1 MiB pieces an event goes out after every
      // eighth, and reaching total_bytes sends one even when less than 8 MiB was added.
      if (done - last_sent >= install_event_step || done == requirements.total_bytes) {
        if (progress) progress({"install", done, requirements.total_bytes});
        last_sent = done;
      }
    }
    // Closed by hand because a write error may surface only now; the exchange leaves -1, so the
    // destructor does not close it again.
    if (::close(std::exchange(output.fd, -1)) != 0)
      return std::unexpected(fmt::format("disk|{}: {}", name, system_error_text(errno)));
    if (!pack_file) {
      if (too_long) return std::unexpected(fmt::format("bad_zip|{}: larger than {} bytes", name, max_document_bytes));
      continue;
    }
    // The piece that breaks the limit is never added to written, so too_long is tested by itself:
    // with 10 bytes expected, pieces of 10 and 1 leave written at 10 with a matching digest.
    if (too_long || written != pack_file->bytes || !same_digest(digest.hex(), pack_file->sha256)) {
      remove_quietly(staging);
      return std::unexpected("hash_mismatch|" + name);
    }
    accepted.insert(name);
  }

  std::vector<std::string> missing;
  for (const auto& file : requirements.files)
    if (!accepted.contains(file.name)) missing.push_back(file.name);
  if (!missing.empty()) {
    remove_quietly(staging);
    return std::unexpected(fmt::format("missing_files|{}", fmt::join(missing, ", ")));
  }
  // Written after unpacking, so it replaces any manifest.json from the archive with the text the
  // files were checked against.
  write_small_file(staging / "manifest.json", manifest->text);
  write_small_file(staging / ".complete", requirements.id);
  // Renaming the folder leaves the files' sizes and modification times unchanged, so a cache
  // written in staging still matches after the move.
  write_verified_cache(staging, requirements);
  auto outcome = apply_staged_pack(root, requirements);
  if (!outcome) return outcome;
  finish_pack_install(pack, *outcome);
  LOG_INFO(pack_files_log, "GPU 元件包 {} 安裝完成：{}", requirements.id, outcome_log_name(*outcome));
  return outcome;
}

}  // namespace tovrinax::gpu_runtime

/*
 * Decides whether a model file on disk can be used without hashing it again. A full comparison
 * leaves a small JSON record beside the file, holding its stamp and digest; later calls compare
 * that stamp with a fresh one and read the whole file only when they differ. Failures travel as
 * strings with a "disk|" or "hash_mismatch|" prefix, which callers split on. No state is held in
 * memory, so the record on disk is all that links one call to the next.
 */
#include "models/file_check.hpp"

#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "models/download_plan.hpp"
#include "models/model_hashes.hpp"
#include "platform/paths.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <time.h>

namespace tovrinax::models {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view file_check_log = "app_lib::models::file_check";

// What tells a file apart from the one that was checked: its size and both its times (a write
// moves the modification time, which can be set back; the change time cannot be).
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::int64_t nanoseconds(const timespec& time) {
  // The cast comes before the multiplication, so the product is 64-bit: 2 s and 5 ns give
  // 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + static_cast<std::int64_t>(time.tv_nsec);
}

std::expected<FileStamp, int> file_stamp(const fs::path& file) {
  struct stat info {};
  // The errno value is passed on as a number because judge_placed_model_file tells an absent file
  // from an unreadable one by it.
  if (::stat(file.c_str(), &info) != 0) return std::unexpected(errno);
  return FileStamp{static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// File times come from the kernel's coarse clock, which moves in ticks of a few milliseconds: a
// write in the same tick as the file's last change would leave its stamp as it was. A record is
// therefore taken once that clock has passed the change, so that any later write shows.
void wait_for_the_next_tick(std::int64_t changed_ns) {
  // The wait is bounded at 100 rounds of about 1 ms, so a change time ahead of the clock cannot
  // block the caller for good.
  for (int waited = 0; waited < 100; ++waited) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (nanoseconds(now) > changed_ns) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

fs::path record_path(const fs::path& file) {
  fs::path record = file;
  // += appends to the file name itself, giving "model.gguf.checked"; /= would name an entry inside
  // "model.gguf".
  record += ".checked";
  return record;
}

struct CheckRecord {
  FileStamp stamp;
  std::string digest;
};

std::optional<CheckRecord> read_record(const fs::path& file) {
  auto text = platform::read_whole_file(record_path(file));
  if (!text) return std::nullopt;
  try {
    Json value = parse_json(*text);
    // A missing key or a value of the wrong type throws, and the catch below turns it into "no
    // record", never into a failed check.
    CheckRecord record{{value.at("size").get<std::uint64_t>(), value.at("modified_ns").get<std::int64_t>(),
                        value.at("changed_ns").get<std::int64_t>()},
                       ascii_lowercase(value.at("digest").get<std::string>())};
    if (record.digest.size() != 40 && record.digest.size() != 64) return std::nullopt;
    return record;
  } catch (const std::exception& error) {
    LOG_WARN(file_check_log, "The check record of {} cannot be read: {}", file.string(), error.what());
    return std::nullopt;
  }
}

}  // namespace

std::expected<void, std::string> compare_model_file(const fs::path& file, std::string_view digest,
                                                    std::optional<std::uint64_t> size, std::string_view name) {
  // The size goes first because it costs one lookup, while the digest needs every byte read.
  if (size) {
    std::error_code error;
    auto actual = fs::file_size(file, error);
    if (error) return std::unexpected("disk|" + error.message());
    if (actual != *size) {
      LOG_WARN(file_check_log, "{} has {} bytes where {} are published", file.string(), actual, *size);
      return std::unexpected("hash_mismatch|" + std::string(name));
    }
  }
  // Length alone picks the algorithm: 40 digits mean SHA-1, any other length is compared as
  // SHA-256.
  auto actual = digest.size() == 40 ? sha1_file(file) : sha256_file(file);
  if (!actual) return std::unexpected("disk|" + actual.error());
  if (*actual != ascii_lowercase(digest)) {
    LOG_WARN(file_check_log, "{} does not match its digest {}", file.string(), digest);
    return std::unexpected("hash_mismatch|" + std::string(name));
  }
  return {};
}

void record_file_check(const fs::path& file, std::string_view digest) {
  auto stamp = file_stamp(file);
  if (stamp) {
    // The later of the two times counts, since the modification time can be set to something other
    // than the change time.
    wait_for_the_next_tick(std::max(stamp->modified_ns, stamp->changed_ns));
    // A second stamp that differs means the file was written during the wait, so the first one
    // must not be recorded.
    if (auto again = file_stamp(file); again && *again != *stamp) {
      LOG_WARN(file_check_log, "{} changed while its check was recorded; it is checked again next time", file.string());
      return;
    }
  }
  if (!stamp) {
    LOG_WARN(file_check_log, "Could not record the check of {}: {}", file.string(), std::strerror(stamp.error()));
    return;
  }
  // read_record needs the first four keys; checked_at is not read back here.
  Json record{{"size", stamp->size},
              {"modified_ns", stamp->modified_ns},
              {"changed_ns", stamp->changed_ns},
              {"digest", ascii_lowercase(digest)},
              {"checked_at", fmt::format("{:%FT%TZ}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()))}};
  if (auto written = write_file_kept(record_path(file), write_json(record)); !written)
    LOG_WARN(file_check_log, "Could not record the check of {}: {}", file.string(), written.error());
}

void forget_file_check(const fs::path& file) { platform::remove_file_quietly(record_path(file)); }

std::expected<void, std::string> check_model_file(const fs::path& file, std::string_view digest,
                                                  std::optional<std::uint64_t> size) {
  auto stamp = file_stamp(file);
  if (!stamp) return std::unexpected("disk|" + std::string(std::strerror(stamp.error())));
  // All conditions must hold to skip the hashing. The published size can be compared with the
  // stamp, which equals the recorded one by then.
  if (auto record = read_record(file);
      record && record->stamp == *stamp && record->digest == ascii_lowercase(digest) && (!size || *size == stamp->size))
    return {};
  if (auto matched = compare_model_file(file, digest, size, file.filename().string()); !matched) return matched;
  // Failing to write the record does not fail the check; the next call just hashes again.
  record_file_check(file, digest);
  return {};
}

PlacedFile judge_placed_model_file(const fs::path& file, std::optional<std::string_view> digest) {
  auto stamp = file_stamp(file);
  if (!stamp) {
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either. A
    // surviving record then tells removed from missing.
    if (stamp.error() == ENOENT || stamp.error() == ENOTDIR)
      return {read_record(file) ? PlacedFileState::removed : PlacedFileState::missing, {}};
    return {PlacedFileState::unreadable, std::strerror(stamp.error())};
  }
  auto record = read_record(file);
  // Dropping the record sends the file down the no-record branch, without hashing it against the
  // pinned digest.
  if (digest && record && record->digest != ascii_lowercase(*digest)) record.reset();
  if (!record) {
    if (is_unfinished_download(file)) return {PlacedFileState::interrupted_download, {}};
    return {PlacedFileState::placed_by_hand, {}};
  }
  if (record->stamp == *stamp) return {PlacedFileState::verified, {}};
  LOG_INFO(file_check_log, "{} changed since it was checked; checking it again", file.string());
  // When a digest was passed in, the recorded one equals it here, so both cases compare against
  // the same value.
  auto checked = compare_model_file(file, record->digest, std::nullopt, file.filename().string());
  if (checked) {
    record_file_check(file, record->digest);
    return {PlacedFileState::verified, {}};
  }
  // substr(5) cuts the "disk|" prefix, leaving only the system's text; a mismatch keeps its whole
  // string.
  if (checked.error().starts_with("disk|")) return {PlacedFileState::unreadable, checked.error().substr(5)};
  return {PlacedFileState::mismatch, checked.error()};
}

std::optional<std::string> placed_file_check_name(PlacedFileState state) {
  switch (state) {
    case PlacedFileState::verified: return "verified";
    case PlacedFileState::placed_by_hand: return "placed_by_hand";
    default: return std::nullopt;
  }
}

}  // namespace tovrinax::models

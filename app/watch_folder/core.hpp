// The file-system side of watched folders: the walk that lists candidate recordings, the content
// digest, the settle test for files a sync client is still writing, the test for a file another
// process holds open for writing, folder comparison, a free name in the destination and the
// verified move (copy to "<target>.part", flush, check size and digest, rename, then delete the
// source), which never leaves a file lost: a crash leaves it at the source, or complete at the
// destination.
#pragma once

#include "records/failure_kind.hpp"
#include "text/ui_language.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::watch_folder {

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

bool is_accepted_audio_extension(std::string_view extension);
// Not hidden, not a lock or part file, and one of the accepted audio extensions.
bool is_candidate_recording(const std::filesystem::path& path);

// The candidate files of the folder (and its subfolders when asked, never the destination's
// subtree), sorted by path. Links are never followed, so nothing outside the folder is listed.
std::vector<std::filesystem::path> walk_watch_folder(const std::filesystem::path& source, bool include_subfolders,
                                                     const std::filesystem::path& destination);

// 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path);

struct SettleEntry {
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  std::chrono::steady_clock::time_point first_seen;
};
using SettleTable = std::map<std::filesystem::path, SettleEntry>;

// True once size and time have stayed the same for `settle_time`; an empty file never settles.
// A change restarts the clock.
bool is_settled(SettleTable& table, const std::filesystem::path& path, std::uint64_t size,
                std::optional<FileTime> modified, std::chrono::steady_clock::time_point now,
                std::chrono::steady_clock::duration settle_time);

// Whether some process (this one included) holds the file open for writing, read from /proc.
bool is_open_for_writing(const std::filesystem::path& path);

// The folder's canonical path as text (a folder that does not exist yet through its existing
// parent), without trailing separators. File names are case-sensitive here, so case is kept.
std::string normalize_folder_path(const std::filesystem::path& path);
bool is_same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
bool is_same_or_inside(const std::filesystem::path& path, const std::filesystem::path& base);

// "memo.m4a", else "memo (2).m4a" … "memo (9999).m4a", else the process id in the brackets.
std::filesystem::path unique_destination_path(const std::filesystem::path& destination, const std::string& file_name);

// A failed step of a move as the move keeps it: the catalogue text `key`, its "{error}" the kind of
// failure `kind` (or the kind that a library's or the system's words `detail` tell), so the user
// reads the kind's sentence; `detail` itself goes to the log.
std::string move_step_failure(std::string_view key, FailureKind kind, std::string_view detail);
std::string move_step_failure(std::string_view key, std::string_view detail);

struct MoveOutcome {
  std::filesystem::path target;
  std::string digest;
  std::uint64_t size = 0;
};

// Runs after the copy is in place and before the source is deleted; an error keeps the source
// (the caller records the file there, so a crash between the two steps loses nothing).
using BeforeSourceDelete = std::function<std::expected<void, std::string>(const MoveOutcome&)>;

// The verified move. A file of the plain target name with the expected content (left by a move a
// crash interrupted) is taken as the copy instead of making a second one. A failed step comes back
// kept by key and values (`stored_message`), so it reads in the language of the moment it is shown;
// an error of `before_delete` comes back as it is.
std::expected<MoveOutcome, std::string> move_with_verification(const std::filesystem::path& source,
                                                               const std::filesystem::path& destination,
                                                               const std::optional<std::string>& expected_digest,
                                                               const BeforeSourceDelete& before_delete = {});

}  // namespace tovrinax::watch_folder

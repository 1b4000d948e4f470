// The record that a model file passed its check. A downloaded file is used only once its digest
// matched; the match is written beside it ("FILE.checked": the file's size and times when it was
// checked, the digest and when), so the check runs once per file, not at every start, and a file
// that changed since is checked again before it counts. A file without a record was placed by hand
// (or by a version that kept no records) and is judged as such files are: by its size and header.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::models {

// Writes the record for `file` as it is now, checked against `digest`; a record that cannot be
// written is logged (the file is then checked again next time).
void record_file_check(const std::filesystem::path& file, std::string_view digest);
// Removes the record, with the file or when the file is replaced.
void forget_file_check(const std::filesystem::path& file);

// Reads the whole file and compares it with `digest` (40 digits: SHA-1, 64: SHA-256) and with
// `size` when one is given. Errors: "hash_mismatch|<name>" or "disk|<I/O error>". Blocking.
std::expected<void, std::string> compare_model_file(const std::filesystem::path& file, std::string_view digest,
                                                    std::optional<std::uint64_t> size, std::string_view name);

// Checks `file` against `digest` and `size` as `compare_model_file` does,
// unless its record already vouches for it against that digest; a match is recorded. Errors:
// "hash_mismatch|<file name>" (the file is left where it is) or "disk|<I/O error>". Blocking.
std::expected<void, std::string> check_model_file(const std::filesystem::path& file, std::string_view digest,
                                                  std::optional<std::uint64_t> size = std::nullopt);

// How a model file in its place stands.
enum class PlacedFileState {
  missing,               // nothing there
  removed,               // nothing there, but the record of a check of a file once here
  verified,              // its digest matched, and the file is as it was then
  placed_by_hand,        // no record: not a finished download of this program
  interrupted_download,  // the rest of a download that never finished (kept by an older version in
                         // the model's own place)
  mismatch,              // it no longer matches the digest it was checked against
  unreadable,            // it cannot be read (`detail` says why)
};
struct PlacedFile {
  PlacedFileState state = PlacedFileState::missing;
  std::string detail;
};

// Judges the file at `file`. A recorded file that changed since its check is checked again against
// its recorded digest, or against `digest` when the catalogue pins one; a record of another digest
// than the pinned one counts as no check at all. Blocking (a check reads the whole file).
PlacedFile judge_placed_model_file(const std::filesystem::path& file,
                                   std::optional<std::string_view> digest = std::nullopt);

// The JSON name of a state the pages read: "verified", "placed_by_hand"; none for the others.
std::optional<std::string> placed_file_check_name(PlacedFileState state);

}  // namespace tovrinax::models

// Writing a meeting package: the chosen meetings' rows, optionally their audio files, their
// projects with the glossaries, and the manifest last, into "<name>.qvpkg.partial", which takes
// the chosen name only once the archive is complete.
#pragma once

#include "database/sqlite/pool.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::packages {

struct PackageExportResult {
  std::string path;
  std::uint64_t meetings = 0;
  std::uint64_t audio_files = 0;
  std::uint64_t bytes = 0;
};

// The rows of `table` whose `key` column equals `value`, without the columns `left_out`.
struct TableRowsSelection {
  std::string_view table;
  std::string_view key;
  std::string value;
  std::span<const std::string_view> left_out;
};
// Each selected row as an object of its columns (blobs as null). A table without columns gives
// no rows.
std::expected<std::vector<nlohmann::json>, std::string> export_table_rows(database::Connection& connection,
                                                                         const TableRowsSelection& selection);

// The meeting audio files directly in `folder` (never the joined files of a multi-part meeting),
// sorted by name; none when the folder cannot be listed.
std::vector<std::filesystem::path> list_meeting_audio_files(const std::filesystem::path& folder);

// "x.qvpkg" → "x.qvpkg.partial"; a name without extension gets ".qvpkg.partial".
std::filesystem::path partial_path_for(const std::filesystem::path& chosen);

// The meetings to pack (with their audio files or not), the file the user chose and the version
// written into the manifest.
struct PackageExportRequest {
  std::vector<std::string> meeting_ids;
  bool include_audio = false;
  std::filesystem::path chosen;
  std::string app_version;
};
// Errors: "no_meetings", "disk|...", or the database's, JSON's or ZIP writer's text.
std::expected<PackageExportResult, std::string> export_package(database::ConnectionPool& pool,
                                                               const PackageExportRequest& request);

}  // namespace tovrinax::packages

// Watched folders and the files they brought in: the records, their two tables and the store
// operations the commands and the service share, and the check that makes a folder valid.
#pragma once

#include "database/sqlite/pool.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::watch_folder {

struct WatchFolder {
  std::string id;
  std::string source_path;
  bool include_subfolders = false;
  std::string dest_path;
  std::string mode;  // "auto" or "confirm"
  std::optional<std::string> project_id;
  std::string language;
  bool enabled = false;
};

constexpr auto record_layout(std::type_identity<WatchFolder>) {
  using W = WatchFolder;
  return record<W>("WatchFolder", field<&W::id>("id").defaulted(), field<&W::source_path>("sourcePath").defaulted(),
                   field<&W::include_subfolders>("includeSubfolders").defaulted(),
                   field<&W::dest_path>("destPath").defaulted(), field<&W::mode>("mode").defaulted(),
                   field<&W::project_id>("projectId").defaulted(), field<&W::language>("language").defaulted(),
                   field<&W::enabled>("enabled").defaulted());
}


struct WatchImport {
  std::string id;
  std::string folder_id;
  std::string hash;
  std::string file_name;
  std::string source_path;
  std::string dest_path;
  std::optional<std::string> meeting_id;
  std::string status;
  std::optional<std::string> error;
  std::optional<std::string> recorded_at;
  double duration_seconds = 0;
  std::string created_at;
  std::string updated_at;
};
constexpr auto record_layout(std::type_identity<WatchImport>) {
  using W = WatchImport;
  return record<W>("WatchImport", field<&W::id>("id"), field<&W::folder_id>("folderId"), field<&W::hash>("hash"),
                   field<&W::file_name>("fileName"), field<&W::source_path>("sourcePath"),
                   field<&W::dest_path>("destPath"), field<&W::meeting_id>("meetingId"), field<&W::status>("status"),
                   field<&W::error>("error"), field<&W::recorded_at>("recordedAt"),
                   field<&W::duration_seconds>("durationSeconds"), field<&W::created_at>("createdAt"),
                   field<&W::updated_at>("updatedAt"));
}

struct WatchStatus {
  std::uint64_t watching = 0;
  std::uint64_t pending = 0;
  std::uint64_t processing = 0;
  std::uint64_t failed = 0;
  std::map<std::string, std::string> folder_errors;
};
constexpr auto record_layout(std::type_identity<WatchStatus>) {
  using W = WatchStatus;
  return record<W>("WatchStatus", field<&W::watching>("watching"), field<&W::pending>("pending"),
                   field<&W::processing>("processing"), field<&W::failed>("failed"),
                   field<&W::folder_errors>("folderErrors"));
}

inline constexpr std::string_view WATCH_IMPORT_COLUMNS =
    "id, folder_id, hash, file_name, source_path, dest_path, meeting_id, status, error, recorded_at, "
    "duration_seconds, created_at, updated_at";

// Each returns the database error's text on failure.
std::expected<std::vector<WatchFolder>, std::string> load_watch_folders(database::ConnectionPool& pool);
std::expected<void, std::string> insert_watch_import(database::ConnectionPool& pool, const WatchImport& row);
// A row's new status with its error text (cleared when absent) and, when given, the meeting it made.
struct WatchImportStatus {
  std::string status;
  std::optional<std::string> error;
  std::optional<std::string> meeting_id;
};
std::expected<void, std::string> set_watch_import_status(database::ConnectionPool& pool, const std::string& id,
                                                         const WatchImportStatus& change);
std::expected<std::vector<WatchImport>, std::string> list_watch_imports_by_status(
    database::ConnectionPool& pool, const std::vector<std::string>& statuses);
// 0 when the rows cannot be read.
std::uint64_t count_watch_imports_by_status(database::ConnectionPool& pool, const std::vector<std::string>& statuses);
// Newest first, each failed file's error worded in `language` (an error is kept by key and values,
// so it reads in the language of the moment it is shown; an older row's text stays as it is).
std::expected<std::vector<WatchImport>, std::string> list_recent_watch_imports(database::ConnectionPool& pool,
                                                                              std::int64_t limit,
                                                                              InterfaceLanguage language);

// The recordings folder in use joined with the import folder's name in the interface language
// ("匯入", "Imported"); not created here.
std::string default_watch_dest(InterfaceLanguage language, const std::filesystem::path& recordings_folder);

// The folder to store, or the message that refuses it (in `ui_language`); without a destination
// it goes to `default_watch_dest` of the recordings folder, asked only then.
std::expected<WatchFolder, std::string> normalize_watch_folder(
    InterfaceLanguage ui_language, WatchFolder folder, const std::function<std::filesystem::path()>& recordings_folder);

}  // namespace tovrinax::watch_folder

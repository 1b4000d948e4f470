#include "watch_folder/store.hpp"

#include "audio/recordings_folder.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/caught.hpp"
#include "records/record.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"
#include "watch_folder/core.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace tovrinax::watch_folder {
namespace {

WatchImport read_import(database::Statement& row) {
  WatchImport out;
  out.id = row.get<std::string>(0);
  out.folder_id = row.get<std::string>(1);
  out.hash = row.get<std::string>(2);
  out.file_name = row.get<std::string>(3);
  out.source_path = row.get<std::string>(4);
  out.dest_path = row.get<std::string>(5);
  out.meeting_id = row.get<std::optional<std::string>>(6);
  out.status = row.get<std::string>(7);
  out.error = row.get<std::optional<std::string>>(8);
  out.recorded_at = row.get<std::optional<std::string>>(9);
  out.duration_seconds = row.get<double>(10);
  out.created_at = row.get<std::string>(11);
  out.updated_at = row.get<std::string>(12);
  return out;
}

}  // namespace

std::expected<std::vector<WatchFolder>, std::string> load_watch_folders(database::ConnectionPool& pool) {
  return caught([&] {
    std::vector<WatchFolder> folders;
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT id, source_path, include_subfolders, dest_path, mode, project_id, language, enabled FROM watch_folders "
        "ORDER BY created_at, id");
    while (row.step()) {
      folders.push_back({row.get<std::string>(0), row.get<std::string>(1), row.get<std::int64_t>(2) != 0,
                         row.get<std::string>(3), row.get<std::string>(4), row.get<std::optional<std::string>>(5),
                         row.get<std::string>(6), row.get<std::int64_t>(7) != 0});
    }
    return folders;
  });
}

std::expected<void, std::string> insert_watch_import(database::ConnectionPool& pool, const WatchImport& row) {
  return caught([&] {
    auto connection = pool.acquire();
    connection->execute(fmt::format("INSERT INTO watch_imports ({}) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                                    WATCH_IMPORT_COLUMNS),
                        row.id, row.folder_id, row.hash, row.file_name, row.source_path, row.dest_path, row.meeting_id,
                        row.status, row.error, row.recorded_at, row.duration_seconds, row.created_at, row.updated_at);
  });
}

std::expected<void, std::string> set_watch_import_status(database::ConnectionPool& pool, const std::string& id,
                                                         const WatchImportStatus& change) {
  return caught([&] {
    auto connection = pool.acquire();
    connection->execute(
        "UPDATE watch_imports SET status = ?, error = ?, meeting_id = COALESCE(?, meeting_id), updated_at = ? WHERE "
        "id = ?",
        change.status, change.error, change.meeting_id, database::now_time_stamp(), id);
  });
}

std::expected<std::vector<WatchImport>, std::string> list_watch_imports_by_status(
    database::ConnectionPool& pool, const std::vector<std::string>& statuses) {
  return caught([&] {
    std::string placeholders;
    for (std::size_t i = 0; i < statuses.size(); ++i) placeholders += i == 0 ? "?" : ",?";
    auto connection = pool.acquire();
    auto row = connection->prepare(fmt::format("SELECT {} FROM watch_imports WHERE status IN ({}) ORDER BY recorded_at, "
                                               "created_at",
                                               WATCH_IMPORT_COLUMNS, placeholders));
    for (std::size_t i = 0; i < statuses.size(); ++i) row.bind(static_cast<int>(i + 1), statuses[i]);
    std::vector<WatchImport> rows;
    while (row.step()) rows.push_back(read_import(row));
    return rows;
  });
}

std::uint64_t count_watch_imports_by_status(database::ConnectionPool& pool, const std::vector<std::string>& statuses) {
  auto rows = list_watch_imports_by_status(pool, statuses);
  return rows ? rows->size() : 0;
}

std::expected<std::vector<WatchImport>, std::string> list_recent_watch_imports(database::ConnectionPool& pool,
                                                                              std::int64_t limit,
                                                                              InterfaceLanguage language) {
  return caught([&] {
    auto connection = pool.acquire();
    auto row = connection->query(
        fmt::format("SELECT {} FROM watch_imports ORDER BY created_at DESC LIMIT ?", WATCH_IMPORT_COLUMNS), limit);
    std::vector<WatchImport> rows;
    while (row.step()) {
      rows.push_back(read_import(row));
      if (auto& error = rows.back().error) error = render_stored_message(language, *error);
    }
    return rows;
  });
}

std::string default_watch_dest(InterfaceLanguage language, const std::filesystem::path& recordings_folder) {
  return utf8_lossy((recordings_folder / lookup_message(language, "watch.defaultFolder")).string());
}

std::expected<WatchFolder, std::string> normalize_watch_folder(
    InterfaceLanguage ui_language, WatchFolder folder, const std::function<std::filesystem::path()>& recordings_folder) {
  folder.source_path = std::string(trim_whitespace(folder.source_path));
  folder.dest_path = std::string(trim_whitespace(folder.dest_path));
  if (folder.dest_path.empty()) folder.dest_path = default_watch_dest(ui_language, recordings_folder());
  if (folder.mode != "auto") folder.mode = "confirm";
  const auto language = trim_whitespace(folder.language);
  if (language.empty() || language == "auto" || language == "auto-translate")
    return std::unexpected(lookup_message(ui_language, "watch.noLanguage"));
  std::error_code error;
  if (folder.source_path.empty() || !std::filesystem::is_directory(folder.source_path, error))
    return std::unexpected(lookup_message(ui_language, "watch.sourceMissing", {{"path", folder.source_path}}));
  if (is_same_folder(folder.source_path, folder.dest_path))
    return std::unexpected(lookup_message(ui_language, "watch.sameFolder"));
  if (folder.include_subfolders && is_same_or_inside(folder.dest_path, folder.source_path))
    return std::unexpected(lookup_message(ui_language, "watch.sameFolder"));
  if (folder.project_id && trim_whitespace(*folder.project_id).empty()) folder.project_id.reset();
  return folder;
}

}  // namespace tovrinax::watch_folder

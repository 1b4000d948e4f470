/*
 * Keeps the export choices as one JSON record in the app's data folder. Loading and saving both
 * work out the path first and then hand over to the functions that take a plain path. Reading
 * answers every failure with a default record, while writing returns the error text. No copy is
 * held in memory between calls.
 */
#include "export/settings.hpp"

#include "core/app.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>

namespace tovrinax::export_docs {

namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> export_settings_path(const App& app) {
  auto folder = app.data_dir();
  if (!folder) return std::unexpected(folder.error());
  return *folder / export_settings_file_name;
}

}  // namespace

ExportSettings read_export_settings_file(const fs::path& path) {
  auto read = platform::read_whole_file(path);
  if (!read) return {};
  const std::string& text = *read;
  // Text that utf8_lossy would change, or that opens with a byte order mark, is refused before
  // parsing and gives the defaults.
  if (utf8_lossy(text) != text || text.starts_with("\xEF\xBB\xBF")) return {};
  try {
    return read_json<ExportSettings>(text);
  } catch (const std::exception&) {
    return {};
  }
}

std::expected<void, std::string> write_export_settings_file(const fs::path& path, const ExportSettings& settings) {
  std::error_code error;
  // Makes the first save work when the folder is not there yet; an existing folder is no error.
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());
  std::string text;
  try {
    text = write_json_pretty(to_json_value(settings));
  } catch (const std::exception& failure) {
    return std::unexpected(failure.what());
  }
  // Through a temporary file that a failed write removes, flushed to the disk before it replaces
  // the settings: neither a full disk nor a power cut leaves half a file, here or in their place.
  return write_file_kept(path, text);
}

ExportSettings load_export_settings(const App& app) {
  auto path = export_settings_path(app);
  if (!path) return {};
  return read_export_settings_file(*path);
}

std::expected<void, std::string> save_export_settings(const App& app, const ExportSettings& settings) {
  auto path = TRY(export_settings_path(app));
  return write_export_settings_file(path, settings);
}

void remember_export_choice(const App& app, ExportFormat format, const ContentOptions& options,
                            const std::optional<fs::path>& folder) {
  // The whole record is rewritten, so loading it first carries over the Obsidian settings, and the
  // last folder when none is given.
  auto settings = load_export_settings(app);
  settings.format = format;
  settings.options = options;
  if (folder) settings.last_dir = utf8_lossy(folder->native());
  // A failed save is only logged, so the caller never learns of it.
  if (auto saved = save_export_settings(app, settings); !saved)
    LOG_WARN("app_lib::export", "export: could not save export settings: {}", saved.error());
}

}  // namespace tovrinax::export_docs

// The remembered export choices in "export_settings.json": format, content switches, the last
// folder and the Obsidian vault settings. Read afresh on every use.
#pragma once

#include "records/content_options.hpp"
#include "records/export_format.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::export_docs {

struct ObsidianSettings {
  std::optional<std::string> vault;
  std::string subfolder = "Tovrinax";
  bool wikilinks = true;
  bool auto_export = false;
};

constexpr auto record_layout(std::type_identity<ObsidianSettings>) {
  using O = ObsidianSettings;
  return record<O>("ObsidianSettings", field<&O::vault>("vault").defaulted(), field<&O::subfolder>("subfolder").defaulted(),
                   field<&O::wikilinks>("wikilinks").defaulted(), field<&O::auto_export>("autoExport").defaulted());
}

struct ExportSettings {
  ExportFormat format = ExportFormat::pdf;
  ContentOptions options;
  std::optional<std::string> last_dir;
  ObsidianSettings obsidian;
};

constexpr auto record_layout(std::type_identity<ExportSettings>) {
  using S = ExportSettings;
  return record<S>("ExportSettings", field<&S::format>("format").defaulted(), field<&S::options>("options").defaulted(),
                   field<&S::last_dir>("lastDir").defaulted(), field<&S::obsidian>("obsidian").defaulted());
}

inline constexpr std::string_view export_settings_file_name = "export_settings.json";

// The default record when the file is missing, unreadable or not a valid record as a whole.
ExportSettings read_export_settings_file(const std::filesystem::path& path);
std::expected<void, std::string> write_export_settings_file(const std::filesystem::path& path, const ExportSettings& settings);

ExportSettings load_export_settings(const App& app);
std::expected<void, std::string> save_export_settings(const App& app, const ExportSettings& settings);
// Stores format, switches and (when given) the last folder over the settings as they are now.
void remember_export_choice(const App& app, ExportFormat format, const ContentOptions& options,
                            const std::optional<std::filesystem::path>& folder);

}  // namespace tovrinax::export_docs

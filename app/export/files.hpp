// Export files on disk: safe dated names, whole-file writing through a temporary sibling, and the
// Markdown notes kept in an Obsidian vault (found again by meeting id, protected when edited).
#pragma once

#include "export/build.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovrinax::export_docs {

// A path as text; parts that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

std::string file_date_text(std::string_view stamp);
// Windows-safe, at most 100 characters of title, prefixed with the date unless the title has one.
std::string export_file_stem(std::string_view date_text, std::string_view title, Language language);
using TakenTest = std::function<bool(const std::filesystem::path&)>;
// "stem.ext", else "stem (2).ext" … "stem (9999).ext"; none when all are taken.
std::optional<std::filesystem::path> free_export_path(const std::filesystem::path& folder, std::string_view stem,
                                                      std::string_view extension, const TakenTest& taken);

// Creates the folder, writes a temporary sibling ("name.qv-tmp") and renames it over the target; a
// failure is worded in `language`.
std::expected<void, std::string> write_export_file(const std::filesystem::path& path, std::string_view bytes,
                                                   Language language);

struct ObsidianSettings;

struct ExportConflict {
  std::string id;
  std::string title;
  std::string path;
  bool edited = false;
};

struct NoteFrontMatter {
  std::string id;
  std::optional<std::string> hash;
  std::string body;
};

std::expected<std::filesystem::path, std::string> resolve_vault_folder(const std::optional<std::string>& vault,
                                                                       std::string_view subfolder, Language language);
std::optional<std::filesystem::path> find_exported_note(const std::filesystem::path& folder, std::string_view meeting_id);
std::optional<NoteFrontMatter> parse_note_front_matter(std::string_view text);
std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key);
bool exported_note_edited(std::string_view text);

struct NoteWritten {
  std::filesystem::path path;
};
struct NoteError {
  std::string message;
};
using NoteWriteOutcome = std::variant<NoteWritten, ExportConflict, NoteError>;
// A meeting's note as rendered; `overwrite` lets it replace an earlier note that differs, and the
// language names a new note's file.
struct ExportedNote {
  std::string_view text;
  bool overwrite = false;
  Language language = 0;
};
NoteWriteOutcome write_exported_note(const std::filesystem::path& folder, const MeetingExportData& meeting,
                                     const ExportedNote& note);

}  // namespace tovrinax::export_docs

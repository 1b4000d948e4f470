#include "export/files.hpp"

#include "audio/audio_processing.hpp"
#include "core/log.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/word_cut.hpp"
#include "text/failure.hpp"
#include "text/file_dialog.hpp"
#include "text/messages.hpp"
#include "text/replace_all.hpp"
#include "platform/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tovrinax::export_docs {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view export_log = "app_lib::export";
}  // namespace

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::string file_date_text(std::string_view stamp) {
  auto chars = meeting_search::decode_utf8(format_export_date(stamp));
  if (chars.size() > 10) chars.resize(10);
  return meeting_search::encode_utf8(chars);
}

std::string export_file_stem(std::string_view date_text, std::string_view title, Language language) {
  std::u32string cleaned;
  for (char32_t c : meeting_search::decode_utf8(title)) {
    bool unsafe = std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos || c <= 0x1F ||
                  (c >= 0x7F && c <= 0x9F);
    cleaned.push_back(unsafe ? U'_' : c);
  }
  std::u32string joined;
  std::u32string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined.push_back(U' ');
    joined += piece;
    piece.clear();
  };
  for (char32_t c : cleaned) {
    if (meeting_search::is_white_space(c)) flush();
    else piece.push_back(c);
  }
  flush();
  auto edge = [](char32_t c) { return c == U'.' || c == U' '; };
  while (!joined.empty() && edge(joined.front())) joined.erase(joined.begin());
  while (!joined.empty() && edge(joined.back())) joined.pop_back();
  // Cut by whole letters: an accent or a virama goes with its letter, not left bare or lone.
  joined.resize(whole_letters_end(joined, 100));
  // A file system takes names of at most 255 units (bytes of UTF-8 here, UTF-16 units on
  // Windows): a hundred Chinese characters or emoji would pass that, so the cut goes on by whole
  // characters until the name with its date, a number " (9999)" and the longest extension fits.
  constexpr std::size_t name_room = 255 - std::string_view(" (9999).qv-tmp").size();
  const std::size_t dated = date_text.empty() ? 0 : fs::path(std::string(date_text) + " ").native().size();
  while (!joined.empty() && dated + fs::path(meeting_search::encode_utf8(joined)).native().size() > name_room)
    joined.resize(whole_letters_end(joined, joined.size() - 1));
  // A cut may fall after a space or a point: the name ends as an uncut one does.
  while (!joined.empty() && edge(joined.back())) joined.pop_back();
  std::string clean = meeting_search::encode_utf8(joined);
  std::string fallback = export_label_text("會議", language);
  std::string stem;
  if (!date_text.empty()) {
    if (!clean.empty() && audio::title_has_date(clean)) stem = clean;
    else stem = fmt::format("{} {}", date_text, clean.empty() ? fallback : clean);
  } else {
    stem = clean.empty() ? fallback : clean;
  }
  static constexpr std::string_view reserved[] = {"CON", "PRN", "AUX", "NUL", "COM1", "LPT1"};
  if (std::find(std::begin(reserved), std::end(reserved), ascii_uppercase(stem)) != std::end(reserved))
    stem = fmt::format("_{}", stem);
  return stem;
}

std::optional<fs::path> free_export_path(const fs::path& folder, std::string_view stem, std::string_view extension,
                                         const TakenTest& taken) {
  fs::path first = folder / fmt::format("{}.{}", stem, extension);
  if (!taken(first)) return first;
  for (int n = 2; n < 10000; ++n) {
    fs::path candidate = folder / fmt::format("{} ({}).{}", stem, n, extension);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

std::expected<void, std::string> write_export_file(const fs::path& path, std::string_view bytes, Language language) {
  const auto text_language = interface_language_of(language);
  // The user reads the reason in the interface language; the system's own words go to the log.
  // Every entry below is made in a folder that is there (the folders on the way are made first).
  auto refused = [&](std::string_view key, int error) {
    return std::unexpected(folder_failure_text(text_language, export_log, key, {}, error, new_entry_failure_of_errno(error)));
  };
  // A folder's name typed into the save prompt: no second try writes there, so the user is told
  // to give a file name.
  if (auto folder = folder_chosen_as_file(text_language, path)) return std::unexpected(*folder);
  std::error_code error;
  // The user's folders get the user's permissions, not the data folder's private ones.
  if (path.has_parent_path()) {
    if (auto made = platform::create_user_folders(path.parent_path()); !made) return refused("export.folderNotMade", made.error());
  }
  fs::path temporary = path;
  temporary.replace_extension("qv-tmp");
  // What could not be written goes away: no piece of it stays in the user's folder, taking the
  // space of a full disk.
  auto not_written = [&](int failure) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return refused("export.writeFailed", failure);
  };
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return not_written(errno);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return not_written(errno);
  }
  fs::permissions(temporary, platform::user_file_permissions(), fs::perm_options::replace, error);
  if (error) return not_written(error.value());
  // On the disk before its rename: a power cut never leaves a short file under the export's name.
  auto placed = platform::place_written_file(temporary, path);
  if (!platform::stands_in_place(placed)) {
    platform::remove_file_quietly(temporary);
    bool rename_refused = placed.error().step == platform::FileWriteStep::rename;
    return refused(rename_refused ? "export.writeFailedOpen" : "export.writeFailed", placed.error().error);
  }
  // Whole under its name, the export is done: only the name may not outlive a power cut.
  if (!placed) LOG_WARN(export_log, "{}; the export is kept", placed.error().text);
  return {};
}

std::expected<fs::path, std::string> resolve_vault_folder(const std::optional<std::string>& vault, std::string_view subfolder,
                                                          Language language) {
  std::string root = vault ? std::string(trim_whitespace(*vault)) : std::string();
  if (root.empty()) {
    return std::unexpected(lookup_message(interface_language_of(language), "export.noVault"));
  }
  std::error_code error;
  if (!fs::is_directory(root, error)) return std::unexpected(lookup_message(interface_language_of(language), "export.vaultMissing"));
  std::string sub(trim_whitespace(subfolder));
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  while (!sub.empty() && slash(sub.front())) sub.erase(sub.begin());
  while (!sub.empty() && slash(sub.back())) sub.pop_back();
  std::size_t start = 0;
  while (start <= sub.size()) {
    auto end = std::find_if(sub.begin() + static_cast<std::ptrdiff_t>(start), sub.end(), slash) - sub.begin();
    if (sub.substr(start, static_cast<std::size_t>(end) - start) == "..") return std::unexpected(lookup_message(interface_language_of(language), "export.vaultDotDot"));
    start = static_cast<std::size_t>(end) + 1;
  }
  if (sub.empty()) return fs::path(root);
  return fs::path(root) / sub;
}

std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key) {
  std::size_t start = 0;
  while (start <= front_matter.size()) {
    auto end = front_matter.find('\n', start);
    std::string_view line = front_matter.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(key)) {
      std::string_view value = trim_whitespace(line.substr(key.size()));
      while (value.starts_with('"')) value.remove_prefix(1);
      while (value.ends_with('"')) value.remove_suffix(1);
      return std::string(value);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<NoteFrontMatter> parse_note_front_matter(std::string_view raw) {
  std::string text = replace_all(raw, "\r\n", "\n");
  if (!text.starts_with("---\n")) return std::nullopt;
  auto close = text.find("\n---\n", 4);
  if (close == std::string::npos) return std::nullopt;
  std::string_view front = std::string_view(text).substr(4, close - 4);
  std::string body = text.substr(close + 5);
  body.erase(0, body.find_first_not_of('\n') == std::string::npos ? body.size() : body.find_first_not_of('\n'));
  auto id = front_matter_value(front, "tovrinax_id:");
  if (!id) id = front_matter_value(front, "quorvane_id:");
  if (!id) return std::nullopt;
  auto hash = front_matter_value(front, "tovrinax_hash:");
  if (!hash) hash = front_matter_value(front, "quorvane_hash:");
  return NoteFrontMatter{*id, hash, body};
}

bool exported_note_edited(std::string_view text) {
  auto parsed = parse_note_front_matter(text);
  if (!parsed || !parsed->hash) return true;
  return note_body_hash(parsed->body) != *parsed->hash;
}

std::optional<fs::path> find_exported_note(const fs::path& folder, std::string_view meeting_id) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  for (const auto& entry : entries) {
    if (entry.path().extension() != ".md") continue;
    std::error_code kind_error;
    if (!entry.is_regular_file(kind_error)) continue;
    auto text = platform::read_whole_file(entry.path());
    if (!text || !valid_utf8(*text)) continue;
    auto parsed = parse_note_front_matter(*text);
    if (parsed && parsed->id == meeting_id) return entry.path();
  }
  return std::nullopt;
}

NoteWriteOutcome write_exported_note(const fs::path& folder, const MeetingExportData& meeting, const ExportedNote& note) {
  std::string_view note_text = note.text;
  auto earlier = find_exported_note(folder, meeting.meeting_id);
  if (!earlier) {
    auto stem = export_file_stem(file_date_text(meeting.created_at), meeting.title, note.language);
    auto target = free_export_path(folder, stem, "md", [](const fs::path& path) { return platform::entry_exists(path); });
    if (!target) return NoteError{lookup_message(interface_language_of(note.language), "export.noFileName")};
    if (auto written = write_export_file(*target, note_text, note.language); !written) return NoteError{written.error()};
    return NoteWritten{*target};
  }
  auto raw = platform::read_whole_file(*earlier);
  std::string existing = raw && valid_utf8(*raw) ? *raw : std::string();
  if (replace_all(existing, "\r\n", "\n") == note_text) return NoteWritten{*earlier};
  if (note.overwrite) {
    if (auto written = write_export_file(*earlier, note_text, note.language); !written) return NoteError{written.error()};
    return NoteWritten{*earlier};
  }
  return ExportConflict{meeting.meeting_id, meeting.title, path_text(*earlier), exported_note_edited(existing)};
}

}  // namespace tovrinax::export_docs

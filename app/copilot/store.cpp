/*
 * Keeps a meeting's assistant data and the user's own note lines in SQLite. A load takes the data
 * row first, falls back to the JSON file in the meeting's folder and stores what it finds there as
 * a row, then lays the lines of the notes table over the result. A save writes the data row, the
 * notes row and the search mark in one transaction. Exceptions stop at the four public functions,
 * which turn them into error texts.
 */
#include "copilot/store.hpp"

#include "copilot/text.hpp"
#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "records/caught.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

namespace tovrinax::copilot {
constexpr std::string_view copilot_store_log = "app_lib::copilot::store";

namespace {

// Cuts white space from each line's end and drops empty lines at the end, but keeps those in
// between: "a ", "", "b", "" becomes "a", an empty line and "b".
std::string notes_markdown(const std::vector<MyNoteLine>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    auto text = line.text;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    texts.push_back(std::move(text));
  }
  while (!texts.empty() && texts.back().empty()) texts.pop_back();
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.append("\n");
    out.append(texts[i]);
  }
  return out;
}

// On a conflict `created_at` is left out of the update, so the time of the first save stays.
// Failures are thrown, and both callers catch them.
void write_meeting_notes(database::Connection& connection, const std::string& meeting_id,
                         const std::vector<MyNoteLine>& lines) {
  auto now = utc_now_text();
  connection.execute(
      "INSERT INTO meeting_notes (meeting_id, notes_markdown, notes_json, created_at, updated_at) VALUES (?, ?, ?, ?, "
      "?) ON CONFLICT(meeting_id) DO UPDATE SET notes_markdown = excluded.notes_markdown, notes_json = "
      "excluded.notes_json, updated_at = excluded.updated_at",
      meeting_id, notes_markdown(lines), write_json(to_json_value(lines)), now, now);
}

// Prefers the JSON, which holds whole records, over the Markdown, from which only the text comes
// back. Every path returns a list, possibly empty, so in load_meeting_notes an unset optional
// means that there is no row.
std::optional<std::vector<MyNoteLine>> note_lines_of(const std::optional<std::string>& markdown,
                                                     const std::optional<std::string>& json) {
  if (json) {
    try {
      auto parsed = parse_json(*json);
      // An empty array counts as an answer too, and the Markdown is then not looked at. JSON of
      // another type falls through to it without a warning.
      if (parsed.is_array()) return read_value<std::vector<MyNoteLine>>(parsed);
    } catch (const RecordError& error) {
      LOG_WARN(copilot_store_log, "Stored note lines do not read; the Markdown text is used: {}", error.what());
    }
  }
  std::vector<MyNoteLine> lines;
  if (!markdown) return lines;
  std::size_t at = 0;
  // With `<=` an empty text still makes one pass, whose blank line is dropped. The last line needs
  // no newline: `end` becomes the size and the next `at` lies past it.
  while (at <= markdown->size()) {
    auto end = markdown->find('\n', at);
    if (end == std::string::npos) end = markdown->size();
    auto text = markdown->substr(at, end - at);
    if (!trim_text(text).empty()) lines.push_back({text, std::nullopt});
    at = end + 1;
  }
  return lines;
}

}  // namespace

std::expected<std::optional<std::vector<MyNoteLine>>, std::string> load_meeting_notes(database::ConnectionPool& pool,
                                                                                     const std::string& meeting_id) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT notes_markdown, notes_json FROM meeting_notes WHERE meeting_id = ?",
                                 meeting_id);
    if (!row.step()) return std::optional<std::vector<MyNoteLine>>();
    return note_lines_of(row.get<std::optional<std::string>>(0), row.get<std::optional<std::string>>(1));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<void, std::string> save_meeting_notes(InterfaceLanguage language, database::ConnectionPool& pool,
                                                    const std::string& meeting_id,
                                                    const std::vector<MyNoteLine>& lines) {
  try {
    auto connection = pool.acquire();
    write_meeting_notes(*connection, meeting_id, lines);
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(lookup_message(language, "copilot.notesNotSaved", {{"error", error.what()}}));
  }
}

std::expected<std::optional<CopilotData>, std::string> load_copilot_data(database::ConnectionPool& pool,
                                                                        const std::string& meeting_id) {
  try {
    std::optional<CopilotData> data;
    {
      // This block ends the connection handle before load_meeting_notes acquires its own, so one
      // load does not hold two handles at a time.
      auto connection = pool.acquire();
      {
        auto row = connection->query("SELECT data_json FROM meeting_copilot WHERE meeting_id = ?", meeting_id);
        if (row.step())
          if (auto text = row.get<std::optional<std::string>>(0)) data = read_copilot_data(*text);
      }
      // The row's statement is done before the file's data is written back: a statement left open
      // keeps its snapshot, and a write on it fails at once when another connection wrote since.
      if (!data) {
        auto folder = connection->query("SELECT folder_path FROM meetings WHERE id = ?", meeting_id);
        std::optional<std::string> path;
        if (folder.step()) path = folder.get<std::optional<std::string>>(0);
        // `path` owns its text by now, so this statement can end as well before the insert below.
        folder.reset();
        if (path && !path->empty()) {
          data = read_copilot_json(std::filesystem::path(*path) / "copilot.json");
          if (data)
            connection->execute(
                "INSERT INTO meeting_copilot (meeting_id, data_json, updated_at) VALUES (?, ?, ?) ON "
                "CONFLICT(meeting_id) DO UPDATE SET data_json = excluded.data_json, updated_at = excluded.updated_at",
                meeting_id, copilot_data_compact(*data), utc_now_text());
        }
      }
    }
    auto own = TRY(load_meeting_notes(pool, meeting_id));
    // Lines from the notes table replace those inside the data. An empty list does not, so notes
    // held only in the data survive. With lines but no data, a bare record is made to carry them.
    if (own && !own->empty()) {
      if (data) {
        data->my_notes = *own;
      } else {
        data = CopilotData{};
        data->meeting_id = meeting_id;
        data->my_notes = *own;
      }
    }
    return data;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<void, std::string> save_copilot_data(InterfaceLanguage language, database::ConnectionPool& pool,
                                                   const std::string& meeting_id, const CopilotData& data) {
  try {
    auto connection = pool.acquire();
    // An immediate transaction takes SQLite's write lock at the start, so the check for a notes
    // row and the writes after it see no other writer in between.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    connection->execute(
        "INSERT INTO meeting_copilot (meeting_id, data_json, updated_at) VALUES (?, ?, ?) ON CONFLICT(meeting_id) DO "
        "UPDATE SET data_json = excluded.data_json, updated_at = excluded.updated_at",
        meeting_id, copilot_data_compact(data), utc_now_text());
    bool any_text = false;
    for (const auto& line : data.my_notes) any_text = any_text || !trim_text(line.text).empty();
    bool has_row = false;
    {
      auto row = connection->query("SELECT 1 FROM meeting_notes WHERE meeting_id = ?", meeting_id);
      has_row = row.step();
    }
    // Blank notes create no row, but an existing row is overwritten even with blank ones;
    // otherwise deleted notes would come back on the next load.
    if (any_text || has_row) write_meeting_notes(*connection, meeting_id, data.my_notes);
    // A meeting that is already marked stays marked, and the conflict does not fail the save.
    connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", meeting_id);
    transaction.commit();
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(lookup_message(language, "copilot.dataNotSaved", {{"error", error.what()}}));
  }
}

}  // namespace tovrinax::copilot

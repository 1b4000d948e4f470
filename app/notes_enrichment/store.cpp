/*
 * Reads a meeting's own notes and keeps the one enrichment row each meeting can have. Notes come
 * from their JSON form when it is readable and otherwise from the markdown, line by line. Saving
 * replaces the whole row, and the loaders serve two needs: the finished markdown for readers, and
 * the full record for the status and for reusing answers. Database exceptions are caught in each
 * function, so callers see an error value or an empty result.
 */
#include "notes_enrichment/store.hpp"

#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

namespace tovrinax::notes_enrichment {

// Accepts two entry forms, which may be mixed: a pair such as [12.5, "text"] or [null, "text"],
// and an object with "text" and an optional time. One entry in neither form rejects the whole
// list, so that load_meeting_notes turns to the markdown instead of losing single lines.
std::optional<std::vector<MyNote>> read_note_lines_json(std::string_view json_text) {
  Json value;
  try {
    value = parse_json(json_text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.is_array()) return std::nullopt;
  std::vector<MyNote> notes;
  for (const auto& entry : value) {
    if (entry.is_array() && entry.size() == 2 && entry[1].is_string() && (entry[0].is_number() || entry[0].is_null())) {
      std::optional<double> time;
      if (entry[0].is_number()) time = entry[0].get<double>();
      notes.push_back({entry[1].get<std::string>(), time});
      continue;
    }
    if (!entry.is_object() || !entry.contains("text") || !entry["text"].is_string()) return std::nullopt;
    MyNote note{entry["text"].get<std::string>(), std::nullopt};
    // The first key with a number wins. A null counts as absent and lets the other key be tried,
    // while any other type rejects the list.
    for (const char* key : {"time_sec", "timeSec"}) {
      auto found = entry.find(key);
      if (found == entry.end() || found->is_null()) continue;
      if (!found->is_number()) return std::nullopt;
      note.time_sec = found->get<double>();
      break;
    }
    notes.push_back(std::move(note));
  }
  return notes;
}

std::expected<std::optional<std::vector<MyNote>>, std::string> load_meeting_notes(database::ConnectionPool& pool,
                                                                                 std::string_view meeting_id) {
  std::optional<std::string> markdown, json;
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT notes_markdown, notes_json FROM meeting_notes WHERE meeting_id = ?", meeting_id);
    // No row gives nullopt, whereas a row without text gives an empty list. The callers in run.cpp
    // treat both as no notes.
    if (!row.step()) return std::nullopt;
    markdown = row.get<std::optional<std::string>>(0);
    json = row.get<std::optional<std::string>>(1);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // A readable but empty JSON list is also final; the markdown is used only when the JSON is
  // missing or unreadable.
  if (json)
    if (auto notes = read_note_lines_json(*json)) return notes;
  std::vector<MyNote> notes;
  std::string_view rest = markdown ? std::string_view(*markdown) : std::string_view();
  // "a\r\nb\n" gives "a" and "b": the carriage return is cut and the final line break adds no
  // empty line. Blank lines in between are kept, and none of these lines has a time.
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    notes.push_back({std::string(line), std::nullopt});
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return notes;
}

bool has_note_text(const std::vector<MyNote>& notes) {
  return std::any_of(notes.begin(), notes.end(), [](const MyNote& note) { return !trim_whitespace(note.text).empty(); });
}

std::expected<void, std::string> save_notes_enrichment(database::ConnectionPool& pool, const EnrichmentSave& save) {
  const std::string_view status = save.status;
  const EnrichData& data = save.data;
  std::string data_json;
  try {
    data_json = write_json(serialize_enrich_data(data));
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  std::optional<std::string> markdown;
  // A running pass stores NULL and so clears the markdown of the pass before it, which keeps
  // half-finished text from readers.
  if (status != "running") markdown = render_enrichment_markdown(data.items, save.language);
  try {
    auto connection = pool.acquire();
    // The conflict clause needs meeting_id to be unique and turns a repeated save into an update.
    // Every column is overwritten, so saving without an error clears an earlier one.
    connection->execute(
        "INSERT INTO meeting_notes_enrichment (meeting_id, status, data_json, markdown, error, updated_at)\n"
        "         VALUES (?, ?, ?, ?, ?, ?)\n"
        "         ON CONFLICT(meeting_id) DO UPDATE SET status = excluded.status, data_json = excluded.data_json,\n"
        "             markdown = excluded.markdown, error = excluded.error, updated_at = excluded.updated_at",
        save.meeting_id, status, data_json, markdown, save.error, database::now_time_stamp_seconds_z());
  } catch (const std::exception& failure) {
    return std::unexpected(lookup_message(
        save.language, "notes.notSaved", {{"name", enrichment_heading(save.language)}, {"error", failure.what()}}));
  }
  return {};
}

// Succeeds as well when the meeting has no row, so callers need not check first.
std::expected<void, std::string> delete_notes_enrichment(database::ConnectionPool& pool, std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    connection->execute("DELETE FROM meeting_notes_enrichment WHERE meeting_id = ?", meeting_id);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

// Gives nothing for a running or failed pass, for blank markdown and for a database failure alike,
// so the caller cannot tell these apart.
std::optional<std::string> load_enrichment_markdown(database::ConnectionPool& pool, std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT markdown FROM meeting_notes_enrichment WHERE meeting_id = ? AND status IN ('completed', 'partial')",
        meeting_id);
    if (!row.step()) return std::nullopt;
    auto markdown = row.get<std::optional<std::string>>(0);
    if (!markdown || meeting_search::is_blank(*markdown)) return std::nullopt;
    return markdown;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::expected<std::optional<EnrichmentRow>, std::string> load_enrichment_status_row(database::ConnectionPool& pool,
                                                                                     std::string_view meeting_id) {
  EnrichmentRow row;
  std::string data_json;
  try {
    auto connection = pool.acquire();
    auto found = connection->query(
        "SELECT status, data_json, error, updated_at FROM meeting_notes_enrichment WHERE meeting_id = ?", meeting_id);
    if (!found.step()) return std::nullopt;
    row.status = found.get<std::string>(0);
    data_json = found.get<std::string>(1);
    row.error = found.get<std::optional<std::string>>(2);
    row.updated_at = found.get<std::string>(3);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // An unreadable record does not fail the load: status, error and time stay usable, and the items
  // are empty. The next pass then has no answers to reuse and asks every line again.
  if (auto data = read_enrich_data(data_json)) row.data = std::move(*data);
  else row.data = EnrichData{.version = 0, .notes_fingerprint = {}, .items = {}, .model = std::nullopt};
  return row;
}

}  // namespace tovrinax::notes_enrichment

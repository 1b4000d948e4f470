/*
 * Collects what an export prints from the database and the meeting's folder into plain data,
 * without formatting it. One function gathers a single meeting; the project one reads its own
 * tables and calls the first for each meeting that is carried in full. Parts an export cannot do
 * without end it with an error, while optional parts are logged and left out. Database rows are
 * copied out inside short blocks, each with its own pooled connection, which ends before helpers
 * that take the pool are called. Within a meeting the order counts: transcript speakers come
 * before calendar attendees, and own notes before their enriched version.
 */
#include "export/gather.hpp"

#include "core/log.hpp"
#include "export/languages.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/chunking.hpp"
#include "projects/project_membership.hpp"
#include "records/caught.hpp"
#include "records/meeting_length.hpp"
#include "records/own_notes.hpp"
#include "records/text_basics.hpp"
#include "meeting_search/unicode_text.hpp"
#include "saved_translations/saved.hpp"
#include "talk_stats/speaker_names.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace tovrinax::export_docs {
constexpr std::string_view gather_log = "app_lib::export::gather";
namespace {

using Speakers = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Wraps the exception's own text in a sentence of the interface language; the text itself is not
// translated.
std::string read_failed(InterfaceLanguage language, const std::exception& error) {
  return lookup_message(language, "export.readFailed", {{"error", error.what()}});
}

// Strips the end only, because leading spaces carry meaning in Markdown lists. Text that is
// nothing but whitespace gives npos and becomes empty. Wider Unicode spaces are kept here.
std::string trim_ascii_end(std::string_view text) {
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

// Blank lines at the end are dropped and those between lines stay: "a  ", "", "b", " " becomes
// "a", an empty line and "b". If every line is blank, the result is an empty string.
std::string join_notes(const std::vector<std::string>& raw) {
  std::vector<std::string> lines;
  for (const auto& line : raw) lines.push_back(trim_ascii_end(line));
  while (!lines.empty() && meeting_search::is_blank(lines.back())) lines.pop_back();
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

// The result keeps two outcomes apart: an error when the read threw, and an empty optional inside
// a success when there is no summary to show.
std::expected<std::optional<std::string>, std::string> load_finished_summary_text(InterfaceLanguage language,
                                                                                  database::ConnectionPool& pool,
                                                                                  std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    return meeting_search::read_kept_summary(*connection, meeting_id);
  } catch (const std::exception& error) {
    return std::unexpected(read_failed(language, error));
  }
}

// Any error returned here discards the data gathered so far, so the caller gets a whole meeting or
// a message. The options decide which of the costlier parts are read at all.
std::expected<MeetingExportData, std::string> gather_meeting_export(database::ConnectionPool& pool,
                                                                    std::string_view meeting_id,
                                                                    const ExportReading& reading) {
  const auto& my_name = reading.my_name;
  const auto& options = reading.options;
  // A language number outside the export's range falls back to 0, and the messages below then use
  // that language too.
  Language language = reading.language < export_language_count ? reading.language : 0;
  const auto ui_language = interface_language_of(language);
  MeetingExportData data;
  data.meeting_id = std::string(meeting_id);
  const std::string id(meeting_id);
  Speakers speakers;
  struct Row {
    std::string id;
    std::optional<double> start, end;
    std::string text;
    std::optional<std::string> speaker;
  };
  // The lines are held back until all of them are read, because a speaker's name can depend on the
  // other speakers, including keys that first appear on later lines.
  std::vector<Row> rows;
  std::optional<std::filesystem::path> folder;
  try {
    auto connection = pool.acquire();
    auto meeting = connection->query("SELECT title, created_at, folder_path FROM meetings WHERE id = ?", id);
    // No row means the id is unknown, which is told as such and not as a failed read.
    if (!meeting.step()) return std::unexpected(lookup_message(ui_language, "meeting.notFound"));
    data.title = meeting.get<std::string>(0);
    data.created_at = meeting.get<std::string>(1);
    // A NULL path leaves the folder unset. The length and the detected language are then worked
    // out from the lines alone.
    if (auto path = meeting.get<std::optional<std::string>>(2)) folder = *path;
    auto speaker_rows = connection->query("SELECT speaker_key, display_name FROM speakers WHERE meeting_id = ?", id);
    while (speaker_rows.step())
      speakers.emplace_back(speaker_rows.get<std::string>(0), speaker_rows.get<std::optional<std::string>>(1));
    // Lines with the same start keep the order of their rowid. SQLite sorts NULL before any
    // number, so lines without a start time come first.
    auto lines = connection->query(
        "SELECT id, transcript, audio_start_time, audio_end_time, speaker FROM transcripts\n"
        "         WHERE meeting_id = ? ORDER BY audio_start_time ASC, rowid ASC",
        id);
    while (lines.step())
      rows.push_back({lines.get<std::string>(0), lines.get<std::optional<double>>(2), lines.get<std::optional<double>>(3),
                      lines.get<std::string>(1), lines.get<std::optional<std::string>>(4)});
  } catch (const std::exception& error) {
    return std::unexpected(read_failed(ui_language, error));
  }

  // The names are the pages' names: the speakers the pages number among themselves are the
  // meeting's speakers and every key its lines carry, so a key the speakers table lacks counts too.
  Speakers named_speakers = speakers;
  // The display name is left unset, as the table has none for such a key. Testing against the
  // growing list adds each key once, in order of first appearance after the table's speakers.
  for (const auto& row : rows)
    if (row.speaker && !row.speaker->empty() &&
        std::none_of(named_speakers.begin(), named_speakers.end(), [&](const auto& entry) { return entry.first == *row.speaker; }))
      named_speakers.emplace_back(*row.speaker, std::nullopt);

  // The live translations saved while recording, read only when they are printed; a meeting
  // without them (no folder, no "translations.jsonl") simply has none.
  std::unordered_map<std::string, std::string> translations;
  // A failed load is treated like a meeting without translations. If a segment was saved more than
  // once, the later entry replaces the earlier one.
  if (options.transcript && options.translation) {
    if (auto saved = saved_translations::load_saved_translations(ui_language, pool, id))
      for (auto& entry : *saved) translations.insert_or_assign(entry.segment_id, std::move(entry.translation));
  }

  // Stays empty when no line has a time, which is different from a meeting that ends at 0.
  std::optional<double> last_line_end;
  for (const auto& row : rows) {
    ExportTranscriptLine line{.audio_start_time = row.start, .text = row.text};
    if (auto found = translations.find(row.id); found != translations.end()) line.translation = found->second;
    if (row.speaker && !row.speaker->empty()) {
      const auto& key = *row.speaker;
      // Tells a name somebody gave from a generated one such as "Speaker 2". Only a display name
      // that is not blank counts, and the flag is kept with the participant.
      bool named = std::any_of(speakers.begin(), speakers.end(),
                               [&](const auto& entry) { return entry.first == key && entry.second && !meeting_search::is_blank(*entry.second); });
      // The "mic" key can also be named by the user's own name, which comes from the reading
      // options and not from the speakers table.
      if (!named && key == "mic" && my_name) named = !meeting_search::is_blank(*my_name);
      auto name = talk_stats::speaker_display_name(ui_language, key, named_speakers, my_name);
      // Participants are compared by the name shown, so two keys with the same name appear once,
      // with the flag of the first.
      if (std::none_of(data.participants.begin(), data.participants.end(), [&](const auto& p) { return p.name == name; }))
        data.participants.push_back({name, named});
      line.speaker = name;
    }
    // The end time is preferred and the start stands in for it. The maximum is needed because
    // lines are ordered by start, so a long early line can end after the last one. A NaN is
    // replaced by the next time and ignored once there is a number: NaN, 12, 9 gives 12.
    if (auto time = row.end ? row.end : row.start) {
      if (!last_line_end || std::isnan(*last_line_end)) last_line_end = *time;
      else if (!std::isnan(*time)) last_line_end = std::max(*last_line_end, *time);
    }
    data.lines.push_back(std::move(line));
  }
  data.length_seconds = meeting_length_seconds(folder, last_line_end);
  {
    // The language the summary detected from the transcript and kept in the folder's metadata.
    std::optional<std::string> kept;
    // The folder, the metadata and the key may each be absent, and the value may not be a string.
    // In all these cases nothing is kept, and the texts of the lines are passed on without it.
    if (auto metadata = folder ? read_meeting_metadata_json(*folder) : std::nullopt; metadata && metadata->is_object())
      if (auto it = metadata->find("detected_summary_language"); it != metadata->end() && it->is_string())
        kept = it->get<std::string>();
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back(row.text);
    data.east_asian = meeting_east_asian_tag(kept, texts);
  }

  // The lookup takes the pool itself, so it runs between two blocks and holds no connection of
  // this function.
  auto project_id = TRY(find_meeting_project(ui_language, pool, meeting_id));
  // Records which query was running when an exception arrives, so that one handler can answer in
  // two ways: a project failure is wrapped in the database message, and a later one is returned as
  // the bare exception text.
  bool reading_project = false;
  std::vector<std::string> own_notes;
  try {
    auto connection = pool.acquire();
    if (project_id) {
      reading_project = true;
      auto project = connection->query("SELECT name FROM projects WHERE id = ?", *project_id);
      // A membership whose project row is missing leaves the name unset and does not fail the
      // export.
      if (project.step()) data.project_name = project.get<std::string>(0);
    }
    reading_project = false;
    auto notes = connection->query("SELECT notes_markdown, notes_json FROM meeting_notes WHERE meeting_id = ?", id);
    if (notes.step()) {
      // Kept outside the block because the enriched notes are checked against these lines further
      // down.
      own_notes = own_note_lines(notes.get<std::optional<std::string>>(0), notes.get<std::optional<std::string>>(1));
      data.notes_text = join_notes(own_notes);
    }
    if (options.recipes) {
      // Newest first, so the first run met for a recipe is its latest and older ones are skipped.
      // The limit counts runs before that, so a recipe with no run among the newest 100 is not
      // printed.
      auto runs = connection->query(
          "SELECT recipe_id, recipe_name, output, created_at FROM recipe_runs WHERE meeting_id = ?\n"
          "         ORDER BY created_at DESC, rowid DESC LIMIT 100",
          id);
      std::vector<std::string> seen;
      while (runs.step()) {
        auto recipe_id = runs.get<std::string>(0);
        if (std::find(seen.begin(), seen.end(), recipe_id) != seen.end()) continue;
        seen.push_back(recipe_id);
        data.recipes.push_back({runs.get<std::string>(1), runs.get<std::string>(3), runs.get<std::string>(2)});
      }
      // Puts the kept runs back in order of time. With A at 10:00, B at 11:00 and A at 12:00, the
      // loop keeps A 12:00 and B 11:00, and the sort prints B first. The times are compared as
      // text, which relies on a format that sorts by date.
      std::stable_sort(data.recipes.begin(), data.recipes.end(),
                       [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
    }
  } catch (const std::exception& error) {
    if (reading_project) return std::unexpected(lookup_message(ui_language, "db.error", {{"cause", error.what()}}));
    return std::unexpected(std::string(error.what()));
  }

  // Optional parts: a part that cannot be read is left out.
  try {
    auto connection = pool.acquire();
    auto link = connection->query("SELECT title, attendees_json, dismissed FROM meeting_calendar_links WHERE meeting_id = ?", id);
    // A link the user dismissed gives neither attendees nor a title.
    if (link.step() && link.get<std::int64_t>(2) == 0) {
      // With exceptions turned off, malformed JSON gives a discarded value that is not an array.
      // The attendees are then skipped, but the event's title below is still used.
      auto attendees = nlohmann::json::parse(link.get<std::string>(1), nullptr, false);
      if (attendees.is_array()) {
        // An attendee is either a plain string or an object with a "name" string. Anything else
        // leaves the name empty and is passed over.
        for (const auto& attendee : attendees) {
          std::string name;
          if (attendee.is_string()) name = attendee.get<std::string>();
          else if (attendee.is_object() && attendee.contains("name") && attendee["name"].is_string())
            name = attendee["name"].get<std::string>();
          if (name.empty()) continue;
          // Compared with the speakers already listed, ignoring ASCII case, so an invited "ana"
          // does not repeat the speaker "Ana". Those added count as named, since the calendar gave
          // the name.
          if (std::none_of(data.participants.begin(), data.participants.end(),
                           [&](const auto& p) { return equal_ignoring_ascii_case(p.name, name); }))
            data.participants.push_back({name, true});
        }
      }
      auto title = link.get<std::optional<std::string>>(0);
      if (title && !meeting_search::is_blank(*title)) data.calendar_title = *title;
    }
  } catch (const std::exception& error) {
    LOG_WARN(gather_log, "Failed to read the calendar event of meeting {} for the export: {}", id, error.what());
  }
  // With the main summary alone wanted, the translation is not read.
  if (options.summary && options.summary_lang != SummaryLang::main) {
    try {
      auto connection = pool.acquire();
      // Looks at the latest translation only; if its content is blank, no older one takes its
      // place. The language is stored together with the text so that the heading can name it.
      auto row = connection->query(
          "SELECT language, content FROM summary_translations WHERE meeting_id = ? ORDER BY updated_at DESC LIMIT 1", id);
      if (row.step()) {
        auto content = row.get<std::string>(1);
        if (!meeting_search::is_blank(content)) {
          data.summary_translation = content;
          data.summary_translation_language = row.get<std::string>(0);
        }
      }
    } catch (const std::exception& error) {
      LOG_WARN(gather_log, "Failed to read the summary translation of meeting {} for the export: {}", id, error.what());
    }
  }
  // Unlike the translation, a summary that cannot be read ends the export, so a document is not
  // printed as if the meeting had none.
  auto summary = TRY(load_finished_summary_text(ui_language, pool, meeting_id));
  data.summary_markdown = summary;
  try {
    auto connection = pool.acquire();
    // Enrichment still running or failed is filtered out by its status, while a partial result is
    // accepted.
    auto row = connection->query(
        "SELECT markdown, data_json FROM meeting_notes_enrichment WHERE meeting_id = ? AND status IN ('completed', 'partial')",
        id);
    if (row.step()) {
      auto markdown = row.get<std::optional<std::string>>(0);
      // Printed only if it passes the check against the own notes read above, so it does not stand
      // beside notes it was not made from.
      if (markdown && !meeting_search::is_blank(*markdown) && enrichment_made_from(row.get<std::string>(1), own_notes))
        data.enrichment_markdown = *markdown;
    }
  } catch (const std::exception& error) {
    LOG_WARN(gather_log, "Failed to read the enriched notes of meeting {} for the export: {}", id, error.what());
  }
  if (options.todos) {
    try {
      auto connection = pool.acquire();
      // The comparison in the query yields 1 or 0, so the code below needs no knowledge of the
      // status words. Rows created at the same time keep the order of their rowid.
      auto items = connection->query(
          "SELECT text, owner_name, due_date, status = 'done' FROM action_items WHERE meeting_id = ? ORDER BY created_at, rowid",
          id);
      while (items.step())
        data.action_items.push_back({items.get<std::string>(0), items.get<std::optional<std::string>>(1),
                                     items.get<std::optional<std::string>>(2), items.get<int>(3) != 0});
    } catch (const std::exception& error) {
      LOG_WARN(gather_log, "Failed to read the action items of meeting {} for the export: {}", id, error.what());
    }
  }
  try {
    auto connection = pool.acquire();
    // Sorted by name so that repeated exports of an unchanged meeting list the tags in the same
    // order.
    auto tags = connection->query(
        "SELECT t.name FROM meeting_tags mt JOIN tags t ON t.id = mt.tag_id WHERE mt.meeting_id = ? ORDER BY t.name", id);
    while (tags.step()) data.tags.push_back(tags.get<std::string>(0));
  } catch (const std::exception& error) {
    LOG_WARN(gather_log, "Failed to read the tags of meeting {} for the export: {}", id, error.what());
  }
  return data;
}

// How much is gathered for each meeting depends on two settings: with carry_meetings the whole
// meeting, otherwise with the info option just its id, title and date, and with neither no
// meetings at all.
std::expected<ProjectExportData, std::string> load_project_export_data(database::ConnectionPool& pool,
                                                                       std::string_view project_id,
                                                                       const ExportReading& reading,
                                                                       bool carry_meetings) {
  const auto& options = reading.options;
  const auto language = interface_language_of(reading.language);
  ProjectExportData data;
  struct MeetingRow {
    std::string id, title, created_at;
  };
  std::vector<MeetingRow> meetings;
  std::vector<std::pair<std::string, std::string>> versions;  // items_json, update_json plus title and date below
  // Runs parallel to the versions: entry k holds the meeting title and date of version k. Both
  // lists must grow together, as the history below reads them by one index.
  std::vector<std::pair<std::string, std::string>> version_meetings;
  // Maps an item's id to the status set by an override, which wins over the status stored in the
  // version.
  std::map<std::string, std::string> marks;
  const std::string id(project_id);
  try {
    auto connection = pool.acquire();
    auto project = connection->query("SELECT name FROM projects WHERE id = ?", id);
    if (!project.step()) return std::unexpected(lookup_message(language, "project.notFound"));
    data.name = project.get<std::string>(0);
    // Oldest meeting first, with the id settling equal dates so that the order does not vary
    // between exports.
    auto rows = connection->query(
        "SELECT m.id, m.title, m.created_at FROM project_meetings pm JOIN meetings m ON m.id = pm.meeting_id\n"
        "         WHERE pm.project_id = ? ORDER BY m.created_at ASC, m.id ASC",
        id);
    while (rows.step()) meetings.push_back({rows.get<std::string>(0), rows.get<std::string>(1), rows.get<std::string>(2)});
    auto overrides = connection->query("SELECT item_id, status FROM project_item_overrides WHERE project_id = ?", id);
    while (overrides.step()) marks[overrides.get<std::string>(0)] = overrides.get<std::string>(1);
    // Superseded versions are left out. Ordering by seq puts the current version last, where the
    // item list takes it from.
    auto current = connection->query(
        "SELECT items_json, update_json, meeting_title, meeting_date FROM project_versions\n"
        "         WHERE project_id = ? AND superseded_at IS NULL ORDER BY seq ASC, id ASC",
        id);
    while (current.step()) {
      // NULL columns become an empty array and an empty object, so they parse as a version without
      // items or changes.
      versions.emplace_back(current.get<std::optional<std::string>>(0).value_or("[]"),
                            current.get<std::optional<std::string>>(1).value_or("{}"));
      version_meetings.emplace_back(current.get<std::optional<std::string>>(2).value_or(""),
                                    current.get<std::optional<std::string>>(3).value_or(""));
    }
  } catch (const std::exception& error) {
    return std::unexpected(lookup_message(language, "db.error", {{"cause", error.what()}}));
  }
  // A missing key and a value that is not a string both give an empty string, so the loops below
  // need no checks of their own.
  auto text_of = [](const nlohmann::json& value, const char* key) {
    return value.contains(key) && value[key].is_string() ? value[key].get<std::string>() : std::string();
  };
  // Malformed JSON, or JSON that is not a list, counts as no items, so one damaged version does
  // not stop the export.
  auto parse_items = [&](const std::string& json) {
    auto items = nlohmann::json::parse(json, nullptr, false);
    return items.is_array() ? items : nlohmann::json::array();
  };
  if (!versions.empty()) {
    // The last version alone supplies the items; earlier ones matter only to the history.
    for (const auto& item : parse_items(versions.back().first)) {
      if (!item.is_object()) continue;
      std::string kind = text_of(item, "kind");
      std::string status = text_of(item, "status");
      std::string item_id = text_of(item, "id");
      // Overrides apply to to-dos and issues alone. One stored as open with a "resolved" mark is
      // exported as resolved, and a mark with another status reopens one stored as resolved.
      if ((kind == "todo" || kind == "issue") && marks.contains(item_id)) status = marks[item_id];
      // The Chinese words serve as fixed keys whatever the export language is. A kind that is not
      // known here falls under the last one.
      std::string kind_key = kind == "decision" ? "決定" : kind == "todo" ? "待辦" : kind == "issue" ? "問題" : "資訊";
      data.items.push_back({.id = item_id,
                            .kind_key = kind_key,
                            .text = std::string(trim_whitespace(text_of(item, "text"))),
                            .origin_title = text_of(item, "originMeetingTitle"),
                            .actionable = kind == "todo" || kind == "issue",
                            .decision = kind == "decision",
                            .resolved = status == "resolved"});
    }
  }
  if (options.project_history) {
    for (std::size_t k = 0; k < versions.size(); ++k) {
      auto items = parse_items(versions[k].first);
      auto update = nlohmann::json::parse(versions[k].second, nullptr, false);
      // An entry may be an item's id or plain text. The id is looked up in the items of the same
      // version, and an entry without a match is returned as it stands: if item "i1" has the text
      // " Book room ", then "i1" gives "Book room" and "Call Ana" stays "Call Ana".
      auto resolve = [&](const std::string& entry) {
        for (const auto& item : items)
          if (item.is_object() && text_of(item, "id") == entry) return std::string(trim_whitespace(text_of(item, "text")));
        return entry;
      };
      auto texts = [&](const char* key) {
        std::vector<std::string> out;
        if (update.is_object() && update.contains(key) && update[key].is_array())
          for (const auto& entry : update[key])
            if (entry.is_string()) out.push_back(resolve(entry.get<std::string>()));
        return out;
      };
      // The values follow the field order of ProgressEntry: meeting title, date, added, followed
      // up, resolved. The last list starts empty and is filled from "changed" below.
      ProgressEntry entry{version_meetings[k].first, version_meetings[k].second, texts("added"), texts("followUp"),
                          texts("resolved"), {}};
      // Changes hold a text before and after, not ids, so they do not go through the lookup above.
      // Both are rendered in the export's language, and a change that is not an object is skipped.
      if (update.is_object() && update.contains("changed") && update["changed"].is_array())
        for (const auto& change : update["changed"])
          if (change.is_object())
            entry.changed.emplace_back(render_stored_message(language, text_of(change, "before")),
                                       render_stored_message(language, text_of(change, "after")));
      data.history.push_back(std::move(entry));
    }
  }
  for (const auto& meeting : meetings) {
    if (carry_meetings) {
      // One meeting that cannot be gathered ends the project's export, so a meeting is not dropped
      // from it unnoticed. The connection used above was scoped to its block, so this call takes
      // its own from the pool.
      auto gathered = TRY(gather_meeting_export(pool, meeting.id, reading));
      data.meetings.push_back(std::move(gathered));
    } else if (options.info) {
      data.meetings.push_back({.meeting_id = meeting.id, .title = meeting.title, .created_at = meeting.created_at});
    }
  }
  return data;
}

}  // namespace tovrinax::export_docs

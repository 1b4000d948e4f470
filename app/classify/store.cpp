/*
 * Reads and writes the classification settings, and keeps proposals and tags in the database.
 * Settings text passes first through a parser that refuses repeated keys and then through a check
 * of its shape; faults travel as message keys and become text in the caller's language only at the
 * public functions. Reading for a command reports the fault, while loading from the folder falls
 * back to the defaults. Tag names are compared in code, because the database's own comparison
 * folds less.
 */
#include "classify/store.hpp"

#include "classify/rules.hpp"

#include "core/kept_file.hpp"
#include "core/uuid.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "meeting_search/chunking.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/record.hpp"
#include "records/whole_file.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <set>

namespace tovrinax::classify {
namespace {

// nlohmann's parser keeps the last of repeated keys; the settings refuse them, so the keys are
// watched while the text is parsed.
std::expected<Json, MessagePart> parse_without_repeated_keys(std::string_view text) {
  // One set of keys for each nesting depth. A key event reports a depth one greater than its
  // object's start event, hence the minus one below.
  std::vector<std::set<std::string>> seen;
  bool repeated = false;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      seen.resize(static_cast<std::size_t>(depth) + 1);
      // Starts afresh for each object, so siblings may share a key: in {"a":{"x":1},"b":{"x":2}}
      // the second "x" is no repeat, while the outer object's keys stay in their own set.
      seen[static_cast<std::size_t>(depth)].clear();
    } else if (event == Json::parse_event_t::key && depth >= 1) {
      auto& keys = seen[static_cast<std::size_t>(depth) - 1];
      if (!keys.insert(parsed.get<std::string>()).second) repeated = true;
    }
    // Returning false would make the parser discard the element.
    return true;
  };
  // With exceptions turned off, a syntax error comes back as a discarded value. That is tested
  // before `repeated`, so broken text is reported as not JSON even if a key was repeated in it.
  auto value = Json::parse(text, watch, false);
  if (value.is_discarded()) return std::unexpected(MessagePart{"classify.settings.notJson"});
  if (repeated) return std::unexpected(MessagePart{"classify.settings.repeated"});
  return value;
}

// The settings, or the key and values of the first fault.
std::expected<ClassifySettings, MessagePart> settings_of(const Json& value) {
  ClassifySettings settings;
  // The order is the meaning of the array form and must match `keys` below, since both loops use
  // the index to pick the flag.
  bool* flags[] = {&settings.auto_classify, &settings.auto_tags, &settings.only_existing_tags};
  if (value.is_array()) {
    if (value.size() > 3) return std::unexpected(MessagePart{"classify.settings.tooMany"});
    // A shorter array is allowed: [true, false] sets the first two flags and leaves the third at
    // its default.
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_boolean()) return std::unexpected(MessagePart{"classify.settings.notBoolean"});
      *flags[i] = value[i].get<bool>();
    }
    return settings;
  }
  if (!value.is_object()) return std::unexpected(MessagePart{"classify.settings.notObject"});
  const char* keys[] = {"autoClassify", "autoTags", "onlyExistingTags"};
  // A missing key keeps its default and an unknown key is ignored, but a key that is present with
  // null is a fault.
  for (std::size_t i = 0; i < 3; ++i) {
    auto found = value.find(keys[i]);
    if (found == value.end()) continue;
    if (!found->is_boolean())
      return std::unexpected(MessagePart{"classify.settings.fieldNotBoolean", {{"field", keys[i]}}});
    *flags[i] = found->get<bool>();
  }
  return settings;
}

std::string fault_text(InterfaceLanguage language, const MessagePart& fault) {
  return lookup_message(language, fault.key, fault.values);
}

}  // namespace

// Cannot notice repeated keys, because a parsed value no longer has them; text should go through
// read_classify_settings_text.
std::expected<ClassifySettings, std::string> read_classify_settings(InterfaceLanguage language, const Json& value) {
  auto settings = settings_of(value);
  if (!settings) return std::unexpected(fault_text(language, settings.error()));
  return *settings;
}

std::expected<ClassifySettings, std::string> read_classify_settings_text(InterfaceLanguage language,
                                                                         std::string_view text) {
  auto value = parse_without_repeated_keys(text);
  if (!value) return std::unexpected(fault_text(language, value.error()));
  return read_classify_settings(language, *value);
}

// Never reports a fault: a missing folder, an unreadable file or invalid content gives the
// defaults.
ClassifySettings load_classify_settings(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return {};
  auto text = read_file(*folder / settings_file_name);
  if (!text) return {};
  auto value = parse_without_repeated_keys(*text);
  // Only an object is a settings file; the array form is for the command's argument.
  if (!value || !value->is_object()) return {};
  // One bad field drops the whole file's settings, including flags read before it, so a half-read
  // mixture is never used.
  return settings_of(*value).value_or(ClassifySettings{});
}

std::string serialize_classify_settings(const ClassifySettings& settings) {
  return classify_settings_json(settings).dump(2);
}

Json classify_settings_json(const ClassifySettings& settings) { return to_json_value(settings); }

std::expected<void, std::string> save_classify_settings(const std::filesystem::path& folder,
                                                        const ClassifySettings& settings) {
  std::error_code error;
  // A folder that already exists is no error here. Failures are returned in the system's own
  // words, not in the interface language.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return write_file_kept(folder / settings_file_name, serialize_classify_settings(settings));
}

// Works on its own copy, so the caller's proposal can keep the stored form of the reason, which
// can still be rendered in another language.
ClassifyProposal shown_proposal(InterfaceLanguage language, ClassifyProposal proposal) {
  proposal.reason = render_stored_message(language, proposal.reason);
  return proposal;
}

std::string store_error_text(InterfaceLanguage language, std::string_view cause) {
  return lookup_message(language, "classify.storeFailed", {{"cause", std::string(cause)}});
}

// Writes the project either as decided or as suggested, and leaves the other columns empty. Saving
// again replaces both groups: after p1 was decided, an undecided run that proposes p2 clears p1
// and leaves p2 as the suggestion. An undecided proposal without a project empties them all.
void save_meeting_classification(database::Connection& connection, const ClassifyProposal& proposal, bool decided) {
  std::optional<std::string> project_source, project_id, project_reason, suggested_id, suggested_reason;
  if (decided) {
    project_source = proposal.source;
    project_id = proposal.project_id;
    project_reason = proposal.reason;
  } else if (proposal.project_id) {
    suggested_id = proposal.project_id;
    suggested_reason = proposal.reason;
  }
  auto now = database::now_time_stamp();
  // The meeting type follows the opposite rule: COALESCE keeps a value already in the row, so a
  // stored "retro" survives a later "standup". The time fills both stamps on insert, but an update
  // leaves created_at alone.
  connection.execute(
      "INSERT INTO meeting_classification (meeting_id, project_source, project_id, project_reason, "
      "suggested_project_id, suggested_reason, meeting_type, type_source, created_at, updated_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)\n"
      "         ON CONFLICT(meeting_id) DO UPDATE SET project_source = ?2, project_id = ?3, project_reason = ?4, "
      "suggested_project_id = ?5, suggested_reason = ?6,\n"
      "         meeting_type = COALESCE(meeting_classification.meeting_type, ?7), type_source = "
      "COALESCE(meeting_classification.type_source, ?8), updated_at = ?9",
      proposal.meeting_id, project_source, project_id, project_reason, suggested_id, suggested_reason,
      proposal.meeting_type, proposal.type_source, now);
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> list_meeting_tags(
    InterfaceLanguage language, database::ConnectionPool& pool, std::string_view meeting_id) {
  return store_call(language, [&] {
    // Declared before `rows`, so the statement is destroyed before the connection is released.
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT t.name, mt.source FROM meeting_tags mt JOIN tags t ON t.id = mt.tag_id WHERE mt.meeting_id = ? "
        "ORDER BY t.name",
        meeting_id);
    std::vector<std::pair<std::string, std::string>> tags;
    while (rows.step()) tags.emplace_back(rows.get<std::string>(0), rows.get<std::string>(1));
    return tags;
  });
}

// Trims twice, because white space can stand on either side of the "#": " # budget " becomes "#
// budget", then " budget", then "budget". A name made only of "#" comes back empty.
std::string clean_tag_name(std::string_view name) {
  auto text = trim_tag_edges(name);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return std::string(trim_tag_edges(text));
}

// Scans the tags one by one, since SQLite's NOCASE folds only ASCII letters and would miss
// full-width forms and decomposed accents. A tag whose id is `except` is passed over, so a caller
// can ask whether another tag has the name.
std::optional<std::string> find_tag(database::Connection& connection, std::string_view name, std::string_view except) {
  // A tag typed in full-width letters is the one of the same letters the library has.
  for (auto rows = connection.query("SELECT id, name FROM tags"); rows.step();)
    if (same_tag_name(rows.get<std::string>(1), name) && rows.get<std::string>(0) != except) return rows.get<std::string>(0);
  return std::nullopt;
}

// Returns the id of the tag with this name, creating it if needed. The name is stored as given,
// without the cleaning of clean_tag_name.
std::string ensure_tag(InterfaceLanguage language, database::Connection& connection, std::string_view name) {
  if (auto found = find_tag(connection, name)) return *found;
  connection.execute("INSERT OR IGNORE INTO tags (id, name, created_at) VALUES (?, ?, ?)", compact_id("tag-"), name,
                     database::now_time_stamp());
  // The id is read back and not taken from the insert, because OR IGNORE silently skips a row that
  // breaks a uniqueness rule; the id wanted is then that of the row already there.
  auto row = connection.query("SELECT id FROM tags WHERE name = ? COLLATE NOCASE", name);
  if (!row.step()) throw std::runtime_error(lookup_message(language, "classify.tagLost"));
  return row.get<std::string>(0);
}

// The outer result tells of a failed read and the inner optional of a meeting without a summary,
// so callers have to check both. The error is the exception's own text, with no translation.
std::expected<std::optional<std::string>, std::string> load_finished_summary_text(database::ConnectionPool& pool,
                                                                                  std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    return meeting_search::read_kept_summary(*connection, meeting_id);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// A UUID without its four hyphens has 32 hex digits, so the prefix "tag-" gives an id of 36
// characters.
std::string compact_id(std::string_view prefix) {
  auto uuid = new_uuid_v4();
  std::erase(uuid, '-');
  return fmt::format("{}{}", prefix, uuid);
}

}  // namespace tovrinax::classify

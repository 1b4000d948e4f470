/*
 * Keeps a project's chain of versions in SQLite and works out how far that chain still agrees with
 * the project's meetings. Each version holds the whole item list after one meeting plus the
 * fingerprint of the summary it was made from; a version that no longer counts gets a
 * superseded_at stamp and stays in the table. The sync check compares the current chain, oldest
 * first, with the summarised meetings in date order, so the sort orders of the two queries belong
 * together. The user's status marks live in their own table and are laid over the items on
 * reading, never written into a version. Database work runs inside database_call, with a pooled
 * connection taken for that call.
 */
#include "projects/project_store.hpp"

#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "meeting_search/chunking.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/caught.hpp"
#include "records/own_notes.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace tovrinax::projects {
namespace {

// Counts version rows, not items: each row carries a whole item list.
constexpr int superseded_items_rows = 200;

ProjectVersion read_version_row(database::Statement& row) {
  ProjectVersion version{
      .id = row.get<std::int64_t>("id"),
      .seq = row.get<std::int64_t>("seq"),
      .meeting_id = row.get<std::string>("meeting_id"),
      .meeting_title = row.get<std::string>("meeting_title"),
      .meeting_date = row.get<std::string>("meeting_date"),
      .summary_fingerprint = row.get<std::string>("summary_fingerprint"),
      .model = row.get<std::optional<std::string>>("model"),
      .created_at = row.get<std::string>("created_at"),
      .superseded_at = row.get<std::optional<std::string>>("superseded_at"),
  };
  // A column that cannot be read becomes an empty value, so one bad row does not stop the other
  // versions from loading. To a caller it looks the same as a version without items or changes.
  version.items = read_items_json(row.get<std::string>("items_json")).value_or(std::vector<Item>{});
  version.update = read_update_json(row.get<std::string>("update_json")).value_or(ProgressUpdate{});
  return version;
}

// The SQL must take the project id as its one parameter and select every column that
// read_version_row asks for by name.
std::expected<std::vector<ProjectVersion>, std::string> versions_where(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                       std::string_view sql,
                                                                       std::string_view project_id) {
  return database_call(language, [&] {
    auto connection = pool.acquire();
    auto row = connection->query(sql, project_id);
    std::vector<ProjectVersion> out;
    while (row.step()) out.push_back(read_version_row(row));
    return out;
  });
}

ProjectMeetingSummary read_meeting_summary_row(database::Statement& row) {
  ProjectMeetingSummary meeting{
      .id = row.get<std::string>("id"),
      .title = row.get<std::string>("title"),
      .created_at = row.get<std::string>("created_at"),
  };
  // The status comes from a LEFT JOIN and is null for a meeting without a summary process;
  // summary_text then stays unset, and the sync check passes over the meeting.
  if (auto status = row.get<std::optional<std::string>>("status"))
    meeting.summary_text = meeting_search::kept_summary_markdown(*status, row.get<std::optional<std::string>>("result"));
  // The enriched notes only while they were made from the notes as they read now: after an edit
  // they would give the project the old lines.
  auto notes = row.get<std::optional<std::string>>("notes_section");
  auto enriched_from = row.get<std::optional<std::string>>("notes_data");
  // Notes are only ever added to an existing summary, so they cannot make a meeting count as
  // summarised by themselves. Enriched notes without stored source data are accepted unchecked.
  if (meeting.summary_text && notes && !trim_whitespace(*notes).empty() &&
      (!enriched_from || enrichment_made_from(*enriched_from, own_note_lines(row.get<std::optional<std::string>>("notes_markdown"),
                                                                             row.get<std::optional<std::string>>("notes_json")))))
    *meeting.summary_text += "\n\n" + *notes;
  // Taken after the notes were appended, so a change in the enriched notes changes the fingerprint
  // just as an edited summary does.
  if (meeting.summary_text) meeting.fingerprint = summary_fingerprint(*meeting.summary_text);
  return meeting;
}

}  // namespace

std::string summary_fingerprint(std::string_view summary) {
  // 64-bit FNV-1a over the trimmed bytes, wrapping on overflow as unsigned arithmetic does. The
  // result is stored with each version and compared later, so another hash, trimming or width
  // would make all stored versions look edited.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : trim_whitespace(summary)) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  // Padded to 16 digits, so the text has the same length for small hash values too.
  return fmt::format("{:016x}", hash);
}

std::expected<ItemOverrides, std::string> load_project_item_overrides(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                      std::string_view project_id) {
  return database_call(language, [&] {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT item_id, status FROM project_item_overrides WHERE project_id = ?", project_id);
    ItemOverrides marks;
    // A status word other than these two leaves no mark, and the item keeps the status of its
    // version.
    while (row.step()) {
      auto status = row.get<std::string>(1);
      if (status == "open")
        marks[row.get<std::string>(0)] = ItemStatus::open;
      else if (status == "resolved")
        marks[row.get<std::string>(0)] = ItemStatus::resolved;
    }
    return marks;
  });
}

std::vector<Item> apply_item_overrides(const std::vector<Item>& items, const ItemOverrides& marks) {
  std::vector<Item> out = items;
  if (marks.empty()) return out;
  for (auto& item : out) {
    if (!is_actionable(item.kind)) continue;
    if (auto mark = marks.find(item.id); mark != marks.end()) item.status = mark->second;
  }
  return out;
}

std::expected<std::int64_t, std::string> read_next_item_seq(InterfaceLanguage language, database::ConnectionPool& pool,
                                                            std::string_view project_id) {
  // The optional inside the expected keeps two failures apart: a database error comes back as it
  // is, a missing project row becomes the "not found" message below.
  auto seq = TRY(database_call(language, [&]() -> std::optional<std::int64_t> {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT next_item_seq FROM projects WHERE id = ?", project_id);
    if (!row.step()) return std::nullopt;
    return row.get<std::int64_t>(0);
  }));
  if (!seq) return std::unexpected(lookup_message(language, "project.notFound"));
  return *seq;
}

// The items, update and meeting pointers of the version must be set, as they are dereferenced
// without a test. Both JSON texts are made before the transaction begins, which keeps the time
// under the write lock short.
std::expected<std::int64_t, std::string> insert_project_version(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                const NewVersion& version) {
  std::string items_json = write_items_json(*version.items);
  std::string update_json = write_update_json(*version.update);
  return database_call(language, [&] {
    auto connection = pool.acquire();
    // Takes the write lock at the start. The new row and the raised counter are committed
    // together, so no version is stored whose item numbers the project could hand out again.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    connection->execute(
        "INSERT INTO project_versions\n           (project_id, seq, meeting_id, meeting_title, meeting_date, "
        "summary_fingerprint, items_json, update_json, model, created_at)\n         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        version.project_id, version.seq, version.meeting->id, version.meeting->title, version.meeting->created_at,
        version.meeting->fingerprint, items_json, update_json, version.model, database::now_time_stamp());
    // Has to be read on the connection that did the insert, since SQLite keeps this value per
    // connection.
    std::int64_t id = sqlite3_last_insert_rowid(connection->handle());
    // MAX lets the counter only rise: with 12 stored and 9 passed in it stays 12, so numbers used
    // by an earlier run are not given out twice.
    connection->execute("UPDATE projects SET next_item_seq = MAX(next_item_seq, ?), updated_at = ? WHERE id = ?",
                        version.next_item_seq, database::now_time_stamp(), version.project_id);
    transaction.commit();
    return id;
  });
}

// Oldest first, and callers rely on it: the sync check walks the result by position, and the
// project list takes its last element as the newest state.
std::expected<std::vector<ProjectVersion>, std::string> list_current_project_versions(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view project_id) {
  return versions_where(language, 
      pool, "SELECT * FROM project_versions WHERE project_id = ? AND superseded_at IS NULL ORDER BY seq ASC, id ASC",
      project_id);
}

std::expected<std::vector<ProjectVersion>, std::string> list_all_project_versions(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                                  std::string_view project_id) {
  return versions_where(language, pool, "SELECT * FROM project_versions WHERE project_id = ? ORDER BY id DESC", project_id);
}

std::expected<std::optional<ProjectVersion>, std::string> load_project_version(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                               std::string_view project_id,
                                                                               std::int64_t version_id) {
  return database_call(language, [&]() -> std::optional<ProjectVersion> {
    auto connection = pool.acquire();
    // The project id is part of the condition, so a version belonging to another project gives
    // nullopt, just like an unknown id.
    auto row = connection->query("SELECT * FROM project_versions WHERE project_id = ? AND id = ?", project_id,
                                 version_id);
    if (!row.step()) return std::nullopt;
    return read_version_row(row);
  });
}

// Goes from the newest version to the oldest, the order build_item_id_allocator needs for its
// earlier items. An item that lived through several versions appears once for each of them.
std::expected<std::vector<Item>, std::string> list_superseded_items(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                    std::string_view project_id) {
  return database_call(language, [&] {
    auto connection = pool.acquire();
    auto row = connection->query(
        fmt::format("SELECT items_json FROM project_versions WHERE project_id = ? AND superseded_at IS NOT NULL\n"
                    "         ORDER BY id DESC LIMIT {}",
                    superseded_items_rows),
        project_id);
    std::vector<Item> out;
    while (row.step()) {
      auto items = read_items_json(row.get<std::string>(0));
      // An unreadable list is skipped; it costs only the earlier ids of that one version.
      if (items) out.insert(out.end(), items->begin(), items->end());
    }
    return out;
  });
}

std::expected<void, std::string> supersede_project_versions(InterfaceLanguage language, database::ConnectionPool& pool,
                                                            const std::vector<std::int64_t>& version_ids) {
  // An empty list is a success and takes no connection.
  if (version_ids.empty()) return {};
  // Read once, so all versions retired by this call carry the same stamp. Versions superseded
  // before keep their first stamp through the IS NULL condition.
  auto now = database::now_time_stamp();
  return database_call(language, [&] {
    auto connection = pool.acquire();
    for (auto id : version_ids)
      connection->execute("UPDATE project_versions SET superseded_at = ? WHERE id = ? AND superseded_at IS NULL", now,
                          id);
  });
}

std::expected<void, std::string> set_project_last_error(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view project_id,
                                                        const std::optional<std::string>& error) {
  return database_call(language,
      [&] {
    auto connection = pool.acquire();
    // An empty optional writes NULL and so clears the earlier error.
    connection->execute("UPDATE projects SET last_error = ? WHERE id = ?", error, project_id); });
}

std::expected<std::vector<ProjectMeetingSummary>, std::string> list_project_meeting_summaries(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view project_id) {
  return database_call(language, [&] {
    auto connection = pool.acquire();
    // The outer joins keep meetings that have no summary or notes yet. The id breaks ties between
    // equal creation times; without it the order could vary between calls and the chain would seem
    // to be rearranged.
    auto row = connection->query(
        "SELECT m.id, m.title, m.created_at, sp.status, sp.result, ne.markdown AS notes_section,\n"
        "         ne.data_json AS notes_data, mn.notes_markdown, mn.notes_json\n"
        "         FROM project_meetings pm\n"
        "         JOIN meetings m ON m.id = pm.meeting_id\n"
        "         LEFT JOIN summary_processes sp ON sp.meeting_id = m.id\n"
        "         LEFT JOIN meeting_notes_enrichment ne ON ne.meeting_id = m.id AND ne.status IN ('completed', "
        "'partial')\n"
        "         LEFT JOIN meeting_notes mn ON mn.meeting_id = m.id\n"
        "         WHERE pm.project_id = ?\n"
        "         ORDER BY m.created_at ASC, m.id ASC",
        project_id);
    std::vector<ProjectMeetingSummary> out;
    while (row.step()) out.push_back(read_meeting_summary_row(row));
    return out;
  });
}

std::expected<ProjectSyncState, std::string> project_meetings_pending_sync(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                           std::string_view project_id) {
  auto meetings = TRY(list_project_meeting_summaries(language, pool, project_id));
  auto versions = TRY(list_current_project_versions(language, pool, project_id));
  // Points into meetings, which must not grow or shrink while these pointers are in use.
  std::vector<const ProjectMeetingSummary*> summarised;
  for (const auto& meeting : meetings)
    if (meeting.summary_text) summarised.push_back(&meeting);
  const auto& chain = versions;
  std::size_t matched = 0;
  // Counts the common prefix. Each version builds on the one before it, so the first difference in
  // meeting or fingerprint makes all later versions stale, even those whose own meeting is
  // unchanged.
  while (matched < chain.size() && matched < summarised.size() &&
         chain[matched].meeting_id == summarised[matched]->id &&
         chain[matched].summary_fingerprint == summarised[matched]->fingerprint)
    ++matched;
  ProjectSyncState state;
  state.matched = matched;
  state.stale = chain.size() - matched;
  // The whole chain still holds. With versions A, B and meetings A, B, C, matched is 2, stale is 0
  // and the reason is append. An empty chain also ends here: up to date without summarised
  // meetings, otherwise append.
  if (matched == chain.size()) {
    state.reason = chain.size() == summarised.size() ? SyncReason::up_to_date : SyncReason::append;
  } else if (chain.size() == summarised.size()) {
    // Equal lengths can mean an edited summary or other meetings. Versions A, B, C against A,
    // edited B, C give matched 1, stale 2 and summary_edited; against A, C, B the ids differ by
    // position, so it is structure.
    bool same_meetings = true;
    for (std::size_t i = 0; i < chain.size(); ++i) same_meetings &= chain[i].meeting_id == summarised[i]->id;
    state.reason = same_meetings ? SyncReason::summary_edited : SyncReason::structure;
  } else {
    // The lengths differ and the prefix broke off early, as when B is put between A and C: matched
    // is 1 and the version of C is stale.
    state.reason = SyncReason::structure;
  }
  state.meetings = std::move(meetings);
  return state;
}

std::expected<std::vector<ProjectListEntry>, std::string> list_projects_with_meetings(InterfaceLanguage language, database::ConnectionPool& pool) {
  auto entries = database_call(language, [&] {
    auto connection = pool.acquire();
    std::vector<ProjectListEntry> out;
    {
      auto row = connection->query("SELECT * FROM projects ORDER BY name COLLATE NOCASE, created_at");
      while (row.step()) {
        ProjectListEntry entry;
        entry.project = ProjectRecord{
            .id = row.get<std::string>("id"),
            .name = row.get<std::string>("name"),
            .created_at = row.get<std::string>("created_at"),
            .updated_at = row.get<std::string>("updated_at"),
            .last_error = row.get<std::optional<std::string>>("last_error"),
        };
        out.push_back(std::move(entry));
      }
    }
    std::map<std::string, std::vector<std::string>> meetings;
    // Fetches the meetings of all projects in one query and groups them by project, newest first
    // within each; a project without meetings keeps an empty list.
    auto row = connection->query(
        "SELECT pm.project_id, pm.meeting_id FROM project_meetings pm\n         JOIN meetings m ON m.id = "
        "pm.meeting_id\n         ORDER BY m.created_at DESC, m.id DESC");
    while (row.step()) meetings[row.get<std::string>(0)].push_back(row.get<std::string>(1));
    for (auto& entry : out) {
      if (auto found = meetings.find(entry.project.id); found != meetings.end()) entry.meeting_ids = found->second;
    }
    return out;
  });
  if (!entries) return entries;
  // Runs after the call above has ended and its connection has gone out of scope, because each of
  // these calls acquires its own. An error for one project fails the whole list.
  for (auto& entry : *entries) {
    auto versions = TRY(list_current_project_versions(language, pool, entry.project.id));
    auto marks = TRY(load_project_item_overrides(language, pool, entry.project.id));
    if (!versions.empty()) {
      for (const auto& item : apply_item_overrides(versions.back().items, marks))
        if (is_actionable(item.kind) && item.status == ItemStatus::open) ++entry.open_items;
    }
    auto count = TRY(database_call(language, [&] {
      auto connection = pool.acquire();
      auto row = connection->query(
          "SELECT COUNT(*) FROM project_versions WHERE project_id = ? AND superseded_at IS NULL", entry.project.id);
      // COUNT without GROUP BY gives one row even when nothing matches, so the result of the step
      // needs no test.
      row.step();
      return row.get<std::int64_t>(0);
    }));
    entry.version_count = count;
  }
  return entries;
}

}  // namespace tovrinax::projects

/*
 * Serves the project commands: they list, create, rename, delete and sync projects, file meetings,
 * mark items and read a project or one version. A handler takes the connection pool where it needs
 * one, does its database work inside run_blocking and unwraps the result with or_fail. Records
 * then become view structs, whose record_layout gives the names the pages see, and stored messages
 * are rendered in the interface language on the way. Handlers that write through the pool
 * themselves send the project update only after the write has succeeded. register_project_commands
 * ties each command name to its handler.
 */
#include "project_summary/project_commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "project_summary/project_update.hpp"
#include "records/caught.hpp"
#include "text/messages.hpp"

#include <set>

namespace tovrinax::projects {
namespace {

// The texts the program wrote into an update (warnings, a reopened item's status change) in the
// App's language now; the meeting's own texts are left as they are.
ProgressUpdate shown_update(InterfaceLanguage language, ProgressUpdate update) {
  // The update was taken by value, so rendering changes this copy and not the caller's record.
  for (auto& warning : update.warnings) warning = render_stored_message(language, warning);
  for (auto& change : update.changed) {
    change.before = render_stored_message(language, change.before);
    change.after = render_stored_message(language, change.after);
  }
  return update;
}

// A project as the pages see it, its last failure in the App's language now.
struct ProjectInfo {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_error;
};

// The type_identity parameter carries no data; it selects the overload for this struct. The quoted
// names are the outward contract: created_at leaves as "createdAt", so changing a string changes
// what pages must read, while renaming the member alone does not.
constexpr auto record_layout(std::type_identity<ProjectInfo>) {
  using P = ProjectInfo;
  return record<P>("ProjectInfo", field<&P::id>("id"), field<&P::name>("name"), field<&P::created_at>("createdAt"),
                   field<&P::updated_at>("updatedAt"), field<&P::last_error>("lastError"));
}

ProjectInfo project_info(InterfaceLanguage language, const ProjectRecord& project) {
  std::optional<std::string> last_error;
  if (project.last_error) last_error = render_stored_message(language, *project.last_error);
  // Filled by position. Four neighbouring members are strings, so a changed member order in
  // ProjectInfo would still compile and put values under the wrong names.
  return {project.id, project.name, project.created_at, project.updated_at, std::move(last_error)};
}

// One project of the list, with its meetings, its open items and how many versions it has.
struct ProjectListItem {
  // The first five members repeat ProjectInfo, from which project_list moves them, so that a list
  // entry is flat instead of holding a nested project.
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_error;
  std::vector<std::string> meeting_ids;
  std::uint64_t open_items = 0;
  std::int64_t version_count = 0;
};

constexpr auto record_layout(std::type_identity<ProjectListItem>) {
  using P = ProjectListItem;
  return record<P>("ProjectListItem", field<&P::id>("id"), field<&P::name>("name"), field<&P::created_at>("createdAt"),
                   field<&P::updated_at>("updatedAt"), field<&P::last_error>("lastError"),
                   field<&P::meeting_ids>("meetingIds"), field<&P::open_items>("openItems"),
                   field<&P::version_count>("versionCount"));
}

// A version as the project page shows it: its items with the user's marks applied, the update it
// made in the language in force now, and which items the user marked.
struct VersionView {
  std::int64_t id = 0;
  std::int64_t seq = 0;
  std::string meeting_id;
  std::string meeting_title;
  std::string meeting_date;
  std::string created_at;
  std::optional<std::string> model;
  bool superseded = false;
  std::vector<Item> items;
  ProgressUpdate update;
  // Ids of this version's items that carry a mark, so that a page can tell a user's status from
  // one the version recorded.
  std::vector<std::string> user_marked;
};

constexpr auto record_layout(std::type_identity<VersionView>) {
  using V = VersionView;
  // The outward type name differs from the struct's name here, as it does for VersionSummary.
  return record<V>("ProjectVersionView", field<&V::id>("id"), field<&V::seq>("seq"), field<&V::meeting_id>("meetingId"),
                   field<&V::meeting_title>("meetingTitle"), field<&V::meeting_date>("meetingDate"),
                   field<&V::created_at>("createdAt"), field<&V::model>("model"), field<&V::superseded>("superseded"),
                   field<&V::items>("items"), field<&V::update>("update"), field<&V::user_marked>("userMarked"));
}

// Takes the version by value and moves its texts out, so a caller that is done with its copy
// passes it with std::move. The marks are applied to the items for display only; nothing is
// written back.
VersionView version_view(InterfaceLanguage language, ProjectVersion version, const ItemOverrides& marks) {
  // version.items is passed on without std::move because the loop below still reads the ids from
  // it. The update can be moved, since nothing uses it afterwards.
  VersionView out{.id = version.id,
                  .seq = version.seq,
                  .meeting_id = std::move(version.meeting_id),
                  .meeting_title = std::move(version.meeting_title),
                  .meeting_date = std::move(version.meeting_date),
                  .created_at = std::move(version.created_at),
                  .model = std::move(version.model),
                  .superseded = version.superseded_at.has_value(),
                  .items = apply_item_overrides(version.items, marks),
                  .update = shown_update(language, std::move(version.update))};
  // Goes through the version's items and not through the marks, so the order is that of the items
  // and a mark for an item missing from this version is left out: items a, b, c with marks on b
  // and z give just b.
  if (!marks.empty())
    for (const auto& item : version.items)
      if (marks.contains(item.id)) out.user_marked.push_back(item.id);
  return out;
}

// A version in the project's history: what it is, and how many items its update touched.
struct VersionSummary {
  std::int64_t id = 0;
  std::int64_t seq = 0;
  std::string meeting_id;
  std::string meeting_title;
  std::string meeting_date;
  std::string created_at;
  bool superseded = false;
  std::size_t added = 0;
  std::size_t follow_up = 0;
  std::size_t resolved = 0;
  std::size_t changed = 0;
};

constexpr auto record_layout(std::type_identity<VersionSummary>) {
  using V = VersionSummary;
  return record<V>("ProjectVersionSummary", field<&V::id>("id"), field<&V::seq>("seq"),
                   field<&V::meeting_id>("meetingId"), field<&V::meeting_title>("meetingTitle"),
                   field<&V::meeting_date>("meetingDate"), field<&V::created_at>("createdAt"),
                   field<&V::superseded>("superseded"), field<&V::added>("added"), field<&V::follow_up>("followUp"),
                   field<&V::resolved>("resolved"), field<&V::changed>("changed"));
}

VersionSummary version_summary(const ProjectVersion& version) {
  // Positional as well: the order must match VersionSummary, whose last four members are all
  // counts and could be swapped without a compile error. An update with two added items and one
  // resolved gives 2, 0, 1, 0.
  return {version.id,
          version.seq,
          version.meeting_id,
          version.meeting_title,
          version.meeting_date,
          version.created_at,
          version.superseded_at.has_value(),
          version.update.added.size(),
          version.update.follow_up.size(),
          version.update.resolved.size(),
          version.update.changed.size()};
}

// One meeting of the project: whether it has a summary and whether the project took it in.
struct ProjectMeetingEntry {
  std::string id;
  std::string title;
  std::string date;
  // True as soon as a summary text is present, even an empty one.
  bool has_summary = false;
  // True only for a meeting among the matched versions that load_project_detail works out.
  bool processed = false;
};

constexpr auto record_layout(std::type_identity<ProjectMeetingEntry>) {
  using M = ProjectMeetingEntry;
  return record<M>("ProjectMeetingEntry", field<&M::id>("id"), field<&M::title>("title"), field<&M::date>("date"),
                   field<&M::has_summary>("hasSummary"), field<&M::processed>("processed"));
}

// The project page: the project, its meetings, its latest version and its history, and the state
// of an update under way.
struct ProjectDetail {
  ProjectInfo project;
  std::vector<ProjectMeetingEntry> meetings;
  // Empty while the project has no current version.
  std::optional<VersionView> latest;
  std::vector<VersionSummary> versions;
  SyncReason sync_reason = SyncReason::up_to_date;
  bool syncing = false;
  // Derived from whether progress exists for the project; without it both counters below are 0.
  std::uint64_t sync_done = 0;
  std::uint64_t sync_total = 0;
};

constexpr auto record_layout(std::type_identity<ProjectDetail>) {
  using D = ProjectDetail;
  return record<D>("ProjectDetail", field<&D::project>("project"), field<&D::meetings>("meetings"),
                   field<&D::latest>("latest"), field<&D::versions>("versions"), field<&D::sync_reason>("syncReason"),
                   field<&D::syncing>("syncing"), field<&D::sync_done>("syncDone"), field<&D::sync_total>("syncTotal"));
}

// Gathers the whole project page with blocking database calls, so project_get runs it inside
// run_blocking. TRY returns the first error to the caller, and no partly filled detail gets out.
std::expected<ProjectDetail, std::string> load_project_detail(App& app, database::ConnectionPool& pool,
                                                             std::string_view project_id) {
  auto project = TRY(load_project(interface_language(app), pool, project_id));
  // A failed load has already returned through TRY; this is the case where the query worked but no
  // such project exists.
  if (!project) return std::unexpected(app_text(app, "project.notFound"));
  auto state = TRY(project_meetings_pending_sync(interface_language(app), pool, project_id));
  auto marks = TRY(load_project_item_overrides(interface_language(app), pool, project_id));
  auto current = TRY(list_current_project_versions(interface_language(app), pool, project_id));
  std::set<std::string> processed;
  // Only the first state.matched current versions count as taken in. With matched 2 and current
  // versions for meetings a, b, c, the set holds a and b, and c shows as not processed. The second
  // condition keeps the index inside the list should matched be larger.
  for (std::size_t i = 0; i < state.matched && i < current.size(); ++i) processed.insert(current[i].meeting_id);
  ProjectDetail out;
  out.project = project_info(interface_language(app), *project);
  for (const auto& meeting : state.meetings)
    out.meetings.push_back({meeting.id, meeting.title, meeting.created_at, meeting.summary_text.has_value(),
                            processed.contains(meeting.id)});
  auto all = TRY(list_all_project_versions(interface_language(app), pool, project_id));
  // The last current version is the latest. Moving it out is possible only here, after the loop
  // above has read the meeting ids from current; the history below comes from the separate list
  // all, which the move does not touch.
  if (!current.empty()) out.latest = version_view(interface_language(app), std::move(current.back()), marks);
  for (const auto& version : all) out.versions.push_back(version_summary(version));
  // Progress is asked of the app and not of the database, and is present only while there is some
  // to report.
  auto progress = project_sync_progress(app, project_id);
  out.sync_reason = state.reason;
  out.syncing = progress.has_value();
  out.sync_done = progress ? progress->done : 0;
  out.sync_total = progress ? progress->total : 0;
  return out;
}

std::vector<ProjectListItem> project_list(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  // The lambda borrows ctx and pool by reference. That holds because run_blocking gives back the
  // lambda's result before this function goes on.
  auto entries = or_fail(ctx.app().runtime().run_blocking([&] { return list_projects_with_meetings(interface_language(ctx.app()), *pool); }));
  std::vector<ProjectListItem> out;
  for (auto& entry : entries) {
    auto info = project_info(interface_language(ctx.app()), entry.project);
    // info is a local copy made for this entry, so its strings can be moved. The order follows
    // ProjectListItem's members.
    out.push_back({std::move(info.id), std::move(info.name), std::move(info.created_at), std::move(info.updated_at),
                   std::move(info.last_error), std::move(entry.meeting_ids), entry.open_items, entry.version_count});
  }
  return out;
}

// Creating, renaming and deleting a project tell every open window ("project-updated"), whose
// project lists and project pages read it again, or they would go on showing the old names.
ProjectInfo project_create(CommandContext& ctx, Arg<"name", std::string> name) {
  auto pool = database::command_pool(ctx);
  auto info = project_info(interface_language(ctx.app()),
                           or_fail(ctx.app().runtime().run_blocking([&] { return create_project_row(interface_language(ctx.app()), *pool, *name); })));
  // Sent once the row exists, so a window that reads the list again on this event finds the new
  // project.
  emit_project_updated(ctx.app(), info.id, std::nullopt);
  return info;
}

void project_rename(CommandContext& ctx, Arg<"projectId", std::string> project_id_arg,
                    Arg<"name", std::string> name_arg) {
  auto& project_id = project_id_arg.value;
  auto& name = name_arg.value;
  auto pool = database::command_pool(ctx);
  // The name is normalized before a connection is taken, so a refused name fails the command
  // without touching the database. The cleaned text is what gets stored, not the text given.
  auto clean = or_fail(normalize_project_name(interface_language(ctx.app()), name));
  auto changed = or_fail(ctx.app().runtime().run_blocking([&] {
    return database_call(interface_language(ctx.app()), [&] {
      auto connection = pool->acquire();
      return connection->execute("UPDATE projects SET name = ?, updated_at = ? WHERE id = ?", clean,
                                 database::now_time_stamp(), project_id);
    });
  }));
  // No row changed means that no project has this id. SQLite counts a matched row even if its
  // values stay the same, so giving a project its present name is not mistaken for a missing one.
  // The throw also skips the event.
  if (changed == 0) throw CommandError(app_text(ctx.app(), "project.notFound"));
  emit_project_updated(ctx.app(), project_id, std::nullopt);
}

// How many meetings the project held: they are now filed under no project.
std::int64_t project_delete(CommandContext& ctx, Arg<"projectId", std::string> given_id) {
  const std::string& project_id = *given_id;
  auto pool = database::command_pool(ctx);
  auto unfiled = or_fail(ctx.app().runtime().run_blocking([&] {
    // Held until the transaction has committed, so other code that takes this lock sees the
    // project either complete or gone. It is taken inside run_blocking, where waiting for it is
    // expected.
    std::lock_guard hold(project_update_lock(ctx.app()));
    return database_call(interface_language(ctx.app()), [&] {
      auto connection = pool->acquire();
      // An immediate transaction takes SQLite's write lock at its start, so any wait for another
      // writer comes before the first row is deleted.
      database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
      // The number of deleted links is kept as the command's result: a project with three meetings
      // returns 3, and an unknown id returns 0. The meetings themselves are not deleted here.
      auto meetings = connection->execute("DELETE FROM project_meetings WHERE project_id = ?", project_id);
      // SQL cannot bind a table name as a parameter, so it is joined into the text from this fixed
      // list; the id stays a bound value.
      for (std::string_view table : {"project_versions", "project_item_overrides"})
        connection->execute("DELETE FROM " + std::string(table) + " WHERE project_id = ?", project_id);
      // A watched folder's project is no reference: left alone, the folder would go on filing
      // into the deleted project and be shown as filing automatically.
      connection->execute("UPDATE watch_folders SET project_id = NULL WHERE project_id = ?", project_id);
      // The project's own row goes last, after the rows that refer to it, an order that also suits
      // enforced foreign keys.
      connection->execute("DELETE FROM projects WHERE id = ?", project_id);
      transaction.commit();
      return meetings;
    });
  }));
  // Reached only after the commit and after the update lock has been released, so windows that
  // read again see the finished state.
  emit_project_updated(ctx.app(), project_id, std::nullopt);
  return unfiled;
}

void project_assign_meeting(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id_arg,
                            Arg<"projectId", std::optional<std::string>> project_id_arg) {
  auto& meeting_id = meeting_id_arg.value;
  auto& project_id = project_id_arg.value;
  // An absent project id is passed on as an empty optional. This handler sends no event of its
  // own.
  or_fail(ctx.app().runtime().run_blocking([&] { return assign_meeting_to_project(ctx.app(), meeting_id, project_id); }));
}

void project_set_item_status(CommandContext& ctx, Arg<"projectId", std::string> project_id_arg,
                             Arg<"itemId", std::string> item_id_arg,
                             Arg<"status", std::optional<std::string>> status_arg) {
  auto& project_id = project_id_arg.value;
  auto& item_id = item_id_arg.value;
  auto& status = status_arg.value;
  auto pool = database::command_pool(ctx);
  // A null status and an empty one both mean that the user's mark is taken away, which brings back
  // the status the version itself recorded.
  bool remove = !status || status->empty();
  // Checked before the database work, so of the texts that set a mark just "open" and "resolved"
  // can reach the table.
  if (!remove && *status != "open" && *status != "resolved") throw CommandError(app_text(ctx.app(), "project.unknownStatus", {{"status", *status}}));
  or_fail(ctx.app().runtime().run_blocking([&] {
    return database_call(interface_language(ctx.app()), [&] {
      auto connection = pool->acquire();
      if (remove) {
        // Removing a mark that does not exist deletes no row and still succeeds, so a repeated
        // request does no harm.
        connection->execute("DELETE FROM project_item_overrides WHERE project_id = ? AND item_id = ?", project_id,
                            item_id);
      } else {
        // One statement covers the first mark and a later change: a second call for the same item
        // replaces status and time instead of adding a row. SQLite accepts this conflict clause
        // only with a unique constraint on (project_id, item_id).
        connection->execute(
            "INSERT INTO project_item_overrides (project_id, item_id, status, updated_at) VALUES (?, ?, ?, ?) "
            "ON CONFLICT(project_id, item_id) DO UPDATE SET status = excluded.status, updated_at = excluded.updated_at",
            project_id, item_id, *status, database::now_time_stamp());
      }
    });
  }));
  emit_project_updated(ctx.app(), project_id, std::nullopt);
}

void project_sync(CommandContext& ctx, Arg<"projectId", std::string> given_id,
                  Arg<"recomputeEdited", std::optional<bool>> given_recompute) {
  const auto& project_id = *given_id;
  // Leaving the argument out means false.
  auto recompute = given_recompute->value_or(false);
  auto pool = database::command_pool(ctx);
  auto project = or_fail(ctx.app().runtime().run_blocking([&] { return load_project(interface_language(ctx.app()), *pool, project_id); }));
  // Checked before the update is spawned, so an unknown id fails this command directly.
  if (!project) throw CommandError(app_text(ctx.app(), "project.notFound"));
  spawn_project_update(ctx.app(), project_id, recompute);
}

ProjectDetail project_get(CommandContext& ctx, Arg<"projectId", std::string> project_id) {
  auto pool = database::command_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] { return load_project_detail(ctx.app(), *pool, *project_id); }));
}

VersionView project_get_version(CommandContext& ctx, Arg<"projectId", std::string> given_project,
                                Arg<"versionId", std::int64_t> given_version) {
  const std::string& project_id = *given_project;
  const std::int64_t version_id = *given_version;
  auto pool = database::command_pool(ctx);
  auto version = or_fail(ctx.app().runtime().run_blocking([&] { return load_project_version(interface_language(ctx.app()), *pool, project_id, version_id); }));
  // Thrown before the marks are loaded, as they are of no use without a version.
  if (!version) throw CommandError(app_text(ctx.app(), "project.versionNotFound"));
  auto marks = or_fail(ctx.app().runtime().run_blocking([&] { return load_project_item_overrides(interface_language(ctx.app()), *pool, project_id); }));
  // Marks belong to the project and not to a version, so an old version is shown with the marks in
  // force now.
  return version_view(interface_language(ctx.app()), std::move(*version), marks);
}

}  // namespace

// These strings are the names under which the commands are called, so renaming one here needs the
// same change in its callers. Each handler is added with RunMode::task.
void register_project_commands(CommandTable& table) {
  table.add("project_list", RunMode::task, project_list);
  table.add("project_create", RunMode::task, project_create);
  table.add("project_rename", RunMode::task, project_rename);
  table.add("project_delete", RunMode::task, project_delete);
  table.add("project_assign_meeting", RunMode::task, project_assign_meeting);
  table.add("project_set_item_status", RunMode::task, project_set_item_status);
  table.add("project_sync", RunMode::task, project_sync);
  table.add("project_get", RunMode::task, project_get);
  table.add("project_get_version", RunMode::task, project_get_version);
}

}  // namespace tovrinax::projects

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
#include "text/messages.hpp"

#include <set>

namespace tovrinax::projects {
namespace {

Json update_counts(Json& out, const ProgressUpdate& update) {
  out["added"] = update.added.size();
  out["followUp"] = update.follow_up.size();
  out["resolved"] = update.resolved.size();
  out["changed"] = update.changed.size();
  return out;
}

// The texts the program wrote into an update (warnings, a reopened item's status change) in the
// language in force now; the meeting's own texts are left as they are.
ProgressUpdate shown_update(ProgressUpdate update) {
  for (auto& warning : update.warnings) warning = render_stored_message(warning);
  for (auto& change : update.changed) {
    change.before = render_stored_message(change.before);
    change.after = render_stored_message(change.after);
  }
  return update;
}

Json version_view_json(ProjectVersion version, const ItemOverrides& marks) {
  Json marked = Json::array();
  if (!marks.empty())
    for (const auto& item : version.items)
      if (marks.contains(item.id)) marked.push_back(item.id);
  Json out = Json::object();
  out["id"] = version.id;
  out["seq"] = version.seq;
  out["meetingId"] = std::move(version.meeting_id);
  out["meetingTitle"] = std::move(version.meeting_title);
  out["meetingDate"] = std::move(version.meeting_date);
  out["createdAt"] = std::move(version.created_at);
  out["model"] = version.model ? Json(*version.model) : Json(nullptr);
  out["superseded"] = version.superseded_at.has_value();
  out["items"] = to_json_value(apply_item_overrides(version.items, marks));
  out["update"] = to_json_value(shown_update(version.update));
  out["userMarked"] = std::move(marked);
  return out;
}

Json version_summary_json(const ProjectVersion& version) {
  Json out = Json::object();
  out["id"] = version.id;
  out["seq"] = version.seq;
  out["meetingId"] = version.meeting_id;
  out["meetingTitle"] = version.meeting_title;
  out["meetingDate"] = version.meeting_date;
  out["createdAt"] = version.created_at;
  out["superseded"] = version.superseded_at.has_value();
  return update_counts(out, version.update);
}

std::expected<Json, std::string> load_project_detail(database::ConnectionPool& pool, std::string_view project_id) {
  auto project = load_project(pool, project_id);
  if (!project) return std::unexpected(project.error());
  if (!*project) return std::unexpected(message_text("project.notFound"));
  auto state = project_meetings_pending_sync(pool, project_id);
  if (!state) return std::unexpected(state.error());
  auto marks = load_project_item_overrides(pool, project_id);
  if (!marks) return std::unexpected(marks.error());
  auto current = list_current_project_versions(pool, project_id);
  if (!current) return std::unexpected(current.error());
  std::set<std::string> processed;
  for (std::size_t i = 0; i < state->matched && i < current->size(); ++i) processed.insert((*current)[i].meeting_id);
  Json meetings = Json::array();
  for (const auto& meeting : state->meetings) {
    Json entry = Json::object();
    entry["id"] = meeting.id;
    entry["title"] = meeting.title;
    entry["date"] = meeting.created_at;
    entry["hasSummary"] = meeting.summary_text.has_value();
    entry["processed"] = processed.contains(meeting.id);
    meetings.push_back(std::move(entry));
  }
  auto all = list_all_project_versions(pool, project_id);
  if (!all) return std::unexpected(all.error());
  Json versions = Json::array();
  for (const auto& version : *all) versions.push_back(version_summary_json(version));
  auto progress = project_sync_progress(project_id);
  Json out = Json::object();
  out["project"] = project_record_json(**project);
  out["meetings"] = std::move(meetings);
  out["latest"] = current->empty() ? Json(nullptr) : version_view_json(std::move(current->back()), *marks);
  out["versions"] = std::move(versions);
  out["syncReason"] = sync_reason_name(state->reason);
  out["syncing"] = progress.has_value();
  out["syncDone"] = progress ? progress->done : 0;
  out["syncTotal"] = progress ? progress->total : 0;
  return out;
}

Json project_list(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  auto entries = or_fail(ctx.app().runtime().run_blocking([&] { return list_projects_with_meetings(*pool); }));
  Json out = Json::array();
  for (const auto& entry : entries) {
    Json item = project_record_json(entry.project);
    item["meetingIds"] = entry.meeting_ids;
    item["openItems"] = entry.open_items;
    item["versionCount"] = entry.version_count;
    out.push_back(std::move(item));
  }
  return out;
}

Json project_create(CommandContext& ctx) {
  auto name = ctx.arg<std::string>("name");
  auto pool = database::command_pool(ctx);
  return project_record_json(or_fail(ctx.app().runtime().run_blocking([&] { return create_project_row(*pool, name); })));
}

Json project_rename(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto name = ctx.arg<std::string>("name");
  auto pool = database::command_pool(ctx);
  auto clean = or_fail(normalize_project_name(name));
  auto changed = or_fail(ctx.app().runtime().run_blocking([&] {
    return database_call([&] {
      auto connection = pool->acquire();
      return connection->execute("UPDATE projects SET name = ?, updated_at = ? WHERE id = ?", clean,
                                 database::now_time_stamp(), project_id);
    });
  }));
  if (changed == 0) throw CommandError(message_text("project.notFound"));
  return nullptr;
}

Json project_delete(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto pool = database::command_pool(ctx);
  auto unfiled = or_fail(ctx.app().runtime().run_blocking([&] {
    std::lock_guard hold(project_update_lock());
    return database_call([&] {
      auto connection = pool->acquire();
      database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
      auto meetings = connection->execute("DELETE FROM project_meetings WHERE project_id = ?", project_id);
      for (std::string_view table : {"project_versions", "project_item_overrides"})
        connection->execute("DELETE FROM " + std::string(table) + " WHERE project_id = ?", project_id);
      connection->execute("DELETE FROM projects WHERE id = ?", project_id);
      transaction.commit();
      return meetings;
    });
  }));
  return unfiled;
}

Json project_assign_meeting(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto project_id = ctx.arg<std::optional<std::string>>("projectId");
  or_fail(ctx.app().runtime().run_blocking([&] { return assign_meeting_to_project(ctx.app(), meeting_id, project_id); }));
  return nullptr;
}

Json project_set_item_status(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto item_id = ctx.arg<std::string>("itemId");
  auto status = ctx.arg<std::optional<std::string>>("status");
  auto pool = database::command_pool(ctx);
  bool remove = !status || status->empty();
  if (!remove && *status != "open" && *status != "resolved") throw CommandError(lookup_message_current_language("project.unknownStatus", {{"status", *status}}));
  or_fail(ctx.app().runtime().run_blocking([&] {
    return database_call([&] {
      auto connection = pool->acquire();
      if (remove) {
        connection->execute("DELETE FROM project_item_overrides WHERE project_id = ? AND item_id = ?", project_id,
                            item_id);
      } else {
        connection->execute(
            "INSERT INTO project_item_overrides (project_id, item_id, status, updated_at) VALUES (?, ?, ?, ?) "
            "ON CONFLICT(project_id, item_id) DO UPDATE SET status = excluded.status, updated_at = excluded.updated_at",
            project_id, item_id, *status, database::now_time_stamp());
      }
    });
  }));
  emit_project_updated(ctx.app(), project_id, std::nullopt);
  return nullptr;
}

Json project_sync(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto recompute = ctx.arg<std::optional<bool>>("recomputeEdited").value_or(false);
  auto pool = database::command_pool(ctx);
  auto project = or_fail(ctx.app().runtime().run_blocking([&] { return load_project(*pool, project_id); }));
  if (!project) throw CommandError(message_text("project.notFound"));
  spawn_project_update(ctx.app(), project_id, recompute);
  return nullptr;
}

Json project_get(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto pool = database::command_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] { return load_project_detail(*pool, project_id); }));
}

Json project_get_version(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto version_id = ctx.arg<std::int64_t>("versionId");
  auto pool = database::command_pool(ctx);
  auto version = or_fail(ctx.app().runtime().run_blocking([&] { return load_project_version(*pool, project_id, version_id); }));
  if (!version) throw CommandError(message_text("project.versionNotFound"));
  auto marks = or_fail(ctx.app().runtime().run_blocking([&] { return load_project_item_overrides(*pool, project_id); }));
  return version_view_json(std::move(*version), marks);
}

}  // namespace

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

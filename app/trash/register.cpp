#include "trash/register.hpp"

#include "audio/recordings_folder.hpp"
#include "cleanup/cleanup_check.hpp"
#include "cleanup/trash.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "projects/project_membership.hpp"
#include "trash/trash_actions.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

namespace tovrinax::trash {
namespace {

constexpr std::chrono::seconds database_wait{2};
constexpr std::chrono::hours purge_interval{6};

std::shared_ptr<database::ConnectionPool> command_pool(CommandContext& ctx) {
  auto pool = database::library_pool(ctx.app());
  if (!pool) throw CommandError(message_text("db.notReady"));
  return pool;
}

Json cleanup_check(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("meetingId");
  auto pool = command_pool(ctx);
  auto settings = load_app_cleanup_settings(ctx.app());
  auto verdict = ctx.app().runtime().run_blocking([&]() -> std::expected<std::optional<CleanupCheckOutcome>, std::string> {
    try {
      return check_meeting_cleanup(ctx.app(), *pool, id, settings);
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  });
  return to_json_value(or_fail(std::move(verdict)));
}

Json cleanup_keep(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("meetingId");
  auto pool = command_pool(ctx);
  ctx.app().runtime().run_blocking([&] {
    try {
      auto connection = pool->acquire();
      connection->execute("UPDATE meetings SET keep_short = 1 WHERE id = ?", id);
    } catch (const std::exception& error) {
      throw CommandError(lookup_message_current_language("meeting.storageFailed", {{"cause", error.what()}}));
    }
  });
  return nullptr;
}

Json cleanup_candidates(CommandContext& ctx) {
  auto pool = command_pool(ctx);
  auto settings = load_app_cleanup_settings(ctx.app());
  return ctx.app().runtime().run_blocking([&] {
    struct Meeting {
      std::string id, title, created_at;
    };
    std::vector<Meeting> meetings;
    try {
      auto connection = pool->acquire();
      auto rows = connection->query(
          "SELECT id, title, created_at FROM meetings WHERE deleted_at IS NULL ORDER BY created_at DESC");
      while (rows.step())
        meetings.push_back({rows.get<std::string>(0), rows.get<std::optional<std::string>>(1).value_or(""),
                            rows.get<std::optional<std::string>>(2).value_or("")});
    } catch (const std::exception& error) {
      throw CommandError(lookup_message_current_language("meeting.storageFailed", {{"cause", error.what()}}));
    }
    Json candidates = Json::array();
    for (const auto& meeting : meetings) {
      std::optional<CleanupCheckOutcome> verdict;
      try {
        verdict = check_meeting_cleanup(ctx.app(), *pool, meeting.id, settings);
      } catch (const std::exception& error) {
        throw CommandError(error.what());
      }
      if (!verdict) continue;
      candidates.push_back(Json{{"id", meeting.id},
                                {"title", meeting.title},
                                {"createdAt", meeting.created_at},
                                {"invalid", to_json_value(*verdict)}});
    }
    return candidates;
  });
}

Json trash_list(CommandContext& ctx) {
  auto pool = command_pool(ctx);
  auto days = load_app_cleanup_settings(ctx.app()).trash_days;
  return to_json_value(or_fail(ctx.app().runtime().run_blocking([&] { return list_trash(*pool, days); })));
}

Json trash_meetings(CommandContext& ctx) {
  auto ids = ctx.arg<std::vector<std::string>>("meetingIds");
  auto pool = command_pool(ctx);
  std::size_t moved = 0;
  for (const auto& id : ids) {
    auto trashed = ctx.app().runtime().run_blocking([&] { return move_meeting_to_trash(*pool, id, database::utc_now()); });
    if (!trashed) {
      LOG_WARN(cleanup_log_target, "cleanup: trashing a meeting failed: {}", trashed.error().text);
      continue;
    }
    ++moved;
    if (*trashed) spawn_project_summary_update(ctx.app(), **trashed);
  }
  return moved;
}

Json trash_restore(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("meetingId");
  auto pool = command_pool(ctx);
  auto project = or_fail(ctx.app().runtime().run_blocking([&] { return restore_meeting(*pool, id); }));
  if (project) spawn_project_summary_update(ctx.app(), *project);
  return nullptr;
}

Json trash_purge(CommandContext& ctx) {
  auto given = ctx.arg<std::optional<std::vector<std::string>>>("meetingIds");
  auto pool = command_pool(ctx);
  return ctx.app().runtime().run_blocking([&] {
    std::vector<std::string> ids;
    if (given) {
      ids = std::move(*given);
    } else {
      try {
        auto connection = pool->acquire();
        auto rows = connection->query("SELECT id FROM meetings WHERE deleted_at IS NOT NULL");
        while (rows.step()) ids.push_back(rows.get<std::string>(0));
      } catch (const std::exception& error) {
        throw CommandError(lookup_message_current_language("meeting.storageFailed", {{"cause", error.what()}}));
      }
    }
    auto roots = audio::all_recording_roots();
    std::size_t purged = 0;
    for (const auto& id : ids)
      if (purge_trashed_meeting(*pool, id, roots)) ++purged;
    return purged;
  });
}

// One pass now, then one every 6 hours; before the database is open it looks again every 2 s.
void schedule_purge(std::weak_ptr<App> handle, std::chrono::milliseconds delay) {
  auto app = handle.lock();
  if (!app) return;
  app->runtime().spawn_after(delay, [handle] {
    auto app = handle.lock();
    if (!app) return;
    auto pool = database::library_pool(*app);
    if (!pool) return schedule_purge(handle, database_wait);
    app->runtime().spawn_blocking([handle, pool] {
      auto app = handle.lock();
      if (!app) return;
      run_trash_purge_pass(*pool, load_app_cleanup_settings(*app).trash_days, audio::all_recording_roots(),
                           database::utc_now());
      schedule_purge(handle, purge_interval);
    });
  });
}

}  // namespace

void register_trash_commands(CommandTable& table) {
  table.add("cleanup_check", RunMode::task, cleanup_check);
  table.add("cleanup_keep", RunMode::task, cleanup_keep);
  table.add("cleanup_get_settings", RunMode::task,
            [](CommandContext& ctx) -> Json { return to_json_value(load_app_cleanup_settings(ctx.app())); });
  table.add("cleanup_set_settings", RunMode::task, [](CommandContext& ctx) -> Json {
    auto settings = ctx.arg<CleanupSettings>("settings");
    if (auto saved = save_app_cleanup_settings(ctx.app(), settings); !saved) throw CommandError(saved.error());
    return nullptr;
  });
  table.add("cleanup_candidates", RunMode::task, cleanup_candidates);
  table.add("trash_list", RunMode::task, trash_list);
  table.add("trash_meetings", RunMode::task, trash_meetings);
  table.add("trash_restore", RunMode::task, trash_restore);
  table.add("trash_purge", RunMode::task, trash_purge);
}

void register_trash(App& app) {
  register_trash_commands(app.commands());
  app.on_start(StartStage::before_database, [](App& app) { schedule_purge(app.weak_from_this(), {}); });
}

}  // namespace tovrinax::trash

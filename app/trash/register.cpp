#include "trash/register.hpp"

#include "audio/recording/held_audio.hpp"
#include "audio/recording/recording_session.hpp"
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
#include "platform/elapsed_clock.hpp"
#include "projects/project_membership.hpp"
#include "trash/trash_actions.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

namespace tovrinax::trash {
namespace {

constexpr std::chrono::seconds database_wait{2};
constexpr std::chrono::hours purge_interval{6};
// How often the purge looks whether its 6 hours are up. A timer of 6 hours would count only the
// time the computer is awake and come up to 6 hours late after a sleep.
constexpr std::chrono::minutes purge_look_interval{1};

std::shared_ptr<database::ConnectionPool> command_pool(CommandContext& ctx) {
  auto pool = database::library_pool(ctx.app());
  if (!pool) throw CommandError(app_text(ctx.app(), "db.notReady"));
  return pool;
}

// Why the meeting counts as too short or silent; none when it does not.
std::optional<CleanupCheckOutcome> cleanup_check(CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
  const std::string& id = *given_id;
  auto pool = command_pool(ctx);
  auto settings = load_app_cleanup_settings(ctx.app());
  auto verdict = ctx.app().runtime().run_blocking([&]() -> std::expected<std::optional<CleanupCheckOutcome>, std::string> {
    try {
      return check_meeting_cleanup(ctx.app(), *pool, id, settings);
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  });
  return or_fail(std::move(verdict));
}

void cleanup_keep(CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
  const std::string& id = *given_id;
  auto pool = command_pool(ctx);
  ctx.app().runtime().run_blocking([&] {
    try {
      auto connection = pool->acquire();
      connection->execute("UPDATE meetings SET keep_short = 1 WHERE id = ?", id);
    } catch (const std::exception& error) {
      throw CommandError(app_text(ctx.app(), "meeting.storageFailed", {{"cause", error.what()}}));
    }
  });
}

// A meeting of the library that the cleanup rule finds too short or silent, and why.
struct CleanupCandidate {
  std::string id;
  std::string title;
  std::string created_at;
  CleanupCheckOutcome invalid;
};

constexpr auto record_layout(std::type_identity<CleanupCandidate>) {
  using C = CleanupCandidate;
  return record<C>("CleanupCandidate", field<&C::id>("id"), field<&C::title>("title"),
                   field<&C::created_at>("createdAt"), field<&C::invalid>("invalid"));
}

}  // namespace

const std::string_view recorded_meetings_newest_first =
    "SELECT id, title, created_at FROM meetings INDEXED BY idx_meetings_recorded "
    "WHERE deleted_at IS NULL AND folder_path IS NOT NULL ORDER BY created_at DESC, id DESC";

const std::string_view recorded_meetings_lines =
    "SELECT meeting_id, transcript, audio_start_time, audio_end_time FROM transcripts WHERE meeting_id IN "
    "(SELECT id FROM meetings INDEXED BY idx_meetings_recorded WHERE deleted_at IS NULL AND folder_path IS NOT NULL) "
    "ORDER BY meeting_id";

namespace {

std::vector<CleanupCandidate> cleanup_candidates(CommandContext& ctx) {
  auto pool = command_pool(ctx);
  auto settings = load_app_cleanup_settings(ctx.app());
  return ctx.app().runtime().run_blocking([&] {
    struct Meeting {
      std::string id, title, created_at;
    };
    std::vector<Meeting> meetings;
    std::unordered_set<std::string> talked;
    // Only a meeting with a recording folder is judged (one without has no recorded length), so
    // the others are not looked up one by one: an index holds the recorded meetings in this order,
    // named here as SQLite would rather walk the larger index of all meetings not in the trash.
    try {
      auto connection = pool->acquire();
      auto rows = connection->query(recorded_meetings_newest_first);
      while (rows.step())
        meetings.push_back({rows.get<std::string>(0), rows.get<std::optional<std::string>>(1).value_or(""),
                            rows.get<std::optional<std::string>>(2).value_or("")});
      // A meeting people talked in is kept whatever else holds, and most are: their lines are
      // added up here in one pass over the recorded meetings' lines, so that only the others are
      // checked one by one. A meeting within a hair of the speech it needs is checked all the same,
      // lest adding its lines up in another order tip it over.
      auto lines = connection->query(recorded_meetings_lines);
      std::optional<std::string> current;
      TranscriptTalk talk;
      auto close = [&] {
        if (current && talked_enough_to_keep(talk.speech_seconds * (1 - 1e-9), talk.chars)) talked.insert(*current);
      };
      while (lines.step()) {
        auto id = lines.get<std::string>(0);
        if (id != current) {
          close();
          current = std::move(id);
          talk = {};
        }
        talk.add(lines.get<std::optional<std::string>>(1).value_or(""), lines.get<std::optional<double>>(2),
                 lines.get<std::optional<double>>(3));
      }
      close();
    } catch (const std::exception& error) {
      throw CommandError(app_text(ctx.app(), "meeting.storageFailed", {{"cause", error.what()}}));
    }
    std::vector<CleanupCandidate> candidates;
    for (const auto& meeting : meetings) {
      if (talked.contains(meeting.id)) continue;
      std::optional<CleanupCheckOutcome> verdict;
      try {
        verdict = check_meeting_cleanup(ctx.app(), *pool, meeting.id, settings);
      } catch (const std::exception& error) {
        throw CommandError(error.what());
      }
      if (!verdict) continue;
      candidates.push_back({meeting.id, meeting.title, meeting.created_at, *verdict});
    }
    return candidates;
  });
}

std::vector<TrashEntry> trash_list(CommandContext& ctx) {
  auto pool = command_pool(ctx);
  auto days = load_app_cleanup_settings(ctx.app()).trash_days;
  return or_fail(ctx.app().runtime().run_blocking([&] { return list_trash(interface_language(ctx.app()), *pool, days); }));
}

// How many meetings went to the trash.
// A meeting that is missing or already in the trash is passed over; a failure to write (a full
// disk, a damaged library) refuses the command with its text once the others were tried, so the
// page never tells of a move that did not happen. When some did move, the refusal says how many,
// that the rest stayed in the library, and why. A meeting whose later step failed (its project,
// its search entry) is in the trash all the same: it counts as moved, and the failure is said.
std::size_t trash_meetings(CommandContext& ctx, Arg<"meetingIds", std::vector<std::string>> ids) {
  auto pool = command_pool(ctx);
  std::vector<std::string> moved;
  std::optional<std::string> stayed_failure;
  std::optional<std::string> later_failure;
  for (const auto& id : *ids) {
    auto trashed = ctx.app().runtime().run_blocking([&] { return move_meeting_to_trash(interface_language(ctx.app()), *pool, id, database::utc_now()); });
    if (!trashed) {
      const auto& failure = trashed.error();
      LOG_WARN(cleanup_log_target, "cleanup: trashing a meeting failed: {}", failure.text);
      if (failure.in_trash) {
        moved.push_back(id);
        if (!later_failure) later_failure = failure.text;
      } else if (!failure.not_in_library && !stayed_failure) {
        stayed_failure = failure.text;
      }
      continue;
    }
    moved.push_back(id);
    if (*trashed) spawn_project_summary_update(ctx.app(), **trashed);
  }
  emit_meetings_trashed_or_restored(ctx.app(), moved);
  if (stayed_failure && !moved.empty()) {
    const auto language = interface_language(ctx.app());
    auto kind = library_failure_kind(*stayed_failure).value_or(FailureKind::library_failed);
    throw CommandError(failure_text_with(
        kind, lookup_message(language, "trash.partlyMoved",
                             {{"n", written_number(language, moved.size())}, {"reason", failure_display(language, *stayed_failure)}})));
  }
  if (stayed_failure) throw CommandError(*stayed_failure);
  if (later_failure) throw CommandError(*later_failure);
  return moved.size();
}

void trash_restore(CommandContext& ctx, Arg<"meetingId", std::string> id) {
  auto pool = command_pool(ctx);
  auto restored = ctx.app().runtime().run_blocking([&] { return restore_meeting(interface_language(ctx.app()), *pool, *id); });
  if (!restored) {
    // Already out of the trash: the refusal is said, and the lists still move.
    if (restored.error().out_of_trash) emit_meetings_trashed_or_restored(ctx.app(), {*id});
    throw CommandError(restored.error().text);
  }
  emit_meetings_trashed_or_restored(ctx.app(), {*id});
  if (*restored) spawn_project_summary_update(ctx.app(), **restored);
}

// Audio a stopped recording kept for its folder goes with the meeting deleted for good.
PurgedFolder let_go_held_audio(App& app) {
  return [&app](const std::filesystem::path& folder) { audio::discard_held_audio_of(app, folder); };
}

// The running recording writes into the folder, or into one within it.
FolderInUse recording_into(App& app) {
  return [&app](const std::filesystem::path& folder) {
    auto current = audio::current_meeting_folder(app);
    if (!current || current->empty()) return false;
    std::error_code error;
    auto written = std::filesystem::weakly_canonical(*current, error);
    if (error) return false;
    auto named = std::filesystem::weakly_canonical(folder, error);
    if (error) return false;
    auto [named_end, written_at] = std::mismatch(named.begin(), named.end(), written.begin(), written.end());
    return named_end == named.end();
  };
}

// How many meetings were removed for good: the ones given, or every one in the trash.
// A meeting no longer in the trash is passed over (another window took it out or deleted it), and
// so, when the whole trash is emptied, is a meeting merged into another while its merge can still
// be undone: its row says why it stays. Any other failure (a full disk, a damaged library, such a
// merged meeting named on its own) refuses the command with its reason once the others were tried,
// so the page never tells of a deletion that did not happen. When some did go, the refusal says
// how many, that the rest stayed in the trash, and why.
std::size_t trash_purge(CommandContext& ctx, Arg<"meetingIds", std::optional<std::vector<std::string>>> listed) {
  auto& given = listed.value;
  const bool whole_trash = !given;
  const auto language = interface_language(ctx.app());
  auto pool = command_pool(ctx);
  struct Purged {
    std::vector<std::string> ids;
    std::optional<std::string> stayed_failure;
  };
  auto purged = ctx.app().runtime().run_blocking([&] {
    std::vector<std::string> ids;
    if (given) {
      ids = std::move(*given);
    } else {
      try {
        auto connection = pool->acquire();
        auto rows = connection->query("SELECT id FROM meetings WHERE deleted_at IS NOT NULL");
        while (rows.step()) ids.push_back(rows.get<std::string>(0));
      } catch (const std::exception& error) {
        throw CommandError(app_text(ctx.app(), "meeting.storageFailed", {{"cause", error.what()}}));
      }
    }
    auto roots = audio::all_recording_roots(ctx.app());
    const auto not_in_trash = not_in_trash_text(language);
    const auto merged = lookup_message(language, "trash.mergedPurge");
    Purged outcome;
    for (const auto& id : ids) {
      auto done = purge_trashed_meeting(language, *pool, id, roots, let_go_held_audio(ctx.app()), recording_into(ctx.app()));
      if (done) {
        outcome.ids.push_back(id);
        continue;
      }
      if (done.error() == not_in_trash || (whole_trash && done.error() == merged)) continue;
      LOG_WARN(cleanup_log_target, "cleanup: purging a trashed meeting failed: {}", done.error());
      if (!outcome.stayed_failure) outcome.stayed_failure = done.error();
    }
    if (outcome.ids.size() < ids.size()) database::resume_index_build(ctx.app());
    return outcome;
  });
  emit_meetings_changed(ctx.app(), purged.ids);
  if (purged.stayed_failure && !purged.ids.empty()) {
    const auto& failure = *purged.stayed_failure;
    auto travelling = read_failure_text(failure);
    auto kind = travelling ? travelling->kind : library_failure_kind(failure).value_or(FailureKind::library_failed);
    throw CommandError(failure_text_with(
        kind, lookup_message(language, "trash.partlyPurged",
                             {{"n", written_number(language, purged.ids.size())},
                              {"reason", failure_display(language, failure)}})));
  }
  if (purged.stayed_failure) throw CommandError(*purged.stayed_failure);
  return purged.ids.size();
}

// One pass now, then one every 6 hours of real time; before the database is open it looks again
// every 2 s. Each minute's look also keeps the trash's times in step with a wall clock that was set.
struct PurgeSchedule {
  platform::RepeatSchedule passes;
  TrashClockWatch clock;
};

void schedule_purge(std::weak_ptr<App> handle, std::shared_ptr<PurgeSchedule> schedule, std::chrono::milliseconds delay) {
  auto app = handle.lock();
  if (!app) return;
  app->runtime().spawn_after(delay, [handle, schedule] {
    auto app = handle.lock();
    if (!app) return;
    auto pool = database::library_pool(*app);
    if (!pool) return schedule_purge(handle, schedule, database_wait);
    app->runtime().spawn_blocking([handle, schedule, pool] {
      auto app = handle.lock();
      if (!app) return;
      if (auto moved = schedule->clock.look(*pool); !moved.empty()) emit_meetings_changed(*app, moved);
      if (schedule->passes.due(purge_interval)) {
        auto purged = run_trash_purge_pass(interface_language(*app), *pool, load_app_cleanup_settings(*app).trash_days,
                                           audio::all_recording_roots(*app), database::utc_now(), let_go_held_audio(*app),
                                           recording_into(*app));
        database::resume_index_build(*app);  // a purge that failed may have set the text indexes aside
        emit_meetings_changed(*app, purged);
        schedule->passes.ran();
      }
      schedule_purge(handle, schedule, purge_look_interval);
    });
  });
}

}  // namespace

void register_trash_commands(CommandTable& table) {
  table.add("cleanup_check", RunMode::task, cleanup_check);
  table.add("cleanup_keep", RunMode::task, cleanup_keep);
  table.add("cleanup_get_settings", RunMode::task,
            [](CommandContext& ctx) { return load_app_cleanup_settings(ctx.app()); });
  table.add("cleanup_set_settings", RunMode::task, [](CommandContext& ctx, Arg<"settings", CleanupSettings> settings) {
    if (auto saved = save_app_cleanup_settings(ctx.app(), *settings); !saved) throw CommandError(saved.error());
  });
  table.add("cleanup_candidates", RunMode::task, cleanup_candidates);
  table.add("trash_list", RunMode::task, trash_list);
  table.add("trash_meetings", RunMode::task, trash_meetings);
  table.add("trash_restore", RunMode::task, trash_restore);
  table.add("trash_purge", RunMode::task, trash_purge);
}

void register_trash(App& app) {
  register_trash_commands(app.commands());
  app.on_start(StartStage::before_database, [](App& app) {
    schedule_purge(app.weak_from_this(), std::make_shared<PurgeSchedule>(), {});
  });
}

}  // namespace tovrinax::trash

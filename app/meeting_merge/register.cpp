#include "meeting_merge/register.hpp"

#include "audio/ffmpeg.hpp"
#include "audio/recording/recording_session.hpp"
#include "cleanup/trash.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "meeting_merge/merge_records.hpp"
#include "meeting_merge/snapshot.hpp"
#include "meeting_parts/parts.hpp"
#include "text/messages.hpp"

#include <filesystem>
#include <optional>
#include <type_traits>

namespace tovrinax::meeting_merge {
namespace {

// Runs blocking work off the task threads; refusals and database errors reach the page as their text.
template <class F>
auto run(CommandContext& ctx, F&& work) {
  return ctx.app().runtime().run_blocking([&]() -> std::invoke_result_t<F&> {
    try {
      return work();
    } catch (const MergeError& error) {
      // The sharing refusals are worded here, as the sharing commands word them; the pages know
      // only the merge's own keys.
      std::string_view key = error.what();
      if (key.starts_with("share.")) throw CommandError(lookup_message(interface_language(ctx.app()), key));
      throw CommandError(error.what());
    } catch (const database::DatabaseError& error) {
      throw CommandError(error.what());
    } catch (const meeting_parts::PartsError& error) {
      throw CommandError(meeting_parts::parts_error_text(interface_language(ctx.app()), error));
    }
  });
}

// Where merges and undos note their folder work while it is under way; none without a data folder.
std::optional<std::filesystem::path> work_notes(App& app) {
  auto data = app.data_dir();
  if (!data) return std::nullopt;
  return *data / "merge-work";
}

std::vector<PreviewItem> preview(CommandContext& ctx, Arg<"meetingIds", std::vector<std::string>> ids) {
  auto pool = database::command_pool(ctx);
  auto ffmpeg = audio::ffmpeg_location(ctx.app());
  return run(ctx, [&] { return merge_preview(*ffmpeg, *pool, *ids); });
}

MergeResult merge(CommandContext& ctx, Arg<"meetingIds", std::vector<std::string>> ids) {
  if (ids->size() < 2) throw CommandError("merge.needTwo");
  auto pool = database::command_pool(ctx);
  auto ffmpeg = audio::ffmpeg_location(ctx.app());
  // The appended meetings are in the trash now and the oldest holds their lines, in every window;
  // a merge that stops part way has merged some of them already.
  try {
    auto merged = run(ctx, [&] { return merge_meetings(interface_language(ctx.app()), *ffmpeg, *pool, *ids, [&] { return audio::is_recording(ctx.app()); }, work_notes(ctx.app())); });
    emit_meetings_trashed_or_restored(ctx.app(), *ids);
    return merged;
  } catch (...) {
    emit_meetings_trashed_or_restored(ctx.app(), *ids);
    throw;
  }
}

// None when no merge of the meeting is in force.
std::optional<MergeInfo> info(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = database::command_pool(ctx);
  return run(ctx, [&] { return find_latest_merge(*pool, *meeting_id); });
}

void undo(CommandContext& ctx, Arg<"mergeId", std::string> merge_id,
          Arg<"acceptLosingChanges", std::optional<bool>> accept) {
  auto pool = database::command_pool(ctx);
  auto ffmpeg = audio::ffmpeg_location(ctx.app());
  auto sides = run(ctx, [&] { return undo_meeting_merge(*ffmpeg, *pool, *merge_id, accept->value_or(false), work_notes(ctx.app())); });
  emit_meetings_trashed_or_restored(ctx.app(), sides);
}

}  // namespace

void register_meeting_merge(App& app) {
  // No merge runs before the start steps end: a note found now is one of a merge or undo cut off.
  app.on_start(StartStage::with_database, [](App& started) {
    auto notes = work_notes(started);
    auto pool = database::library_pool(started);
    if (!notes || !pool) return;
    try {
      finish_cut_off_merge_work(*audio::ffmpeg_location(started), *pool, *notes);
    } catch (const std::exception& error) {
      LOG_WARN("app_lib::meeting_parts::merge", "The files of merges cut off were not looked at: {}", error.what());
    }
  });
  auto& table = app.commands();
  using enum RunMode;
  table.add("meeting_merge_preview", task, preview);
  table.add("meeting_merge", task, merge);
  table.add("meeting_merge_info", task, info);
  table.add("meeting_merge_undo", task, undo);
}

}  // namespace tovrinax::meeting_merge

#include "meeting_merge/register.hpp"

#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "meeting_merge/merge_records.hpp"
#include "meeting_merge/snapshot.hpp"
#include "meeting_parts/parts.hpp"
#include "text/messages.hpp"

#include <cmath>

namespace tovrinax::meeting_merge {
namespace {

// Runs blocking work off the task threads; refusals and database errors reach the page as their text.
template <class F>
Json run(CommandContext& ctx, F&& work) {
  return ctx.app().runtime().run_blocking([&]() -> Json {
    try {
      return work();
    } catch (const MergeError& error) {
      throw CommandError(error.what());
    } catch (const database::DatabaseError& error) {
      throw CommandError(error.what());
    } catch (const meeting_parts::PartsError& error) {
      throw CommandError(error.what());
    }
  });
}

Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json preview(CommandContext& ctx) {
  auto ids = ctx.arg<std::vector<std::string>>("meetingIds");
  auto pool = database::command_pool(ctx);
  return run(ctx, [&] {
    Json list = Json::array();
    for (const auto& item : merge_preview(*pool, ids)) {
      Json value = Json::object();
      value["id"] = item.id;
      value["title"] = item.title;
      value["createdAt"] = item.created_at;
      value["durationSeconds"] = number(item.duration_seconds);
      value["projectName"] = item.project_name ? Json(*item.project_name) : Json(nullptr);
      value["hasAudio"] = item.has_audio;
      value["hasFolder"] = item.has_folder;
      value["hasRecording"] = item.has_recording;
      list.push_back(std::move(value));
    }
    return list;
  });
}

Json merge(CommandContext& ctx) {
  auto ids = ctx.arg<std::vector<std::string>>("meetingIds");
  if (ids.size() < 2) throw CommandError("merge.needTwo");
  auto pool = database::command_pool(ctx);
  return run(ctx, [&] {
    auto result = merge_meetings(*pool, ids, [&] { return audio::is_recording(ctx.app()); });
    Json value = Json::object();
    value["mergeId"] = result.merge_id;
    value["primaryId"] = result.primary_id;
    value["secondaryId"] = result.secondary_id;
    value["offsetSeconds"] = number(result.offset_seconds);
    return value;
  });
}

Json info(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto pool = database::command_pool(ctx);
  return run(ctx, [&] { return merge_info_json(find_latest_merge(*pool, meeting_id)); });
}

Json undo(CommandContext& ctx) {
  auto merge_id = ctx.arg<std::string>("mergeId");
  auto accept = ctx.arg<std::optional<bool>>("acceptLosingChanges").value_or(false);
  auto pool = database::command_pool(ctx);
  return run(ctx, [&] {
    undo_meeting_merge(*pool, merge_id, accept);
    return Json(nullptr);
  });
}

}  // namespace

void register_meeting_merge(App& app) {
  auto& table = app.commands();
  using enum RunMode;
  table.add("meeting_merge_preview", task, preview);
  table.add("meeting_merge", task, merge);
  table.add("meeting_merge_info", task, info);
  table.add("meeting_merge_undo", task, undo);
}

}  // namespace tovrinax::meeting_merge

#include "meeting_parts/register.hpp"

#include "audio/recording_parts.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "meeting_parts/continue.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <cmath>

namespace tovrinax::meeting_parts {
namespace {

constexpr std::string_view register_log = "app_lib::meeting_parts";

// Runs blocking work off the task threads; refusals and database errors reach the page as their text.
template <class F>
Json run(CommandContext& ctx, F&& work) {
  return ctx.app().runtime().run_blocking([&]() -> Json {
    try {
      return work();
    } catch (const PartsError& error) {
      throw CommandError(error.what());
    } catch (const database::DatabaseError& error) {
      throw CommandError(error.what());
    }
  });
}

Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json parts_list(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  auto meeting_id = ctx.arg<std::string>("meetingId");
  return run(ctx, [&] {
    auto connection = pool->acquire();
    return parse_json(audio::serialize_recording_parts_list(load_recording_parts(*connection, meeting_id)));
  });
}

Json resume_check(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  auto meeting_id = ctx.arg<std::string>("meetingId");
  return run(ctx, [&] {
    auto check = check_resume(*pool, meeting_id, audio::is_recording(ctx.app()));
    Json answer = Json::object();
    answer["ok"] = check.ok;
    answer["reason"] = check.reason ? Json(*check.reason) : Json(nullptr);
    answer["durationSeconds"] = number(check.duration_seconds);
    answer["parts"] = check.parts;
    return answer;
  });
}

Json resume_prepare(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto origin = ctx.arg<std::optional<std::string>>("origin");
  return run(ctx, [&] {
    auto prepared = prepare_resume(*pool, meeting_id, origin, audio::is_recording(ctx.app()));
    audio::recording_parts(ctx.app()).set_resume_session(prepared.session, prepared.folder);
    Json answer = Json::object();
    answer["meetingId"] = prepared.meeting_id;
    answer["title"] = prepared.title;
    answer["partIndex"] = prepared.session.part_index;
    answer["offsetSeconds"] = number(prepared.session.offset_seconds);
    answer["folder"] = utf8_lossy(prepared.folder.string());
    return answer;
  });
}

Json append_part(CommandContext& ctx) {
  AppendRequest request;
  request.meeting_id = ctx.arg<std::string>("meetingId");
  auto transcripts = ctx.arg<std::vector<Json>>("transcripts");
  request.folder_path = ctx.arg<std::optional<std::string>>("folderPath");
  request.part_index = ctx.arg<std::uint32_t>("partIndex");
  request.offset_seconds = ctx.arg<double>("offsetSeconds");
  request.origin = ctx.arg<std::optional<std::string>>("origin");
  request.started_at = ctx.arg<std::optional<std::string>>("startedAt");
  if (request.part_index < 2) throw CommandError("part_index must be 2 or more");
  auto pool = database::command_pool(ctx);
  try {
    for (const auto& element : transcripts) request.segments.push_back(read_value<TranscriptSegment>(element));
  } catch (const RecordError& error) {
    throw CommandError(fmt::format("Invalid transcript data format: {}", error.what()));
  }
  return run(ctx, [&] {
    auto appended = append_recording_part(*pool, request);
    if (appended.folder) {
      // The folder's parts list and combined audio follow in the background; the part is stored.
      ctx.app().runtime().spawn_blocking([pool, meeting_id = request.meeting_id, folder = *appended.folder] {
        update_metadata_parts(*pool, meeting_id, folder);
        if (auto rebuilt = rebuild_combined_part_audio(*pool, meeting_id, folder); !rebuilt)
          LOG_WARN(register_log, "Combined audio rebuild failed: {}", rebuilt.error());
      });
    }
    Json answer = Json::object();
    answer["meeting_id"] = request.meeting_id;
    answer["part_index"] = request.part_index;
    answer["status"] = "success";
    return answer;
  });
}

Json prior_summaries(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  auto meeting_id = ctx.arg<std::string>("meetingId");
  return run(ctx, [&] {
    auto connection = pool->acquire();
    auto rows = connection->query(
        "SELECT id, reason, source_meeting_id, source_title, summary_json, created_at FROM meeting_prior_summaries "
        "WHERE meeting_id = ? ORDER BY created_at",
        meeting_id);
    Json list = Json::array();
    while (rows.step()) {
      Json item = Json::object();
      item["id"] = rows.get<std::string>(0);
      item["reason"] = rows.get<std::string>(1);
      auto source_id = rows.get<std::optional<std::string>>(2);
      auto source_title = rows.get<std::optional<std::string>>(3);
      item["sourceMeetingId"] = source_id ? Json(*source_id) : Json(nullptr);
      item["sourceTitle"] = source_title ? Json(*source_title) : Json(nullptr);
      item["summaryJson"] = rows.get<std::string>(4);
      item["createdAt"] = rows.get<std::string>(5);
      list.push_back(std::move(item));
    }
    return list;
  });
}

}  // namespace

void register_meeting_parts(App& app) {
  auto& table = app.commands();
  using enum RunMode;
  table.add("recording_parts_list", task, parts_list);
  table.add("recording_resume_check", task, resume_check);
  table.add("recording_resume_prepare", task, resume_prepare);
  table.add("recording_resume_cancel", task, [](CommandContext& ctx) -> Json {
    audio::recording_parts(ctx.app()).cancel_resume_session();
    return nullptr;
  });
  table.add("api_append_recording_part", task, append_part);
  table.add("meeting_prior_summaries", task, prior_summaries);
}

}  // namespace tovrinax::meeting_parts

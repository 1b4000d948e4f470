#include "talk_stats/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "talk_stats/math.hpp"
#include "talk_stats/people.hpp"
#include "talk_stats/project_stats.hpp"
#include "text/messages.hpp"

#include <cmath>

namespace tovrinax::talk_stats {
namespace {

constexpr double DEFAULT_MIN_SILENCE_SECONDS = 5.0;

Json talk_stats_meeting(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto asked = ctx.arg<std::optional<double>>("minSilenceSecs");
  double threshold = asked && std::isfinite(*asked) && *asked >= 0 ? *asked : DEFAULT_MIN_SILENCE_SECONDS;
  auto pool = database::command_pool(ctx);
  return ctx.app().runtime().run_blocking([&] {
    auto segments = or_fail(load_stats_segments(*pool, "meeting_id = ?", meeting_id));
    auto lengths = or_fail(load_meeting_lengths(*pool, "id = ?", meeting_id));
    auto rows = segments.find(meeting_id);
    auto length = lengths.find(meeting_id);
    return to_json(compute_meeting_talk_stats(rows == segments.end() ? std::vector<StatsSegment>{} : std::move(rows->second),
                                              length == lengths.end() ? std::nullopt : std::optional(length->second),
                                              threshold));
  });
}

Json talk_stats_project(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto my_name = ctx.arg<std::optional<std::string>>("myName");
  auto pool = database::command_pool(ctx);
  auto meetings = or_fail(ctx.app().runtime().run_blocking(
      [&] { return project_talk_stats(*pool, project_id, my_name, current_interface_language()); }));
  Json out = Json::array();
  for (const auto& meeting : meetings) out.push_back(to_json(meeting));
  return out;
}

Json people_list(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  auto people = or_fail(ctx.app().runtime().run_blocking([&] { return build_people(*pool); }));
  Json out = Json::array();
  for (const auto& person : order_people_for_list(std::move(people))) out.push_back(to_json(person));
  return out;
}

Json people_get(CommandContext& ctx) {
  auto key = ctx.arg<std::string>("personKey");
  auto pool = database::command_pool(ctx);
  auto people = or_fail(ctx.app().runtime().run_blocking([&] { return build_people(*pool); }));
  for (const auto& [summary, meetings] : people) {
    if (summary.key != key) continue;
    Json list = Json::array();
    for (const auto& meeting : meetings) list.push_back(to_json(meeting));
    return Json{{"person", to_json(summary)}, {"meetings", std::move(list)}};
  }
  throw CommandError(message_text("speakers.personNotFound"));
}

}  // namespace

void register_talk_stats_commands(CommandTable& table) {
  table.add("talk_stats_meeting", RunMode::task, talk_stats_meeting);
  table.add("talk_stats_project", RunMode::task, talk_stats_project);
  table.add("people_list", RunMode::task, people_list);
  table.add("people_get", RunMode::task, people_get);
}

}  // namespace tovrinax::talk_stats

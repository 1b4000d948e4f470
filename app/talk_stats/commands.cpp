/*
 * Registers four commands that report talk time per meeting or project and list or look up the
 * people who spoke. Each handler takes a database pool from the command context, then does its
 * loading and computing in a lambda passed to the app runtime's run_blocking. Loader results pass
 * through or_fail before their values are used. The handlers keep no state between calls, so
 * people_list and people_get each build the people afresh.
 */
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

MeetingTalkStats talk_stats_meeting(CommandContext& ctx, Arg<"meetingId", std::string> given_id,
                                    Arg<"minSilenceSecs", std::optional<double>> given_threshold) {
  const std::string& meeting_id = *given_id;
  const auto& asked = *given_threshold;
  // A missing, NaN, infinite or negative threshold falls back to the default instead of raising an
  // error: -1 becomes 5.0, while 0 is accepted as given.
  double threshold = asked && std::isfinite(*asked) && *asked >= 0 ? *asked : DEFAULT_MIN_SILENCE_SECONDS;
  auto pool = database::command_pool(ctx);
  return ctx.app().runtime().run_blocking([&] {
    auto segments = or_fail(load_stats_segments(*pool, "meeting_id = ?", meeting_id));
    auto lengths = or_fail(load_meeting_lengths(*pool, "id = ?", meeting_id));
    // Both maps are keyed by meeting id. An id with no entry is not an error here: the computation
    // then gets an empty segment list, or nullopt for the length.
    auto rows = segments.find(meeting_id);
    auto length = lengths.find(meeting_id);
    return compute_meeting_talk_stats(rows == segments.end() ? std::vector<StatsSegment>{} : std::move(rows->second),
                                              length == lengths.end() ? std::nullopt : std::optional(length->second),
                                              threshold);
  });
}

std::vector<ProjectMeetingTalk> talk_stats_project(CommandContext& ctx, Arg<"projectId", std::string> project_id,
                                                   Arg<"myName", std::optional<std::string>> my_name) {
  auto pool = database::command_pool(ctx);
  // The lambda captures locals by reference, so it must finish before this function returns.
  return or_fail(ctx.app().runtime().run_blocking(
      [&] { return project_talk_stats(*pool, *project_id, *my_name, interface_language(ctx.app())); }));
}

std::vector<PersonSummary> people_list(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  auto people = or_fail(ctx.app().runtime().run_blocking([&] { return build_people(*pool); }));
  return order_people_for_list(std::move(people));
}

// A person with the meetings they spoke in.
struct PersonDetails {
  PersonSummary person;
  std::vector<PersonMeeting> meetings;
};

constexpr auto record_layout(std::type_identity<PersonDetails>) {
  return record<PersonDetails>("PersonDetails", field<&PersonDetails::person>("person"),
                               field<&PersonDetails::meetings>("meetings"));
}

// Builds everyone and scans for the key, since a person's meetings come out of the same build. The
// matching entry can be moved from because the loop returns at once.
PersonDetails people_get(CommandContext& ctx, Arg<"personKey", std::string> key) {
  auto pool = database::command_pool(ctx);
  auto people = or_fail(ctx.app().runtime().run_blocking([&] { return build_people(*pool); }));
  for (auto& [summary, meetings] : people)
    if (summary.key == *key) return {std::move(summary), std::move(meetings)};
  throw CommandError(app_text(ctx.app(), "speakers.personNotFound"));
}

}  // namespace

void register_talk_stats_commands(CommandTable& table) {
  // These strings are the names the commands are registered under, separate from the C++ function
  // names, so renaming a function need not change them.
  table.add("talk_stats_meeting", RunMode::task, talk_stats_meeting);
  table.add("talk_stats_project", RunMode::task, talk_stats_project);
  table.add("people_list", RunMode::task, people_list);
  table.add("people_get", RunMode::task, people_get);
}

}  // namespace tovrinax::talk_stats

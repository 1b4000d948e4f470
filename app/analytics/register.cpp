#include "analytics/register.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tovrinax::analytics {
namespace {

// Each call checks its arguments by their types and drops them: nothing is recorded.
using Text = std::string;
using Count = std::uint64_t;
// An event's free properties: texts under the names the page chose.
using Properties = std::optional<std::map<std::string, std::string>>;
using MeetingId = Arg<"meetingId", Text>;
using ModelProvider = Arg<"modelProvider", Text>;
using ModelName = Arg<"modelName", Text>;

}  // namespace

void register_analytics_commands(CommandTable& table) {
  using enum RunMode;
  auto nothing = [](CommandContext&) {};
  auto off = [](CommandContext&) { return false; };
  // The session a page starts has no id.
  table.add("start_analytics_session", task, [](CommandContext&, Arg<"userId", Text>) { return std::string(); });
  table.add("init_analytics", task, nothing);
  table.add("disable_analytics", task, nothing);
  table.add("is_analytics_enabled", task, off);
  table.add("end_analytics_session", task, nothing);
  table.add("is_analytics_session_active", task, off);
  table.add("identify_user", task, [](CommandContext&, Arg<"userId", Text>, Arg<"properties", Properties>) {});
  table.add("track_event", task, [](CommandContext&, Arg<"eventName", Text>, Arg<"properties", Properties>) {});
  table.add("track_analytics_transparency_viewed", task, nothing);
  table.add("track_daily_active_user", task, nothing);
  table.add("track_meeting_started", task, [](CommandContext&, MeetingId) {});
  table.add("track_meeting_deleted", task, [](CommandContext&, MeetingId) {});
  table.add("track_recording_started", task, [](CommandContext&, MeetingId) {});
  table.add("track_recording_stopped", task,
            [](CommandContext&, MeetingId, Arg<"durationSeconds", std::optional<Count>>) {});
  table.add("track_settings_changed", task, [](CommandContext&, Arg<"settingType", Text>, Arg<"newValue", Text>) {});
  table.add("track_model_changed", task,
            [](CommandContext&, Arg<"oldProvider", Text>, Arg<"oldModel", Text>, Arg<"newProvider", Text>,
               Arg<"newModel", Text>) {});
  table.add("track_summary_generation_started", task,
            [](CommandContext&, ModelProvider, ModelName, Arg<"transcriptLength", Count>) {});
  table.add("track_summary_generation_completed", task,
            [](CommandContext&, ModelProvider, ModelName, Arg<"success", bool>,
               Arg<"durationSeconds", std::optional<Count>>, Arg<"errorMessage", std::optional<Text>>) {});
  table.add("track_summary_regenerated", task, [](CommandContext&, ModelProvider, ModelName) {});
  table.add("track_custom_prompt_used", task, [](CommandContext&, Arg<"promptLength", Count>) {});
  table.add("track_analytics_enabled", task, nothing);
  table.add("track_analytics_disabled", task, nothing);
  table.add("track_user_first_launch", task, nothing);
  table.add("track_feature_used", task, [](CommandContext&, Arg<"featureName", Text>) {});
  table.add("track_meeting_ended", task,
            [](CommandContext&, Arg<"transcriptionProvider", Text>, Arg<"transcriptionModel", Text>,
               Arg<"summaryProvider", Text>, Arg<"summaryModel", Text>,
               Arg<"totalDurationSeconds", std::optional<double>>, Arg<"activeDurationSeconds", double>,
               Arg<"pauseDurationSeconds", double>, Arg<"microphoneDeviceType", Text>,
               Arg<"systemAudioDeviceType", Text>, Arg<"chunksProcessed", Count>,
               Arg<"transcriptSegmentsCount", Count>, Arg<"hadFatalError", bool>) {});
}

void register_analytics(App& app) { register_analytics_commands(app.commands()); }

}  // namespace tovrinax::analytics

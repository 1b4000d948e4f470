#include "analytics/register.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::analytics {
namespace {

// How one argument is checked: read as its type, then dropped.
enum class Kind { text, optional_text, count, optional_count, number, optional_number, flag, properties };

struct Argument {
  const char* key;
  Kind kind;
};

// An object whose values are all texts, or nothing.
void check_properties(const CommandContext& ctx, const char* key) {
  auto properties = ctx.arg<std::optional<Json>>(key);
  if (!properties) return;
  try {
    if (!properties->is_object()) fail_invalid_type(*properties, "a map");
    for (const auto& [name, value] : properties->items()) (void)read_value<std::string>(value);
  } catch (const RecordError& error) {
    throw CommandError(invalid_args_message(key, ctx.command(), error.what()));
  }
}

void check(const CommandContext& ctx, const Argument& argument) {
  switch (argument.kind) {
    case Kind::text: (void)ctx.arg<std::string>(argument.key); break;
    case Kind::optional_text: (void)ctx.arg<std::optional<std::string>>(argument.key); break;
    case Kind::count: (void)ctx.arg<std::uint64_t>(argument.key); break;
    case Kind::optional_count: (void)ctx.arg<std::optional<std::uint64_t>>(argument.key); break;
    case Kind::number: (void)ctx.arg<double>(argument.key); break;
    case Kind::optional_number: (void)ctx.arg<std::optional<double>>(argument.key); break;
    case Kind::flag: (void)ctx.arg<bool>(argument.key); break;
    case Kind::properties: check_properties(ctx, argument.key); break;
  }
}

struct Quiet {
  const char* name;
  std::vector<Argument> arguments;
  Json answer;
};

std::vector<Quiet> quiet_commands() {
  using enum Kind;
  return {
      {"init_analytics", {}, nullptr},
      {"disable_analytics", {}, nullptr},
      {"is_analytics_enabled", {}, false},
      {"end_analytics_session", {}, nullptr},
      {"is_analytics_session_active", {}, false},
      {"identify_user", {{"userId", text}, {"properties", properties}}, nullptr},
      {"track_event", {{"eventName", text}, {"properties", properties}}, nullptr},
      {"track_analytics_transparency_viewed", {}, nullptr},
      {"track_daily_active_user", {}, nullptr},
      {"track_meeting_started", {{"meetingId", text}}, nullptr},
      {"track_meeting_deleted", {{"meetingId", text}}, nullptr},
      {"track_recording_started", {{"meetingId", text}}, nullptr},
      {"track_recording_stopped", {{"meetingId", text}, {"durationSeconds", optional_count}}, nullptr},
      {"track_settings_changed", {{"settingType", text}, {"newValue", text}}, nullptr},
      {"track_model_changed", {{"oldProvider", text}, {"oldModel", text}, {"newProvider", text}, {"newModel", text}}, nullptr},
      {"track_summary_generation_started",
       {{"modelProvider", text}, {"modelName", text}, {"transcriptLength", count}},
       nullptr},
      {"track_summary_generation_completed",
       {{"modelProvider", text},
        {"modelName", text},
        {"success", flag},
        {"durationSeconds", optional_count},
        {"errorMessage", optional_text}},
       nullptr},
      {"track_summary_regenerated", {{"modelProvider", text}, {"modelName", text}}, nullptr},
      {"track_custom_prompt_used", {{"promptLength", count}}, nullptr},
      {"track_analytics_enabled", {}, nullptr},
      {"track_analytics_disabled", {}, nullptr},
      {"track_user_first_launch", {}, nullptr},
      {"track_feature_used", {{"featureName", text}}, nullptr},
      {"track_meeting_ended",
       {{"transcriptionProvider", text},
        {"transcriptionModel", text},
        {"summaryProvider", text},
        {"summaryModel", text},
        {"totalDurationSeconds", optional_number},
        {"activeDurationSeconds", number},
        {"pauseDurationSeconds", number},
        {"microphoneDeviceType", text},
        {"systemAudioDeviceType", text},
        {"chunksProcessed", count},
        {"transcriptSegmentsCount", count},
        {"hadFatalError", flag}},
       nullptr},
  };
}

}  // namespace

void register_analytics_commands(CommandTable& table) {
  // The session a page starts has no id: nothing is recorded.
  table.add("start_analytics_session", RunMode::task,
            [](CommandContext&, Arg<"userId", std::string>) { return std::string(); });
  for (auto& command : quiet_commands())
    table.add(command.name, RunMode::task,
              [arguments = std::move(command.arguments), answer = std::move(command.answer)](CommandContext& ctx) {
                for (const auto& argument : arguments) check(ctx, argument);
                return answer;
              });
}

void register_analytics(App& app) { register_analytics_commands(app.commands()); }

}  // namespace tovrinax::analytics

#include "analytics/register.hpp"
#include "core/commands.hpp"
#include "testing/headless_app.hpp"

#include <gtest/gtest.h>

namespace tovrinax::analytics {
namespace {

class AnalyticsCalls : public ::testing::Test {
 protected:
  AnalyticsCalls() { register_analytics_commands(app_->commands()); }
  ~AnalyticsCalls() override { app_->runtime().stop(); }
  CommandResult call(const std::string& name, Json args = Json::object()) {
    return tovrinax::testing::call(*app_, name, std::move(args));
  }
  std::shared_ptr<App> app_ = tovrinax::testing::make_test_app();
};

TEST_F(AnalyticsCalls, EveryCallWithValidArgumentsAnswersWithoutEffect) {
  const Json ended = {{"transcriptionProvider", "p"}, {"transcriptionModel", "m"}, {"summaryProvider", "p"},
                      {"summaryModel", "m"},           {"totalDurationSeconds", nullptr}, {"activeDurationSeconds", 1.5},
                      {"pauseDurationSeconds", 0},     {"microphoneDeviceType", "usb"}, {"systemAudioDeviceType", "x"},
                      {"chunksProcessed", 3},          {"transcriptSegmentsCount", 0},  {"hadFatalError", false}};
  const std::vector<std::tuple<std::string, Json, Json>> cases = {
      {"init_analytics", Json::object(), nullptr},
      {"disable_analytics", Json::object(), nullptr},
      {"is_analytics_enabled", Json::object(), false},
      {"start_analytics_session", {{"userId", "u"}}, ""},
      {"end_analytics_session", Json::object(), nullptr},
      {"is_analytics_session_active", Json::object(), false},
      {"identify_user", {{"userId", "u"}, {"properties", {{"a", "b"}}}}, nullptr},
      {"track_event", {{"eventName", "e"}}, nullptr},
      {"track_analytics_transparency_viewed", Json::object(), nullptr},
      {"track_daily_active_user", Json::object(), nullptr},
      {"track_meeting_started", {{"meetingId", "m"}}, nullptr},
      {"track_meeting_deleted", {{"meetingId", "m"}}, nullptr},
      {"track_recording_started", {{"meetingId", "m"}}, nullptr},
      {"track_recording_stopped", {{"meetingId", "m"}}, nullptr},
      {"track_settings_changed", {{"settingType", "t"}, {"newValue", "v"}}, nullptr},
      {"track_model_changed", {{"oldProvider", "a"}, {"oldModel", "b"}, {"newProvider", "c"}, {"newModel", "d"}}, nullptr},
      {"track_summary_generation_started", {{"modelProvider", "p"}, {"modelName", "m"}, {"transcriptLength", 9}}, nullptr},
      {"track_summary_generation_completed",
       {{"modelProvider", "p"}, {"modelName", "m"}, {"success", true}, {"durationSeconds", 4}, {"errorMessage", nullptr}},
       nullptr},
      {"track_summary_regenerated", {{"modelProvider", "p"}, {"modelName", "m"}}, nullptr},
      {"track_custom_prompt_used", {{"promptLength", 0}}, nullptr},
      {"track_analytics_enabled", Json::object(), nullptr},
      {"track_analytics_disabled", Json::object(), nullptr},
      {"track_user_first_launch", Json::object(), nullptr},
      {"track_feature_used", {{"featureName", "people"}}, nullptr},
      {"track_meeting_ended", ended, nullptr},
  };
  for (const auto& [name, args, answer] : cases) {
    auto result = call(name, args);
    ASSERT_TRUE(result) << name << ": " << result.error();
    EXPECT_EQ(*result, answer) << name;
  }
}

TEST_F(AnalyticsCalls, WrongArgumentsAreRefused) {
  Json ended = {{"transcriptionProvider", "p"}, {"transcriptionModel", "m"}, {"summaryProvider", "p"},
                {"summaryModel", "m"},           {"activeDurationSeconds", 1}, {"pauseDurationSeconds", 0},
                {"microphoneDeviceType", "usb"}, {"systemAudioDeviceType", "x"}, {"chunksProcessed", 2.5},
                {"transcriptSegmentsCount", 0},  {"hadFatalError", false}};
  const std::vector<std::pair<std::string, Json>> cases = {
      {"track_recording_stopped", {{"meetingId", "m"}, {"durationSeconds", -1}}},
      {"track_feature_used", Json::object()},
      {"track_event", {{"eventName", "e"}, {"properties", {{"a", 1}}}}},
      {"track_custom_prompt_used", {{"promptLength", "4"}}},
      {"track_meeting_ended", ended},
  };
  for (const auto& [name, args] : cases) EXPECT_FALSE(call(name, args)) << name;
  EXPECT_NE(call("track_recording_stopped", {{"meetingId", "m"}, {"durationSeconds", -1}}).error().find("durationSeconds"),
            std::string::npos);
}

}  // namespace
}  // namespace tovrinax::analytics

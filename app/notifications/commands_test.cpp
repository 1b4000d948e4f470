#include "notifications/commands.hpp"

#include "notifications/manager.hpp"
#include "notifications/system.hpp"
#include "testing/captured_log.hpp"
#include "testing/headless_app.hpp"
#include "testing/scoped_env.hpp"

#include <gtest/gtest.h>

namespace tovrinax::notifications {
namespace {

class NotificationCommandsTest : public ::testing::Test {
 protected:
  NotificationCommandsTest() { register_notification_commands(app_->commands()); }
  CommandResult call(std::string name, Json args = Json::object()) {
    return tovrinax::testing::call(*app_, std::move(name), std::move(args));
  }

  testing::TempDir dir_;
  testing::ScopedEnv data_{"XDG_DATA_HOME", dir_.path().string()};
  testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  std::shared_ptr<App> app_ = tovrinax::testing::make_test_app();
};

TEST_F(NotificationCommandsTest, without_a_manager_every_manager_command_says_so) {
  for (auto [name, args] : {std::pair<const char*, Json>{"get_notification_settings", Json::object()},
                            {"get_notification_stats", Json::object()},
                            {"set_manual_dnd", Json{{"enabled", true}}},
                            {"is_dnd_active", Json::object()},
                            {"show_test_notification", Json::object()},
                            {"clear_notifications", Json::object()}}) {
    auto answer = call(name, args);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "Notification manager not initialized") << name;
  }
  EXPECT_EQ(call("is_notification_system_ready").value(), false);
}

TEST_F(NotificationCommandsTest, settings_round_trip_and_a_long_reminder_is_refused) {
  ASSERT_TRUE(call("initialize_notification_manager_manual"));
  EXPECT_EQ(call("is_notification_system_ready").value(), true);
  auto settings = call("get_notification_settings").value();
  settings["consent_given"] = false;
  settings["notification_preferences"]["show_recording_started"] = true;
  settings["notification_preferences"]["meeting_reminder_minutes"] = {1441};
  auto refused = call("set_notification_settings", {{"settings", settings}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to update settings: Meeting reminder cannot be more than 24 hours (1440 minutes)");

  settings["notification_preferences"]["meeting_reminder_minutes"] = {1440, 5};
  ASSERT_EQ(call("set_notification_settings", {{"settings", settings}}).value(), nullptr);
  EXPECT_EQ(call("get_notification_settings").value(), settings);

  auto incomplete = settings;
  incomplete.erase("manual_dnd_mode");
  EXPECT_FALSE(call("set_notification_settings", {{"settings", incomplete}}));

  ASSERT_EQ(call("set_manual_dnd", {{"enabled", true}}).value(), nullptr);
  EXPECT_EQ(call("is_dnd_active").value(), true);
  EXPECT_EQ(call("get_system_dnd_status").value(), false);
  EXPECT_EQ(call("request_notification_permission").value(), true);
  ASSERT_EQ(call("set_notification_consent", {{"consent", true}}).value(), nullptr);
  EXPECT_EQ(call("get_notification_stats").value(),
            parse_json(R"({"consent_given":true,"system_permission_granted":true,"manual_dnd_active":true,
                           "system_dnd_active":false,"recording_notifications_enabled":true,
                           "meeting_reminders_enabled":true})"));
}

TEST_F(NotificationCommandsTest, without_a_notification_service_the_display_fails_but_refusals_do_not) {
  ASSERT_TRUE(call("initialize_notification_manager_manual"));
  auto test = parse_json(R"({"title":"t","body":"b","notification_type":"Test","priority":"Normal",
                             "timeout":"Default","sound":true,"actions":[]})");
  EXPECT_EQ(call("show_notification", {{"notification", test}}).value(), nullptr) << "no consent yet: skipped";
  auto failed = call("test_notification_with_auto_consent");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to show test notification: Failed to show notification: "))
      << failed.error();
  auto shown = call("show_notification", {{"notification", test}});
  ASSERT_FALSE(shown);
  EXPECT_TRUE(shown.error().starts_with("Failed to show notification: Failed to show notification: ")) << shown.error();
}

TEST_F(NotificationCommandsTest, recording_notifications_create_a_manager_at_start_and_fall_back_at_stop) {
  testing::CapturedLog log;
  auto& slot = notification_slot(*app_);
  auto store = notification_settings_path(*app_).value();

  // No manager and the stored switch off: the stop shows nothing and succeeds, saying it showed none.
  EXPECT_EQ(notify_recording_stopped(*app_), false);
  EXPECT_EQ(log.count("INFO", commands_log_target, "Notification skipped; type=recording_stopped, enabled=false"), 1u);
  EXPECT_FALSE(slot.manager) << "the stop never creates a manager";

  // Switched on in the file: the stop goes straight to the display, whatever the consent says.
  auto settings = default_notification_settings();
  settings.notification_preferences.show_recording_stopped = true;
  ASSERT_TRUE(save_notification_settings(store, settings));
  auto failed = notify_recording_stopped(*app_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to show notification: ")) << failed.error();
  EXPECT_EQ(log.count("ERROR", commands_log_target, "Notification fallback; type=recording_stopped, outcome=failed"), 1u);

  // The start creates the manager and keeps it for the next recording; without consent the gate
  // refuses, which is no error.
  settings.notification_preferences.show_recording_started = true;
  ASSERT_TRUE(save_notification_settings(store, settings));
  EXPECT_EQ(notify_recording_started(*app_, "Budget"), false);
  ASSERT_TRUE(slot.manager);
  auto first = slot.manager;
  EXPECT_EQ(notify_recording_started(*app_, std::nullopt), false);
  EXPECT_EQ(slot.manager, first);
  EXPECT_EQ(log.count("INFO", manager_log_target, "Notification skipped; type=recording_started, enabled=false"), 2u);
}

}  // namespace
}  // namespace tovrinax::notifications

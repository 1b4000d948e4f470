#include "notifications/settings.hpp"

#include "testing/captured_log.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace tovrinax::notifications {
namespace {

using testing::read_file;
using testing::TempDir;

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

NotificationSettingsStore open_in(const TempDir& dir) { return open_notification_settings(dir / "data", std::nullopt).value(); }

TEST(NotificationSettingsFile, defaults_are_written_in_the_documented_form) {
  EXPECT_EQ(notification_settings_text(default_notification_settings()),
            "{\n"
            "  \"recording_notifications\": true,\n"
            "  \"time_based_reminders\": true,\n"
            "  \"meeting_reminders\": true,\n"
            "  \"respect_do_not_disturb\": true,\n"
            "  \"notification_sound\": true,\n"
            "  \"system_permission_granted\": false,\n"
            "  \"consent_given\": false,\n"
            "  \"manual_dnd_mode\": false,\n"
            "  \"notification_preferences\": {\n"
            "    \"show_recording_started\": false,\n"
            "    \"show_recording_stopped\": false,\n"
            "    \"show_recording_paused\": true,\n"
            "    \"show_recording_resumed\": true,\n"
            "    \"show_transcription_complete\": true,\n"
            "    \"show_meeting_reminders\": true,\n"
            "    \"show_system_errors\": true,\n"
            "    \"meeting_reminder_minutes\": [\n"
            "      15,\n"
            "      5\n"
            "    ]\n"
            "  }\n"
            "}");
  auto empty = default_notification_settings();
  empty.notification_preferences.meeting_reminder_minutes.clear();
  EXPECT_NE(notification_settings_text(empty).find("\"meeting_reminder_minutes\": []"), std::string::npos);
}

TEST(NotificationSettingsFile, a_missing_file_gives_the_defaults_and_writes_nothing) {
  testing::CapturedLog log;
  TempDir dir;
  auto store = open_in(dir);
  EXPECT_EQ(load_notification_settings(store).value(), default_notification_settings());
  EXPECT_FALSE(std::filesystem::exists(store.path));
  EXPECT_EQ(log.count("INFO", settings_log_target, "No notification settings file found, using defaults"), 1u);
}

TEST(NotificationSettingsFile, loading_accepts_whole_records_only) {
  TempDir dir;
  auto store = open_in(dir);
  auto full = to_json_value(default_notification_settings());
  struct Case {
    const char* what;
    std::function<std::string()> text;
    bool loads;
  };
  const Case cases[] = {
      {"not JSON", [] { return std::string("{oops"); }, false},
       {"a key missing", [&] { auto j = full; j.erase("manual_dnd_mode"); return write_json(j); }, false},
       {"an extra key", [&] { auto j = full; j["later"] = 1; return write_json(j); }, true},
       {"minutes above a day", [&] { auto j = full; j["notification_preferences"]["meeting_reminder_minutes"] = {2000}; return write_json(j); }, true},
       {"negative minutes", [&] { auto j = full; j["notification_preferences"]["meeting_reminder_minutes"] = {-5}; return write_json(j); }, false},
       {"fractional minutes", [&] { auto j = full; j["notification_preferences"]["meeting_reminder_minutes"] = {7.5}; return write_json(j); }, false},
       {"a key twice", [&] { auto t = write_json(full); return t.substr(0, t.size() - 1) + ",\"consent_given\":true}"; }, false},
  };
  for (const auto& c : cases) {
    auto text = c.text();
    write(store.path, text);
    EXPECT_EQ(load_notification_settings(store).has_value(), c.loads) << c.what;
    EXPECT_EQ(read_file(store.path), text) << c.what << ": a load never touches the file";
  }
}

TEST(NotificationSettingsFile, one_switch_updates_keep_the_rest_or_start_from_the_defaults) {
  TempDir dir;
  auto store = open_in(dir);
  auto settings = default_notification_settings();
  settings.notification_sound = false;
  settings.notification_preferences.meeting_reminder_minutes = {30};
  ASSERT_TRUE(save_notification_settings(store, settings));
  ASSERT_TRUE(update_manual_dnd_mode(store, true));
  ASSERT_TRUE(update_system_permission(store, true));
  settings.manual_dnd_mode = true;
  settings.system_permission_granted = true;
  EXPECT_EQ(load_notification_settings(store).value(), settings);

  write(store.path, "not json");
  ASSERT_TRUE(update_notification_consent(store, true));
  auto expected = default_notification_settings();
  expected.consent_given = true;
  EXPECT_EQ(load_notification_settings(store).value(), expected);
}

TEST(NotificationSettingsFile, an_earlier_file_is_brought_over_only_when_there_is_none) {
  TempDir dir;
  auto earlier = dir / "tovrinax";
  write(earlier / "notifications.json", "earlier");
  auto store = open_notification_settings(dir / "data", earlier).value();
  EXPECT_EQ(read_file(store.path), "earlier");
  EXPECT_FALSE(std::filesystem::exists(earlier / "notifications.json"));

  write(earlier / "notifications.json", "older still");
  (void)open_notification_settings(dir / "data", earlier).value();
  EXPECT_EQ(read_file(store.path), "earlier");
  EXPECT_EQ(read_file(earlier / "notifications.json"), "older still");
}

// A folder in the file's place: even root cannot rename over it.
void block_settings_file(const NotificationSettingsStore& store) {
  std::filesystem::remove(store.path);
  std::filesystem::create_directories(store.path / "blocker");
}

TEST(NotificationSettingsFile, a_failed_save_is_an_error) {
  TempDir dir;
  auto store = open_in(dir);
  block_settings_file(store);
  EXPECT_FALSE(save_notification_settings(store, default_notification_settings()));
  EXPECT_FALSE(update_manual_dnd_mode(store, true));
}

}  // namespace
}  // namespace tovrinax::notifications

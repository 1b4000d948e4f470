/*
 * Checks the gate as a plain function of settings and notification, and the manager against a real
 * settings file in a temporary directory. The fixture points the session bus at a path that does
 * not exist, so an allowed notification shows up as a display error and a skipped one as success.
 * Managers are built from a store, without an App, and the tests compare three things: the file,
 * the manager's copy in memory and the captured log.
 */
#include "notifications/manager.hpp"
#include "notifications/system.hpp"

#include "text/ui_language.hpp"

#include "testing/captured_log.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace tovrinax::notifications {
namespace {

using testing::read_file;
using testing::TempDir;

Notification of_kind(NotificationKind kind, NotificationPriority priority = NotificationPriority::normal) {
  auto n = new_notification("Mirola", "body", {.kind = kind});
  n.priority = priority;
  return n;
}

// The defaults with consent and permission given, so that do-not-disturb and the switches are all
// that is left to decide.
NotificationSettings consented() {
  auto s = default_notification_settings();
  s.consent_given = true;
  s.system_permission_granted = true;
  return s;
}

// Most records here differ from a consenting one in a single point, so a wrong answer leads to one
// condition of the gate. The text in `what` is printed with a failing case.
TEST(NotificationGate, consent_permission_do_not_disturb_and_the_kinds_switch_decide) {
  auto dnd = consented();
  dnd.manual_dnd_mode = true;
  auto no_consent = consented();
  no_consent.consent_given = false;
  auto no_permission = consented();
  no_permission.system_permission_granted = false;
  // Built on the record with do-not-disturb on. The critical reminder passes that condition, as
  // the case before it shows, and so the switch alone explains the refusal.
  auto reminders_off = dnd;
  reminders_off.notification_preferences.show_meeting_reminders = false;
  auto started_on = consented();
  started_on.notification_preferences.show_recording_started = true;

  struct Case {
    const char* what;
    NotificationSettings settings;
    Notification notification;
    bool shown;
  };
  const Case cases[] = {
      {"started is off by default", consented(), of_kind(NotificationKind::recording_started), false},
      {"paused is on by default", consented(), of_kind(NotificationKind::recording_paused), true},
      {"started switched on", started_on, of_kind(NotificationKind::recording_started), true},
      {"no consent, even a test", no_consent, of_kind(NotificationKind::test), false},
      {"no recorded permission", no_permission, of_kind(NotificationKind::test), false},
      {"do-not-disturb stops high", dnd, of_kind(NotificationKind::meeting_reminder, NotificationPriority::high), false},
      {"critical passes do-not-disturb", dnd,
       of_kind(NotificationKind::meeting_reminder, NotificationPriority::critical), true},
      {"critical still needs its switch", reminders_off,
       of_kind(NotificationKind::meeting_reminder, NotificationPriority::critical), false},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_allowed(c.settings, c.notification), c.shown) << c.what;

  auto respect = consented();
  // Manual mode is off in this record, so a true answer could come only from the system's side.
  EXPECT_FALSE(do_not_disturb(respect)) << "the system's do-not-disturb is never on here";
}

TEST(NotificationGate, reminder_lead_times_stop_at_one_day) {
  auto s = default_notification_settings();
  // Covers both sides of the limit and the empty list. In the last row the first entry is fine,
  // which shows that the check goes on past it to 1441.
  for (auto [minutes, fine] : {std::pair{std::vector<std::uint64_t>{1440, 5}, true},
                               {std::vector<std::uint64_t>{}, true},
                               {std::vector<std::uint64_t>{15, 1441}, false}}) {
    s.notification_preferences.meeting_reminder_minutes = minutes;
    auto checked = check_reminder_minutes(s);
    EXPECT_EQ(checked.has_value(), fine);
    if (!fine) {
      EXPECT_EQ(checked.error(), "Meeting reminder cannot be more than 24 hours (1440 minutes)");
    }
  }
}

// Every test gets its own directory, and the file is read back through a store opened apart from
// the manager's, so the checks see what is on disk and not what the manager remembers.
class NotificationManagerTest : public ::testing::Test {
 protected:
  NotificationSettingsStore store() { return open_notification_settings(dir_ / "data", std::nullopt).value(); }
  // Goes round the save function to plant text it would not write. The stream is a temporary and
  // closes at the end of the statement, so the text is in the file when this returns.
  void write(const std::string& text) { std::ofstream(store().path, std::ios::binary) << text; }
  // Leaves out the second argument, so each manager starts with a DisplayFailure of its own and no
  // failure carries over from another.
  std::shared_ptr<NotificationManager> create() { return NotificationManager::create(store()).value(); }

  // No session bus: any attempt to show fails, so a test sees whether the gate let it through.
  testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  // Collects log lines so that tests can count them by level, target and text.
  testing::CapturedLog log_;
  TempDir dir_;
};

TEST_F(NotificationManagerTest, creation_replaces_a_damaged_file_and_records_the_permission_only_in_the_file) {
  write("{damaged");
  auto manager = create();
  EXPECT_TRUE(manager->is_initialized());
  auto stored = load_notification_settings(store()).value();
  EXPECT_TRUE(stored.system_permission_granted);
  // The permission is the one field expected to differ from the defaults. With it cleared, a
  // single comparison covers all the others.
  stored.system_permission_granted = false;
  EXPECT_EQ(stored, default_notification_settings());
  // The creation put the permission in the file; the manager's copy still has the value it loaded.
  EXPECT_FALSE(manager->current_settings().system_permission_granted);
  EXPECT_EQ(log_.count("INFO", manager_log_target, "First launch detected"), 1u);
}

TEST_F(NotificationManagerTest, refused_notifications_succeed_and_say_so_allowed_ones_report_the_display) {
  auto manager = create();
  // Nobody has consented yet, so even a test notification is skipped, and that counts as success.
  ASSERT_TRUE(manager->show_if_allowed(of_kind(NotificationKind::test)));
  EXPECT_EQ(log_.count("INFO", manager_log_target, "Notification skipped; type=test, enabled=false"), 1u);

  // Both steps are needed: the gate asks for the consent and for the permission in the manager's
  // copy, which creation leaves unset.
  ASSERT_TRUE(manager->store_consent(true));
  ASSERT_EQ(manager->request_permission().value(), true);
  auto shown = manager->show_if_allowed(of_kind(NotificationKind::recording_paused));
  // Paused notices are on by default, so the gate lets this one through. The error comes from the
  // display and proves that the call got that far.
  ASSERT_FALSE(shown);
  EXPECT_TRUE(shown.error().starts_with("Failed to show notification: ")) << shown.error();
  EXPECT_EQ(log_.count("INFO", manager_log_target, "Notification showing; type=recording_paused, enabled=true"), 1u);
}

TEST_F(NotificationManagerTest, changes_reach_the_file_first_and_the_manager_only_after_a_good_write) {
  auto manager = create();
  auto changed = manager->current_settings();
  changed.notification_preferences.show_recording_started = true;
  // 1441 makes the whole change fail, so the switch set on the line above must not get through
  // either.
  changed.notification_preferences.meeting_reminder_minutes = {15, 1441};
  auto before = read_file(store().path);
  auto refused = manager->replace_settings(changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(read_file(store().path), before);
  EXPECT_FALSE(manager->current_settings().notification_preferences.show_recording_started);

  // The same change with the lead time on the limit is accepted, and then the file and the memory
  // must both equal the record passed in.
  changed.notification_preferences.meeting_reminder_minutes = {1440};
  changed.consent_given = false;
  ASSERT_TRUE(manager->replace_settings(changed));
  EXPECT_EQ(manager->current_settings(), changed);
  EXPECT_EQ(load_notification_settings(store()).value(), changed);
  EXPECT_TRUE(manager->stats().recording_notifications_enabled);

  // A damaged file: the switch lands on the defaults there, the manager keeps its own record.
  write("nonsense");
  ASSERT_TRUE(manager->switch_manual_dnd(true));
  // The file could not be read, so the stored side starts again from the defaults and adds the
  // switch. The record accepted above survives in memory alone, as the comparison with `changed`
  // shows.
  auto expected_file = default_notification_settings();
  expected_file.manual_dnd_mode = true;
  EXPECT_EQ(load_notification_settings(store()).value(), expected_file);
  changed.manual_dnd_mode = true;
  EXPECT_EQ(manager->current_settings(), changed);
  EXPECT_TRUE(manager->check_do_not_disturb());
  EXPECT_TRUE(manager->stats().manual_dnd_active);

  std::filesystem::remove(store().path);
  // Puts a directory with something in it where the file belongs. A file can be neither written
  // there nor moved over it, so the saves below must fail.
  std::filesystem::create_directories(store().path / "blocker");
  EXPECT_FALSE(manager->switch_manual_dnd(false));
  EXPECT_FALSE(manager->store_consent(true));
  // The failed call asked for false, so a true answer here shows that memory was not changed ahead
  // of the file.
  EXPECT_TRUE(manager->check_do_not_disturb()) << "a failed write leaves the manager as it was";
  EXPECT_FALSE(manager->current_settings().consent_given);
}

// Every start stores what it loaded, the consent and the permission. Once the file holds them a
// start leaves it as it is (each write of it costs two syncs); a change still reaches it.
TEST_F(NotificationManagerTest, a_start_writes_the_file_only_when_it_changes) {
  // One start of the program as the file sees it: create the manager, then store the consent and
  // the permission again.
  auto start = [&] {
    auto manager = create();
    EXPECT_TRUE(manager->store_consent(true));
    EXPECT_TRUE(manager->request_permission());
    return manager;
  };
  // A save that puts a new file in place gives the path another inode, which a comparison of the
  // content would miss. The size goes with it.
  auto file_id = [&] {
    struct ::stat info {};
    EXPECT_EQ(::stat(store().path.c_str(), &info), 0);
    return std::pair{info.st_ino, info.st_size};
  };
  // Counts finished saves by their log line, a second sign that does not depend on the file
  // system.
  auto writes = [&] { return log_.count("INFO", settings_log_target, "Saved notification settings to disk"); };
  start();
  const auto first = file_id();
  const auto written = writes();
  // How many saves a first start takes is left open; the later checks compare with this count.
  EXPECT_GE(written, 1u);
  EXPECT_EQ(load_notification_settings(store()).value(), consented());

  auto manager = start();
  EXPECT_EQ(file_id(), first) << "a later start replaced the file";
  EXPECT_EQ(writes(), written);

  ASSERT_TRUE(manager->switch_manual_dnd(true));
  EXPECT_NE(file_id(), first);
  // One changed switch costs exactly one save, so the saving of writes above does not swallow a
  // real change.
  EXPECT_EQ(writes(), written + 1);
  EXPECT_TRUE(load_notification_settings(store()).value().manual_dnd_mode);
}

// The last row holds the line between no name and an empty one: an empty name still takes the text
// for a named meeting.
TEST(RecordingNotificationText, follows_the_meeting_name) {
  for (auto [name, text] : {std::pair<std::optional<std::string>, std::string>{
                                std::nullopt, "Recording has started. Please tell the others in the meeting that you are recording."},
                            {"Budget", "Recording started: Budget"},
                            {"", "Recording started: "}}) {
    EXPECT_EQ(recording_started_notification_text(InterfaceLanguage::en, name), text);
  }
}

}  // namespace
}  // namespace tovrinax::notifications

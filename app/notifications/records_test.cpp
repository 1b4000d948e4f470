#include "notifications/records.hpp"

#include <gtest/gtest.h>

namespace tovrinax::notifications {
namespace {

Json base_notification() {
  return parse_json(R"({"title":"t","body":"b","notification_type":"Test","priority":"Normal",
                        "timeout":"Default","sound":true,"actions":[]})");
}

TEST(NotificationRecord, reads_the_page_form_and_refuses_what_the_rules_refuse) {
  struct Case {
    const char* what;
    const char* key;
    const char* value;  // null: the key is removed
    bool accepted;
  };
  const Case cases[] = {
      {"no id and no icon", "id", nullptr, true},
      {"sound missing", "sound", nullptr, false},
      {"actions missing", "actions", nullptr, false},
      {"reminder with its minutes", "notification_type", R"({"MeetingReminder":15})", true},
      {"reminder without minutes", "notification_type", R"("MeetingReminder")", false},
      {"error with its text", "notification_type", R"({"SystemError":"disk"})", true},
      {"unit kind as object with null", "notification_type", R"({"Test":null})", true},
      {"unit kind as object with a value", "notification_type", R"({"Test":1})", false},
      {"unknown kind", "notification_type", R"("Nope")", false},
      {"seconds timeout", "timeout", R"({"Seconds":5})", true},
      {"bare seconds", "timeout", R"("Seconds")", false},
      {"negative seconds", "timeout", R"({"Seconds":-1})", false},
      {"fractional seconds", "timeout", R"({"Seconds":1.5})", false},
      {"lower-case priority", "priority", R"("critical")", false},
      {"action without its type", "actions", R"([{"id":"a","title":"A"}])", false},
      {"action with its type", "actions", R"([{"id":"a","title":"A","action_type":"Reply"}])", true},
  };
  for (const auto& c : cases) {
    auto json = base_notification();
    if (c.value)
      json[c.key] = parse_json(c.value);
    else
      json.erase(c.key);
    bool read = true;
    try {
      (void)read_value<Notification>(json);
    } catch (const RecordError&) {
      read = false;
    }
    EXPECT_EQ(read, c.accepted) << c.what;
  }
}

TEST(NotificationRecord, kinds_with_values_keep_them_both_ways) {
  auto json = base_notification();
  json["notification_type"] = parse_json(R"({"MeetingReminder":15})");
  json["timeout"] = parse_json(R"({"Seconds":5})");
  json["priority"] = "Critical";
  auto read = read_value<Notification>(json);
  EXPECT_EQ(read.notification_type.kind, NotificationKind::meeting_reminder);
  EXPECT_EQ(read.notification_type.reminder, 15u);
  EXPECT_EQ(read.timeout.seconds, 5u);
  EXPECT_EQ(read.priority, NotificationPriority::critical);
  EXPECT_FALSE(read.id.has_value());
  auto written = to_json_value(read);
  EXPECT_EQ(write_json(written["notification_type"]), R"({"MeetingReminder":15})");
  EXPECT_EQ(write_json(written["timeout"]), R"({"Seconds":5})");
  EXPECT_EQ(log_name(read.notification_type.kind), "meeting_reminder");
}

}  // namespace
}  // namespace tovrinax::notifications

#include "calendar/calendar_link.hpp"
#include "calendar/register.hpp"
#include "calendar/reminders.hpp"
#include "calendar/service.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "feed_server.hpp"
#include "net/net_mode.hpp"
#include "testing/library_app.hpp"
#include "testing/captured_log.hpp"
#include "testing/scoped_env.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "testing/wait_until.hpp"
#include "text/ui_language.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <condition_variable>
#include <sstream>

namespace tovrinax::calendar {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

sys_days monday_of_this_week() {
  auto today = floor<days>(system_clock::now() + 8h);  // the date in Taipei
  return today - (weekday(today) - Monday);
}

std::string local_text(sys_days day, hours hour) { return fmt::format("{:%Y%m%d}T{:%H}0000", day, hour); }
std::string utc_text(sys_days day, hours hour) { return database::format_time_stamp(day + hour); }

// A weekly meeting on Mondays at 10:00 Taipei time, from four weeks back to four weeks ahead;
// next week's is cancelled and this week's moved to Tuesday 15:00.
std::string weekly_taipei_feed() {
  auto monday = monday_of_this_week();
  return fmt::format(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Feeds//EN\r\n"
      "BEGIN:VEVENT\r\nUID:weekly-sync@example.com\r\nSUMMARY:Weekly sync\r\n"
      "DTSTART;TZID=Taipei Standard Time:{0}\r\nDTEND;TZID=Taipei Standard Time:{1}\r\n"
      "RRULE:FREQ=WEEKLY;COUNT=9\r\nEXDATE;TZID=Taipei Standard Time:{2}\r\n"
      "ATTENDEE;CN=Ann:mailto:ann@example.com\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:weekly-sync@example.com\r\nRECURRENCE-ID;TZID=Taipei Standard Time:{3}\r\n"
      "SUMMARY:Weekly sync (moved)\r\nDTSTART;TZID=Taipei Standard Time:{4}\r\n"
      "DTEND;TZID=Taipei Standard Time:{5}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
      local_text(monday - weeks(4), 10h), local_text(monday - weeks(4), 11h), local_text(monday + weeks(1), 10h),
      local_text(monday, 10h), local_text(monday + days(1), 15h), local_text(monday + days(1), 16h));
}

class CalendarService : public database::testing::AppWithDataFolder {
 protected:
  CalendarService() {
    register_calendar_commands(app_->commands());
    auto created = call("initialize_fresh_database");
    if (!created) ADD_FAILURE() << created.error();
    pool_ = app_->state().try_get<database::AppState>()->db_manager->pool();
    feeds_.serve("/team.ics", weekly_taipei_feed());
    app_->events().listen("calendar-updated", [this](const Json& payload) {
      std::lock_guard lock(events_lock_);
      updates_.push_back(payload);
    });
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    auto answer = call(name, std::move(args));
    if (!answer) ADD_FAILURE() << name << ": " << answer.error();
    return answer.value_or(Json());
  }
  std::string failure(const std::string& name, Json args) {
    auto answer = call(name, std::move(args));
    if (answer) ADD_FAILURE() << name << " answered " << answer->dump();
    return answer ? std::string() : answer.error();
  }
  std::string sql(const std::string& statement) {
    auto connection = pool_->acquire();
    auto row = connection->query(statement);
    std::string out;
    while (row.step()) {
      if (!out.empty()) out += "\n";
      out += row.get<std::optional<std::string>>(0).value_or("<null>");
    }
    return out;
  }
  std::vector<std::string> starts_between(sys_days from, sys_days to) {
    auto items = ok("calendar_events", {{"from", database::format_time_stamp(from - 8h)},
                                        {"to", database::format_time_stamp(to - 8h)}});
    std::vector<std::string> starts;
    for (const auto& item : items) starts.push_back(item["start"].get<std::string>());
    return starts;
  }
  testing::CalendarFeedServer feeds_;
  std::shared_ptr<database::ConnectionPool> pool_;
  std::mutex events_lock_;
  std::vector<Json> updates_;
};

TEST_F(CalendarService, a_weekly_feed_is_previewed_added_listed_and_kept_through_a_failed_sync) {
  auto monday = monday_of_this_week();
  auto link = feeds_.url("/team.ics");
  auto moved_start = monday + days(1) + 7h;  // 15:00 Taipei

  auto preview = ok("calendar_test_url", {{"url", link}});
  auto next = system_clock::now() < moved_start + 1h ? moved_start : monday + weeks(2) + 2h;
  EXPECT_EQ(preview["nextStart"], database::format_time_stamp(next));
  EXPECT_EQ(preview["nextTitle"], next == moved_start ? "Weekly sync (moved)" : "Weekly sync");
  EXPECT_EQ(preview["nextAllDay"], false);
  EXPECT_EQ(preview["hasAttendees"], true);
  EXPECT_EQ(feeds_.last_accept("/team.ics"), "text/calendar, */*");
  const auto expected_count = preview["events"].get<int>();

  auto added = ok("calendar_add_url", {{"name", "  "}, {"url", link}});
  EXPECT_EQ(added["name"], "行事曆");
  EXPECT_EQ(added["urlMasked"], fmt::format("http://127.0.0.1/team.…"));
  EXPECT_EQ(added["eventCount"], expected_count);
  EXPECT_EQ(added["lastError"], nullptr);
  EXPECT_EQ(added["color"], "#3b82f6");
  EXPECT_EQ(added["source"], "url");

  // This week: the moved instance only; next week: cancelled; the week after: the usual Monday.
  EXPECT_EQ(starts_between(monday, monday + weeks(1)), std::vector<std::string>{utc_text(monday + days(1), 7h)});
  EXPECT_EQ(starts_between(monday + weeks(1), monday + weeks(2)), std::vector<std::string>{});
  EXPECT_EQ(starts_between(monday + weeks(2), monday + weeks(3)),
            std::vector<std::string>{utc_text(monday + weeks(2), 2h)});

  feeds_.answer_status("/team.ics", 404);
  net::set_online(*app_, true);
  auto listed = ok("calendar_sync_now");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["lastError"], "找不到行事曆（連結可能已失效）");
  EXPECT_NE(listed[0]["lastSyncedAt"], nullptr);
  // Worded when listed: a change of language shows without waiting for the next sync.
  set_interface_language(*app_, InterfaceLanguage::fr);
  EXPECT_EQ(ok("calendar_list")[0]["lastError"], "Le calendrier est introuvable (le lien a peut-être expiré)");
  set_interface_language(*app_, InterfaceLanguage::zh_tw);
  EXPECT_EQ(listed[0]["eventCount"], expected_count);
  EXPECT_EQ(starts_between(monday, monday + weeks(1)), std::vector<std::string>{utc_text(monday + days(1), 7h)});

  // The link itself is nowhere but in the request: not in the log, not in the database file.
  EXPECT_EQ(log_.text().find("/team.ics"), std::string::npos);
  EXPECT_EQ(sql("SELECT url FROM calendars").find("team.ics"), std::string::npos);
  EXPECT_EQ(sql("SELECT count(*) FROM calendars WHERE url LIKE '%127.0.0.1%'"), "0");
  std::ifstream file(data_ / "meeting_minutes.sqlite", std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  EXPECT_EQ(bytes.str().find("/team.ics"), std::string::npos);

  // Back online, the next sync clears the error.
  feeds_.serve("/team.ics", weekly_taipei_feed());
  EXPECT_EQ(ok("calendar_sync_now")[0]["lastError"], nullptr);
  EXPECT_GE(updates_.size(), 3u);
  net::set_online(*app_, false);
}

// A webcal address opens TLS; a server that speaks plain HTTP on it fails the handshake. The user
// reads the download's failure, and the log keeps why, without the secret link.
TEST_F(CalendarService, a_download_that_fails_inside_the_client_logs_the_clients_reason) {
  auto link = feeds_.url("/team.ics");
  auto webcal = "webcal://" + link.substr(std::string_view("http://").size());
  EXPECT_EQ(failure("calendar_test_url", {{"url", webcal}}), "下載失敗");
  auto log = log_.text();
  EXPECT_NE(log.find("calendar: the feed could not be downloaded: Http("), std::string::npos) << log;
  EXPECT_EQ(log.find("/team.ics"), std::string::npos) << log;
}

// Syncs asked for at once over four feeds whose server is slow: one sync runs, downloading the four
// side by side, and every call answers with it, each feed downloaded once. (Four calls: each holds
// one of the runtime's workers, of which there are at least four.)
TEST_F(CalendarService, syncs_asked_for_at_once_share_one_sync_of_feeds_downloaded_side_by_side) {
  std::mutex lock;
  std::condition_variable changed;
  int inside = 0;
  bool release = true;
  testing::CalendarFeedServer slow([&](const std::string&) {
    std::unique_lock held(lock);
    ++inside;
    changed.notify_all();
    changed.wait(held, [&] { return release; });
    --inside;
    return std::pair<int, std::string>{200, weekly_taipei_feed()};
  });
  // However the test ends, the server's waiting answers go before it does.
  struct Release {
    std::mutex& lock;
    std::condition_variable& changed;
    bool& release;
    ~Release() {
      {
        std::lock_guard held(lock);
        release = true;
      }
      changed.notify_all();
    }
  } release_at_end{lock, changed, release};
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back("/team" + std::to_string(i) + ".ics");
    ok("calendar_add_url", {{"name", "Team " + std::to_string(i)}, {"url", slow.url(paths.back())}});
  }
  {
    std::lock_guard held(lock);
    release = false;
  }
  net::set_online(*app_, true);
  auto first = std::async(std::launch::async, [&] { return call("calendar_sync_now"); });
  {
    std::unique_lock held(lock);
    ASSERT_TRUE(changed.wait_for(held, testing::scaled(std::chrono::seconds(20)), [&] { return inside == 4; }))
        << "the four feeds are downloaded at the same time; " << inside << " were\n" << log_.text();
  }
  std::vector<std::future<CommandResult>> more;
  for (int i = 0; i < 3; ++i) more.push_back(std::async(std::launch::async, [&] { return call("calendar_sync_now"); }));
  ASSERT_TRUE(testing::wait_until(
      [&] { return log_.count("INFO", "app_lib::calendar", "a sync is under way; answering with it") == 3; }));
  {
    std::lock_guard held(lock);
    release = true;
  }
  changed.notify_all();
  more.push_back(std::move(first));
  for (auto& call : more) {
    auto answer = call.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->size(), 4u);
  }
  for (const auto& path : paths) EXPECT_EQ(slow.requests(path), 2) << path << ": once when added, once for all four calls";
  net::set_online(*app_, false);
}

TEST_F(CalendarService, a_daily_series_begun_in_2012_shows_every_day_of_this_week) {
  feeds_.serve("/standup.ics",
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:standup@example.com\r\nSUMMARY:Stand-up\r\n"
               "DTSTART:20120801T013000Z\r\nDTEND:20120801T014500Z\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"
               "END:VCALENDAR\r\n");
  auto added = ok("calendar_add_url", {{"name", "Team"}, {"url", feeds_.url("/standup.ics")}});
  EXPECT_EQ(added["lastError"], nullptr);
  EXPECT_GE(added["eventCount"], 60);  // 30 days either way
  auto monday = monday_of_this_week();
  std::vector<std::string> expected;
  for (int day = 0; day < 7; ++day) expected.push_back(database::format_time_stamp(monday + days(day) + 1h + 30min));
  EXPECT_EQ(starts_between(monday, monday + weeks(1)), expected);
  auto items = ok("calendar_events", {{"from", database::format_time_stamp(monday - 8h)},
                                      {"to", database::format_time_stamp(monday + days(1) - 8h)}});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["end"], database::format_time_stamp(monday + 1h + 45min));
}

TEST_F(CalendarService, a_feed_read_only_in_part_says_why_in_the_interface_language) {
  std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  std::string deep = head;
  for (int i = 0; i < 40; ++i) deep += "BEGIN:VEVENT\r\n";
  std::string binary = head;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 131) % 256);
  std::string secondly = head +
                         "BEGIN:VEVENT\r\nUID:tick@example.com\r\nDTSTART:20200101T000000Z\r\nRRULE:FREQ=SECONDLY\r\n"
                         "END:VEVENT\r\nEND:VCALENDAR\r\n";
  // More events than a calendar keeps (long past, so none is listed), and daily series that
  // occur more often around today than a calendar keeps.
  std::string crowded = head;
  for (std::size_t i = 0; i <= max_calendar_events; ++i)
    crowded += "BEGIN:VEVENT\r\nUID:e" + std::to_string(i) + "\r\nDTSTART:20010101T090000Z\r\nEND:VEVENT\r\n";
  std::string daily = head;
  for (int i = 0; i < 2000; ++i)
    daily += "BEGIN:VEVENT\r\nUID:d" + std::to_string(i) + "\r\nDTSTART:20200101T090000Z\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n";
  struct Case {
    std::string path;
    std::string text;
    std::string error_key;
    std::size_t events = 0;
  };
  std::vector<Case> cases = {{"/deep.ics", deep, "calendar.nestedTooDeep"},
                             {"/binary.ics", binary, "calendar.binaryData"},
                             {"/secondly.ics", secondly, "calendar.ruleShownOnce"},
                             {"/crowded.ics", crowded + "END:VCALENDAR\r\n", "calendar.tooManyEvents"},
                             {"/daily.ics", daily + "END:VCALENDAR\r\n", "calendar.tooManyOccurrences", max_calendar_occurrences}};
  set_interface_language(*app_, InterfaceLanguage::en);
  std::map<std::string, std::string> said;
  for (const auto& c : cases) {
    feeds_.serve(c.path, c.text);
    auto added = ok("calendar_add_url", {{"name", c.path}, {"url", feeds_.url(c.path)}});
    ASSERT_TRUE(added["lastError"].is_string()) << c.path;
    auto error = said[c.path] = added["lastError"].get<std::string>();
    auto wanted = lookup_message(UiLanguage::en, c.error_key);
    EXPECT_EQ(error.substr(0, wanted.find('{')), wanted.substr(0, wanted.find('{'))) << c.path;
    EXPECT_EQ(added["eventCount"], c.events) << c.path;
  }
  EXPECT_EQ(said["/crowded.ics"], lookup_message(UiLanguage::en, "calendar.tooManyEvents", {{"n", "1"}}));
  // The pages are given a bounded answer: a span that holds more is refused with a sentence.
  auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  EXPECT_EQ(failure("calendar_events", {{"from", database::format_time_stamp(now - days(40))},
                                        {"to", database::format_time_stamp(now + days(40))}}),
            lookup_message(UiLanguage::en, "calendar.tooManyToList"));
  EXPECT_GT(ok("calendar_events", {{"from", database::format_time_stamp(now)}, {"to", database::format_time_stamp(now + days(1))}})
                .size(),
            1000u) << "a day of the same calendar is answered";
  // In Traditional Chinese the same sync says it in Chinese, and a feed read whole clears it.
  set_interface_language(*app_, InterfaceLanguage::zh_tw);
  net::set_online(*app_, true);
  auto listed = ok("calendar_sync_now");
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[2]["lastError"], lookup_message(UiLanguage::zh_tw, "calendar.ruleShownOnce", {{"n", "1"}}));
  feeds_.serve("/secondly.ics", head + "END:VCALENDAR\r\n");
  EXPECT_EQ(ok("calendar_sync_now")[2]["lastError"], nullptr);
  net::set_online(*app_, false);
}

// A feed whose server stops halfway through an event and still ends the response as if whole (a
// script that ran out of time or memory, its error after the cut) keeps the events of the last
// whole download and says the download was cut; a feed that only lacks its closing line is read.
TEST_F(CalendarService, a_feed_cut_short_inside_an_event_keeps_the_events_of_the_last_whole_download) {
  auto monday = monday_of_this_week();
  auto link = feeds_.url("/team.ics");
  auto added = ok("calendar_add_url", {{"name", "Team"}, {"url", link}});
  const auto whole_count = added["eventCount"].get<int>();
  ASSERT_GT(whole_count, 2);
  auto this_week = starts_between(monday, monday + weeks(1));
  auto in_three_weeks = starts_between(monday + weeks(2), monday + weeks(3));
  ASSERT_EQ(in_three_weeks.size(), 1u);

  std::string whole = weekly_taipei_feed();
  std::string cut = whole.substr(0, whole.find("SUMMARY:Weekly sync (moved)")) +
                    "DTST\r\n<br />\n<b>Fatal error</b>:  Allowed memory size of 134217728 bytes exhausted\n";
  feeds_.serve("/team.ics", cut);
  net::set_online(*app_, true);
  const std::string interrupted = app_text(*app_, "calendar.interrupted");
  EXPECT_EQ(failure("calendar_test_url", {{"url", link}}), interrupted);
  auto listed = ok("calendar_sync_now");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["lastError"], interrupted);
  EXPECT_EQ(listed[0]["eventCount"], whole_count);
  EXPECT_EQ(starts_between(monday, monday + weeks(1)), this_week);
  EXPECT_EQ(starts_between(monday + weeks(2), monday + weeks(3)), in_three_weeks);

  // Without its END:VCALENDAR line, every event whole: read as it stands.
  feeds_.serve("/team.ics", whole.substr(0, whole.rfind("END:VCALENDAR")));
  listed = ok("calendar_sync_now");
  EXPECT_EQ(listed[0]["lastError"], nullptr);
  EXPECT_EQ(listed[0]["eventCount"], whole_count);
  net::set_online(*app_, false);
}

// A link that opens a web page (the sign-in page a calendar service answers with 200 when the link
// needs an account, or the calendar's page in the browser) says how to find the calendar's own
// link, on its test and on the subscription's row; other text that is no calendar says only that.
TEST_F(CalendarService, a_link_that_opens_a_sign_in_page_says_where_to_find_the_calendar_link) {
  set_interface_language(*app_, InterfaceLanguage::de);
  feeds_.serve("/owa/calendar/team.ics",
               "\xEF\xBB\xBF\r\n  <!DOCTYPE html>\r\n<html lang=\"en\"><head><title>Sign in to your account</title></head>"
               "<body><form method=\"post\">Sign in</form></body></html>\r\n");
  feeds_.serve("/sso.ics", "<?xml version=\"1.0\"?>\n<HTML xmlns=\"http://www.w3.org/1999/xhtml\"><BODY>Login</BODY></HTML>");
  feeds_.serve("/notes.ics", "Team meetings: Mondays at ten\n");
  const std::string web_page = app_text(*app_, "calendar.webPage");
  EXPECT_NE(web_page, app_text(*app_, "calendar.notIcs"));
  EXPECT_EQ(failure("calendar_test_url", {{"url", feeds_.url("/owa/calendar/team.ics")}}), web_page);
  EXPECT_EQ(failure("calendar_test_url", {{"url", feeds_.url("/sso.ics")}}), web_page);
  EXPECT_EQ(failure("calendar_test_url", {{"url", feeds_.url("/notes.ics")}}), app_text(*app_, "calendar.notIcs"));

  auto added = ok("calendar_add_url", {{"name", "Team"}, {"url", feeds_.url("/owa/calendar/team.ics")}});
  EXPECT_EQ(added["lastError"], web_page);
  EXPECT_EQ(added["eventCount"], 0);
  set_interface_language(*app_, InterfaceLanguage::ja);
  EXPECT_EQ(ok("calendar_list")[0]["lastError"], app_text(*app_, "calendar.webPage"));
  set_interface_language(*app_, InterfaceLanguage::zh_tw);
}

TEST_F(CalendarService, links_are_checked_and_shown_masked) {
  struct Case {
    std::string given;
    std::string outcome;  // the stored link, or the refusal
  };
  std::vector<Case> cases = {
      {" webcal://calendar.example.com/a.ics ", "https://calendar.example.com/a.ics"},
      {"webcals://x.example/b", "https://x.example/b"},
      {"HTTPS://Host.Example/Path", "HTTPS://Host.Example/Path"},
      // Any letter case, as the page takes it: a phone capitalises the first letter of a pasted line.
      {"WEBCAL://x.example/a.ics", "https://x.example/a.ics"},
      {"Webcals://x.example/c.ics", "https://x.example/c.ics"},
      {"ftp://x.example/a.ics", "請貼上 https:// 或 webcal:// 開頭的 ICS 網址"},
      {"webcal://", "網址格式不正確"},
      {"calendar", "網址格式不正確"},
  };
  for (const auto& c : cases) {
    auto normalized = normalize_calendar_url(InterfaceLanguage::zh_tw, c.given);
    EXPECT_EQ(normalized ? *normalized : normalized.error(), c.outcome) << c.given;
  }
  EXPECT_EQ(mask_calendar_url(InterfaceLanguage::en, "https://calendar.example.com/ical/abc123/basic.ics"), "https://calendar.example.com/ical/…");
  EXPECT_EQ(mask_calendar_url(InterfaceLanguage::en, "https://user:pw@host.example:8443/a/b/c/d?x=1"), "https://host.example/a/b/c…");
  EXPECT_EQ(mask_calendar_url(InterfaceLanguage::en, "https://host.example/"), "https://host.example/…");
  // An unreadable link is said so in the interface language.
  EXPECT_EQ(mask_calendar_url(InterfaceLanguage::zh_tw, "not a link"), "（已隱藏）");
  EXPECT_EQ(mask_calendar_url(InterfaceLanguage::fr, "not a link"), "(masqué)");

  // A link sealed by another user's key cannot be opened: it is listed hidden and never fetched.
  LinkProtector mine(app_->state().try_get<platform::Credentials>());
  auto sealed = mine.protect(InterfaceLanguage::en, "https://calendar.example.com/private.ics");
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(mine.reveal(*sealed));
  EXPECT_EQ(mine.reveal(*sealed)->link, "https://calendar.example.com/private.ics");
  LinkProtector theirs(std::make_shared<platform::Credentials>(std::make_shared<platform::MemorySecretStore>(), "Tovrinax"));
  (void)theirs.protect(InterfaceLanguage::en, "https://other.example/x.ics");
  EXPECT_FALSE(theirs.reveal(*sealed));
}

TEST_F(CalendarService, settings_are_bounded_and_read_afresh) {
  EXPECT_EQ(ok("calendar_get_settings"), (Json{{"syncMinutes", 15}, {"remind", true}, {"remindLeadMinutes", 1}}));
  EXPECT_FALSE(std::filesystem::exists(data_ / "calendar_settings.json"));
  ok("calendar_set_settings", {{"settings", {{"syncMinutes", 2}, {"remindLeadMinutes", 9}}}});
  EXPECT_EQ(ok("calendar_get_settings"), (Json{{"syncMinutes", 5}, {"remind", true}, {"remindLeadMinutes", 5}}));
  std::ofstream(data_ / "calendar_settings.json") << R"({"syncMinutes": "5", "remind": false})";
  EXPECT_EQ(ok("calendar_get_settings")["remind"], true);
  std::ofstream(data_ / "calendar_settings.json") << R"({"syncMinutes": 5000, "other": 1})";
  EXPECT_EQ(ok("calendar_get_settings")["syncMinutes"], 1440);
}

// Options that cannot be written are refused in the interface language with the next step; the
// system's own words go to the log only.
TEST_F(CalendarService, options_that_cannot_be_written_are_refused_in_the_interface_language) {
  tovrinax::testing::CapturedLog log;
  std::filesystem::create_directories(data_ / "calendar_settings.json" / "kept");
  for (auto language : {InterfaceLanguage::ko, InterfaceLanguage::fr}) {
    set_interface_language(*app_, language);
    EXPECT_EQ(failure("calendar_set_settings", {{"settings", {{"syncMinutes", 30}}}}),
              failure_text(language, FailureKind::unexpected));
  }
  EXPECT_EQ(log.count("WARN", "app_lib::calendar", "Is a directory"), 2u);
  EXPECT_EQ(ok("calendar_get_settings")["syncMinutes"], 15);
}

TEST_F(CalendarService, an_update_is_an_object_or_its_five_values_and_a_fault_names_the_field) {
  sql("INSERT INTO calendars (id, name, source, url, color, enabled, remind, created_at) "
      "VALUES ('c1', 'Old', 'file', NULL, '#000000', 1, 1, 'c')");
  ok("calendar_update", {{"id", "c1"}, {"update", {{"name", "  Team  "}, {"color", "#ffffff"}}}});
  ok("calendar_update", {{"id", "c1"}, {"update", Json::array({nullptr, nullptr, false, nullptr, nullptr})}});
  auto listed = ok("calendar_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Team");
  EXPECT_EQ(listed[0]["color"], "#ffffff");
  EXPECT_EQ(listed[0]["enabled"], false);
  EXPECT_EQ(listed[0]["remind"], true) << "a field not given stays";

  struct Case {
    Json update;
    std::string fault;
  };
  const Case cases[] = {
      {{{"name", 5}}, "`name` must be a string"},
      {{{"color", "#fff"}, {"remind", "yes"}}, "`remind` must be a boolean"},
      {Json::array({"a", "b"}), "expected 5 elements"},
      {"Team", "expected an object"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure("calendar_update", {{"id", "c1"}, {"update", c.update}}),
              "invalid args `update` for command `calendar_update`: " + c.fault)
        << c.update.dump();
  EXPECT_EQ(ok("calendar_list")[0]["color"], "#ffffff") << "a refused update changes nothing";
}

TEST_F(CalendarService, title_rules_and_series_choose_the_project) {
  std::vector<CalendarRule> rules = {{"r1", "  SYNC ", "p-a"}, {"r2", "weekly sync", "p-b"}, {"r3", " ", "p-c"}};
  SeriesProjects series = {{"series-1", "p-s"}};
  EXPECT_EQ(project_for_calendar_event("x", "Weekly Sync", rules, series), "p-a");
  EXPECT_EQ(project_for_calendar_event("series-1", "Weekly Sync", rules, series), "p-s");
  EXPECT_EQ(project_for_calendar_event("x", "ÉQUIPE", {{"r", "équipe", "p-e"}}, {}), "p-e");
  // A title or a pattern written with its accents apart (a calendar made on a Mac, a pattern
  // pasted) is the same text as written whole.
  EXPECT_EQ(project_for_calendar_event("x", "E\u0301QUIPE du lundi", {{"r", "équipe", "p-e"}}, {}), "p-e");
  EXPECT_EQ(project_for_calendar_event("x", "Họp tiếng Việt", {{"r", "vie\u0323\u0302t", "p-v"}}, {}), "p-v");
  EXPECT_EQ(project_for_calendar_event("x", "Vie\u0323\u0302t", {{"r", "vie", "p-v"}}, {}), std::nullopt);
  EXPECT_EQ(project_for_calendar_event("x", "Lunch", rules, series), std::nullopt);
  {
    // Title and pattern are compared in the same case whatever the process's locale: under Turkish
    // rules "IDEAS" would lower to "ıdeas" and miss the pattern "ideas".
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale before;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    auto chosen = project_for_calendar_event("x", "IDEAS review", {{"r", "ideas", "p-i"}}, {});
    icu::Locale::setDefault(before, status);
    EXPECT_EQ(chosen, "p-i");
  }

  sql("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'One', 'c', 'u'), ('p2', 'Two', 'c', 'u')");
  ok("calendar_rules_save", {{"rules", {{{"pattern", " "}, {"projectId", "p1"}}, {{"pattern", "x"}, {"projectId", "p2"}}}}});
  auto saved = ok("calendar_rules_list");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["pattern"], "x");
  EXPECT_TRUE(saved[0]["id"].get<std::string>().starts_with("rule-"));
  EXPECT_EQ(sql("SELECT position FROM calendar_project_rules"), "1");
  // A project that does not exist refuses the whole list; the earlier rules stay.
  EXPECT_TRUE(failure("calendar_rules_save", {{"rules", Json::array({Json::array({"y", "nope"})})}}).starts_with("行事曆資料讀寫失敗："));
  EXPECT_EQ(ok("calendar_rules_list").size(), 1u);
}

TEST_F(CalendarService, an_ics_file_is_imported_once_over_a_wider_window) {
  auto now = floor<seconds>(system_clock::now());
  auto event = [](std::string uid, sys_seconds at) {
    return fmt::format("BEGIN:VEVENT\r\nUID:{0}\r\nSUMMARY:{0}\r\nDTSTART:{1:%Y%m%dT%H%M%S}Z\r\nDTEND:{2:%Y%m%dT%H%M%S}Z\r\nEND:VEVENT\r\n",
                       uid, at, at + 1h);
  };
  auto text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + event("past", now - days(200)) + event("far", now + days(367)) +
              event("soon", now + days(365)) + "END:VCALENDAR\r\n";
  auto file = data_ / "team.2026.ics";
  std::ofstream(file, std::ios::binary) << text;

  chooser_->set_next_answer(std::nullopt);
  EXPECT_EQ(ok("calendar_import_file"), nullptr);
  EXPECT_EQ(ok("calendar_list"), Json::array());

  chooser_->set_next_answer(file);
  auto imported = ok("calendar_import_file");
  EXPECT_EQ(imported["name"], "team.2026");
  EXPECT_EQ(imported["source"], "file");
  EXPECT_EQ(imported["urlMasked"], nullptr);
  EXPECT_EQ(imported["color"], "#10b981");
  EXPECT_EQ(imported["remind"], false);
  EXPECT_NE(imported["lastSyncedAt"], nullptr);
  EXPECT_EQ(imported["eventCount"], 2);
  ASSERT_EQ(chooser_->shown().size(), 2u);
  EXPECT_EQ(chooser_->shown()[1].filters[0].extensions, std::vector<std::string>{"ics"});

  std::ofstream(file, std::ios::binary) << std::string("\xff\xfe" "B\0E\0", 6);  // UTF-16
  chooser_->set_next_answer(file);
  // Said as a sentence with the next step, not as the reader's own words.
  EXPECT_EQ(failure("calendar_import_file", Json::object()), app_text(*app_, "calendar.fileNotUtf8"));
  std::ofstream(file, std::ios::binary) << "<html></html>";
  chooser_->set_next_answer(file);
  EXPECT_EQ(failure("calendar_import_file", Json::object()), app_text(*app_, "calendar.notIcsFile"));
  EXPECT_EQ(ok("calendar_list").size(), 1u);
}

// The count a calendar's note gives is written as the language of the moment writes numbers,
// also after a change of language, where it read "1234" in every language.
TEST_F(CalendarService, the_events_a_calendar_left_out_are_counted_the_interface_languages_way) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (std::size_t i = 0; i < max_calendar_events + 1234; ++i)
    text += "BEGIN:VEVENT\r\nUID:e" + std::to_string(i) + "\r\nDTSTART:20010101T090000Z\r\nEND:VEVENT\r\n";
  auto file = data_ / "crowded.ics";
  std::ofstream(file, std::ios::binary) << text << "END:VCALENDAR\r\n";
  set_interface_language(*app_, InterfaceLanguage::de);
  chooser_->set_next_answer(file);
  ASSERT_TRUE(ok("calendar_import_file")["lastError"].is_string());
  struct Case {
    InterfaceLanguage language;
    std::string written;
  };
  for (const Case& c : {Case{InterfaceLanguage::de, "1.234"}, Case{InterfaceLanguage::fr, "1\u202f234"},
                        Case{InterfaceLanguage::hi, "1,234"}, Case{InterfaceLanguage::ko, "1,234"}}) {
    SCOPED_TRACE(std::string(interface_language_code(c.language)));
    set_interface_language(*app_, c.language);
    EXPECT_EQ(ok("calendar_list")[0]["lastError"], lookup_message(c.language, "calendar.tooManyEvents", {{"n", c.written}}));
  }
}

TEST(CalendarReminderTimes, due_from_the_lead_and_thirty_seconds_until_two_minutes_after_the_start) {
  auto start = sys_days(2026y / December / 1) + 10h;
  CalendarEventItem event;
  event.start = database::format_time_stamp(start);
  struct Case {
    seconds before;  // negative: after the start
    std::uint32_t lead;
    bool due;
  };
  std::vector<Case> cases = {{331s, 5, false}, {329s, 5, true}, {31s, 0, false}, {30s, 0, true},
                             {-120s, 1, true}, {-121s, 1, false}};
  for (const auto& c : cases) EXPECT_EQ(reminder_is_due(event, start - c.before, c.lead), c.due) << c.before.count();
}

TEST_F(CalendarService, a_reminder_is_sent_once_per_occurrence_and_not_while_recording) {
  auto monday = monday_of_this_week();
  auto moved_start = monday + days(1) + 7h;
  ok("calendar_add_url", {{"name", "Team"}, {"url", feeds_.url("/team.ics")}});
  std::vector<Json> reminders;
  app_->events().listen("calendar-reminder", [&](const Json& payload) { reminders.push_back(payload); });

  bool recording = true;
  app_->state().manage(std::make_shared<RecordingProbe>(RecordingProbe{[&](App&) { return recording; }}));
  EXPECT_EQ(run_reminder_check(*app_, *pool_, moved_start - 90s), std::nullopt);
  EXPECT_TRUE(reminders.empty());
  recording = false;
  EXPECT_EQ(run_reminder_check(*app_, *pool_, moved_start - 90s), std::nullopt);
  EXPECT_EQ(run_reminder_check(*app_, *pool_, moved_start - 60s), std::nullopt);
  ASSERT_EQ(reminders.size(), 1u);
  EXPECT_EQ(reminders[0], (Json{{"uid", "weekly-sync@example.com"}, {"start", database::format_time_stamp(moved_start)},
                                {"title", "Weekly sync (moved)"}, {"calendarName", "Team"}, {"projectName", nullptr},
                                {"minutesUntil", 1}}));

  // Skipped before it was due: never reminded.
  auto later = monday + weeks(2) + 2h;
  ok("calendar_decline_reminder", {{"uid", "weekly-sync@example.com"}, {"start", database::format_time_stamp(later)}});
  EXPECT_EQ(run_reminder_check(*app_, *pool_, later - 30s), std::nullopt);
  EXPECT_EQ(reminders.size(), 1u);
  EXPECT_EQ(sql("SELECT declined FROM calendar_reminders_done ORDER BY start_utc"), "0\n1");
}

TEST(CalendarLinkScores, time_matches_score_as_overlap_or_near_miss) {
  auto at = [](int hour, int minute) { return sys_days(2026y / December / 1) + hours(hour) + minutes(minute); };
  auto created = at(10, 30);
  struct Case {
    int from_h, from_m, to_h, to_m;
    std::optional<std::int64_t> score;
  };
  // A meeting created at 10:30 with 30 minutes of transcript.
  std::vector<Case> cases = {
      {10, 0, 10, 30, 1860}, {10, 30, 11, 0, 1860}, {10, 40, 11, 0, 1260}, {11, 5, 11, 30, 55},
      {11, 20, 11, 40, std::nullopt}, {10, 30, 10, 30, 120},
  };
  for (const auto& c : cases) {
    CalendarEventItem event;
    event.start = database::format_time_stamp(at(c.from_h, c.from_m));
    event.end = database::format_time_stamp(at(c.to_h, c.to_m));
    auto ranked = rank_link_candidates(created, 1800s, {event});
    std::optional<std::int64_t> score = ranked.empty() ? std::nullopt : std::optional(ranked[0].first);
    EXPECT_EQ(score, c.score) << event.start;
  }
  CalendarEventItem all_day;
  all_day.all_day = true;
  all_day.start = database::format_time_stamp(at(0, 0));
  all_day.end = database::format_time_stamp(at(24, 0));
  EXPECT_TRUE(rank_link_candidates(created, 1800s, {all_day}).empty());
}

TEST_F(CalendarService, a_recording_made_during_an_event_is_linked_titled_and_filed_into_the_series_project) {
  auto monday = monday_of_this_week();
  auto last_monday = monday - weeks(1) + 2h;  // 10:00 Taipei, a week ago
  ok("calendar_add_url", {{"name", "Team"}, {"url", feeds_.url("/team.ics")}});
  sql("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p-sync', 'Sync', 'c', 'u')");
  sql("INSERT INTO calendar_series_projects (uid, project_id, updated_at) VALUES ('weekly-sync@example.com', 'p-sync', 'u')");
  auto created = database::format_time_stamp(last_monday + 50min);
  sql(fmt::format("INSERT INTO meetings (id, title, created_at, updated_at, title_source) VALUES "
                  "('m1', 'Meeting 1', '{0}', '{0}', 'default'), ('m2', 'My own title', '{0}', '{0}', 'manual')",
                  created));
  sql("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
      "('t1', 'm1', 'hello', '00:00', 0, 2700), ('t2', 'm2', 'hello', '00:00', 0, 2700)");
  // Only the title source: without a filing service the meeting goes into its event's project.
  app_->state().manage(std::make_shared<NewMeetingServices>(NewMeetingServices{
      .title_source = [](database::ConnectionPool& pool, std::string_view id) {
        auto connection = pool.acquire();
        auto row = connection->query("SELECT title_source FROM meetings WHERE id = ?", id);
        return row.step() ? row.get<std::optional<std::string>>(0) : std::nullopt;
      }}));

  link_new_meeting(*app_, *pool_, "m1", NewMeetingOrigin::recorded);
  link_new_meeting(*app_, *pool_, "m2", NewMeetingOrigin::recorded);
  EXPECT_EQ(sql("SELECT title || '|' || title_source FROM meetings ORDER BY id"),
            "Weekly sync|calendar\nMy own title|manual");
  EXPECT_EQ(sql("SELECT meeting_id || '|' || start_utc || '|' || manual FROM meeting_calendar_links ORDER BY meeting_id"),
            fmt::format("m1|{0}|0\nm2|{0}|0", database::format_time_stamp(last_monday)));
  EXPECT_EQ(sql("SELECT meeting_id || '|' || project_id FROM project_meetings ORDER BY meeting_id"),
            "m1|p-sync\nm2|p-sync");
  EXPECT_EQ(log_.count("INFO", "app_lib::calendar", "calendar: new meeting linked to a calendar event"), 2u);

  // The week's list shows the occurrence as recorded, with its meeting and project.
  auto items = ok("calendar_events", {{"from", database::format_time_stamp(last_monday)},
                                      {"to", database::format_time_stamp(last_monday + 1h)}});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["status"], "recorded");
  EXPECT_EQ(items[0]["projectName"], "Sync");

  // The user removes one link: the meeting keeps its row, dismissed, and the task leaves it alone.
  ok("calendar_set_meeting_link", {{"meetingId", "m2"}, {"uid", nullptr}, {"start", nullptr}});
  auto view = ok("calendar_meeting_link", {{"meetingId", "m2"}});
  EXPECT_EQ(view["link"], nullptr);
  EXPECT_EQ(view["dismissed"], true);
  ASSERT_FALSE(view["candidates"].empty());
  EXPECT_EQ(view["candidates"][0]["start"], database::format_time_stamp(last_monday));
  EXPECT_EQ(failure("calendar_set_meeting_link", {{"meetingId", "m2"}, {"uid", "weekly-sync@example.com"},
                                                  {"start", database::format_time_stamp(last_monday + 1s)}}),
            "找不到這個活動（行事曆可能已更新）");
  ok("calendar_set_meeting_link", {{"meetingId", "m2"}, {"uid", "weekly-sync@example.com"},
                                   {"start", fmt::format("{:%Y-%m-%dT%H:%M:%S}+08:00", last_monday + 8h)}});
  EXPECT_EQ(ok("calendar_meeting_link", {{"meetingId", "m2"}})["link"]["manual"], true);
  EXPECT_EQ(failure("calendar_events", {{"from", "2026-12-01"}, {"to", "2026-12-02T00:00:00Z"}}), "日期格式不正確");
}

// An invitation that reaches the user's own calendar and a team calendar both is one occurrence
// listed twice: a recording made during it is linked and titled by it, where the second listing
// counted as an equal rival; another event at the same time still leaves the meeting unlinked.
TEST_F(CalendarService, a_recording_during_an_event_listed_by_two_calendars_is_linked_to_it) {
  auto last_monday = monday_of_this_week() - weeks(1) + 2h;  // 10:00 Taipei, a week ago
  feeds_.serve("/shared.ics", weekly_taipei_feed());
  ok("calendar_add_url", {{"name", "Mine"}, {"url", feeds_.url("/team.ics")}});
  ok("calendar_add_url", {{"name", "Team"}, {"url", feeds_.url("/shared.ics")}});
  auto created = database::format_time_stamp(last_monday + 50min);
  sql(fmt::format("INSERT INTO meetings (id, title, created_at, updated_at, title_source) VALUES "
                  "('m1', 'Meeting 1', '{0}', '{0}', 'default')", created));
  sql("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
      "('t1', 'm1', 'hello', '00:00', 0, 2700)");
  app_->state().manage(std::make_shared<NewMeetingServices>(NewMeetingServices{
      .title_source = [](database::ConnectionPool&, std::string_view) { return std::optional<std::string>("default"); }}));

  link_new_meeting(*app_, *pool_, "m1", NewMeetingOrigin::recorded);
  EXPECT_EQ(sql("SELECT title || '|' || title_source FROM meetings"), "Weekly sync|calendar");
  EXPECT_EQ(sql("SELECT uid || '|' || start_utc FROM meeting_calendar_links WHERE meeting_id = 'm1'"),
            "weekly-sync@example.com|" + database::format_time_stamp(last_monday));

  // A different event over the same hour is a rival: the meeting is left for the user to link.
  feeds_.serve("/other.ics",
               fmt::format("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:other@example.com\r\nSUMMARY:Other\r\n"
                           "DTSTART:{:%Y%m%dT%H%M%S}Z\r\nDTEND:{:%Y%m%dT%H%M%S}Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                           last_monday, last_monday + 1h));
  ok("calendar_add_url", {{"name", "Other"}, {"url", feeds_.url("/other.ics")}});
  sql(fmt::format("INSERT INTO meetings (id, title, created_at, updated_at, title_source) VALUES "
                  "('m2', 'Meeting 2', '{0}', '{0}', 'default')", created));
  sql("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
      "('t2', 'm2', 'hello', '00:00', 0, 2700)");
  link_new_meeting(*app_, *pool_, "m2", NewMeetingOrigin::recorded);
  EXPECT_EQ(sql("SELECT count(*) FROM meeting_calendar_links WHERE meeting_id = 'm2'"), "0");
}

// The occurrence picked with "Import recording" is for the next import. A recording made before
// that import (the import dialog was closed) is linked by its time, since the choice is not about
// it, and the choice still waits for the import.
TEST_F(CalendarService, a_choice_made_for_an_import_is_taken_by_the_import_and_not_by_a_recording_made_first) {
  auto day = floor<days>(system_clock::now()) - days(2);
  auto at = [&](hours hour) { return fmt::format("{:%Y%m%d}T{:%H}0000Z", day, hour); };
  feeds_.serve("/day.ics", fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                                       "BEGIN:VEVENT\r\nUID:standup@example.com\r\nSUMMARY:Stand-up\r\n"
                                       "DTSTART:{}\r\nDTEND:{}\r\nEND:VEVENT\r\n"
                                       "BEGIN:VEVENT\r\nUID:review@example.com\r\nSUMMARY:Design review\r\n"
                                       "DTSTART:{}\r\nDTEND:{}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                                       at(1h), at(2h), at(3h), at(4h)));
  ok("calendar_add_url", {{"name", "Day"}, {"url", feeds_.url("/day.ics")}});
  sql("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p-team', 'Team', 'c', 'u'), "
      "('p-design', 'Design', 'c', 'u')");
  sql("INSERT INTO calendar_series_projects (uid, project_id, updated_at) VALUES ('standup@example.com', 'p-team', 'u'), "
      "('review@example.com', 'p-design', 'u')");
  // Both were held during the review; only the import was picked for the stand-up.
  auto created = database::format_time_stamp(day + 3h + 50min);
  sql(fmt::format("INSERT INTO meetings (id, title, created_at, updated_at, title_source) VALUES "
                  "('m-imported', 'Meeting 2', '{0}', '{0}', 'default'), ('m-recorded', 'Meeting 1', '{0}', '{0}', 'default')",
                  created));
  sql("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
      "('t1', 'm-recorded', 'hello', '00:00', 0, 2700), ('t2', 'm-imported', 'hello', '00:00', 0, 2700)");
  app_->state().manage(std::make_shared<NewMeetingServices>(NewMeetingServices{
      .title_source = [](database::ConnectionPool& pool, std::string_view id) {
        auto connection = pool.acquire();
        auto row = connection->query("SELECT title_source FROM meetings WHERE id = ?", id);
        return row.step() ? row.get<std::optional<std::string>>(0) : std::nullopt;
      }}));
  const auto standup = database::format_time_stamp(day + 1h);
  const auto review = database::format_time_stamp(day + 3h);
  ok("calendar_set_pending_import", {{"uid", "standup@example.com"}, {"start", standup}});
  // Each meeting: its occurrence and whether the user chose it, its title, its project.
  auto filed = [&] {
    return sql("SELECT m.id || '|' || COALESCE(l.start_utc || '|' || l.manual, '-') || '|' || m.title || '|' || "
               "COALESCE(p.project_id, '-') FROM meetings m LEFT JOIN meeting_calendar_links l ON l.meeting_id = m.id "
               "LEFT JOIN project_meetings p ON p.meeting_id = m.id ORDER BY m.id");
  };

  link_new_meeting(*app_, *pool_, "m-recorded", NewMeetingOrigin::recorded);
  EXPECT_EQ(filed(), fmt::format("m-imported|-|Meeting 2|-\nm-recorded|{}|0|Design review|p-design", review));

  link_new_meeting(*app_, *pool_, "m-imported", NewMeetingOrigin::imported);
  EXPECT_EQ(filed(), fmt::format("m-imported|{}|1|Stand-up|p-team\nm-recorded|{}|0|Design review|p-design", standup, review));

  // The day's list shows both occurrences as recorded.
  auto items = ok("calendar_events", {{"from", database::format_time_stamp(day)},
                                      {"to", database::format_time_stamp(day + 6h)}});
  std::vector<std::string> shown;
  for (const auto& item : items) shown.push_back(item["title"].get<std::string>() + " " + item["status"].get<std::string>());
  EXPECT_EQ(shown, (std::vector<std::string>{"Stand-up recorded", "Design review recorded"}));
}

// All-day dates and times without a zone are placed in the computer's zone, so their start in UTC
// moves when the computer does; a recorded meeting stays linked to its occurrence all the same,
// and only to it. A link kept before the written start was learns it at the next sync.
TEST_F(CalendarService, recorded_all_day_and_floating_events_stay_linked_after_the_computer_changes_zone) {
  auto day = floor<days>(system_clock::now()) + days(3);
  auto date = [](sys_days d) { return fmt::format("{:%Y%m%d}", d); };
  feeds_.serve("/days.ics",
               fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                           "BEGIN:VEVENT\r\nUID:holiday@example.com\r\nSUMMARY:Holiday\r\nDTSTART;VALUE=DATE:{0}\r\n"
                           "RRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n"
                           "BEGIN:VEVENT\r\nUID:offsite@example.com\r\nSUMMARY:Offsite\r\nDTSTART;VALUE=DATE:{1}\r\nEND:VEVENT\r\n"
                           "BEGIN:VEVENT\r\nUID:review@example.com\r\nSUMMARY:Review\r\nDTSTART:{1}T090000\r\n"
                           "DTEND:{1}T100000\r\nEND:VEVENT\r\n"
                           "BEGIN:VEVENT\r\nUID:call@example.com\r\nSUMMARY:Call\r\nDTSTART;TZID=Asia/Taipei:{1}T100000\r\n"
                           "DTEND;TZID=Asia/Taipei:{1}T110000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                           date(day - days(1)), date(day)));
  testing::ScopedEnv zone("TZ", "Asia/Taipei");
  auto calendar = ok("calendar_add_url", {{"name", "Days"}, {"url", feeds_.url("/days.ics")}});
  net::set_online(*app_, true);
  sql("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m-day', 'a', 'c', 'u'), ('m-review', 'b', 'c', 'u'), "
      "('m-call', 'c', 'c', 'u'), ('m-old', 'd', 'c', 'u')");
  auto listed = [&] {
    auto items = ok("calendar_events", {{"from", database::format_time_stamp(day - days(3))},
                                        {"to", database::format_time_stamp(day + days(3))}});
    std::vector<std::pair<std::string, std::string>> seen;  // start, then what the page is told
    for (const auto& item : items)
      seen.emplace_back(item["start"].get<std::string>(),
                        fmt::format("{} {} {}", item["uid"].get<std::string>(), item["status"].get<std::string>(),
                                    item["meetingId"].is_null() ? "-" : item["meetingId"].get<std::string>()));
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  auto in_taipei = listed();
  ASSERT_EQ(in_taipei.size(), 6u);
  auto start_of = [&](std::string_view uid, std::size_t nth = 0) {
    for (const auto& [start, said] : in_taipei)
      if (said.starts_with(uid) && nth-- == 0) return start;
    ADD_FAILURE() << "no " << uid;
    return std::string();
  };
  auto link = [&](const char* meeting, std::string_view uid, std::size_t nth = 0) {
    ok("calendar_set_meeting_link", {{"meetingId", meeting}, {"uid", uid}, {"start", start_of(uid, nth)}});
  };
  link("m-day", "holiday@example.com", 1);
  link("m-review", "review@example.com");
  link("m-call", "call@example.com");
  // As an earlier version of the program kept the link: by its start alone.
  sql(fmt::format("INSERT INTO meeting_calendar_links (meeting_id, calendar_id, uid, start_utc, title, created_at) "
                  "VALUES ('m-old', '{}', 'offsite@example.com', '{}', 'Offsite', 'c')",
                  calendar["id"].get<std::string>(), start_of("offsite@example.com")));
  ok("calendar_sync_now");

  testing::ScopedEnv moved("TZ", "America/Bogota");  // UTC-5 all year, 13 hours behind Taipei
  ok("calendar_sync_now");
  auto in_bogota = listed();
  std::vector<std::string> said;
  for (const auto& [start, text] : in_bogota) said.push_back(text);
  EXPECT_EQ(said, (std::vector<std::string>{"holiday@example.com upcoming -", "call@example.com recorded m-call",
                                            "holiday@example.com recorded m-day", "offsite@example.com recorded m-old",
                                            "review@example.com recorded m-review", "holiday@example.com upcoming -"}));
  // The new zone did move them (the call, set in Taipei's zone, stays).
  ASSERT_EQ(in_bogota.size(), 6u);
  EXPECT_EQ(in_bogota[1].first, in_taipei[4].first);
  EXPECT_EQ(in_bogota[2].first, database::format_time_stamp(day + 5h));
  EXPECT_EQ(in_bogota[4].first, database::format_time_stamp(day + 14h));
  // The meeting's own view of its event names the day the list shows.
  EXPECT_EQ(ok("calendar_meeting_link", {{"meetingId", "m-day"}})["link"]["start"], in_bogota[2].first);
  net::set_online(*app_, false);
}

}  // namespace
}  // namespace tovrinax::calendar

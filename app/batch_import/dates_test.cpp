/*
 * Checks the choice of a recording's date in three steps: what a file name yields, how it is
 * weighed against the modified time, and how a length moves the start. The expected instants are
 * written in UTC, while names are read in the local zone, so the tests that turn a name into an
 * instant set the zone first.
 */
#include "batch_import/dates.hpp"
#include "testing/scoped_env.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace tovrinax::batch_import {
namespace {

using namespace std::chrono;

// The process's local zone for one test.
struct LocalZone {
  tovrinax::testing::ScopedEnv env;
  // env is initialised before the body runs, so tzset reads the new TZ.
  explicit LocalZone(const char* zone) : env("TZ", zone) { tzset(); }
  ~LocalZone() { tzset(); }
};

// Builds the instant from calendar fields without the local zone, so an expected value does not
// depend on the code under test.
UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return UtcTime(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s));
}

TEST(RecordingDateFromName, names_give_the_first_real_date_and_time) {
  // A row without a date leaves its other fields unread. "x2024031512.mp3" gives none because two
  // digits after the date are neither a time, which needs hour and minute, nor the non-digit that
  // has to end the match. "2024年3月5日" fails since month and day need two digits each.
  struct Case {
    const char* name;
    std::optional<std::tuple<int, unsigned, unsigned>> date;
    bool has_time;
    int hour, minute, second;
  } cases[] = {
      {"會議_20240315_1430.m4a", std::tuple{2024, 3u, 15u}, true, 14, 30, 0},
      {"2024.03.15 14h30m15.mp3", std::tuple{2024, 3u, 15u}, true, 14, 30, 15},
      {"2024年03月15日 09時05分.wav", std::tuple{2024, 3u, 15u}, true, 9, 5, 0},
      {"20240315.m4a", std::tuple{2024, 3u, 15u}, false, 12, 0, 0},
      // The time part takes "_2024" as 20:24 and "-02" as its seconds.
      {"2024-01-01_2024-02-02.m4a", std::tuple{2024, 1u, 1u}, true, 20, 24, 2},
      // An impossible time keeps the date at noon.
      {"rec 2024-03-15 25:10.wav", std::tuple{2024, 3u, 15u}, false, 12, 0, 0},
      // Month 13 is passed over; the later real date is taken.
      {"rec-2024-13-01 copy 2024-02-29.wav", std::tuple{2024, 2u, 29u}, false, 12, 0, 0},
      {"rec-2024-13-01-0930.wav", std::nullopt, false, 0, 0, 0},
      {"2023-02-29.wav", std::nullopt, false, 0, 0, 0},
      {"x2024031512.mp3", std::nullopt, false, 0, 0, 0},
      {"120240315.m4a", std::nullopt, false, 0, 0, 0},
      {"2024年3月5日.m4a", std::nullopt, false, 0, 0, 0},
      // Full-width digits match the pattern but are no number.
      {"２０２４０３１５.m4a", std::nullopt, false, 0, 0, 0},
      {"x.wav", std::nullopt, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto found = date_from_file_name(c.name);
    // Ends the test on a mismatch, so that c.date is not read below when it is empty.
    ASSERT_EQ(found.has_value(), c.date.has_value()) << c.name;
    if (!found) continue;
    auto [y, m, d] = *c.date;
    EXPECT_EQ(found->date, year(y) / month(m) / day(d)) << c.name;
    EXPECT_EQ(found->has_time, c.has_time) << c.name;
    EXPECT_EQ(found->time.to_duration(), hours(c.hour) + minutes(c.minute) + seconds(c.second)) << c.name;
  }
}

TEST(RecordingDateFromName, name_or_modified_time_decides_in_local_time) {
  // Taipei is eight hours ahead of UTC, so the expected instants below lie eight hours before the
  // names' times.
  LocalZone taipei("Asia/Taipei");
  auto modified_same_day = utc(2024, 3, 15, 1, 2, 3);  // 09:02:03 in Taipei
  auto modified_other_day = utc(2024, 4, 1, 1, 0);

  auto timed = file_date_from_name_or_mtime("會議_20240315_1430.wav", modified_same_day);
  ASSERT_TRUE(timed);
  // 14:30 in the name is 06:30 UTC; the time in the name wins although the file was modified on
  // the same day.
  EXPECT_EQ(timed->instant, utc(2024, 3, 15, 6, 30));
  EXPECT_EQ(timed->source, "filename");

  auto day_only = file_date_from_name_or_mtime("20240315.m4a", modified_same_day);
  // The name has only the day, and 01:02:03 UTC is still 15 March in Taipei, so the modified time
  // is taken.
  EXPECT_EQ(day_only->instant, modified_same_day);
  EXPECT_EQ(day_only->source, "modified");
  auto noon = file_date_from_name_or_mtime("20240315.m4a", modified_other_day);
  // The file was modified on another day, so the name's date stands at noon, 04:00 UTC.
  EXPECT_EQ(noon->instant, utc(2024, 3, 15, 4, 0));
  EXPECT_EQ(noon->source, "filename");

  auto undated = file_date_from_name_or_mtime("x.wav", modified_other_day);
  EXPECT_EQ(undated->instant, modified_other_day);
  EXPECT_EQ(undated->source, "modified");
  EXPECT_FALSE(file_date_from_name_or_mtime("x.wav", std::nullopt));
}

TEST(RecordingDateFromName, a_modified_time_is_the_end_of_the_recording_and_a_name_its_start) {
  // A file last written at 08:27 after 25 minutes of recording began at 08:02.
  auto written = utc(2026, 12, 27, 8, 27);
  EXPECT_EQ(recording_start({written, "modified"}, 1500.0).instant, utc(2026, 12, 27, 8, 2));
  // Half a second is taken off in full: the length is not cut to whole seconds.
  EXPECT_EQ(recording_start({written, "modified"}, 0.5).instant, written - milliseconds(500));
  EXPECT_EQ(recording_start({written, "filename"}, 1500.0).instant, written);
  // An unknown or impossible length leaves the time as it was.
  for (double length : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(recording_start({written, "modified"}, length).instant, written) << length;
}

TEST(RecordingDateFromName, clock_changes_take_the_earlier_hour_or_fall_back) {
  LocalZone new_york("America/New_York");
  // 01:30 came twice on 3 November 2024: first in daylight time (UTC-4).
  auto repeated = file_date_from_name_or_mtime("2024-11-03 01-30.m4a", std::nullopt);
  ASSERT_TRUE(repeated);
  // 01:30 plus four hours is 05:30 UTC; the later 01:30, at UTC-5, would be 06:30.
  EXPECT_EQ(repeated->instant, utc(2024, 11, 3, 5, 30));
  // 02:30 never happened on 10 March 2024: the modified time, or nothing.
  auto modified = utc(2024, 3, 9, 12, 0);
  auto skipped = file_date_from_name_or_mtime("2024-03-10 02-30.m4a", modified);
  // The name has a real date and a time, but no instant belongs to them, so the modified time is
  // used even though it lies on the day before.
  EXPECT_EQ(skipped->instant, modified);
  EXPECT_EQ(skipped->source, "modified");
  EXPECT_FALSE(file_date_from_name_or_mtime("2024-03-10 02-30.m4a", std::nullopt));
}

}  // namespace
}  // namespace tovrinax::batch_import

/*
 * Checks writing, reading and recognising time stamps against instants that `at` builds from
 * calendar fields. Most tests walk a small table of texts or instants and compare for exact
 * equality, down to the nanosecond. The last two tie the functions together: a written instant
 * must read back unchanged, and `is_stored_time_stamp` must agree with reading a text and writing
 * it again.
 */
#include "database/sqlite/time_stamp.hpp"

#include <gtest/gtest.h>

namespace tovrinax::database {
namespace {

using namespace std::chrono;

// The fields go into the sum unchecked, so callers pass real dates and in-range times. `extra`
// carries the part below a second, as in `at(2026, 12, 1, 9, 30, 0, 250ms)`.
UtcTime at(int y, unsigned m, unsigned d, int h, int min, int s, nanoseconds extra = {}) {
  return sys_days{year{y} / m / d} + hours{h} + minutes{min} + seconds{s} + extra;
}

TEST(TimeStamp, writes_plus_zero_offset_and_only_the_fraction_the_value_needs) {
  struct Case {
    nanoseconds fraction;
    const char* text;
  };
  // Digits come in groups of three: 120us needs its sixth place, so it is written ".000120" with
  // the trailing zero kept, and 250ms stops at ".250".
  for (auto c : {Case{0ns, "2026-12-01T09:30:00+00:00"}, Case{250ms, "2026-12-01T09:30:00.250+00:00"},
                 Case{1us, "2026-12-01T09:30:00.000001+00:00"}, Case{123456789ns, "2026-12-01T09:30:00.123456789+00:00"},
                 Case{120us, "2026-12-01T09:30:00.000120+00:00"}})
    EXPECT_EQ(format_time_stamp(at(2026, 12, 1, 9, 30, 0, c.fraction)), c.text);
  EXPECT_EQ(format_time_stamp_nanos_z(at(2026, 12, 1, 9, 30, 0, 250ms)), "2026-12-01T09:30:00.250000000Z");
}

TEST(TimeStamp, reads_every_text_form_older_rows_hold) {
  struct Case {
    const char* text;
    UtcTime expected;
  };
  auto base = at(2026, 12, 1, 9, 30, 0);
  // An offset is subtracted to reach UTC: 17:30 at +08:00 and 04:00 at -05:30 are both 09:30. In
  // the last text the tenth fractional digit is dropped, not rounded.
  for (auto c : {
           Case{"2026-12-01T09:30:00+00:00", base},
           Case{"2026-12-01T09:30:00Z", base},
           Case{"2026-12-01T17:30:00+08:00", base},
           Case{"2026-12-01T04:00:00-05:30", base},
           Case{"2026-12-01 09:30:00", base},  // SQLite's CURRENT_TIMESTAMP form, taken as UTC
           Case{"2026-12-01 09:30", base},
           Case{"2026-12-01T09:30", base},
           Case{"2026-12-01 09:30:00.5", base + 500ms},
           Case{"2026-12-01 17:30:00+08:00", base},
           Case{"2026-12-01T09:30:00.1234567891Z", base + 123456789ns},
       })
    EXPECT_EQ(parse_time_stamp(c.text), c.expected) << c.text;
}

TEST(TimeStamp, refuses_texts_that_are_no_time_stamp) {
  // The date in the year 9999 is well formed and is refused for its range: nanoseconds since 1970
  // in 64 bits end in 2262.
  for (const char* text : {"", "yesterday", "2026-13-01 09:30:00", "2026-02-30 09:30:00", "2026-12-01",
                           "2026-12-01 24:00:00", "2026-12-01 09:30:00 ", "2026-12-01 09:30:00+0800",
                           "2026-12-01 9:30:00", "2026-12-01 09:30:00.", "0000-01-01 00:00:00", "9999-01-01 00:00:00"})
    EXPECT_FALSE(parse_time_stamp(text)) << text;
}

TEST(TimeStamp, rfc3339_needs_seconds_and_a_zone) {
  EXPECT_EQ(parse_rfc3339("2026-12-01 17:30:00+08:00"), at(2026, 12, 1, 9, 30, 0));
  // `parse_time_stamp` takes this same text as UTC; the stricter reader refuses it because no zone
  // is given.
  EXPECT_FALSE(parse_rfc3339("2026-12-01 09:30:00"));
  EXPECT_FALSE(parse_rfc3339("2026-12-01T09:30Z"));
}

TEST(TimeStamp, reads_unix_seconds_and_julian_days) {
  EXPECT_EQ(time_from_unix_seconds(0), at(1970, 1, 1, 0, 0, 0));
  EXPECT_EQ(time_from_unix_seconds(1'796'117'400), at(2026, 12, 1, 9, 30, 0));
  EXPECT_EQ(time_from_julian_day(2440587.5), at(1970, 1, 1, 0, 0, 0));
  // Julian days begin at noon, so half a day past 2440587.5 (midnight) is 12:00.
  EXPECT_EQ(time_from_julian_day(2440588.0), at(1970, 1, 1, 12, 0, 0));
  EXPECT_FALSE(time_from_julian_day(std::nan("")));
  // Turning this many seconds into nanoseconds would overflow 64 bits, so the range has to be
  // checked before the conversion.
  EXPECT_FALSE(time_from_unix_seconds(std::numeric_limits<std::int64_t>::max()));
}

TEST(TimeStamp, the_written_form_reads_back_as_the_same_instant) {
  for (auto time : {at(2026, 12, 1, 9, 30, 0), at(2026, 12, 1, 9, 30, 0, 1ns), at(1999, 12, 31, 23, 59, 59, 999ms)})
    EXPECT_EQ(parse_time_stamp(format_time_stamp(time)), time);
}

// A text passes exactly when reading it and writing it again gives the same text back.
TEST(TimeStamp, a_text_is_in_the_stored_form_only_when_writing_it_again_changes_nothing) {
  // Works out the expected answer, so the table below lists texts without verdicts. An unreadable
  // text gives false before `*time` is touched. "2026-12-01T09:30:60+00:00" can be read, but as
  // the last instant of 09:30:59, which is written differently, so it gives false too.
  auto rewrites_to_itself = [](std::string_view text) {
    auto time = parse_time_stamp(text);
    return time && format_time_stamp(*time) == text;
  };
  for (std::string_view text : {
           "2026-12-01T09:30:00+00:00", "2026-12-01T09:30:00.250+00:00", "2026-12-01T09:30:00.000001+00:00",
           "2026-12-01T09:30:00.123456789+00:00", "2024-02-29T00:00:00+00:00", "1678-01-01T00:00:00+00:00",
           "2261-12-31T23:59:59.999999999+00:00",
           // written otherwise: another fraction, zone, separator, leap second or day; out of range
           "2026-12-01T09:30:00.000+00:00", "2026-12-01T09:30:00.250000+00:00", "2026-12-01T09:30:00.123456000+00:00",
           "2026-12-01T09:30:00.5+00:00", "2026-12-01T09:30:00Z", "2026-12-01T10:30:00+01:00", "2026-12-01 09:30:00+00:00",
           "2026-12-01t09:30:00+00:00", "2026-12-01T09:30:60+00:00", "2023-02-29T00:00:00+00:00", "2026-13-01T00:00:00+00:00",
           "2026-12-00T00:00:00+00:00", "2026-12-01T24:00:00+00:00", "1677-12-31T23:59:59+00:00", "2262-01-01T00:00:00+00:00",
           "0000-01-01T00:00:00+00:00", "2026-12-01T09:30+00:00", "2026-12-01T09:30:00.12a+00:00", "2026-1a-01T00:00:00+00:00",
           "", "+00:00", "2026-12-01T09:30:00+00:00 ", "x2026-12-01T09:30:00+00:00"})
    EXPECT_EQ(is_stored_time_stamp(text), rewrites_to_itself(text)) << text;
  // Every written instant passes, whatever its fraction.
  for (nanoseconds extra : {0ns, 1ns, 1000ns, 1'000'000ns, 999'999'999ns, 120'000ns, 5'000'000ns})
    EXPECT_TRUE(is_stored_time_stamp(format_time_stamp(at(2026, 3, 7, 5, 4, 3, extra)))) << extra.count();
}

}  // namespace
}  // namespace tovrinax::database

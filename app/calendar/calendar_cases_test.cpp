// Runs every calendar under tests/calendar/cases against its ".expected" file (the format is in
// testing/calendar_cases.hpp): the refusal text, or one line per occurrence.
#include <gtest/gtest.h>

#include "calendar/ics.hpp"
#include "testing/calendar_cases.hpp"

namespace tovrinax::calendar {
namespace {

std::string case_instant_text(UtcTime t) {
  // The first 19 characters are the date and time to the second: "2024-03-05T09:00:00+00:00"
  // becomes "2024-03-05T09:00:00Z".
  std::string text = utc_timestamp_text(t);
  return text.substr(0, 19) + "Z";
}

std::string describe_occurrence(const EventOccurrence& o, bool details) {
  std::string line = case_instant_text(o.start) + " " + case_instant_text(o.end) + " " + o.uid;
  if (o.recurring) line += " recurring";
  if (o.all_day) line += " all-day";
  if (!o.busy) line += " free";
  std::vector<std::string> fields;
  // The original instant of a moved occurrence is written even without details; location,
  // attendees and title need them.
  if (o.recurrence_id) fields.push_back("moved=" + *o.recurrence_id);
  if (details) {
    if (o.location) fields.push_back("location=" + *o.location);
    if (!o.attendees.empty()) {
      std::string names;
      for (std::size_t i = 0; i < o.attendees.size(); ++i) names += (i == 0 ? "" : " / ") + o.attendees[i];
      fields.push_back("attendees=" + names);
    }
    if (!o.title.empty()) fields.push_back("title=" + o.title);
  }
  // A space sets off the first field and "|" the later ones, as in " moved=...|title=...".
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? " " : "|") + fields[i];
  return line;
}

TEST(CalendarCases, EveryCaseGivesItsExpectedOccurrences) {
  std::vector<testing::CalendarCase> cases = testing::calendar_cases();
  for (const testing::CalendarCase& c : cases) {
    SCOPED_TRACE(c.ics.filename().string());
    auto calendar = read_ics_calendar(tovrinax::testing::read_file(c.ics));
    if (c.error) {
      EXPECT_FALSE(calendar.has_value());
      // The reader returns no error text of its own, so the expected refusal is compared with the
      // shared constant.
      EXPECT_EQ(not_icalendar_error, *c.error);
      continue;
    }
    // Stops the whole test, not only this case, because the calendar is dereferenced below.
    ASSERT_TRUE(calendar.has_value());
    ASSERT_LT(c.window_start, c.window_end);
    std::vector<std::string> actual;
    for (const EventOccurrence& o : expand_calendar_events(*calendar, c.window_start, c.window_end, c.local_zone)) {
      actual.push_back(describe_occurrence(o, c.details));
    }
    EXPECT_EQ(actual, c.expected);
  }
  // Without this, a missing or empty case directory would let the loop pass having checked
  // nothing.
  EXPECT_GE(cases.size(), 18u);
}

}  // namespace
}  // namespace tovrinax::calendar

// Runs every calendar under tests/calendar/cases against its ".expected" file: the window, the
// local zone when a case pins one, and either the refusal text or one line per occurrence.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "calendar/ics.hpp"
#include "testing/temp_dir.hpp"

namespace tovrinax::calendar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using testing::read_file;

std::string iso(UtcTime t) {
  std::string text = utc_timestamp_text(t);
  return text.substr(0, 19) + "Z";
}

std::optional<UtcTime> parse_iso(const std::string& text) {
  std::optional<IcsDateValue> value =
      read_date_value(text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2) + "T" + text.substr(11, 2) +
                          text.substr(14, 2) + text.substr(17, 2) + "Z",
                      false);
  if (!value) return std::nullopt;
  return UtcTime{value->time.time_since_epoch()};
}

std::string describe(const EventOccurrence& o, bool details) {
  std::string line = iso(o.start) + " " + iso(o.end) + " " + o.uid;
  if (o.recurring) line += " recurring";
  if (o.all_day) line += " all-day";
  if (!o.busy) line += " free";
  std::vector<std::string> fields;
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
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? " " : "|") + fields[i];
  return line;
}

TEST(CalendarCases, EveryCaseGivesItsExpectedOccurrences) {
  const char* source = std::getenv("TOVRINAX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  fs::path folder = fs::path(source) / "tests/calendar/cases";
  std::size_t cases = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".ics") continue;
    ++cases;
    SCOPED_TRACE(entry.path().filename().string());
    fs::path expected_path = entry.path();
    expected_path.replace_extension(".expected");
    std::istringstream expected_text(read_file(expected_path));

    UtcTime window_start{}, window_end{};
    LocalZone local_zone{"Etc/UTC"};
    std::optional<std::string> expected_error;
    bool details = false;
    std::vector<std::string> expected;
    for (std::string line; std::getline(expected_text, line);) {
      if (line.empty() || line.starts_with('#')) continue;
      if (line.starts_with("window ")) {
        window_start = parse_iso(line.substr(7, 20)).value();
        window_end = parse_iso(line.substr(28, 20)).value();
      } else if (line.starts_with("local-zone ")) {
        local_zone.name = line.substr(11);
      } else if (line.starts_with("error ")) {
        expected_error = line.substr(6);
      } else if (line == "details") {
        details = true;
      } else {
        expected.push_back(line);
      }
    }

    auto calendar = read_ics_calendar(read_file(entry.path()));
    if (expected_error) {
      EXPECT_FALSE(calendar.has_value());
      EXPECT_EQ(not_icalendar_error, *expected_error);
      continue;
    }
    ASSERT_TRUE(calendar.has_value());
    std::vector<std::string> actual;
    for (const EventOccurrence& o : expand_calendar_events(*calendar, window_start, window_end, local_zone)) {
      actual.push_back(describe(o, details));
    }
    EXPECT_EQ(actual, expected);
  }
  EXPECT_GE(cases, 10u);
}

}  // namespace
}  // namespace tovrinax::calendar

// The calendar cases under tests/calendar/cases, for the tests that run them: each NAME.ics
// beside NAME.expected, which gives the window ("window START END" in UTC), the local zone when
// the case pins one ("local-zone NAME", else Etc/UTC), "details" when titles, places and
// attendees are compared too, "libical-differs REASON" when the case's rule is one in which we
// deliberately read a calendar otherwise than libical does, and either "error TEXT" or one line
// per occurrence. Lines that begin with "#" are comments.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/ics.hpp"
#include "testing/temp_dir.hpp"

namespace tovrinax::testing {

using calendar::IcsDateValue;
using calendar::LocalZone;
using calendar::UtcTime;

struct CalendarCase {
  std::filesystem::path ics;
  UtcTime window_start{};
  UtcTime window_end{};
  LocalZone local_zone{"Etc/UTC"};
  std::optional<std::string> error;
  bool details = false;
  std::optional<std::string> libical_differs;
  std::vector<std::string> expected;
};

// "2024-03-05T01:00:00Z" or nothing.
inline std::optional<UtcTime> read_case_instant(const std::string& text) {
  if (text.size() < 20) return std::nullopt;
  std::optional<IcsDateValue> value =
      calendar::read_date_value(text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2) + "T" + text.substr(11, 2) +
                          text.substr(14, 2) + text.substr(17, 2) + "Z",
                      false);
  if (!value) return std::nullopt;
  return UtcTime{value->time.time_since_epoch()};
}

inline std::vector<CalendarCase> calendar_cases() {
  const char* source = std::getenv("TOVRINAX_SOURCE_DIR");
  std::filesystem::path folder = std::filesystem::path(source ? source : ".") / "tests/calendar/cases";
  std::vector<CalendarCase> cases;
  if (!std::filesystem::is_directory(folder)) return cases;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".ics") continue;
    CalendarCase c{.ics = entry.path()};
    std::filesystem::path expected_path = entry.path();
    expected_path.replace_extension(".expected");
    std::istringstream text(read_file(expected_path));
    for (std::string line; std::getline(text, line);) {
      if (line.empty() || line.starts_with('#')) continue;
      if (line.starts_with("window ") && line.size() >= 48) {
        c.window_start = read_case_instant(line.substr(7, 20)).value_or(UtcTime{});
        c.window_end = read_case_instant(line.substr(28, 20)).value_or(UtcTime{});
      } else if (line.starts_with("local-zone ")) {
        c.local_zone.name = line.substr(11);
      } else if (line.starts_with("error ")) {
        c.error = line.substr(6);
      } else if (line.starts_with("libical-differs ")) {
        c.libical_differs = line.substr(16);
      } else if (line == "details") {
        c.details = true;
      } else {
        c.expected.push_back(line);
      }
    }
    cases.push_back(std::move(c));
  }
  std::ranges::sort(cases, {}, &CalendarCase::ics);
  return cases;
}

}  // namespace tovrinax::testing

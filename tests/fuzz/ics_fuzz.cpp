// libFuzzer target: the calendar reader over arbitrary bytes, and for small inputs the whole road
// from text to occurrences, must never crash, read out of bounds or run away.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "calendar/ics.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  namespace calendar = tovrinax::calendar;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  calendar::IcsReadNotes notes;
  std::optional<calendar::IcsComponent> read = calendar::read_ics_calendar(text, &notes);
  // Expansion costs grow with the events' rules, not with the bytes; small calendars keep each
  // run short while still reaching every rule and zone path.
  if (read && size <= 4096) {
    calendar::UtcTime from = sys_days{2020y / January / 1};
    auto occurrences = calendar::expand_calendar_events(*read, from, from + days{3660}, {"Etc/UTC"});
    for (std::size_t i = 1; i < occurrences.size(); ++i) {
      if (occurrences[i].start < occurrences[i - 1].start) __builtin_trap();
    }
    (void)calendar::events_shown_once_for_their_rule(*read);
  }
  (void)calendar::parse_rrule(text);
  (void)calendar::read_date_value(text, size % 2 == 0);
  (void)calendar::parse_ics_duration(text);
  (void)calendar::unescape_ics_text(text);
  return 0;
}

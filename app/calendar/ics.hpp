// The calendar engine: reads the text of a calendar feed or .ics file into a component tree and
// turns its events into UTC occurrences inside a time window. Pure functions: no database, no
// network, no clock (the window is the caller's), safe on any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/rrule.hpp"

namespace tovrinax::calendar {

using UtcTime = std::chrono::sys_seconds;

// The one refusal of the reader: a text in which no calendar can be found. The user is told it in
// their language ("calendar.notIcs"), whether a subscription, a test of its address or a file.
inline constexpr std::string_view not_icalendar_error = "不是 iCalendar（.ics）格式";

struct IcsProperty {
  std::string name;                                        // upper case
  std::vector<std::pair<std::string, std::string>> parameters;  // upper-case names, in text order
  std::string value;                                       // as it stood: not trimmed, not unescaped
};

struct IcsComponent {
  std::string name;  // upper case
  std::vector<IcsProperty> properties;
  std::vector<IcsComponent> children;
};

// What the reader left out of a text, so that the calendar's owner can be told why events are
// missing.
struct IcsReadNotes {
  std::size_t components_too_deep = 0;  // components nested beyond any real calendar, dropped whole
  std::size_t lines_over_limit = 0;     // lines beyond the most one component keeps
  std::size_t events_over_limit = 0;    // events (or other components) beyond the most one calendar keeps, dropped whole
  bool binary_data = false;             // NUL bytes or many other control characters
  bool ends_inside_component = false;   // the text stops inside an event or another component of the calendar
};

// A calendar file's bytes with every fold that cuts a UTF-8 character in two joined again. Writers
// fold content lines every 75 bytes, and some (Outlook among them) cut where the count falls, in
// the middle of a character; such a text is valid once unfolded, but not before. Everything else
// stays byte for byte, so the reader still unfolds the other folds itself.
std::string join_split_characters(std::string_view bytes);

// The first top-level VCALENDAR of the text. Malformed lines, unknown properties and missing END
// lines are absorbed; nothing means the text holds no calendar, which callers report with
// `not_icalendar_error` (the only way reading fails).
std::optional<IcsComponent> read_ics_calendar(std::string_view text, IcsReadNotes* notes = nullptr);

// No real calendar holds this many events, nor this many occurrences of them around today (a
// feed's reading took 3 KB an event, and each occurrence is a row): what goes beyond is left out,
// and the calendar says so.
inline constexpr std::size_t max_calendar_events = 20'000;
inline constexpr std::size_t max_calendar_occurrences = 100'000;

// Where floating times and all-day dates are placed: the computer's own zone, or the zone of the
// system's time-zone database that `name` names.
struct LocalZone {
  std::string name;
};

// One occurrence of an event inside a window, all times in UTC.
struct EventOccurrence {
  std::string uid;
  std::optional<std::string> recurrence_id;  // e.g. "2024-03-05T01:00:00+00:00", only on a moved instance
  UtcTime start;
  // The start as the feed writes it, "2024-03-15" for a date and "2024-03-15T09:00:00" for a wall
  // time; none for a start written in UTC. An all-day date or a time without a zone is placed in
  // the computer's zone, so its start in UTC moves when the computer changes zone; this does not.
  std::optional<std::string> written_start;
  UtcTime end;
  bool all_day = false;
  bool recurring = false;
  std::string title;
  std::vector<std::string> attendees;
  std::optional<std::string> location;
  bool busy = true;
};

// The occurrences of the calendar's events that fall in [window_start, window_end), sorted by
// start (calendar order among equal starts). A series is DTSTART with the instants of every RRULE
// and RDATE, less those of EXDATE and EXRULE and those that a moved instance (RECURRENCE-ID)
// replaces; it is expanded from the window, however long ago it began. Every occurrence keeps its
// event's length (an RDATE period its own; a moved instance without an end its series'). Never
// fails: unreadable events are left out. At most `max_calendar_occurrences` are given: the events
// after them are left out, counted in `events_left_out`.
std::vector<EventOccurrence> expand_calendar_events(const IcsComponent& calendar, UtcTime window_start,
                                                    UtcTime window_end, const LocalZone& local_zone = {},
                                                    std::size_t* events_left_out = nullptr);

// Events whose RRULE repeats more often than daily or cannot be read: each shows only its start.
std::size_t events_shown_once_for_their_rule(const IcsComponent& calendar);

// The calendar tables' time-stamp text: RFC 3339 with the zero offset written "+00:00".
std::string utc_timestamp_text(UtcTime instant);

// --- Value readers shared by the time zones, the rules and the occurrences ---

struct IcsDateValue {
  enum class Kind { utc, local, date };
  Kind kind = Kind::local;
  LocalTime time;  // for kind date, midnight of the date
};

std::optional<IcsDateValue> read_date_value(std::string_view text, bool is_date);
std::optional<IcsDateValue> property_date_value(const IcsProperty& property);
std::string unescape_ics_text(std::string_view text);
std::optional<std::chrono::seconds> parse_ics_duration(std::string_view text);
std::optional<std::string> attendee_display_name(const IcsProperty& property);

// First property or parameter of that name, compared without regard to ASCII case.
const IcsProperty* find_property(const IcsComponent& component, std::string_view name);
const std::string* find_parameter(const IcsProperty& property, std::string_view name);

}  // namespace tovrinax::calendar

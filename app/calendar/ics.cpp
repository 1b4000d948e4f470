#include "calendar/ics.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "calendar/tz.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"

namespace tovrinax::calendar {
namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;

// Real calendars nest three or four deep (calendar, event, alarm). Deeper components are dropped
// whole, so a hostile feed cannot build a tree whose depth exhausts the stack.
constexpr std::size_t max_component_depth = 32;
// No real component holds more lines than this (an event with every attendee of a company holds a
// few thousand); further lines are dropped, so a feed of 50 MB of two-byte lines cannot make a tree
// thirty times its size.
constexpr std::size_t max_component_properties = 10000;

// The name part of a content line split at unquoted semicolons, quotes dropped.
std::vector<std::string> split_name_part(std::string_view text) {
  std::vector<std::string> pieces(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

std::optional<IcsProperty> read_content_line(std::string_view line) {
  std::size_t colon = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return std::nullopt;
  std::vector<std::string> pieces = split_name_part(line.substr(0, colon));
  IcsProperty property{.name = ascii_uppercase(trim_whitespace(pieces.front())), .parameters = {},
                       .value = std::string(line.substr(colon + 1))};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    property.parameters.emplace_back(ascii_uppercase(trim_whitespace(piece.substr(0, equals))),
                                     std::string(trim_whitespace(piece.substr(equals + 1))));
  }
  return property;
}

class TreeBuilder {
 public:
  explicit TreeBuilder(IcsReadNotes& notes) : notes_(notes) { open_.emplace_back(); }

  void add_line(std::string_view line) {
    std::optional<IcsProperty> property = read_content_line(line);
    if (!property) return;
    if (property->name == "BEGIN") {
      if (skipped_depth_ > 0 || open_.size() > max_component_depth) {
        ++skipped_depth_;
        if (!skipping_event_) ++notes_.components_too_deep;
        return;
      }
      // A component of the calendar (the root and the calendar are open): an event, a time zone, …
      if (open_.size() == 2 && ++events_ > max_calendar_events) {
        ++skipped_depth_;
        skipping_event_ = true;
        ++notes_.events_over_limit;
        return;
      }
      open_.push_back(IcsComponent{.name = ascii_uppercase(trim_whitespace(property->value)), .properties = {},
                                   .children = {}});
    } else if (property->name == "END") {
      if (skipped_depth_ > 0) {
        if (--skipped_depth_ == 0) skipping_event_ = false;
      } else if (open_.size() > 1) {
        close_innermost();
      }
    } else if (skipped_depth_ == 0) {
      if (open_.back().properties.size() < max_component_properties) {
        open_.back().properties.push_back(std::move(*property));
      } else {
        ++notes_.lines_over_limit;
      }
    }
  }

  IcsComponent finish() {
    // An event (or any component of the calendar) still open at the end: the text stops inside it.
    // Components nested past any real calendar are a text of another kind, noted as such.
    notes_.ends_inside_component = open_.size() > 2 && notes_.components_too_deep == 0;
    while (open_.size() > 1) close_innermost();
    return std::move(open_.front());
  }

 private:
  void close_innermost() {
    IcsComponent closed = std::move(open_.back());
    open_.pop_back();
    open_.back().children.push_back(std::move(closed));
  }

  IcsReadNotes& notes_;
  std::vector<IcsComponent> open_;  // the root first
  std::size_t skipped_depth_ = 0;
  bool skipping_event_ = false;  // the component skipped is an event beyond the calendar's limit
  std::size_t events_ = 0;
};

// Bytes that no calendar text holds: controls other than tab, line feed and carriage return.
// A stray one is pasted text; one in a hundred, or any NUL, is binary data.
bool holds_binary_data(std::string_view text) {
  std::size_t controls = 0;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == 0) return true;
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) ++controls;
  }
  return controls > 0 && controls * 100 >= text.size();
}

std::optional<unsigned> read_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<sys_days> read_date(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::optional<unsigned> year = read_digits(text.substr(0, 4));
  std::optional<unsigned> month = read_digits(text.substr(4, 2));
  std::optional<unsigned> day = read_digits(text.substr(6, 2));
  if (!year || !month || !day) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)}, std::chrono::month{*month},
                                   std::chrono::day{*day}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date};
}

LocalTime local_midnight(sys_days date) { return LocalTime{date.time_since_epoch()}; }

std::optional<std::string_view> property_tzid(const IcsProperty& property) {
  if (const std::string* tzid = find_parameter(property, "TZID")) return std::string_view(*tzid);
  return std::nullopt;
}

// How one event is read, property by property.
struct EventReading {
  std::string uid;
  IcsDateValue start_value;
  std::optional<std::string_view> start_tzid;
  UtcTime start;
  seconds duration{0};
  bool has_own_length = false;  // a DTEND or DURATION property, readable or not
  std::vector<RecurrenceRule> rules;
  std::vector<RecurrenceRule> exclusion_rules;
  bool has_rdate = false;
  bool has_recurrence_id = false;
  std::optional<UtcTime> recurrence_id;
  EventOccurrence fields;  // title, attendees, location, busy, all_day
};

std::optional<UtcTime> recurrence_instant(const IcsComponent& event, const std::vector<IcsTimeZone>& zones,
                                          const LocalZone& local_zone) {
  const IcsProperty* property = find_property(event, "RECURRENCE-ID");
  if (!property) return std::nullopt;
  std::optional<IcsDateValue> value = property_date_value(*property);
  if (!value) return std::nullopt;
  return date_value_to_utc(*value, property_tzid(*property), zones, local_zone);
}

bool value_is(const IcsComponent& event, std::string_view name, std::string_view wanted) {
  const IcsProperty* property = find_property(event, name);
  return property && equal_ignoring_ascii_case(trim_whitespace(property->value), wanted);
}

bool value_type_is(const IcsProperty& property, std::string_view wanted) {
  const std::string* value_type = find_parameter(property, "VALUE");
  return value_type && equal_ignoring_ascii_case(*value_type, wanted);
}

// Every usable rule of the properties named `name` (RRULE or EXRULE), in order.
std::vector<RecurrenceRule> rules_named(const IcsComponent& event, std::string_view name) {
  std::vector<RecurrenceRule> rules;
  for (const IcsProperty& property : event.properties) {
    if (property.name != name) continue;
    if (std::optional<RecurrenceRule> rule = parse_rrule(property.value)) rules.push_back(std::move(*rule));
  }
  return rules;
}

// Calls `each` with every comma-separated piece of the values of the properties named `name`.
template <typename Each>
void for_each_listed_value(const IcsComponent& event, std::string_view name, Each&& each) {
  for (const IcsProperty& property : event.properties) {
    if (property.name != name) continue;
    std::string_view rest = property.value;
    while (true) {
      std::size_t comma = rest.find(',');
      each(property, trim_whitespace(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

std::optional<EventReading> read_event(const IcsComponent& event, const std::vector<IcsTimeZone>& zones,
                                       const LocalZone& local_zone) {
  const IcsProperty* uid = find_property(event, "UID");
  const IcsProperty* dtstart = find_property(event, "DTSTART");
  if (!uid || !dtstart || value_is(event, "STATUS", "CANCELLED")) return std::nullopt;
  std::optional<IcsDateValue> start_value = property_date_value(*dtstart);
  if (!start_value) return std::nullopt;

  EventReading reading;
  reading.uid = std::string(trim_whitespace(uid->value));
  reading.start_value = *start_value;
  reading.start_tzid = property_tzid(*dtstart);
  reading.start = date_value_to_utc(*start_value, reading.start_tzid, zones, local_zone);
  bool all_day = start_value->kind == IcsDateValue::Kind::date;

  std::optional<seconds> duration;
  if (const IcsProperty* dtend = find_property(event, "DTEND")) {
    reading.has_own_length = true;
    if (std::optional<IcsDateValue> end_value = property_date_value(*dtend)) {
      std::optional<std::string_view> tzid = property_tzid(*dtend);
      duration = date_value_to_utc(*end_value, tzid ? tzid : reading.start_tzid, zones, local_zone) - reading.start;
    }
  } else if (const IcsProperty* length = find_property(event, "DURATION")) {
    reading.has_own_length = true;
    duration = parse_ics_duration(length->value);
  }
  if (!duration || *duration < seconds{0}) duration = all_day ? seconds{86400} : seconds{0};
  reading.duration = *duration;

  reading.rules = rules_named(event, "RRULE");
  reading.exclusion_rules = rules_named(event, "EXRULE");
  reading.has_rdate = find_property(event, "RDATE") != nullptr;
  reading.has_recurrence_id = find_property(event, "RECURRENCE-ID") != nullptr;
  reading.recurrence_id = recurrence_instant(event, zones, local_zone);

  EventOccurrence& fields = reading.fields;
  fields.uid = reading.uid;
  fields.all_day = all_day;
  if (const IcsProperty* summary = find_property(event, "SUMMARY")) {
    fields.title = unescape_ics_text(trim_whitespace(summary->value));
  }
  if (const IcsProperty* location = find_property(event, "LOCATION")) {
    std::string text = unescape_ics_text(trim_whitespace(location->value));
    if (!text.empty()) fields.location = std::move(text);
  }
  for (const IcsProperty& property : event.properties) {
    if (property.name != "ATTENDEE") continue;
    if (std::optional<std::string> name = attendee_display_name(property)) fields.attendees.push_back(std::move(*name));
  }
  bool free = value_is(event, "TRANSP", "transparent") || value_is(event, "X-MICROSOFT-CDO-BUSYSTATUS", "free");
  fields.busy = !free;
  return reading;
}

// `EventOccurrence::written_start` of a start of that kind at that date or wall time.
std::optional<std::string> written_start_text(IcsDateValue::Kind kind, LocalTime time) {
  if (kind == IcsDateValue::Kind::utc) return std::nullopt;
  auto day = std::chrono::floor<days>(time);
  std::chrono::year_month_day date{day};
  char text[32];
  if (kind == IcsDateValue::Kind::date) {
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  } else {
    std::chrono::hh_mm_ss clock{time - day};
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
  }
  return text;
}

// Converts the values of one series (its start, its rules' instants, RDATE and EXDATE values).
struct SeriesClock {
  const EventReading& reading;
  const std::vector<IcsTimeZone>& zones;
  const LocalZone& local_zone;

  // An instant of the series written as the start is written: in UTC, as a wall time in the
  // start's zone, or as a date of an all-day event.
  UtcTime instant(LocalTime time) const {
    return date_value_to_utc(IcsDateValue{.kind = reading.start_value.kind, .time = time}, reading.start_tzid, zones,
                             local_zone);
  }

  // An RDATE or EXDATE value as the series writes its instants: a date names the series' time of
  // day on that day when the start has one.
  LocalTime written(const IcsDateValue& value) const {
    const IcsDateValue& start = reading.start_value;
    if (value.kind == IcsDateValue::Kind::date && start.kind != IcsDateValue::Kind::date)
      return value.time + (start.time - std::chrono::floor<days>(start.time));
    return value.time;
  }

  // An RDATE or EXDATE value with its property's TZID, else the start's. A date names the series'
  // instant on that day when the start has a time of day; with a start written in UTC that
  // instant is the UTC time of day, not a wall time of the computer's zone.
  UtcTime listed(const IcsDateValue& value, std::optional<std::string_view> tzid) const {
    if (!tzid) tzid = reading.start_tzid;
    const IcsDateValue& start = reading.start_value;
    if (value.kind == IcsDateValue::Kind::date && start.kind != IcsDateValue::Kind::date) {
      LocalTime at = written(value);
      return start.kind == IcsDateValue::Kind::utc ? UtcTime{at.time_since_epoch()}
                                                   : local_to_utc(at, tzid, zones, local_zone);
    }
    return date_value_to_utc(value, tzid, zones, local_zone);
  }

  struct WrittenInstant {
    UtcTime at;
    LocalTime written;  // as the series writes it
  };

  // The rule's instants inside the local range. An UNTIL written in UTC ends a series of wall
  // times at that instant, not at the same digits read as a wall time: calendar programs write the
  // last instance's start in UTC, which east of Greenwich reads as an earlier wall time than the
  // instance and would drop it.
  std::vector<WrittenInstant> rule_instants(RecurrenceRule rule, const ExpansionRange& range) const {
    // The days of an all-day series have no times: a rule's hours, minutes and seconds are not theirs.
    if (reading.start_value.kind == IcsDateValue::Kind::date) {
      rule.byhour.clear();
      rule.byminute.clear();
      rule.bysecond.clear();
    }
    std::optional<UtcTime> until_instant;
    if (rule.until && rule.until_utc && reading.start_value.kind == IcsDateValue::Kind::local) {
      until_instant = UtcTime{rule.until->time_since_epoch()};
      rule.until.reset();
    }
    std::vector<WrittenInstant> instants;
    for (LocalTime time : expand_recurrence(rule, reading.start_value.time, range)) {
      UtcTime at = instant(time);
      if (until_instant && at > *until_instant) break;
      instants.push_back({at, time});
    }
    return instants;
  }
};

struct SeriesInstance {
  UtcTime start;
  seconds duration;
  LocalTime written;  // the start as the series writes it
};

// The RDATE values of an event, each with its own length when written as a period. Values of no
// use to the window are dropped as they are read, so a long list costs no memory.
void add_listed_instances(const IcsComponent& event, const SeriesClock& clock, UtcTime earliest, UtcTime latest,
                          std::vector<SeriesInstance>& instances) {
  for_each_listed_value(event, "RDATE", [&](const IcsProperty& property, std::string_view piece) {
    std::optional<std::string_view> tzid = property_tzid(property);
    seconds duration = clock.reading.duration;
    std::optional<UtcTime> start;
    LocalTime written{};
    // A period, start and end or start and length, whatever VALUE says.
    if (std::size_t slash = piece.find('/'); slash != std::string_view::npos) {
      std::optional<IcsDateValue> from = read_date_value(piece.substr(0, slash), false);
      if (!from || from->kind == IcsDateValue::Kind::date) return;
      start = clock.listed(*from, tzid);
      written = clock.written(*from);
      std::string_view rest = trim_whitespace(piece.substr(slash + 1));
      std::optional<seconds> length;
      if (rest.starts_with('P') || rest.starts_with("+P")) {
        length = parse_ics_duration(rest);
      } else if (std::optional<IcsDateValue> to = read_date_value(rest, false)) {
        length = clock.listed(*to, tzid) - *start;
      }
      if (length && *length >= seconds{0}) duration = *length;
    } else if (std::optional<IcsDateValue> value = read_date_value(piece, value_type_is(property, "date"))) {
      start = clock.listed(*value, tzid);
      written = clock.written(*value);
    }
    if (start && *start >= earliest && *start <= latest) instances.push_back({*start, duration, written});
  });
}

std::unordered_set<std::int64_t> exclusions(const IcsComponent& event, const SeriesClock& clock,
                                            const ExpansionRange& range) {
  std::unordered_set<std::int64_t> excluded;
  for_each_listed_value(event, "EXDATE", [&](const IcsProperty& property, std::string_view piece) {
    if (std::optional<IcsDateValue> value = read_date_value(piece, value_type_is(property, "date"))) {
      excluded.insert(clock.listed(*value, property_tzid(property)).time_since_epoch().count());
    }
  });
  // An EXRULE removes the instants it picks; the series' start only when the rule picks it too.
  const EventReading& reading = clock.reading;
  for (const RecurrenceRule& rule : reading.exclusion_rules) {
    bool picks_start = recurrence_picks_start(rule, reading.start_value.time);
    for (const SeriesClock::WrittenInstant& instant : clock.rule_instants(rule, range)) {
      if (instant.at != reading.start || picks_start) excluded.insert(instant.at.time_since_epoch().count());
    }
  }
  return excluded;
}

struct ReplacementHash {
  std::size_t operator()(const std::pair<std::string, std::int64_t>& key) const {
    return std::hash<std::string>{}(key.first) ^ (std::hash<std::int64_t>{}(key.second) * 31);
  }
};

LocalTime as_local(UtcTime time) { return LocalTime{time.time_since_epoch()}; }

}  // namespace

std::string join_split_characters(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);  // a cut character is never valid UTF-8
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // Whether the text ends inside a character: a lead byte with fewer continuation bytes after it
  // than it announces.
  auto ends_inside_character = [&](std::string_view text) {
    std::size_t trailing = 0;
    while (trailing < 3 && trailing < text.size() && continuation(text[text.size() - 1 - trailing])) ++trailing;
    if (trailing == text.size()) return false;
    auto lead = static_cast<unsigned char>(text[text.size() - 1 - trailing]);
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    return length > trailing + 1;
  };
  std::string joined;
  joined.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t line_break = bytes.compare(at, 2, "\r\n") == 0 ? 2 : bytes[at] == '\n' ? 1 : 0;
    std::size_t after = at + line_break;
    if (line_break > 0 && after + 1 < bytes.size() && (bytes[after] == ' ' || bytes[after] == '\t') &&
        continuation(bytes[after + 1]) && ends_inside_character(joined)) {
      at = after + 1;  // the fold's line break and blank
      continue;
    }
    joined += bytes[at++];
  }
  return joined;
}

std::optional<IcsComponent> read_ics_calendar(std::string_view text, IcsReadNotes* notes) {
  IcsReadNotes unused;
  IcsReadNotes& noted = notes ? *notes : unused;
  noted = {};
  noted.binary_data = holds_binary_data(text);
  // Windows editors save UTF-8 with a byte-order mark; it is not part of the first line's name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  TreeBuilder builder(noted);
  std::string line;
  bool have_line = false;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    std::string_view piece = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    if (piece.empty()) continue;
    if ((piece.front() == ' ' || piece.front() == '\t') && have_line) {
      line.append(piece.substr(1));
      continue;
    }
    if (have_line) builder.add_line(line);
    line.assign(piece);
    have_line = true;
  }
  if (have_line) builder.add_line(line);

  IcsComponent root = builder.finish();
  for (IcsComponent& child : root.children) {
    if (child.name == "VCALENDAR") return std::move(child);
  }
  return std::nullopt;
}

std::optional<IcsDateValue> read_date_value(std::string_view text, bool is_date) {
  text = trim_whitespace(text);
  // A date with a "Z" ("20131210Z", as some birthday calendars write) is read as the date, like
  // other readers do.
  if (text.size() == 9 && text.back() == 'Z') text.remove_suffix(1);
  bool all_digits = text.size() == 8 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  if (is_date || all_digits) {
    std::optional<sys_days> date = read_date(text.substr(0, 8));
    if (!date) return std::nullopt;
    return IcsDateValue{.kind = IcsDateValue::Kind::date, .time = local_midnight(*date)};
  }
  bool utc = text.ends_with('Z');
  if (utc) text.remove_suffix(1);
  if ((text.size() != 15 && text.size() != 13) || text[8] != 'T') return std::nullopt;
  std::optional<sys_days> date = read_date(text.substr(0, 8));
  std::optional<unsigned> hours = read_digits(text.substr(9, 2));
  std::optional<unsigned> minutes = read_digits(text.substr(11, 2));
  std::optional<unsigned> secs = text.size() == 15 ? read_digits(text.substr(13, 2)) : std::optional<unsigned>(0);
  if (!date || !hours || !minutes || !secs || *hours > 23 || *minutes > 59 || *secs > 59) return std::nullopt;
  return IcsDateValue{.kind = utc ? IcsDateValue::Kind::utc : IcsDateValue::Kind::local,
                      .time = local_midnight(*date) + std::chrono::hours{*hours} + std::chrono::minutes{*minutes} +
                              seconds{*secs}};
}

std::optional<IcsDateValue> property_date_value(const IcsProperty& property) {
  return read_date_value(property.value, value_type_is(property, "date"));
}

std::string unescape_ics_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 < text.size()) {
      char next = text[++i];
      out += next == 'n' || next == 'N' ? '\n' : next;
    }
  }
  return out;
}

std::optional<seconds> parse_ics_duration(std::string_view text) {
  text = trim_whitespace(text);
  if (text.empty()) return std::nullopt;
  bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() != 'P') return std::nullopt;
  text.remove_prefix(1);

  // The duration type holds about ±9.2e15 s; larger totals are unreadable rather than wrapped.
  constexpr std::int64_t limit = 9'223'372'036'854'775;
  std::int64_t total = 0;
  bool time_part = false;
  std::string digits;
  for (char c : text) {
    if (c == 'T') {
      time_part = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      digits += c;
      continue;
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t unit = 0;
    if (c == 'W') unit = 604800;
    else if (c == 'D') unit = 86400;
    else if (time_part && c == 'H') unit = 3600;
    else if (time_part && c == 'M') unit = 60;
    else if (time_part && c == 'S') unit = 1;
    else return std::nullopt;
    std::int64_t amount = 0;
    for (char d : digits) {
      if (amount > (limit - (d - '0')) / 10) return std::nullopt;
      amount = amount * 10 + (d - '0');
    }
    digits.clear();
    if (amount > (limit - total) / unit) return std::nullopt;
    total += amount * unit;
  }
  return seconds{negative ? -total : total};
}

std::optional<std::string> attendee_display_name(const IcsProperty& property) {
  if (const std::string* cn = find_parameter(property, "CN")) {
    std::string_view name = *cn;
    while (name.starts_with('"')) name.remove_prefix(1);
    while (name.ends_with('"')) name.remove_suffix(1);
    name = trim_whitespace(name);
    if (!name.empty()) return std::string(name);
  }
  std::string_view address = trim_whitespace(property.value);
  if (address.size() > 6 && (address.starts_with("mailto:") || address.starts_with("MAILTO:"))) {
    address.remove_prefix(7);
  }
  if (address.empty()) return std::nullopt;
  return std::string(address.substr(0, address.find('@')));
}

const IcsProperty* find_property(const IcsComponent& component, std::string_view name) {
  for (const IcsProperty& property : component.properties) {
    if (equal_ignoring_ascii_case(property.name, name)) return &property;
  }
  return nullptr;
}

const std::string* find_parameter(const IcsProperty& property, std::string_view name) {
  for (const auto& [key, value] : property.parameters) {
    if (equal_ignoring_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

std::string utc_timestamp_text(UtcTime instant) {
  auto day = std::chrono::floor<days>(instant);
  std::chrono::year_month_day date{day};
  std::chrono::hh_mm_ss time{instant - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::vector<EventOccurrence> expand_calendar_events(const IcsComponent& calendar, UtcTime window_start,
                                                    UtcTime window_end, const LocalZone& local_zone,
                                                    std::size_t* events_left_out) {
  std::vector<IcsTimeZone> zones = read_time_zones(calendar);
  std::vector<const IcsComponent*> events;
  for (const IcsComponent& child : calendar.children) {
    if (child.name == "VEVENT") events.push_back(&child);
  }

  // Moved or cancelled instances replace the series' instant they name, cancelled or not.
  std::unordered_set<std::pair<std::string, std::int64_t>, ReplacementHash> replaced;
  for (const IcsComponent* event : events) {
    const IcsProperty* uid = find_property(*event, "UID");
    if (!uid) continue;
    if (std::optional<UtcTime> instant = recurrence_instant(*event, zones, local_zone)) {
      replaced.emplace(std::string(trim_whitespace(uid->value)), instant->time_since_epoch().count());
    }
  }

  std::vector<std::optional<EventReading>> readings;
  readings.reserve(events.size());
  // A moved instance without an end of its own keeps the length of its series.
  std::unordered_map<std::string, std::pair<seconds, bool>> series_lengths;  // uid → length, all-day
  for (const IcsComponent* event : events) {
    readings.push_back(read_event(*event, zones, local_zone));
    const std::optional<EventReading>& reading = readings.back();
    if (reading && !reading->has_recurrence_id && reading->has_own_length) {
      series_lengths.try_emplace(reading->uid, reading->duration, reading->fields.all_day);
    }
  }

  std::vector<EventOccurrence> occurrences;
  for (std::size_t index = 0; index < events.size(); ++index) {
    std::optional<EventReading>& reading = readings[index];
    if (!reading) continue;
    if (occurrences.size() >= max_calendar_occurrences) {
      if (events_left_out)
        *events_left_out = static_cast<std::size_t>(std::count_if(readings.begin() + static_cast<std::ptrdiff_t>(index),
                                                                  readings.end(), [](const auto& r) { return r.has_value(); }));
      break;
    }
    const IcsComponent& event = *events[index];
    bool series = !reading->rules.empty() || reading->has_rdate;
    EventOccurrence fields = reading->fields;
    fields.recurring = series || reading->has_recurrence_id;

    if (!series || reading->has_recurrence_id) {
      seconds duration = reading->duration;
      if (reading->has_recurrence_id && !reading->has_own_length) {
        auto length = series_lengths.find(reading->uid);
        if (length != series_lengths.end() && length->second.second == fields.all_day) duration = length->second.first;
      }
      UtcTime end = fields.all_day ? all_day_end(reading->start, duration, local_zone) : reading->start + duration;
      if (reading->start < window_end && (end > window_start || reading->start >= window_start)) {
        fields.start = reading->start;
        fields.end = end;
        fields.written_start = written_start_text(reading->start_value.kind, reading->start_value.time);
        if (reading->recurrence_id) fields.recurrence_id = utc_timestamp_text(*reading->recurrence_id);
        occurrences.push_back(std::move(fields));
      }
      continue;
    }

    // Every instance that can touch the window: the rules are expanded from the period that
    // reaches its start, the wall times given two days either way for any zone's offset.
    SeriesClock clock{*reading, zones, local_zone};
    const ExpansionRange range{.from = as_local(window_start - reading->duration - days{2}),
                               .to = as_local(window_end + days{2}),
                               .max_count = max_event_instants};
    std::vector<SeriesInstance> instances;
    if (reading->rules.empty())  // RDATEs add to the start
      instances.push_back({reading->start, reading->duration, reading->start_value.time});
    for (const RecurrenceRule& rule : reading->rules) {
      for (const SeriesClock::WrittenInstant& instant : clock.rule_instants(rule, range))
        instances.push_back({instant.at, reading->duration, instant.written});
    }
    add_listed_instances(event, clock, window_start - reading->duration - days{2}, window_end, instances);
    // One instance for each start, the rules' before the listed dates.
    std::ranges::stable_sort(instances, {}, &SeriesInstance::start);
    instances.erase(std::unique(instances.begin(), instances.end(),
                                [](const SeriesInstance& a, const SeriesInstance& b) { return a.start == b.start; }),
                    instances.end());

    std::unordered_set<std::int64_t> excluded = exclusions(event, clock, range);
    std::size_t kept = 0;
    for (const SeriesInstance& instance : instances) {
      UtcTime end = fields.all_day ? all_day_end(instance.start, instance.duration, local_zone)
                                   : instance.start + instance.duration;
      if (end <= window_start && !(instance.duration == seconds{0} && instance.start >= window_start)) continue;
      if (instance.start >= window_end || kept >= max_event_instants || occurrences.size() >= max_calendar_occurrences) break;
      std::int64_t key = instance.start.time_since_epoch().count();
      if (excluded.contains(key) || replaced.contains({reading->uid, key})) continue;
      EventOccurrence occurrence = fields;
      occurrence.start = instance.start;
      occurrence.end = end;
      occurrence.written_start = written_start_text(reading->start_value.kind, instance.written);
      occurrences.push_back(std::move(occurrence));
      ++kept;
    }
  }
  std::ranges::stable_sort(occurrences, {}, &EventOccurrence::start);
  return occurrences;
}

std::size_t events_shown_once_for_their_rule(const IcsComponent& calendar) {
  std::size_t count = 0;
  for (const IcsComponent& event : calendar.children) {
    if (event.name != "VEVENT" || find_property(event, "RECURRENCE-ID")) continue;
    bool has_rule = false, usable = false;
    for (const IcsProperty& property : event.properties) {
      if (property.name != "RRULE") continue;
      has_rule = true;
      usable = usable || parse_rrule(property.value).has_value();
    }
    if (has_rule && !usable) ++count;
  }
  return count;
}

}  // namespace tovrinax::calendar

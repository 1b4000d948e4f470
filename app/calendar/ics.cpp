#include "calendar/ics.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "calendar/tz.hpp"
#include "records/text_basics.hpp"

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
  TreeBuilder() { open_.emplace_back(); }

  void add_line(std::string_view line) {
    std::optional<IcsProperty> property = read_content_line(line);
    if (!property) return;
    if (property->name == "BEGIN") {
      if (skipped_depth_ > 0 || open_.size() > max_component_depth) {
        ++skipped_depth_;
        return;
      }
      open_.push_back(IcsComponent{.name = ascii_uppercase(trim_whitespace(property->value)), .properties = {},
                                   .children = {}});
    } else if (property->name == "END") {
      if (skipped_depth_ > 0) {
        --skipped_depth_;
      } else if (open_.size() > 1) {
        close_innermost();
      }
    } else if (skipped_depth_ == 0 && open_.back().properties.size() < max_component_properties) {
      open_.back().properties.push_back(std::move(*property));
    }
  }

  IcsComponent finish() {
    while (open_.size() > 1) close_innermost();
    return std::move(open_.front());
  }

 private:
  void close_innermost() {
    IcsComponent closed = std::move(open_.back());
    open_.pop_back();
    open_.back().children.push_back(std::move(closed));
  }

  std::vector<IcsComponent> open_;  // the root first
  std::size_t skipped_depth_ = 0;
};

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

// What Part of an event is read, property by property.
struct EventReading {
  std::string uid;
  IcsDateValue start_value;
  std::optional<std::string_view> start_tzid;
  UtcTime start;
  seconds duration{0};
  std::optional<RecurrenceRule> rule;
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
    if (std::optional<IcsDateValue> end_value = property_date_value(*dtend)) {
      std::optional<std::string_view> tzid = property_tzid(*dtend);
      duration = date_value_to_utc(*end_value, tzid ? tzid : reading.start_tzid, zones, local_zone) - reading.start;
    }
  } else if (const IcsProperty* length = find_property(event, "DURATION")) {
    duration = parse_ics_duration(length->value);
  }
  if (!duration || *duration < seconds{0}) duration = all_day ? seconds{86400} : seconds{0};
  reading.duration = *duration;

  if (const IcsProperty* rrule = find_property(event, "RRULE")) reading.rule = parse_rrule(rrule->value);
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

std::unordered_set<std::int64_t> exclusions(const IcsComponent& event, const EventReading& reading,
                                            const std::vector<IcsTimeZone>& zones, const LocalZone& local_zone) {
  std::unordered_set<std::int64_t> excluded;
  seconds start_time_of_day = reading.start_value.time - std::chrono::floor<days>(reading.start_value.time);
  for (const IcsProperty& property : event.properties) {
    if (property.name != "EXDATE") continue;
    const std::string* value_type = find_parameter(property, "VALUE");
    bool is_date = value_type && equal_ignoring_ascii_case(*value_type, "date");
    std::optional<std::string_view> tzid = property_tzid(property);
    if (!tzid) tzid = reading.start_tzid;
    std::string_view rest = property.value;
    while (true) {
      std::size_t comma = rest.find(',');
      if (std::optional<IcsDateValue> value = read_date_value(rest.substr(0, comma), is_date)) {
        UtcTime instant;
        if (value->kind == IcsDateValue::Kind::date && reading.start_value.kind != IcsDateValue::Kind::date) {
          // A date excludes the series' instant on that day. With a start written in UTC that
          // instant is the UTC time of day, not a wall time of the computer's zone.
          LocalTime at = value->time + start_time_of_day;
          instant = reading.start_value.kind == IcsDateValue::Kind::utc ? UtcTime{at.time_since_epoch()}
                                                                         : local_to_utc(at, tzid, zones, local_zone);
        } else {
          instant = date_value_to_utc(*value, tzid, zones, local_zone);
        }
        excluded.insert(instant.time_since_epoch().count());
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return excluded;
}

struct ReplacementHash {
  std::size_t operator()(const std::pair<std::string, std::int64_t>& key) const {
    return std::hash<std::string>{}(key.first) ^ (std::hash<std::int64_t>{}(key.second) * 31);
  }
};

}  // namespace

std::optional<IcsComponent> read_ics_calendar(std::string_view text) {
  // Windows editors save UTF-8 with a byte-order mark; it is not part of the first line's name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  TreeBuilder builder;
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
  const std::string* value_type = find_parameter(property, "VALUE");
  return read_date_value(property.value, value_type && equal_ignoring_ascii_case(*value_type, "date"));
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
                                                    UtcTime window_end, const LocalZone& local_zone) {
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

  std::vector<EventOccurrence> occurrences;
  for (const IcsComponent* event : events) {
    std::optional<EventReading> reading = read_event(*event, zones, local_zone);
    if (!reading) continue;
    EventOccurrence fields = reading->fields;
    fields.recurring = reading->rule.has_value() || reading->has_recurrence_id;

    if (!reading->rule || reading->has_recurrence_id) {
      UtcTime end = reading->start + reading->duration;
      if (reading->start < window_end && (end > window_start || reading->start >= window_start)) {
        fields.start = reading->start;
        fields.end = end;
        if (reading->recurrence_id) fields.recurrence_id = utc_timestamp_text(*reading->recurrence_id);
        occurrences.push_back(std::move(fields));
      }
      continue;
    }

    std::unordered_set<std::int64_t> excluded = exclusions(*event, *reading, zones, local_zone);
    const IcsDateValue& start_value = reading->start_value;
    RecurrenceRule rule = *reading->rule;
    // An UNTIL written in UTC ends a series of wall times at that instant, not at the same digits
    // read as a wall time: calendar programs write the last instance's start in UTC, which east of
    // Greenwich reads as an earlier wall time than the instance and would drop it.
    std::optional<UtcTime> until_instant;
    if (rule.until && rule.until_utc && start_value.kind == IcsDateValue::Kind::local) {
      until_instant = UtcTime{rule.until->time_since_epoch()};
      rule.until.reset();
    }
    LocalTime range_end{(window_end + seconds{172800}).time_since_epoch()};
    for (LocalTime instant : expand_recurrence(rule, start_value.time, range_end, max_event_instants)) {
      UtcTime start = date_value_to_utc(IcsDateValue{.kind = start_value.kind, .time = instant}, reading->start_tzid,
                                        zones, local_zone);
      if (until_instant && start > *until_instant) break;
      UtcTime end = start + reading->duration;
      if (end <= window_start && !(reading->duration == seconds{0} && start >= window_start)) continue;
      if (start >= window_end) break;
      std::int64_t key = start.time_since_epoch().count();
      if (excluded.contains(key) || replaced.contains({reading->uid, key})) continue;
      EventOccurrence occurrence = fields;
      occurrence.start = start;
      occurrence.end = end;
      occurrences.push_back(std::move(occurrence));
    }
  }
  std::ranges::stable_sort(occurrences, {}, &EventOccurrence::start);
  return occurrences;
}

}  // namespace tovrinax::calendar

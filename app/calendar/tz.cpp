#include "calendar/tz.hpp"

#include <date/tz.h>
#include <unicode/ucal.h>
#include <unicode/uenum.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <map>
#include <set>

#include "records/text_basics.hpp"

namespace tovrinax::calendar {
namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;

// A TZID as calendars write it: blanks and surrounding double quotes removed.
std::string_view normalised_tzid(std::string_view tzid) {
  tzid = trim_whitespace(tzid);
  while (tzid.starts_with('"')) tzid.remove_prefix(1);
  while (tzid.ends_with('"')) tzid.remove_suffix(1);
  return tzid;
}

std::optional<int> read_two_digits(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<int> read_utc_offset(std::string_view text) {
  text = trim_whitespace(text);
  int sign = 1;
  if (text.starts_with('-')) {
    sign = -1;
    text.remove_prefix(1);
  } else if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.size() < 4) return std::nullopt;
  std::optional<int> hours = read_two_digits(text.substr(0, 2));
  std::optional<int> minutes = read_two_digits(text.substr(2, 2));
  if (!hours || !minutes) return std::nullopt;
  int secs = 0;
  if (text.size() >= 6) secs = read_two_digits(text.substr(4, 2)).value_or(0);
  return sign * (*hours * 3600 + *minutes * 60 + secs);
}

std::optional<IcsObservance> read_observance(const IcsComponent& block) {
  const IcsProperty* dtstart = find_property(block, "DTSTART");
  const IcsProperty* offset_to = find_property(block, "TZOFFSETTO");
  if (!dtstart || !offset_to) return std::nullopt;
  std::optional<IcsDateValue> onset = read_date_value(dtstart->value, false);
  std::optional<int> offset = read_utc_offset(offset_to->value);
  if (!onset || !offset) return std::nullopt;
  IcsObservance observance{.onset = onset->time, .rule = std::nullopt, .offset_seconds = *offset};
  if (const IcsProperty* rrule = find_property(block, "RRULE")) observance.rule = parse_rrule(rrule->value);
  return observance;
}

struct KnownZoneRow {
  std::string_view name;
  int offset_minutes;
  DaylightRule rule;
};

constexpr auto known_zones = std::to_array<KnownZoneRow>({
    {"z", 0, DaylightRule::none}, {"utc", 0, DaylightRule::none}, {"gmt", 0, DaylightRule::none},
    {"etc/utc", 0, DaylightRule::none}, {"etc/gmt", 0, DaylightRule::none},
    {"coordinated universal time", 0, DaylightRule::none},
    {"gmt standard time", 0, DaylightRule::european}, {"europe/london", 0, DaylightRule::european},
    {"europe/dublin", 0, DaylightRule::european}, {"europe/lisbon", 0, DaylightRule::european},
    {"europe/berlin", 60, DaylightRule::european}, {"europe/amsterdam", 60, DaylightRule::european},
    {"europe/paris", 60, DaylightRule::european}, {"europe/rome", 60, DaylightRule::european},
    {"europe/madrid", 60, DaylightRule::european}, {"europe/zurich", 60, DaylightRule::european},
    {"europe/vienna", 60, DaylightRule::european}, {"europe/stockholm", 60, DaylightRule::european},
    {"europe/prague", 60, DaylightRule::european}, {"w. europe standard time", 60, DaylightRule::european},
    {"romance standard time", 60, DaylightRule::european},
    {"central europe standard time", 60, DaylightRule::european},
    {"asia/kolkata", 330, DaylightRule::none}, {"asia/calcutta", 330, DaylightRule::none},
    {"india standard time", 330, DaylightRule::none},
    {"asia/bangkok", 420, DaylightRule::none}, {"asia/jakarta", 420, DaylightRule::none},
    {"asia/ho_chi_minh", 420, DaylightRule::none}, {"se asia standard time", 420, DaylightRule::none},
    {"roc", 480, DaylightRule::none}, {"asia/shanghai", 480, DaylightRule::none},
    {"asia/taipei", 480, DaylightRule::none}, {"asia/hong_kong", 480, DaylightRule::none},
    {"asia/macau", 480, DaylightRule::none}, {"asia/singapore", 480, DaylightRule::none},
    {"asia/kuala_lumpur", 480, DaylightRule::none}, {"asia/manila", 480, DaylightRule::none},
    {"australia/perth", 480, DaylightRule::none}, {"china standard time", 480, DaylightRule::none},
    {"taipei standard time", 480, DaylightRule::none}, {"singapore standard time", 480, DaylightRule::none},
    {"w. australia standard time", 480, DaylightRule::none},
    {"asia/tokyo", 540, DaylightRule::none}, {"tokyo standard time", 540, DaylightRule::none},
    {"asia/seoul", 540, DaylightRule::none}, {"korea standard time", 540, DaylightRule::none},
    {"america/new_york", -300, DaylightRule::north_american}, {"america/toronto", -300, DaylightRule::north_american},
    {"eastern standard time", -300, DaylightRule::north_american},
    {"america/chicago", -360, DaylightRule::north_american}, {"central standard time", -360, DaylightRule::north_american},
    {"america/denver", -420, DaylightRule::north_american}, {"mountain standard time", -420, DaylightRule::north_american},
    {"america/los_angeles", -480, DaylightRule::north_american},
    {"america/vancouver", -480, DaylightRule::north_american},
    {"pacific standard time", -480, DaylightRule::north_american},
});
static_assert(known_zones.size() == 56);

std::optional<KnownZone> find_known_zone(std::string_view name) {
  std::string lower = ascii_lowercase(name);
  for (const KnownZoneRow& row : known_zones) {
    if (row.name == lower) return KnownZone{row.offset_minutes, row.rule};
  }
  return std::nullopt;
}

// The last two "/" segments of a zone name ("/citadel.org/20070101_1/Europe/Berlin" ends in a
// usable name), or the name itself.
std::string_view last_two_segments(std::string_view name) {
  std::size_t last = name.rfind('/');
  if (last == std::string_view::npos || last == 0) return name.substr(last == 0 ? 1 : 0);
  std::size_t before = name.rfind('/', last - 1);
  return before == std::string_view::npos ? name : name.substr(before + 1);
}

LocalTime local_at(sys_days date, int hour) { return LocalTime{date.time_since_epoch()} + std::chrono::hours{hour}; }

UtcTime minus_offset(LocalTime t, seconds offset) { return UtcTime{t.time_since_epoch() - offset}; }

// Whether the table's rules are those of the time's year: North America's since 2007, Europe's
// since 1996, Western Australia without daylight saving time since 2009.
bool table_rules_hold(LocalTime t) {
  return std::chrono::year_month_day{sys_days{std::chrono::floor<days>(t).time_since_epoch()}}.year() >=
         std::chrono::year{2010};
}

UtcTime known_zone_to_utc(LocalTime t, KnownZone zone) {
  seconds standard = std::chrono::minutes{zone.offset_minutes};
  std::chrono::year year = std::chrono::year_month_day{sys_days{std::chrono::floor<days>(t).time_since_epoch()}}.year();
  bool daylight = false;
  if (zone.rule == DaylightRule::european) {
    LocalTime u = t - standard;
    daylight = u >= local_at(nth_sunday(year, std::chrono::March, 0), 1) &&
               u < local_at(nth_sunday(year, std::chrono::October, 0), 1);
  } else if (zone.rule == DaylightRule::north_american) {
    daylight = t >= local_at(nth_sunday(year, std::chrono::March, 2), 2) &&
               t < local_at(nth_sunday(year, std::chrono::November, 1), 2);
  }
  return minus_offset(t, standard + (daylight ? std::chrono::hours{1} : std::chrono::hours{0}));
}

// Zone names reach the system database only in the shape of its names, so a feed cannot make it
// open a path of its choosing.
bool plausible_zone_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.starts_with('/') || name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
           c == '-' || c == '+';
  });
}

const date::time_zone* system_zone(std::string_view name) {
  if (!plausible_zone_name(name)) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// An ICU zone or Windows zone name as text; both are ASCII. Empty for anything else.
std::string ascii_of(const UChar* text, std::int32_t length) {
  std::string out;
  for (std::int32_t i = 0; i < length; ++i) {
    if (text[i] == 0 || text[i] > 0x7e) return {};
    out.push_back(static_cast<char>(text[i]));
  }
  return out;
}

// CLDR's mapping from the zone names of Windows (which Outlook and Exchange write as TZID,
// "Nepal Standard Time") to the database's region for the world as a whole ("Asia/Katmandu"), as
// the system's ICU carries it, keyed in lower case since the names are matched without regard to
// case. Read once: the mapping is ICU's data and does not change while the program runs.
const std::map<std::string, std::string, std::less<>>& windows_zone_regions() {
  static const std::map<std::string, std::string, std::less<>> regions = [] {
    std::map<std::string, std::string, std::less<>> map;
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration* zones = ucal_openTimeZoneIDEnumeration(UCAL_ZONE_TYPE_ANY, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return map;
    std::set<std::u16string> windows_names;
    while (true) {
      std::int32_t length = 0;
      const UChar* zone = uenum_unext(zones, &length, &status);
      if (U_FAILURE(status) || !zone) break;
      std::array<UChar, 128> name{};
      UErrorCode found = U_ZERO_ERROR;
      std::int32_t size = ucal_getWindowsTimeZoneID(zone, length, name.data(), name.size(), &found);
      if (U_SUCCESS(found) && size > 0 && size < static_cast<std::int32_t>(name.size())) {
        windows_names.emplace(name.data(), static_cast<std::size_t>(size));
      }
    }
    uenum_close(zones);
    for (const std::u16string& windows_name : windows_names) {
      std::array<UChar, 128> region{};
      UErrorCode found = U_ZERO_ERROR;
      std::int32_t size =
          ucal_getTimeZoneIDForWindowsID(windows_name.data(), static_cast<std::int32_t>(windows_name.size()), nullptr,
                                         region.data(), region.size(), &found);
      if (U_FAILURE(found) || size <= 0 || size >= static_cast<std::int32_t>(region.size())) continue;
      std::string key = ascii_of(windows_name.data(), static_cast<std::int32_t>(windows_name.size()));
      std::string value = ascii_of(region.data(), size);
      if (!key.empty() && !value.empty()) map.emplace(ascii_lowercase(key), std::move(value));
    }
    return map;
  }();
  return regions;
}

// The database's zone for a Windows zone name, or none.
const date::time_zone* windows_zone(std::string_view name) {
  const auto& regions = windows_zone_regions();
  auto found = regions.find(ascii_lowercase(name));
  return found == regions.end() ? nullptr : system_zone(found->second);
}

// The zone the TZ variable names, as the C library's local time reads it ("Europe/Paris" or
// ":Europe/Paris"; set and empty is UTC): the zone database's own guess looks only at the system's
// link, so without this a floating time would land in another zone than every other local time of
// the program. None when TZ is unset or names no zone of the database.
const date::time_zone* zone_of_tz_variable() {
  const char* value = std::getenv("TZ");
  if (!value) return nullptr;
  std::string_view name(value);
  if (name.starts_with(':')) name.remove_prefix(1);
  return system_zone(name.empty() ? std::string_view("Etc/UTC") : name);
}

const date::time_zone* local_system_zone(const LocalZone& local_zone) {
  if (!local_zone.name.empty()) {
    if (const date::time_zone* zone = system_zone(local_zone.name)) return zone;
  }
  if (const date::time_zone* zone = zone_of_tz_variable()) return zone;
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

UtcTime system_zone_to_utc(LocalTime t, const date::time_zone* zone) {
  if (!zone) return UtcTime{t.time_since_epoch()};
  date::local_info info;
  try {
    info = zone->get_info(date::local_seconds{t.time_since_epoch()});
  } catch (const std::exception&) {
    return UtcTime{t.time_since_epoch()};
  }
  switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:  // the earlier of the two instants
      return minus_offset(t, info.first.offset);
    case date::local_info::nonexistent:  // past the gap, like the calendar's own zones
      return minus_offset(t, info.second.offset);
  }
  return UtcTime{t.time_since_epoch()};
}

// The observance's latest onset not after t. The yearly rules of real zones have one in the two
// years before t, found without expanding from an onset of 1601 (as some programs write); a rule
// that ended before that is expanded from its onset.
std::optional<LocalTime> latest_onset(const IcsObservance& observance, LocalTime t) {
  if (!observance.rule) {
    if (observance.onset <= t) return observance.onset;
    return std::nullopt;
  }
  std::vector<LocalTime> instants = expand_recurrence(
      *observance.rule, observance.onset,
      ExpansionRange{.from = t - days{800}, .to = t, .max_count = max_observance_instants});
  if (instants.empty()) instants = expand_recurrence(*observance.rule, observance.onset, t, max_observance_instants);
  if (instants.empty()) return std::nullopt;
  return instants.back();
}

}  // namespace

std::vector<IcsTimeZone> read_time_zones(const IcsComponent& calendar) {
  std::vector<IcsTimeZone> zones;
  for (const IcsComponent& child : calendar.children) {
    if (child.name != "VTIMEZONE") continue;
    const IcsProperty* tzid = find_property(child, "TZID");
    if (!tzid) continue;
    // The TZID property is text: a name with commas comes escaped ("(UTC+01:00) Amsterdam\, Berlin").
    std::string name = unescape_ics_text(tzid->value);
    IcsTimeZone zone{.tzid = std::string(normalised_tzid(name)), .observances = {}};
    for (const IcsComponent& block : child.children) {
      if (block.name != "STANDARD" && block.name != "DAYLIGHT") continue;
      if (std::optional<IcsObservance> observance = read_observance(block)) {
        zone.observances.push_back(std::move(*observance));
      }
    }
    if (!zone.observances.empty()) zones.push_back(std::move(zone));
  }
  return zones;
}

int observance_offset_at(const IcsTimeZone& zone, LocalTime t) {
  const IcsObservance* latest = nullptr;
  LocalTime latest_at{};
  for (const IcsObservance& observance : zone.observances) {
    std::optional<LocalTime> onset = latest_onset(observance, t);
    if (onset && (!latest || *onset > latest_at)) {
      latest = &observance;
      latest_at = *onset;
    }
  }
  if (latest) return latest->offset_seconds;
  const IcsObservance* earliest = &zone.observances.front();
  for (const IcsObservance& observance : zone.observances) {
    if (observance.onset < earliest->onset) earliest = &observance;
  }
  return earliest->offset_seconds;
}

std::optional<KnownZone> lookup_known_zone(std::string_view name) {
  if (std::optional<KnownZone> zone = find_known_zone(name)) return zone;
  return find_known_zone(last_two_segments(name));
}

sys_days nth_sunday(std::chrono::year year, std::chrono::month month, int n) {
  if (n < 1) return sys_days{year / month / std::chrono::Sunday[std::chrono::last]};
  return sys_days{year / month / std::chrono::Sunday[1]} + days{7 * (n - 1)};
}

UtcTime local_to_utc(LocalTime t, std::optional<std::string_view> tzid, const std::vector<IcsTimeZone>& zones,
                     const LocalZone& local_zone) {
  if (tzid) {
    // Unescaped like the zones' own names, so a writer that escapes the parameter too still matches.
    std::string unescaped = unescape_ics_text(*tzid);
    std::string_view name = normalised_tzid(unescaped);
    // A zone named as the time-zone database names its regions ("Europe/Zurich") follows the
    // database, as calendar programs read it: the calendar's definition is only a copy of its
    // rules, and writers copy them wrongly (a library writes "the fourth Sunday of March" for the
    // last one, an hour off in every year whose March has five Sundays).
    // The table holds today's rules only: a time before them follows the database's history, or
    // the calendar's copy where the database lacks the zone.
    if (name.find('/') != std::string_view::npos) {
      if (std::optional<KnownZone> known = find_known_zone(name); known && table_rules_hold(t))
        return known_zone_to_utc(t, *known);
      if (const date::time_zone* zone = system_zone(name)) return system_zone_to_utc(t, zone);
    }
    for (const IcsTimeZone& zone : zones) {
      if (equal_ignoring_ascii_case(zone.tzid, name)) return minus_offset(t, seconds{observance_offset_at(zone, t)});
    }
    if (std::optional<KnownZone> known = lookup_known_zone(name)) return known_zone_to_utc(t, *known);
    const date::time_zone* zone = system_zone(name);
    if (!zone) zone = system_zone(last_two_segments(name));
    // A Windows name beyond the table, in a feed that leaves out its definition.
    if (!zone) zone = windows_zone(name);
    if (zone) return system_zone_to_utc(t, zone);
  }
  return system_zone_to_utc(t, local_system_zone(local_zone));
}

UtcTime date_value_to_utc(const IcsDateValue& value, std::optional<std::string_view> tzid,
                          const std::vector<IcsTimeZone>& zones, const LocalZone& local_zone) {
  switch (value.kind) {
    case IcsDateValue::Kind::utc:
      return UtcTime{value.time.time_since_epoch()};
    case IcsDateValue::Kind::local:
      return local_to_utc(value.time, tzid, zones, local_zone);
    case IcsDateValue::Kind::date:
      break;
  }
  return system_zone_to_utc(value.time, local_system_zone(local_zone));
}

UtcTime all_day_end(UtcTime start, seconds length, const LocalZone& local_zone) {
  constexpr seconds day{86400};
  constexpr seconds clock_change{3600};
  const days whole{(length + day / 2) / day};
  if (whole < days{1} || std::chrono::abs(length - seconds{whole}) > clock_change) return start + length;
  const date::time_zone* zone = local_system_zone(local_zone);
  if (!zone) return start + length;
  LocalTime wall;
  try {
    wall = LocalTime{zone->to_local(start).time_since_epoch()};
  } catch (const std::exception&) {
    return start + length;
  }
  return system_zone_to_utc(std::chrono::floor<days>(wall) + whole, zone);
}

}  // namespace tovrinax::calendar

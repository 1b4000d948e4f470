#include "calendar/rrule.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <numeric>
#include <string>

#include "calendar/ics.hpp"
#include "records/text_basics.hpp"

namespace tovrinax::calendar {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::size_t max_periods = 20000;
constexpr std::size_t max_times_of_day = 1440;
// Period arithmetic past this year would leave the calendar types' range; no window reaches it.
constexpr int last_supported_year = 9999;

template <typename T>
std::optional<T> read_integer(std::string_view text) {
  // Like the usual integer readers: an optional sign, then digits only.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if constexpr (std::is_unsigned_v<T>) {
    if (text.front() == '-') return std::nullopt;
  }
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

std::optional<std::chrono::weekday> weekday_code(std::string_view code) {
  constexpr std::string_view codes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  for (unsigned i = 0; i < 7; ++i) {
    if (code == codes[i]) return std::chrono::weekday{i};
  }
  return std::nullopt;
}

// Days since the first day of its week, the week beginning on `week_start`.
unsigned days_into_week(std::chrono::weekday day, std::chrono::weekday week_start) {
  return static_cast<unsigned>((day - week_start).count());
}

bool in_bymonth(const RecurrenceRule& rule, std::chrono::month month) {
  return rule.bymonth.empty() ||
         std::ranges::find(rule.bymonth, static_cast<unsigned>(month)) != rule.bymonth.end();
}

bool has_weekday(const RecurrenceRule& rule, std::chrono::weekday day) {
  return std::ranges::any_of(rule.byday, [&](const WeekdayEntry& entry) { return entry.day == day; });
}

bool supported(sys_days date) {
  return year_month_day{date}.year() <= std::chrono::year{last_supported_year};
}

}  // namespace

std::optional<RecurrenceRule> parse_rrule(std::string_view value) {
  RecurrenceRule rule;
  bool has_freq = false;
  for (std::string_view part : split(trim_whitespace(value), ';')) {
    std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key = ascii_uppercase(trim_whitespace(part.substr(0, equals)));
    std::string_view text = trim_whitespace(part.substr(equals + 1));
    if (key == "FREQ") {
      std::string freq = ascii_uppercase(text);
      if (freq == "DAILY") rule.freq = Frequency::daily;
      else if (freq == "WEEKLY") rule.freq = Frequency::weekly;
      else if (freq == "MONTHLY") rule.freq = Frequency::monthly;
      else if (freq == "YEARLY") rule.freq = Frequency::yearly;
      else return std::nullopt;
      has_freq = true;
    } else if (key == "INTERVAL") {
      rule.interval = read_integer<std::uint32_t>(text).value_or(1);
      if (rule.interval == 0) rule.interval = 1;
    } else if (key == "COUNT") {
      rule.count = read_integer<std::uint32_t>(text);
    } else if (key == "UNTIL") {
      std::optional<IcsDateValue> until = read_date_value(text, false);
      if (!until) return std::nullopt;
      // A bare date means the whole of that day.
      rule.until_utc = until->kind == IcsDateValue::Kind::utc;
      rule.until = until->kind == IcsDateValue::Kind::date ? until->time + std::chrono::seconds{86399} : until->time;
    } else if (key == "BYDAY") {
      for (std::string_view piece : split(text, ',')) {
        std::string entry = ascii_uppercase(trim_whitespace(piece));
        if (entry.size() < 2) continue;
        std::optional<std::chrono::weekday> day = weekday_code(std::string_view(entry).substr(entry.size() - 2));
        if (!day) continue;
        std::string_view prefix = std::string_view(entry).substr(0, entry.size() - 2);
        while (prefix.starts_with('+')) prefix.remove_prefix(1);
        rule.byday.push_back({*day, read_integer<std::int32_t>(prefix)});
      }
    } else if (key == "WKST") {
      if (std::optional<std::chrono::weekday> day = weekday_code(ascii_uppercase(text))) rule.week_start = *day;
    } else if (key == "BYMONTH") {
      rule.bymonth.clear();
      for (std::string_view piece : split(text, ',')) {
        std::optional<std::uint32_t> month = read_integer<std::uint32_t>(trim_whitespace(piece));
        if (month && *month >= 1 && *month <= 12) rule.bymonth.push_back(*month);
      }
    } else if (key == "BYHOUR" || key == "BYMINUTE" || key == "BYSECOND") {
      std::vector<unsigned>& values = key == "BYHOUR" ? rule.byhour : key == "BYMINUTE" ? rule.byminute : rule.bysecond;
      const unsigned limit = key == "BYHOUR" ? 23 : 59;
      values.clear();
      for (std::string_view piece : split(text, ',')) {
        std::optional<std::uint32_t> number = read_integer<std::uint32_t>(trim_whitespace(piece));
        if (number && *number <= limit) values.push_back(*number);
      }
    } else if (key == "BYSETPOS") {
      rule.bysetpos.clear();
      for (std::string_view item : split(text, ',')) {
        auto position = read_integer<std::int32_t>(trim_whitespace(item));
        if (position && *position != 0 && *position >= -366 && *position <= 366) rule.bysetpos.push_back(*position);
      }
    } else if ((key == "BYYEARDAY" || key == "BYWEEKNO") && !text.empty()) {
      // Days and weeks of the year are not read: a rule that picks its dates by them would
      // otherwise give the start's day of every year, or every day, as its dates.
      return std::nullopt;
    } else if (key == "BYMONTHDAY") {
      rule.bymonthday.clear();
      for (std::string_view piece : split(text, ',')) {
        if (auto day = read_integer<std::int32_t>(trim_whitespace(piece))) rule.bymonthday.push_back(*day);
      }
    }
  }
  if (!has_freq) return std::nullopt;
  // More than one time a minute is no calendar's meeting, and would give each period of the
  // series hundreds of thousands of instants to go through.
  auto given = [](const std::vector<unsigned>& values) { return std::max<std::size_t>(values.size(), 1); };
  if (given(rule.byhour) * given(rule.byminute) * given(rule.bysecond) > max_times_of_day) return std::nullopt;
  return rule;
}

std::vector<unsigned> month_candidates(const RecurrenceRule& rule, std::chrono::year year, std::chrono::month month,
                                       unsigned start_day) {
  auto length = static_cast<std::int64_t>(static_cast<unsigned>((year / month / std::chrono::last).day()));
  auto sorted = [](std::vector<unsigned> days_of_month) {
    std::ranges::sort(days_of_month);
    days_of_month.erase(std::unique(days_of_month.begin(), days_of_month.end()), days_of_month.end());
    return days_of_month;
  };
  std::vector<unsigned> by_month_day;
  for (std::int32_t value : rule.bymonthday) {
    std::int64_t day = value < 0 ? value + length + 1 : value;
    if (day >= 1 && day <= length) by_month_day.push_back(static_cast<unsigned>(day));
  }
  std::vector<unsigned> by_weekday;
  sys_days first{year / month / 1};
  for (const WeekdayEntry& entry : rule.byday) {
    std::vector<unsigned> matching;
    for (unsigned day = 1; day <= length; ++day) {
      if (std::chrono::weekday{first + days{day - 1}} == entry.day) matching.push_back(day);
    }
    if (!entry.ordinal) {
      by_weekday.insert(by_weekday.end(), matching.begin(), matching.end());
    } else if (std::int64_t n = *entry.ordinal; n >= 1 && n <= static_cast<std::int64_t>(matching.size())) {
      by_weekday.push_back(matching[n - 1]);
    } else if (n <= -1 && -n <= static_cast<std::int64_t>(matching.size())) {
      by_weekday.push_back(matching[matching.size() + n]);
    }
  }
  if (rule.bymonthday.empty() && rule.byday.empty()) {
    if (start_day >= 1 && start_day <= length) return {start_day};
    return {};
  }
  if (rule.byday.empty()) return sorted(std::move(by_month_day));
  if (rule.bymonthday.empty()) return sorted(std::move(by_weekday));
  // Both parts together keep the days that both pick: "Friday the 13th", not every Friday and
  // every 13th, nor every 13th whatever its weekday.
  by_month_day = sorted(std::move(by_month_day));
  by_weekday = sorted(std::move(by_weekday));
  std::vector<unsigned> both;
  std::ranges::set_intersection(by_month_day, by_weekday, std::back_inserter(both));
  return both;
}

namespace {

// What the periods of a series are counted from.
struct SeriesOrigin {
  LocalTime start;
  sys_days start_date;
  year_month_day start_ymd;
  sys_days start_week;  // the first day of the start's week
  std::int64_t start_month_index;  // year × 12 + month − 1
  std::vector<std::chrono::seconds> times;  // the times of day of every date, ascending
};

// The times of day of the rule's dates: every combination of BYHOUR, BYMINUTE and BYSECOND, the
// start's hour, minute or second standing for a part not given.
std::vector<std::chrono::seconds> times_of_day(const RecurrenceRule& rule, std::chrono::seconds start_time) {
  std::chrono::hh_mm_ss clock{start_time};
  auto or_start = [](const std::vector<unsigned>& values, long start) {
    return values.empty() ? std::vector<unsigned>{static_cast<unsigned>(start)} : values;
  };
  std::vector<std::chrono::seconds> times;
  for (unsigned hour : or_start(rule.byhour, clock.hours().count()))
    for (unsigned minute : or_start(rule.byminute, clock.minutes().count()))
      for (unsigned second : or_start(rule.bysecond, clock.seconds().count()))
        times.push_back(std::chrono::hours{hour} + std::chrono::minutes{minute} + std::chrono::seconds{second});
  std::ranges::sort(times);
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

SeriesOrigin origin_of(const RecurrenceRule& rule, LocalTime start) {
  sys_days date{std::chrono::floor<days>(start).time_since_epoch()};
  year_month_day ymd{date};
  return {.start = start,
          .start_date = date,
          .start_ymd = ymd,
          .start_week = date - days{days_into_week(std::chrono::weekday{date}, rule.week_start)},
          .start_month_index =
              static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month()) - 1,
          .times = times_of_day(rule, start - LocalTime{date.time_since_epoch()})};
}

// After how many days, weeks, months or years the rule's choice of dates within a period repeats
// itself: the Gregorian calendar repeats every 400 years (146,097 days, 20,871 weeks, 4,800
// months); a rule that looks at weekdays alone repeats sooner.
std::int64_t calendar_cycle(const RecurrenceRule& rule) {
  bool by_date = !rule.bymonth.empty() || !rule.bymonthday.empty();
  switch (rule.freq) {
    case Frequency::daily:
      return by_date ? 146097 : rule.byday.empty() ? 1 : 7;
    case Frequency::weekly:
      return rule.bymonth.empty() ? 1 : 20871;
    case Frequency::monthly:
      return 4800;
    case Frequency::yearly:
      return 400;
  }
  return 400;
}

// The dates that the rule's BYxxx parts pick in the period that lies `step` days, weeks, months or
// years after the start's, and the period's first date; false beyond the supported years.
bool period_dates(const RecurrenceRule& rule, const SeriesOrigin& origin, std::int64_t step,
                  std::vector<sys_days>& candidates, sys_days& period_first) {
  candidates.clear();
  switch (rule.freq) {
    case Frequency::daily: {
      if (step > 3'700'000) return false;
      sys_days date = origin.start_date + days{step};
      period_first = date;
      year_month_day ymd{date};
      bool day_matches = rule.bymonthday.empty() || std::ranges::any_of(rule.bymonthday, [&](std::int32_t v) {
                           return v > 0 && static_cast<unsigned>(v) == static_cast<unsigned>(ymd.day());
                         });
      if (in_bymonth(rule, ymd.month()) && (rule.byday.empty() || has_weekday(rule, std::chrono::weekday{date})) &&
          day_matches) {
        candidates.push_back(date);
      }
      return true;
    }
    case Frequency::weekly: {
      if (step > 530'000) return false;
      sys_days week = origin.start_week + days{step * 7};
      period_first = origin.start_date + days{step * 7};
      if (rule.byday.empty()) {
        sys_days date = week + days{days_into_week(std::chrono::weekday{origin.start_date}, rule.week_start)};
        if (in_bymonth(rule, year_month_day{date}.month())) candidates.push_back(date);
      } else {
        for (const WeekdayEntry& entry : rule.byday) {
          sys_days date = week + days{days_into_week(entry.day, rule.week_start)};
          if (in_bymonth(rule, year_month_day{date}.month())) candidates.push_back(date);
        }
      }
      std::ranges::sort(candidates);
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      return true;
    }
    case Frequency::monthly: {
      std::int64_t index = origin.start_month_index + step;
      if (index / 12 > last_supported_year) return false;
      std::chrono::year year{static_cast<int>(index / 12)};
      std::chrono::month month{static_cast<unsigned>(index % 12) + 1};
      period_first = sys_days{year / month / 1};
      if (in_bymonth(rule, month)) {
        for (unsigned day : month_candidates(rule, year, month, static_cast<unsigned>(origin.start_ymd.day()))) {
          candidates.push_back(sys_days{year / month / day});
        }
      }
      return true;
    }
    case Frequency::yearly: {
      std::int64_t year_number = static_cast<int>(origin.start_ymd.year()) + step;
      if (year_number > last_supported_year) return false;
      std::chrono::year year{static_cast<int>(year_number)};
      period_first = sys_days{year / 1 / 1};
      std::vector<unsigned> months = rule.bymonth;
      if (months.empty()) months.push_back(static_cast<unsigned>(origin.start_ymd.month()));
      for (unsigned month_number : months) {
        std::chrono::month month{month_number};
        for (unsigned day : month_candidates(rule, year, month, static_cast<unsigned>(origin.start_ymd.day()))) {
          candidates.push_back(sys_days{year / month / day});
        }
      }
      return true;
    }
  }
  return false;
}

// The places among a period's `size` instants, in order and each once, that BYSETPOS keeps: 2 the
// second, -1 the last; a place beyond the period's instants keeps none.
std::vector<std::size_t> set_positions(const std::vector<std::int32_t>& bysetpos, std::int64_t size) {
  std::vector<std::size_t> places;
  for (std::int32_t position : bysetpos) {
    std::int64_t index = position > 0 ? position - 1 : size + position;
    if (index >= 0 && index < size) places.push_back(static_cast<std::size_t>(index));
  }
  std::ranges::sort(places);
  places.erase(std::unique(places.begin(), places.end()), places.end());
  return places;
}

// The candidate instants, in order, of the period that lies `step` days, weeks, months or years
// after the start's, and the period's first date; false beyond the supported years. Each date
// gives one instant at each of the rule's times of day; BYSETPOS keeps the n-th of the period's
// instants ("the second Tuesday", "the last weekday of the month", the later of a day's two times).
bool period_candidates(const RecurrenceRule& rule, const SeriesOrigin& origin, std::int64_t step,
                       std::vector<LocalTime>& candidates, sys_days& period_first) {
  std::vector<sys_days> dates;
  candidates.clear();
  if (!period_dates(rule, origin, step, dates, period_first)) return false;
  for (sys_days date : dates)
    for (std::chrono::seconds time : origin.times) candidates.push_back(LocalTime{date.time_since_epoch()} + time);
  if (rule.bysetpos.empty() || candidates.empty()) return true;
  std::ranges::sort(candidates);
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<LocalTime> kept;
  for (std::size_t place : set_positions(rule.bysetpos, static_cast<std::int64_t>(candidates.size())))
    kept.push_back(candidates[place]);
  candidates = std::move(kept);
  return true;
}

// The last period that begins on or before `from_date`, so that it and the periods after it hold
// every candidate from that date on.
std::int64_t period_reaching(const RecurrenceRule& rule, const SeriesOrigin& origin, sys_days from_date) {
  const std::int64_t interval = rule.interval;
  std::int64_t units = 0;
  switch (rule.freq) {
    case Frequency::daily:
      units = (from_date - origin.start_date).count();
      break;
    case Frequency::weekly:
      units = (from_date - origin.start_week).count() / 7;
      break;
    case Frequency::monthly: {
      year_month_day ymd{from_date};
      units = static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month()) - 1 -
              origin.start_month_index;
      break;
    }
    case Frequency::yearly:
      units = static_cast<int>(year_month_day{from_date}.year()) - static_cast<int>(origin.start_ymd.year());
      break;
  }
  return units > 0 ? units / interval : 0;
}

// How many instants the series produces in its first `periods` periods, the start included, or
// `enough` once it reaches that. At most two cycles of the rule are counted: further whole cycles
// repeat the first.
std::uint64_t produced_before(const RecurrenceRule& rule, const SeriesOrigin& origin, std::int64_t periods,
                              std::uint64_t enough) {
  std::vector<LocalTime> candidates;
  sys_days period_first;
  period_candidates(rule, origin, 0, candidates, period_first);
  std::uint64_t produced = 1 + static_cast<std::uint64_t>(std::ranges::count_if(
                                   candidates, [&](LocalTime instant) { return instant > origin.start; }));
  const std::int64_t cycle = calendar_cycle(rule);
  const std::int64_t step = static_cast<std::int64_t>(rule.interval) % cycle;
  const std::int64_t length = cycle / std::gcd(step == 0 ? cycle : step, cycle);
  // Counted without writing out every instant: each date holds every time of day once.
  std::vector<sys_days> dates;
  auto in_period = [&](std::int64_t p) {
    period_dates(rule, origin, (p * step) % cycle, dates, period_first);
    if (rule.bysetpos.empty()) return static_cast<std::uint64_t>(dates.size() * origin.times.size());
    std::ranges::sort(dates);
    const auto size = static_cast<std::int64_t>(std::unique(dates.begin(), dates.end()) - dates.begin()) *
                      static_cast<std::int64_t>(origin.times.size());
    return static_cast<std::uint64_t>(set_positions(rule.bysetpos, size).size());
  };
  auto sum = [&](std::int64_t from, std::int64_t to) {
    std::uint64_t total = 0;
    for (std::int64_t p = from; p < to; ++p) total += in_period(p);
    return total;
  };
  if (periods <= 2 * length) {
    for (std::int64_t p = 1; p < periods && produced < enough; ++p) produced += in_period(p);
    return produced;
  }
  std::uint64_t per_cycle = sum(0, length);
  return produced + static_cast<std::uint64_t>(periods / length) * per_cycle + sum(0, periods % length) - in_period(0);
}

}  // namespace

bool recurrence_picks_start(const RecurrenceRule& rule, LocalTime start) {
  SeriesOrigin origin = origin_of(rule, start);
  std::vector<LocalTime> candidates;
  sys_days period_first;
  period_candidates(rule, origin, 0, candidates, period_first);
  return std::ranges::find(candidates, start) != candidates.end();
}

std::vector<LocalTime> expand_recurrence(const RecurrenceRule& rule, LocalTime start, const ExpansionRange& range) {
  LocalTime end = rule.until ? std::min(range.to, *rule.until) : range.to;
  LocalTime from = std::max(range.from, start);  // no instant comes before the start
  std::vector<LocalTime> result;
  if (start > end || from > end || range.max_count == 0 || rule.count == 0u) return result;
  if (start == from) result.push_back(start);

  SeriesOrigin origin = origin_of(rule, start);
  std::chrono::seconds time_of_day = start - LocalTime{origin.start_date.time_since_epoch()};
  auto at_time = [&](sys_days date) { return LocalTime{date.time_since_epoch()} + time_of_day; };
  const std::int64_t interval = rule.interval;

  // Whole periods before the range are stepped over; only COUNT needs to know what they held.
  sys_days from_date{std::chrono::floor<days>(from).time_since_epoch()};
  const std::int64_t first = period_reaching(rule, origin, from_date);
  std::uint64_t produced = 1;
  if (first > 0 && rule.count) {
    produced = produced_before(rule, origin, first, *rule.count);
    if (produced >= *rule.count) return result;
  }

  std::vector<LocalTime> candidates;
  for (std::int64_t p = first; p < first + static_cast<std::int64_t>(max_periods); ++p) {
    sys_days period_first;
    if (!period_candidates(rule, origin, p * interval, candidates, period_first)) return result;
    for (LocalTime instant : candidates) {
      if (instant <= start) continue;
      if (instant > end) return result;
      if (rule.count && produced >= *rule.count) return result;
      ++produced;
      if (instant < from) continue;
      if (result.size() >= range.max_count) return result;
      result.push_back(instant);
    }
    if (!supported(period_first) || at_time(period_first) > end) return result;
  }
  return result;
}

std::vector<LocalTime> expand_recurrence(const RecurrenceRule& rule, LocalTime start, LocalTime range_end,
                                         std::size_t max_count) {
  return expand_recurrence(rule, start, ExpansionRange{.from = start, .to = range_end, .max_count = max_count});
}

}  // namespace tovrinax::calendar

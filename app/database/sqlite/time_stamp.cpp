#include "database/sqlite/time_stamp.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tovrinax::database {

namespace chr = std::chrono;

namespace {

// What a count of nanoseconds in 64 bits can hold, whole years: 1678 to 2261.
constexpr auto earliest = chr::sys_seconds{chr::sys_days{chr::year{1678} / 1 / 1}};
constexpr auto latest = chr::sys_seconds{chr::sys_days{chr::year{2262} / 1 / 1}};

bool in_range(chr::sys_seconds time) { return time >= earliest && time < latest; }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool done() const { return at_ == text_.size(); }
  std::optional<char> peek() const { return done() ? std::nullopt : std::optional<char>(text_[at_]); }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  // Exactly `count` digits.
  std::optional<int> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      auto c = peek();
      if (!c || *c < '0' || *c > '9') return std::nullopt;
      value = value * 10 + (*c - '0');
      ++at_;
    }
    return value;
  }
  // One or more digits as nanoseconds; digits past the ninth are dropped.
  std::optional<std::int64_t> fraction() {
    std::int64_t nanos = 0;
    int count = 0;
    while (auto c = peek()) {
      if (*c < '0' || *c > '9') break;
      if (count < 9) nanos = nanos * 10 + (*c - '0');
      ++count;
      ++at_;
    }
    if (count == 0) return std::nullopt;
    for (int i = count; i < 9; ++i) nanos *= 10;
    return nanos;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<chr::year_month_day> scan_date(Scanner& in) {
  auto year = in.digits(4);
  if (!year || *year == 0 || !in.take('-')) return std::nullopt;
  auto month = in.digits(2);
  if (!month || !in.take('-')) return std::nullopt;
  auto day = in.digits(2);
  if (!day) return std::nullopt;
  chr::year_month_day date{chr::year{*year}, chr::month{static_cast<unsigned>(*month)},
                           chr::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<UtcTime> parse(std::string_view text, TimeStampForm form) {
  auto read = read_time_stamp(text, form);
  if (!read || !in_range(read->seconds)) return std::nullopt;
  return UtcTime{read->seconds} + chr::nanoseconds{read->nanos};
}

}  // namespace

UtcTime utc_now() { return chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now()); }
std::string now_time_stamp() { return format_time_stamp(utc_now()); }
std::string now_time_stamp_seconds_z() { return format_time_stamp_seconds_z(utc_now()); }

namespace {
std::string format_with(UtcTime time, std::string_view fraction, std::string_view zone) {
  auto days = chr::floor<chr::days>(time);
  chr::year_month_day date{days};
  chr::hh_mm_ss clock{chr::floor<chr::seconds>(time - days)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), fraction, zone);
}

std::int64_t subsecond_nanos(UtcTime time) {
  return (time - chr::floor<chr::seconds>(time)).count();
}
}  // namespace

namespace {
void append_digits(std::string& out, std::int64_t value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}
}  // namespace

// Written digit by digit: the meeting list writes one for every meeting.
void append_time_stamp(std::string& out, UtcTime time) {
  auto days = chr::floor<chr::days>(time);
  chr::year_month_day date{days};
  chr::hh_mm_ss clock{chr::floor<chr::seconds>(time - days)};
  append_digits(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  append_digits(out, clock.hours().count(), 2);
  out += ':';
  append_digits(out, clock.minutes().count(), 2);
  out += ':';
  append_digits(out, clock.seconds().count(), 2);
  auto nanos = subsecond_nanos(time);
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    out += '.';
    append_digits(out, nanos / 1'000'000, 3);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    out += '.';
    append_digits(out, nanos / 1'000, 6);
  } else if (nanos != 0) {
    out += '.';
    append_digits(out, nanos, 9);
  }
  out += "+00:00";
}

std::string format_time_stamp(UtcTime time) {
  std::string out;
  append_time_stamp(out, time);
  return out;
}

std::string format_time_stamp_nanos_z(UtcTime time) {
  return format_with(time, fmt::format(".{:09}", subsecond_nanos(time)), "Z");
}

std::string format_time_stamp_seconds_z(UtcTime time) { return format_with(time, "", "Z"); }

bool is_stored_time_stamp(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS", an optional fraction of 3, 6 or 9 digits, "+00:00".
  constexpr std::size_t whole_seconds = 19;
  constexpr std::string_view zone = "+00:00";
  if (text.size() < whole_seconds + zone.size() || !text.ends_with(zone)) return false;
  auto fraction = text.substr(whole_seconds, text.size() - whole_seconds - zone.size());
  if (!fraction.empty()) {
    if (fraction.size() != 4 && fraction.size() != 7 && fraction.size() != 10) return false;
    if (fraction[0] != '.') return false;
    for (char c : fraction.substr(1))
      if (c < '0' || c > '9') return false;
    // Only the digits the value needs: no last group of three zeros, which would be written shorter.
    if (fraction.substr(fraction.size() - 3) == "000") return false;
  }
  auto number = [&](std::size_t at, std::size_t count) -> int {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return false;
  int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // The years a count of nanoseconds holds; a leap second (:60) reads as another instant.
  if (year < 1678 || year > 2261 || month < 1 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return false;
  return chr::year_month_day{chr::year{year}, chr::month{static_cast<unsigned>(month)}, chr::day{static_cast<unsigned>(day)}}
      .ok();
}

std::optional<TimeStampParts> read_time_stamp(std::string_view text, TimeStampForm form) {
  const bool strict = form == TimeStampForm::rfc3339;
  Scanner in(text);
  auto date = scan_date(in);
  if (!date) return std::nullopt;
  if (!(in.take('T') || in.take('t') || in.take(' '))) return std::nullopt;
  auto hour = in.digits(2);
  if (!hour || !in.take(':')) return std::nullopt;
  auto minute = in.digits(2);
  if (!minute) return std::nullopt;
  int second = 0;
  std::int64_t nanos = 0;
  if (in.take(':')) {
    auto s = in.digits(2);
    if (!s) return std::nullopt;
    second = *s;
    if (in.take('.')) {
      auto f = in.fraction();
      if (!f) return std::nullopt;
      nanos = *f;
    }
  } else if (strict) {
    return std::nullopt;
  }
  // A leap second (:60) is read as the last instant before the next minute.
  if (*hour > 23 || *minute > 59 || second > 60) return std::nullopt;
  if (second == 60) {
    second = 59;
    nanos = 999'999'999;
  }
  chr::minutes offset{0};
  if (in.take('Z') || in.take('z')) {
  } else if (auto sign = in.peek(); sign == '+' || sign == '-') {
    in.take(*sign);
    auto oh = in.digits(2);
    if (!oh || !in.take(':')) return std::nullopt;
    auto om = in.digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = chr::hours{*oh} + chr::minutes{*om};
    if (*sign == '-') offset = -offset;
  } else if (strict) {
    return std::nullopt;
  }
  if (!in.done()) return std::nullopt;
  chr::sys_seconds whole = chr::sys_days{*date} + chr::hours{*hour} + chr::minutes{*minute} + chr::seconds{second} - offset;
  return TimeStampParts{whole, static_cast<std::int32_t>(nanos)};
}

std::optional<std::chrono::year_month_day> read_date(std::string_view text) {
  Scanner in(text);
  auto date = scan_date(in);
  if (!date || !in.done()) return std::nullopt;
  return date;
}

std::optional<UtcTime> parse_time_stamp(std::string_view text) {
  return parse(text, TimeStampForm::sqlite);
}

std::optional<UtcTime> parse_rfc3339(std::string_view text) { return parse(text, TimeStampForm::rfc3339); }

std::optional<UtcTime> time_from_unix_seconds(std::int64_t seconds) {
  if (seconds < earliest.time_since_epoch().count() || seconds >= latest.time_since_epoch().count()) return std::nullopt;
  return UtcTime{chr::seconds{seconds}};
}

std::optional<UtcTime> time_from_julian_day(double day) {
  if (!std::isfinite(day)) return std::nullopt;
  // Whole milliseconds, as SQLite itself computes them from a Julian day.
  double millis = std::round((day - 2440587.5) * 86'400'000.0);
  if (std::fabs(millis) > 1e16) return std::nullopt;
  chr::sys_time<chr::milliseconds> time{chr::milliseconds{static_cast<std::int64_t>(millis)}};
  if (!in_range(chr::floor<chr::seconds>(time))) return std::nullopt;
  return UtcTime{time};
}

}  // namespace tovrinax::database

#include "meeting_search/date_time.hpp"

#include <fmt/format.h>

#include <ctime>
#include <set>

namespace tovrinax::meeting_search {
namespace chr = std::chrono;

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool done() const { return at_ == text_.size(); }
  bool take(char c) {
    if (done() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool take_any(std::string_view set) {
    if (done() || set.find(text_[at_]) == std::string_view::npos) return false;
    ++at_;
    return true;
  }
  char last() const { return text_[at_ - 1]; }
  std::optional<int> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (done() || text_[at_] < '0' || text_[at_] > '9') return std::nullopt;
      value = value * 10 + (text_[at_++] - '0');
    }
    return value;
  }
  // One or more digits as nanoseconds; digits past the ninth are dropped.
  std::optional<std::int32_t> fraction() {
    std::int32_t nanos = 0;
    int count = 0;
    while (!done() && text_[at_] >= '0' && text_[at_] <= '9') {
      if (count < 9) nanos = nanos * 10 + (text_[at_] - '0');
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

std::optional<Date> scan_date(Scanner& in) {
  auto year = in.digits(4);
  if (!year || *year == 0 || !in.take('-')) return std::nullopt;
  auto month = in.digits(2);
  if (!month || !in.take('-')) return std::nullopt;
  auto day = in.digits(2);
  if (!day) return std::nullopt;
  Date date{chr::year{*year}, chr::month{static_cast<unsigned>(*month)}, chr::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

struct Clock {
  int hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
};

std::optional<Clock> scan_clock(Scanner& in, bool fraction_allowed) {
  Clock clock;
  auto hour = in.digits(2);
  if (!hour || !in.take(':')) return std::nullopt;
  auto minute = in.digits(2);
  if (!minute || !in.take(':')) return std::nullopt;
  auto second = in.digits(2);
  if (!second) return std::nullopt;
  if (fraction_allowed && in.take('.')) {
    auto nanos = in.fraction();
    if (!nanos) return std::nullopt;
    clock.nanos = *nanos;
  }
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  clock.hour = *hour;
  clock.minute = *minute;
  clock.second = *second;
  // A leap second is read as the last instant of its minute.
  if (clock.second == 60) {
    clock.second = 59;
    clock.nanos = 999'999'999;
  }
  return clock;
}

Instant make_instant(Date date, const Clock& clock, chr::seconds offset) {
  auto seconds = chr::sys_days{date} + chr::hours{clock.hour} + chr::minutes{clock.minute} + chr::seconds{clock.second};
  return {seconds - offset, clock.nanos};
}

std::tm to_local(chr::sys_seconds seconds) {
  std::time_t t = seconds.time_since_epoch().count();
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

chr::seconds local_offset(chr::sys_seconds at) { return chr::seconds{to_local(at).tm_gmtoff}; }

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
  Scanner in(text);
  auto date = scan_date(in);
  if (!date || !in.take_any("Tt ")) return std::nullopt;
  auto clock = scan_clock(in, true);
  if (!clock) return std::nullopt;
  chr::seconds offset{0};
  if (in.take_any("Zz")) {
  } else if (in.take_any("+-")) {
    bool negative = in.last() == '-';
    auto hours = in.digits(2);
    if (!hours || !in.take(':')) return std::nullopt;
    auto minutes = in.digits(2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    offset = chr::hours{*hours} + chr::minutes{*minutes};
    if (negative) offset = -offset;
  } else {
    return std::nullopt;
  }
  if (!in.done()) return std::nullopt;
  return make_instant(*date, *clock, offset);
}

std::optional<Instant> parse_utc_date_time(std::string_view text) {
  Scanner in(text);
  auto date = scan_date(in);
  if (!date || !in.take(' ')) return std::nullopt;
  auto clock = scan_clock(in, false);
  if (!clock || !in.done()) return std::nullopt;
  return make_instant(*date, *clock, chr::seconds{0});
}

std::optional<Date> parse_date(std::string_view text) {
  Scanner in(text);
  auto date = scan_date(in);
  if (!date || !in.done()) return std::nullopt;
  return date;
}

std::optional<Instant> local_midnight(Date date) {
  auto wall = chr::sys_seconds{chr::sys_days{date}};
  // The offsets in force around that day; a candidate is right when local time at it reads the
  // wall-clock midnight.
  std::set<chr::seconds> offsets{local_offset(wall - chr::days{1}), local_offset(wall), local_offset(wall + chr::days{1})};
  std::optional<Instant> earliest;
  for (auto offset : offsets) {
    auto candidate = wall - offset;
    if (local_offset(candidate) != offset) continue;
    if (!earliest || candidate < earliest->seconds) earliest = Instant{candidate, 0};
  }
  return earliest;
}

Date local_today() {
  auto local = to_local(chr::floor<chr::seconds>(chr::system_clock::now()));
  return Date{chr::year{local.tm_year + 1900}, chr::month{static_cast<unsigned>(local.tm_mon + 1)},
              chr::day{static_cast<unsigned>(local.tm_mday)}};
}

std::string format_rfc3339_utc(const Instant& instant) {
  std::string fraction;
  auto nanos = instant.nanos;
  if (nanos != 0 && nanos % 1'000'000 == 0) {
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos != 0 && nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    fraction = fmt::format(".{:09}", nanos);
  }
  auto days = chr::floor<chr::days>(instant.seconds);
  chr::hh_mm_ss clock{instant.seconds - days};
  return fmt::format("{}T{:02}:{:02}:{:02}{}+00:00", format_date(Date{days}), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), fraction);
}

std::string format_utc_seconds(const Instant& instant) {
  auto days = chr::floor<chr::days>(instant.seconds);
  chr::hh_mm_ss clock{instant.seconds - days};
  return fmt::format("{} {:02}:{:02}:{:02}", format_date(Date{days}), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

std::string format_local_minutes(const Instant& instant) {
  auto local = to_local(instant.seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min);
}

std::string format_date(Date date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

}  // namespace tovrinax::meeting_search

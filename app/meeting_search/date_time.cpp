/*
 * Converts between text, UTC instants and the local wall clock. Parsing is left to the database's
 * time stamp reader, while zone rules come from the C library, which answers only from UTC to
 * local time. The opposite direction is therefore found by trying offsets and checking each
 * against that answer.
 */
#include "meeting_search/date_time.hpp"

#include "database/sqlite/time_stamp.hpp"
#include "records/local_time.hpp"

#include <fmt/format.h>

#include <ctime>
#include <set>

namespace tovrinax::meeting_search {
namespace chr = std::chrono;

namespace {

std::tm to_local(chr::sys_seconds seconds) {
  std::time_t t = seconds.time_since_epoch().count();
  return tovrinax::local_time(t);
}

// Seconds east of UTC, so local time is UTC plus this value: 28800 for UTC+8.
chr::seconds local_offset(chr::sys_seconds at) { return chr::seconds{to_local(at).tm_gmtoff}; }

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
  auto read = database::read_time_stamp(text, database::TimeStampForm::rfc3339);
  if (!read) return std::nullopt;
  return Instant{read->seconds, read->nanos};
}

std::optional<Instant> parse_utc_date_time(std::string_view text) {
  // Exactly "YYYY-MM-DD hh:mm:ss": the one length at which the wider reader takes no fraction,
  // no zone and no time without seconds.
  constexpr std::size_t length = 19;
  // The length is tested first, so that index 10 exists.
  if (text.size() != length || text[10] != ' ') return std::nullopt;
  auto read = database::read_time_stamp(text, database::TimeStampForm::sqlite);
  if (!read) return std::nullopt;
  return Instant{read->seconds, read->nanos};
}

std::optional<Date> parse_date(std::string_view text) { return database::read_date(text); }

namespace {

// The earliest instant at which local time reads the wall-clock time `wall`, tried with the offsets
// in force around it; none where a clock change skips it.
std::optional<Instant> local_reading(chr::sys_seconds wall) {
  // The offset at `wall` itself may be the wrong one, since `wall` is not yet a true instant; a
  // day to either side catches the offsets before and after a nearby change. The set drops equal
  // ones, usually leaving one to try.
  const std::set<chr::seconds> offsets{local_offset(wall - chr::days{1}), local_offset(wall),
                                       local_offset(wall + chr::days{1})};
  std::optional<Instant> earliest;
  for (auto offset : offsets) {
    auto candidate = wall - offset;
    // An offset counts only if it is in force at the instant it yields. With clocks going from
    // UTC-3 to UTC-2 at 03:00 UTC, a skipped 00:00 gives 03:00, already UTC-2, and 02:00, still
    // UTC-3, so neither stays.
    if (local_offset(candidate) != offset) continue;
    // The set runs from the smallest offset up, so the later instant comes first and must be
    // compared, not simply kept.
    if (!earliest || candidate < earliest->seconds) earliest = Instant{candidate, 0};
  }
  return earliest;
}

}  // namespace

std::optional<Instant> local_midnight(Date date) { return local_reading(chr::sys_seconds{chr::sys_days{date}}); }

Instant local_instant(const Instant& wall) {
  if (auto instant = local_reading(wall.seconds)) return Instant{instant->seconds, wall.nanos};
  // Skipped: the offset before the change is the one in force a day earlier.
  return Instant{wall.seconds - local_offset(wall.seconds - chr::days{1}), wall.nanos};
}

Date local_today() {
  auto local = to_local(chr::floor<chr::seconds>(chr::system_clock::now()));
  return Date{chr::year{local.tm_year + 1900}, chr::month{static_cast<unsigned>(local.tm_mon + 1)},
              chr::day{static_cast<unsigned>(local.tm_mday)}};
}

std::string format_rfc3339_utc(const Instant& instant) {
  std::string fraction;
  auto nanos = instant.nanos;
  // Picks the shortest form that loses nothing: 500000000 gives ".500", 1000 gives ".000001".
  if (nanos != 0 && nanos % 1'000'000 == 0) {
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos != 0 && nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    fraction = fmt::format(".{:09}", nanos);
  }
  // Rounds down, not towards zero, so the time of day stays positive before 1970: one second
  // before the epoch is 23:59:59 of the previous day.
  auto days = chr::floor<chr::days>(instant.seconds);
  chr::hh_mm_ss clock{instant.seconds - days};
  return fmt::format("{}T{:02}:{:02}:{:02}{}+00:00", format_date(Date{days}), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), fraction);
}

// The fixed width makes comparing two results as text the same as comparing their times.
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

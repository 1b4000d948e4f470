/*
 * Finds when a recording began. A file name is searched for a date and perhaps a time, which are
 * read as local time and turned into a UTC instant; the modified time steps in when the name gives
 * no usable instant, or only the day on which the file was written. The chosen instant carries its
 * source as a word, and recording_start depends on that word: only a "modified" instant is moved
 * back by the recording's length.
 */
#include "batch_import/dates.hpp"

#include "records/local_time.hpp"
#include "records/text_basics.hpp"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <vector>

namespace tovrinax::batch_import {
namespace {

using namespace std::chrono;

// A start or a non-digit; the date (year 20xx, month, day, each with an optional separator); an
// optional time (hour, minute, optional second); then a non-digit or the end. \p{Nd} stands for
// any decimal digit; a match whose digits are not ASCII is passed over when it is read.
const RE2& recording_date_pattern() {
  // Built once, at the first call. Groups 1 to 3 are year, month and day, and 4 to 6 hour, minute
  // and second. The guards at both ends keep a date from being cut out of a longer run of digits:
  // "120240315" does not match.
  static const RE2 pattern(
      "(?:^|[^0-9])"
      "(20\\p{Nd}{2})[-_.年/]?(\\p{Nd}{2})[-_.月/]?(\\p{Nd}{2})日?"
      "(?:[\\s\\p{Z}\\x{85}T_\\-.@]*(\\p{Nd}{2})[-_.:h時]?(\\p{Nd}{2})(?:[-_.:m分]?(\\p{Nd}{2}))?)?"
      "(?:[^0-9]|$)");
  return pattern;
}

std::optional<unsigned> ascii_number(const re2::StringPiece& group) {
  // An optional group that took no part in the match has no data and gives none, as a non-ASCII
  // digit does. The pattern allows at most four digits, so the sum cannot overflow.
  if (group.data() == nullptr || group.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : group) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::tm local_fields(std::time_t when) {
  return tovrinax::local_time(when);
}

// The instant at which the computer's clock showed this local time: the earlier one when the hour
// came twice, none when the clocks skipped it.
std::optional<UtcTime> local_time_to_utc(const year_month_day& date, const hh_mm_ss<seconds>& time) {
  auto as_if_utc = sys_days(date) + time.to_duration();
  const std::time_t base = system_clock::to_time_t(time_point_cast<system_clock::duration>(as_if_utc));
  std::vector<std::time_t> found;
  // The zone's offset is needed to find the instant, but depends on it. Twelve hours to either
  // side give the offsets before and after a nearby clock change. For 01:30 in New York on 3
  // November 2024 they are -4 and -5 hours, so the candidates are 05:30 and 06:30 UTC.
  for (std::time_t probe : {base - 43200, base + 43200}) {
    const std::time_t candidate = base - local_fields(probe).tm_gmtoff;
    const std::tm shown = local_fields(candidate);
    // Turning the candidate back shows whether it is real. For a skipped 02:30 the candidates show
    // 01:30 and 03:30, so neither is kept.
    const bool same = shown.tm_year + 1900 == static_cast<int>(date.year()) &&
                      shown.tm_mon + 1 == static_cast<int>(static_cast<unsigned>(date.month())) &&
                      shown.tm_mday == static_cast<int>(static_cast<unsigned>(date.day())) &&
                      shown.tm_hour == time.hours().count() && shown.tm_min == time.minutes().count() &&
                      shown.tm_sec == time.seconds().count();
    if (same) found.push_back(candidate);
  }
  if (found.empty()) return std::nullopt;
  std::time_t earliest = found.front();
  for (auto value : found) earliest = std::min(earliest, value);
  return UtcTime(duration_cast<nanoseconds>(seconds(earliest)));
}

year_month_day local_day(UtcTime instant) {
  const std::tm fields = local_fields(system_clock::to_time_t(time_point_cast<system_clock::duration>(instant)));
  return year(fields.tm_year + 1900) / month(static_cast<unsigned>(fields.tm_mon + 1)) /
         day(static_cast<unsigned>(fields.tm_mday));
}

}  // namespace

std::optional<NameDate> date_from_file_name(std::string_view name) {
  const RE2& pattern = recording_date_pattern();
  const re2::StringPiece text(name.data(), name.size());
  std::array<re2::StringPiece, 7> groups;
  std::size_t start = 0;
  while (start <= text.size() &&
         pattern.Match(text, start, text.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
    const std::size_t end = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
    // Goes on behind the whole match, so a date refused below is not found again, and start grows
    // in each round, which ends the loop.
    start = end > start ? end : start + 1;
    auto y = ascii_number(groups[1]);
    auto m = ascii_number(groups[2]);
    auto d = ascii_number(groups[3]);
    if (!y || !m || !d) continue;
    const year_month_day date = year(static_cast<int>(*y)) / month(*m) / day(*d);
    // Refuses month 13 or 29 February 2023; the search then goes on to a later date in the name.
    if (!date.ok()) continue;
    NameDate found{date};
    auto hour = ascii_number(groups[4]);
    auto minute = ascii_number(groups[5]);
    if (hour && minute) {
      // Missing seconds count as 0.
      const unsigned second = ascii_number(groups[6]).value_or(0);
      if (*hour <= 23 && *minute <= 59 && second <= 59) {
        found.time = hh_mm_ss<seconds>(hours(*hour) + minutes(*minute) + seconds(second));
        found.has_time = true;
      }
    }
    return found;
  }
  return std::nullopt;
}

std::optional<ChosenDate> file_date_from_name_or_mtime(std::string_view name, std::optional<UtcTime> modified) {
  if (auto found = date_from_file_name(name)) {
    // On the same local day the modified time says more than the assumed noon.
    if (!found->has_time && modified && local_day(*modified) == found->date) return ChosenDate{*modified, "modified"};
    // Gives none when the clocks skipped that time; the modified time below is then used.
    if (auto instant = local_time_to_utc(found->date, found->time)) return ChosenDate{*instant, "filename"};
  }
  if (modified) return ChosenDate{*modified, "modified"};
  return std::nullopt;
}

std::optional<UtcTime> file_modified_time(const std::filesystem::path& path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
  return UtcTime(seconds(facts.st_mtim.tv_sec) + nanoseconds(facts.st_mtim.tv_nsec));
}

ChosenDate recording_start(ChosenDate chosen, double duration_seconds) {
  // The upper limit, 1e7 seconds, is about 115 days; a length outside the range leaves the instant
  // unchanged.
  if (chosen.source == "modified" && std::isfinite(duration_seconds) && duration_seconds > 0 && duration_seconds < 1e7)
    chosen.instant -= round<nanoseconds>(duration<double>(duration_seconds));
  return chosen;
}

std::optional<UtcTime> file_recording_date(const std::filesystem::path& path, double duration_seconds) {
  if (!path.has_filename()) return std::nullopt;
  auto chosen = file_date_from_name_or_mtime(utf8_lossy(path.filename().string()), file_modified_time(path));
  if (!chosen) return std::nullopt;
  return recording_start(std::move(*chosen), duration_seconds).instant;
}

}  // namespace tovrinax::batch_import

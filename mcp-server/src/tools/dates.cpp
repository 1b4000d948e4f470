#include "tools/dates.hpp"

#include "records/text_basics.hpp"
#include "server/texts.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tovrinax::mcp {
namespace ms = meeting_search;
namespace chr = std::chrono;

namespace {

std::string unreadable_date(std::string_view text) { return answer_text("dates.unreadable", {{"text", std::string(text)}}); }

// An assistant's "YYYY-MM-DDThh:mm", with seconds and a fraction if it likes, and no zone: ISO
// 8601's local time, so that wall-clock time in the user's zone.
std::optional<Instant> parse_local_date_time(std::string_view text) {
  constexpr std::size_t minutes_length = 16;  // "2026-03-01T10:00"
  if (text.size() < minutes_length || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
  std::string as_utc(text);
  if (text.size() == minutes_length) as_utc += ":00";
  as_utc += 'Z';
  auto wall = ms::parse_rfc3339(as_utc);
  if (!wall) return std::nullopt;
  return ms::local_instant(*wall);
}

// A bound given as a date-time: the stored forms, else a local date-time without a zone.
std::expected<Instant, std::string> bound_instant(std::string_view trimmed) {
  auto instant = parse_stored_date(trimmed);
  if (!instant) instant = parse_local_date_time(trimmed);
  if (!instant) return std::unexpected(unreadable_date(trimmed));
  return *instant;
}

}  // namespace

std::optional<Instant> parse_stored_date(std::string_view text) {
  auto trimmed = trim_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto instant = ms::parse_rfc3339(trimmed)) return instant;
  if (auto instant = ms::parse_utc_date_time(trimmed)) return instant;
  if (auto date = ms::parse_date(trimmed)) return ms::local_midnight(*date);
  return std::nullopt;
}

std::string format_stored_time(std::string_view text) {
  if (auto instant = parse_stored_date(text)) return ms::format_local_minutes(*instant);
  return std::string(text);
}

std::string format_sql_time(std::string_view text) {
  if (auto instant = parse_stored_date(text)) return ms::format_utc_seconds(*instant);
  return {};
}

std::expected<DateBound, std::string> date_from_bound(const std::optional<std::string>& value) {
  if (!value) return DateBound{};
  auto trimmed = trim_whitespace(*value);
  if (trimmed.empty()) return DateBound{};
  auto instant = bound_instant(trimmed);
  if (!instant) return std::unexpected(instant.error());
  // From the first day there is ("0001-01-01" for "everything"), whose local midnight east of UTC
  // lies before it and could not be compared: no lower bound.
  if (instant->seconds < chr::sys_days{chr::year{1} / 1 / 1}) return DateBound{};
  return ms::format_rfc3339_utc(*instant);
}

std::expected<DateBound, std::string> date_to_bound(const std::optional<std::string>& value) {
  if (!value) return DateBound{};
  auto trimmed = trim_whitespace(*value);
  if (trimmed.empty()) return DateBound{};
  if (auto date = ms::parse_date(trimmed)) {
    ms::Date next{chr::sys_days{*date} + chr::days{1}};
    // Up to the end of the last day there is ("9999-12-31" for "everything"): no upper bound.
    if (next.year() > chr::year{9999}) return DateBound{};
    auto midnight = ms::local_midnight(next);
    if (!midnight) return DateBound{};
    return ms::format_rfc3339_utc(*midnight);
  }
  auto instant = bound_instant(trimmed);
  if (!instant) return std::unexpected(instant.error());
  // Up to the last moment there is, west of UTC ("9999-12-31T23:59:59-05:00"), which lies in the
  // year 10000 that the library's dates cannot be compared with: no upper bound.
  if (instant->seconds >= chr::sys_days{chr::year{10000} / 1 / 1}) return DateBound{};
  return ms::format_rfc3339_utc(*instant);
}

std::string format_clock_time(double seconds) {
  // NaN fails the comparison and so reads as 0.
  double value = seconds > 0 ? std::floor(seconds) : 0.0;
  constexpr double past_max = 18446744073709551616.0;  // 2^64
  std::uint64_t total = value >= past_max ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
  return fmt::format("{:02}:{:02}:{:02}", total / 3600, (total / 60) % 60, total % 60);
}

}  // namespace tovrinax::mcp

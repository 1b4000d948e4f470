#include "meeting_search/date_inference.hpp"

#include "meeting_search/unicode_text.hpp"

#include <array>
#include <initializer_list>

namespace tovrinax::meeting_search {
namespace chr = std::chrono;

namespace {

enum class Span { day_before_yesterday, yesterday, today, last_week, this_week, last_month, this_month, last_3_days, this_year };

struct Row {
  Span span;
  std::initializer_list<std::string_view> expressions;
};

// Searched in this order, and within a row in the order given: an earlier row wins.
const std::array<Row, 9> relative_date_words = {{
    {Span::day_before_yesterday, {"前天", "day before yesterday"}},
    {Span::yesterday, {"昨天", "昨日", "yesterday"}},
    {Span::today, {"今天", "今日", "today"}},
    {Span::last_week, {"上週", "上周", "上星期", "上禮拜", "上個星期", "上個禮拜", "last week"}},
    {Span::this_week, {"這週", "這周", "本週", "本周", "這星期", "這禮拜", "這個星期", "this week"}},
    {Span::last_month, {"上個月", "上月", "last month"}},
    {Span::this_month, {"這個月", "本月", "这个月", "this month"}},
    {Span::last_3_days,
     {"最近三天", "最近3天", "最近 3 天", "近三天", "近3天", "這三天", "这三天", "last 3 days", "past 3 days",
      "last three days", "3 derniers jours"}},
    {Span::this_year, {"今年", "this year", "cette ann\u00e9e"}},
}};

chr::sys_days days_of(Date date) { return chr::sys_days{date}; }

std::pair<chr::sys_days, chr::sys_days> span_days(Span span, Date today) {
  auto day = days_of(today);
  auto monday = day - chr::days{(chr::weekday{day}.iso_encoding() - 1)};
  auto month_start = days_of(today.year() / today.month() / 1);
  auto previous_month_end = month_start - chr::days{1};
  Date previous_end_date{previous_month_end};
  auto previous_month_start = days_of(previous_end_date.year() / previous_end_date.month() / 1);
  auto year_start = days_of(today.year() / 1 / 1);
  switch (span) {
    case Span::day_before_yesterday: return {day - chr::days{2}, day - chr::days{2}};
    case Span::yesterday: return {day - chr::days{1}, day - chr::days{1}};
    case Span::today: return {day, day};
    case Span::last_week: return {monday - chr::days{7}, monday - chr::days{1}};
    case Span::this_week: return {monday, day};
    case Span::last_month: return {previous_month_start, previous_month_end};
    case Span::this_month: return {month_start, day};
    case Span::last_3_days: return {day - chr::days{2}, day};
    case Span::this_year: return {year_start, day};
  }
  return {day, day};
}

// Where midnight does not exist (a clock moved forward across it), the wall-clock value is taken
// as UTC, so the range still has a start.
Instant midnight(chr::sys_days day) {
  if (auto instant = local_midnight(Date{day})) return *instant;
  return Instant{chr::sys_seconds{day}, 0};
}

}  // namespace

std::optional<DateRange> infer_date_range(std::string_view question, Date today) {
  auto lowered = lowercase(question);
  for (const auto& row : relative_date_words) {
    for (auto expression : row.expressions) {
      if (lowered.find(expression) == std::string::npos) continue;
      auto [first, last] = span_days(row.span, today);
      return DateRange{std::string(expression), format_date(Date{first}), format_date(Date{last}), midnight(first),
                       midnight(last + chr::days{1})};
    }
  }
  return std::nullopt;
}

std::optional<std::string> sql_date_bound(std::string_view text) {
  auto trimmed = encode_utf8(trim_white_space(decode_utf8(text)));
  if (trimmed.empty()) return std::nullopt;
  if (auto instant = parse_rfc3339(trimmed)) return format_utc_seconds(*instant);
  if (auto date = parse_date(trimmed)) return format_date(*date) + " 00:00:00";
  return std::nullopt;
}

}  // namespace tovrinax::meeting_search

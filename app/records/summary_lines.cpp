/*
 * Turns transcript rows into timed lines in one pass, one line per row in the same order. The end
 * of each line is carried into the next turn of the loop, so a row with no finite start begins
 * there. Speaker names are searched for row by row, and the first entry with the key wins.
 */
#include "records/summary_lines.hpp"

#include "records/text_basics.hpp"

#include <algorithm>
#include <cmath>

namespace tovrinax {
namespace {

bool finite(const std::optional<double>& value) { return value && std::isfinite(*value); }

std::optional<std::string> display_name_of(const std::optional<std::string>& speaker_key,
                                           std::span<const SpeakerDisplayName> speakers) {
  if (!speaker_key) return std::nullopt;
  auto match = std::ranges::find(speakers, *speaker_key, &SpeakerDisplayName::speaker_key);
  if (match == speakers.end()) return std::nullopt;
  return match->display_name;
}

}  // namespace

std::vector<SummaryLine> build_summary_lines(std::span<const SummarySourceRow> rows,
                                             std::span<const SpeakerDisplayName> speakers) {
  std::vector<SummaryLine> lines;
  lines.reserve(rows.size());
  double previous_end = 0;
  for (const SummarySourceRow& row : rows) {
    double start = finite(row.start_time) ? *row.start_time : previous_end;
    start = std::isnan(start) ? 0 : std::max(start, 0.0);
    double end = start;
    // A finite end wins over a duration, which counts from the clamped start: start -3 with
    // duration 1 gives 0 to 1.
    if (finite(row.end_time)) {
      end = *row.end_time;
    } else if (finite(row.duration)) {
      end = start + *row.duration;
    }
    // An end before the start is raised to it, so 20 to 15 becomes 20 to 20.
    end = std::isnan(end) ? start : std::max(start, end);
    previous_end = end;
    lines.push_back({.text = std::string(trim_whitespace(row.text)),
                     .speaker = display_name_of(row.speaker_key, speakers),
                     .start = start,
                     .end = end});
  }
  return lines;
}

}  // namespace tovrinax

// The timed lines a summary request is built from: one per transcript row, with times made
// monotonic and the speaker's display name attached.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovrinax {

struct SummaryLine {
  std::string text;  // trimmed
  std::optional<std::string> speaker;
  double start = 0;  // seconds
  double end = 0;
};

// One transcript row as the summary features read it.
struct SummarySourceRow {
  std::optional<double> start_time;
  std::optional<double> end_time;
  std::optional<double> duration;
  std::string text;
  std::optional<std::string> speaker_key;
};

struct SpeakerDisplayName {
  std::string display_name;
  std::string speaker_key;
};

// A row without usable times starts where the previous one ended (0 for the first), and no line
// ends before it starts.
std::vector<SummaryLine> build_summary_lines(std::span<const SummarySourceRow> rows,
                                             std::span<const SpeakerDisplayName> speakers);

}  // namespace tovrinax

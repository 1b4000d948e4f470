// The pieces of get_meeting that have rules of their own: cutting long texts, speaker labels and
// the transcript window.
#pragma once

#include "database/sqlite/sqlite.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::mcp {

struct Truncated {
  std::string text;
  bool cut = false;
};

// At most the first `limit` characters, cut between two that are seen apart, and "…" when the text
// is longer; else the text.
Truncated truncate_chars(std::string_view text, std::size_t limit);

// The label of a speaker without a name in the answers' language: Me (mic), Others (system),
// Speaker N for a key ending in ":N", else Speaker.
std::string default_speaker_label(std::string_view key);

struct TranscriptSegment {
  std::string text;
  std::optional<double> start;
  std::optional<double> end;
  std::optional<std::string> speaker;
};

// Whether a segment overlaps the time window; a segment without a start time never does.
bool segment_in_window(const TranscriptSegment& segment, std::optional<double> lower, std::optional<double> upper);

using SpeakerNames = std::map<std::string, std::string>;

// Speaker key to the trimmed display name, from rows (speaker_key, display_name); blank names skipped.
SpeakerNames speaker_name_map(database::Statement& rows);

}  // namespace tovrinax::mcp

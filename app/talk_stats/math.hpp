// Speaking-time statistics of one meeting, worked out from its timed transcript segments: the
// meeting's length, how much of it holds speech, its long silences and, per speaker, talk time,
// share, CJK characters and words, pace and longest turn. Pure: nothing is read or stored here.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::talk_stats {

// One transcript segment as the statistics see it. A missing time reads as NaN; the speaker is
// absent when the stored one is NULL or blank, and kept untrimmed otherwise.
struct StatsSegment {
  std::string text;
  std::optional<std::string> speaker;
  double start = 0;
  double end = 0;
};

struct TalkTurn {
  double start = 0;
  double end = 0;
};
constexpr auto record_layout(std::type_identity<TalkTurn>) {
  return record<TalkTurn>("TalkTurn", field<&TalkTurn::start>("start"), field<&TalkTurn::end>("end"));
}

struct SpeakerTalkStats {
  std::string speaker_key;
  double talk_seconds = 0;
  double share = 0;
  std::uint64_t cjk_chars = 0;
  std::uint64_t words = 0;
  std::optional<double> units_per_minute;
  std::uint64_t segments = 0;
  TalkTurn longest_turn;
};
constexpr auto record_layout(std::type_identity<SpeakerTalkStats>) {
  using S = SpeakerTalkStats;
  return record<S>("SpeakerTalkStats", field<&S::speaker_key>("speakerKey"), field<&S::talk_seconds>("talkSeconds"),
                   field<&S::share>("share"), field<&S::cjk_chars>("cjkChars"), field<&S::words>("words"),
                   field<&S::units_per_minute>("unitsPerMinute"), field<&S::segments>("segments"),
                   field<&S::longest_turn>("longestTurn"));
}

struct MeetingTalkStats {
  double length_seconds = 0;
  double speech_seconds = 0;
  double silence_seconds = 0;
  std::uint64_t long_silences = 0;
  double min_silence_seconds = 0;
  std::uint64_t segment_count = 0;
  bool legacy = true;
  bool needs_analysis = false;
  std::vector<SpeakerTalkStats> speakers;
};
constexpr auto record_layout(std::type_identity<MeetingTalkStats>) {
  using M = MeetingTalkStats;
  return record<M>("MeetingTalkStats", field<&M::length_seconds>("lengthSeconds"),
                   field<&M::speech_seconds>("speechSeconds"), field<&M::silence_seconds>("silenceSeconds"),
                   field<&M::long_silences>("longSilences"), field<&M::min_silence_seconds>("minSilenceSeconds"),
                   field<&M::segment_count>("segmentCount"), field<&M::legacy>("legacy"),
                   field<&M::needs_analysis>("needsAnalysis"), field<&M::speakers>("speakers"));
}

using Interval = std::pair<double, double>;

// Starts clamped at 0, empty or non-finite pairs dropped, sorted, touching intervals merged.
std::vector<Interval> merge_intervals(std::vector<Interval> pairs);
// The silences from 0 to `length` around the merged pairs.
std::vector<Interval> silence_gaps(std::vector<Interval> pairs, double length);

struct TextUnits {
  std::uint64_t cjk_chars = 0;
  std::uint64_t words = 0;
  friend bool operator==(const TextUnits&, const TextUnits&) = default;
};
TextUnits count_text_units(std::string_view text);

// True for a key that speaker analysis has not split into numbered speakers yet ("system",
// "unknown", "mic:unknown"); false for "mic" and "<source>:<digits>".
bool speaker_needs_analysis(std::string_view key);

// The form in which two names are one person's: trimmed of white space and invisible marks
// (is_invisible_mark), full-width Latin letters as ASCII,
// lower-cased and composed (NFC), so that "Émile" pasted from a Mac (an e and a combining accent)
// is the "Émile" typed elsewhere and "Ａｌｉｃｅ" typed with a Japanese input method is "Alice".
std::string fold_person_name(std::string_view name);

// Whether a speaker is the user: named "我" or like `my_name`, or, unnamed, the microphone.
bool is_me_speaker(std::string_view key, const std::optional<std::string>& display_name,
                   const std::optional<std::string>& my_name);

// `recorded_length` counts only when finite and above 0.
MeetingTalkStats compute_meeting_talk_stats(std::vector<StatsSegment> segments, std::optional<double> recorded_length,
                                            double min_silence_seconds);

}  // namespace tovrinax::talk_stats

// How speaker turns meet transcript lines: the voice that spoke most of a line, where a line
// spoken by several voices is cut, and which earlier speaker number a new voice continues.
// Pure functions of their arguments.
#pragma once

#include "speakers/analysis_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::speakers {

struct LineSpan {
  std::string id;
  double start = 0;
  double end = 0;
};

struct LineLabel {
  std::string id;
  std::optional<std::uint32_t> cluster;
  double confidence = 0;
};

struct LinePiece {
  std::string text;
  double start = 0;
  double end = 0;
  friend bool operator==(const LinePiece&, const LinePiece&) = default;
};

struct CarriedNumber {
  std::uint32_t number = 1;
  std::optional<std::size_t> continues;  // index into the earlier speakers
  friend bool operator==(const CarriedNumber&, const CarriedNumber&) = default;
};

inline constexpr double NEAREST_TURN_MAX_GAP_SECONDS = 1.0;
inline constexpr double NEAREST_TURN_CONFIDENCE = 0.3;
inline constexpr double MIN_SEGMENT_SECONDS = 1.5;
inline constexpr double PREFERRED_CUT_REACH_SECONDS = 2.0;
inline constexpr double CUT_REACH_SECONDS = 3.0;
inline constexpr float CARRY_OVER_MIN_SIMILARITY = 0.7f;

// 0 for a character that is not alphanumeric; else 3 for CJK, 2 for a Hangul syllable, 1 otherwise.
std::uint32_t char_weight(char32_t c);

std::vector<LineLabel> label_line_spans(const std::vector<LineSpan>& spans, const std::vector<DiarizationTurn>& turns);

// Empty: the line stays whole. Otherwise at least two pieces whose texts joined give `text`.
std::vector<LinePiece> split_line_by_turns(std::string_view text, double line_start, double line_end,
                                           const std::vector<DiarizationTurn>& turns);

struct EarlierSpeaker {
  std::uint32_t number = 0;
  std::optional<Embedding> centroid;
};
std::vector<CarriedNumber> carry_over_speaker_numbers(const std::vector<EarlierSpeaker>& earlier,
                                                      const std::vector<std::optional<Embedding>>& new_centroids);

}  // namespace tovrinax::speakers

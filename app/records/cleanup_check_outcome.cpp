#include "records/cleanup_check_outcome.hpp"

namespace tovrinax {

bool talked_enough_to_keep(double speech_seconds, std::uint64_t chars) {
  constexpr std::uint64_t min_chars = 50;
  constexpr double min_speech_seconds = 30;
  return chars >= min_chars && speech_seconds >= min_speech_seconds;
}

std::optional<CleanupCheckOutcome> judge_cleanup_material(const CleanupMeasures& m) {
  // A short meeting in which people talked (a quick call of a dozen lines) is worth keeping: its
  // length alone never makes it cleanup material.
  if (talked_enough_to_keep(m.speech_seconds, m.chars)) return std::nullopt;
  std::string reason = m.seconds > 0 && m.seconds < m.min_minutes * 60 ? "short" : "silent";
  return CleanupCheckOutcome{std::move(reason), m.seconds, m.speech_seconds, m.chars};
}

}  // namespace tovrinax

#include "records/cleanup_check_outcome.hpp"

namespace tovrinax {

std::optional<CleanupCheckOutcome> judge_cleanup_material(const CleanupMeasures& m) {
  constexpr std::uint64_t min_chars = 50;
  constexpr double min_speech_seconds = 30;
  // A short meeting in which people talked (a quick call of a dozen lines) is worth keeping: its
  // length alone never makes it cleanup material.
  if (m.chars >= min_chars && m.speech_seconds >= min_speech_seconds) return std::nullopt;
  std::string reason = m.seconds > 0 && m.seconds < m.min_minutes * 60 ? "short" : "silent";
  return CleanupCheckOutcome{std::move(reason), m.seconds, m.speech_seconds, m.chars};
}

}  // namespace tovrinax

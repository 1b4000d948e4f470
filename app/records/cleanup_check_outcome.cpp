#include "records/cleanup_check_outcome.hpp"

namespace tovrinax {

std::optional<CleanupCheckOutcome> judge_cleanup_material(const CleanupMeasures& m) {
  constexpr std::uint64_t min_chars = 50;
  constexpr double min_speech_seconds = 30;
  std::string reason;
  if (m.seconds > 0 && m.seconds < m.min_minutes * 60) {
    reason = "short";
  } else if (m.chars < min_chars || m.speech_seconds < min_speech_seconds) {
    reason = "silent";
  } else {
    return std::nullopt;
  }
  return CleanupCheckOutcome{std::move(reason), m.seconds, m.speech_seconds, m.chars};
}

}  // namespace tovrinax

#include "core/session_mode.hpp"

#include <mutex>

namespace tovrinax {
namespace {
std::mutex mode_mutex;
std::optional<MeetingMode> stored;
}  // namespace

void set_recording_session_mode(std::optional<MeetingMode> mode) {
  std::lock_guard lock(mode_mutex);
  stored = mode;
}

std::optional<MeetingMode> take_recording_session_mode() {
  std::lock_guard lock(mode_mutex);
  return std::exchange(stored, std::nullopt);
}

}  // namespace tovrinax

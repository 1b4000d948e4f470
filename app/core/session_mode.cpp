#include "core/session_mode.hpp"

#include <mutex>

namespace tovrinax {
namespace {
std::mutex mutex;
std::optional<MeetingMode> stored;
}  // namespace

void set_recording_session_mode(std::optional<MeetingMode> mode) {
  std::lock_guard lock(mutex);
  stored = mode;
}

std::optional<MeetingMode> take_recording_session_mode() {
  std::lock_guard lock(mutex);
  return std::exchange(stored, std::nullopt);
}

}  // namespace tovrinax

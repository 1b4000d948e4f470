/*
 * One mutex-guarded slot in the App's state, made on first use by either function, carries the
 * mode across.
 */
#include "core/session_mode.hpp"

#include "core/app.hpp"

#include <mutex>

namespace tovrinax {
namespace {

struct ChosenSessionMode {
  std::mutex mutex;
  std::optional<MeetingMode> stored;
};

}  // namespace

void set_recording_session_mode(App& app, std::optional<MeetingMode> mode) {
  auto chosen = app.state().get_or_make<ChosenSessionMode>();
  std::lock_guard lock(chosen->mutex);
  chosen->stored = mode;
}

std::optional<MeetingMode> take_recording_session_mode(App& app) {
  auto chosen = app.state().get_or_make<ChosenSessionMode>();
  std::lock_guard lock(chosen->mutex);
  // Read and cleared under one lock: of two simultaneous takes, only one gets the mode.
  return std::exchange(chosen->stored, std::nullopt);
}

}  // namespace tovrinax

// The microphone fallback: a running recording whose microphone is lost moves to the system's
// default input without stopping, and the pages hear how that went.
#include "audio/recording/recording_session.hpp"

#include "audio/capture/discovery.hpp"
#include "audio/recording/recording_events.hpp"
#include "audio/recording/recording_manager.hpp"
#include "audio/recording/recording_session_steps.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "platform/audio_host.hpp"

#include <thread>

namespace tovrinax::audio {
namespace {
using namespace std::chrono_literals;

// Failed fallbacks in a row before the fallback gives up. A completed swap sets the count back to
// zero, so after two failures and one success it takes three more failures to reach the limit.
constexpr std::uint32_t fallback_failure_limit = 3;

template <FixedName Event>
void emit_device(App& app, const std::string& device, std::optional<std::string> error = {}) {
  app.events().emit<Event>(MicDeviceChange{std::move(error), device, device});
}

// fetch_add returns the count before the increment, so successive failures see 0, 1 and 2, and the
// third one matches 3 - 1 and sends the event. A failure that finds the count already at 3 sends
// nothing, which keeps the announcement from repeating until a success resets the count.
void count_fallback_failure(App& app, const std::string& lost) {
  if (recording_session(app).mic_fallback_failures.fetch_add(1) == fallback_failure_limit - 1) emit_device<"mic-recovery-exhausted">(app, lost);
}

std::expected<void, std::string> swap_mic_stream(RecordingSession& session, const std::string& name,
                                                 const std::shared_ptr<RecordingState>& state) {
  auto device = std::make_shared<const AudioDevice>(AudioDevice{name, std::nullopt, AudioDeviceType::Input, false});
  auto swapped = replace_source_stream(session, DeviceType::Microphone, std::move(device), state, "mic hot-swap");
  if (swapped) LOG_INFO(events_target, "[HOT_SWAP] Mic hot-swap to '{}' completed", name);
  return swapped;
}

// Tries the swap at most twice and blocks the calling thread for the 500 ms between. If the
// session has ended by the time the first try fails, its error goes back without a retry or an
// event.
std::expected<void, std::string> hot_swap_mic_with_retry(App& app, const std::string& name,
                                                         const std::shared_ptr<RecordingState>& state) {
  LOG_INFO(events_target, "[HOT_SWAP] Starting mic hot-swap to '{}'", name);
  auto& session = recording_session(app);
  auto first = swap_mic_stream(session, name, state);
  if (first) {
    LOG_INFO(events_target, "[HOT_SWAP] Mic switched to '{}'", name);
    emit_device<"mic-device-switched">(app, name);
    return {};
  }
  if (!is_session_live(app, state)) return first;
  LOG_WARN(events_target, "[HOT_SWAP] First attempt failed: {} — retrying in 500ms", first.error());
  std::this_thread::sleep_for(500ms);
  auto second = swap_mic_stream(session, name, state);
  if (second) {
    LOG_INFO(events_target, "[HOT_SWAP] Mic switched to '{}' on retry", name);
    emit_device<"mic-device-switched">(app, name);
    return {};
  }
  LOG_ERROR(events_target, "[HOT_SWAP] Mic swap failed after retry: {}", second.error());
  // This event names the device that was meant to take over; the failures found in
  // run_mic_fallback name the lost one.
  if (is_session_live(app, state)) emit_device<"mic-swap-failed">(app, name, second.error());
  return second;
}
}  // namespace

// Blocks its thread for up to 150 + 300 + 500 = 950 ms of waiting, plus the queries and swaps. The
// recording can stop during a wait, so liveness is asked again before going on to the default
// device. Holding `state` by value keeps it alive throughout.
void run_mic_fallback(App& app, const std::string& lost, std::shared_ptr<RecordingState> state) {
  if (!is_session_live(app, state)) {
    LOG_INFO(events_target, "[MIC_FALLBACK] Not recording — skipping fallback for '{}'", lost);
    return;
  }
  auto& session = recording_session(app);
  if (session.mic_fallback_failures >= fallback_failure_limit) {
    LOG_WARN(events_target, "[MIC_FALLBACK] {} failed attempts reached — giving up on '{}' (terminal event already announced)",
             fallback_failure_limit, lost);
    return;
  }
  bool expected = false;
  // Claims the swap atomically, so of two overlapping fallbacks one goes on and the other leaves
  // without counting a failure.
  if (!session.mic_swap_in_progress.compare_exchange_strong(expected, true)) {
    LOG_INFO(events_target, "[MIC_FALLBACK] Swap already in progress — skipping fallback for '{}'", lost);
    return;
  }
  // Releases the claim on every return below. It must be created after the exchange has succeeded:
  // a caller that lost the exchange would otherwise clear the flag of the swap still running.
  struct SwapFlag {
    RecordingSession& session;
    ~SwapFlag() { session.mic_swap_in_progress = false; }
  } swap_flag{session};

  LOG_INFO(events_target, "[MIC_FALLBACK] Starting fallback from disconnected device '{}'", lost);
  std::this_thread::sleep_for(150ms);
  if (!is_session_live(app, state)) {
    LOG_INFO(events_target, "[MIC_FALLBACK] Session no longer live after wait — aborting fallback for '{}'", lost);
    return;
  }
  auto host = app.state().try_get<platform::AudioHost>();
  // Asks afresh on each call, and a missing audio host takes the same path as a failed query.
  auto query = [&] {
    return host ? default_input_device(*host) : std::unexpected(std::string("No default input device found"));
  };
  auto found = query();
  if (!found) {
    LOG_ERROR(events_target, "[MIC_FALLBACK] Failed to query default input device: {}", found.error());
    emit_device<"mic-swap-failed">(app, lost, "Failed to query default input: " + found.error());
    count_fallback_failure(app, lost);
    return;
  }
  // The system may name the lost device as its default for a moment after it is gone. Swapping to
  // it would be pointless, so the query is repeated once, and the same name again counts as a
  // failure.
  if (found->name == lost) {
    LOG_WARN(events_target, "[MIC_FALLBACK] Default input still reports disconnected device '{}' — retrying after 300ms",
             lost);
    std::this_thread::sleep_for(300ms);
    if (!is_session_live(app, state)) {
      LOG_INFO(events_target, "[MIC_FALLBACK] Session no longer live after retry wait — aborting fallback for '{}'",
               lost);
      return;
    }
    found = query();
    if (!found) {
      LOG_ERROR(events_target, "[MIC_FALLBACK] Failed to re-query default input device: {}", found.error());
      emit_device<"mic-swap-failed">(app, lost, "Failed to re-query default input: " + found.error());
      count_fallback_failure(app, lost);
      return;
    }
    if (found->name == lost) {
      LOG_ERROR(events_target, "[MIC_FALLBACK] Default input still '{}' after retry — aborting fallback", lost);
      emit_device<"mic-swap-failed">(app, lost, "System default input still reports disconnected device after retry");
      count_fallback_failure(app, lost);
      return;
    }
  }
  const std::string replacement = found->name;
  LOG_INFO(events_target, "[MIC_FALLBACK] Falling back '{}' → '{}'", lost, replacement);
  if (!is_session_live(app, state)) {
    LOG_INFO(events_target, "[MIC_FALLBACK] Recording stopping — aborting fallback for '{}'", lost);
    return;
  }
  if (auto swapped = hot_swap_mic_with_retry(app, replacement, state)) {
    LOG_INFO(events_target, "[MIC_FALLBACK] Fallback complete: now recording via '{}'", replacement);
    session.mic_fallback_failures = 0;
  } else {
    LOG_ERROR(events_target, "[MIC_FALLBACK] Fallback swap failed: {}", swapped.error());
    // The retry helper has already sent "mic-swap-failed", so only the count is left to do. A swap
    // that failed because the recording ended does not use up an attempt.
    if (is_session_live(app, state)) count_fallback_failure(app, lost);
  }
}
}  // namespace tovrinax::audio

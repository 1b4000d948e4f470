// The model swap around recordings. A graphics card usually has room for one local model: the
// live model serves live translation and the live assistant while a recording runs, the summary
// model serves post-meeting work afterwards.
//   - recording start: a pending keep-alive unload is cancelled, post-meeting local work is held
//     (unless the summary model is online or there are two or more NVIDIA cards), the LM Studio
//     models the program loaded are unloaded, and a built-in helper that holds another model than
//     the live one is shut down;
//   - recording stop: the hold ends at once, and a built-in helper that holds the live model is
//     shut down before the summary model is needed ("llm-swap-status" "freeing", then "idle");
//   - keep-alive: after post-meeting work, the LM Studio models the program loaded are unloaded
//     once they have been unused for "keepAliveMin" minutes.
// The tasks run in the background; the recording never waits for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::llm_swap {

// Start-up: listens for "recording-started" and "recording-stopped" on `app`.
void install_llm_swap(App& app);

// The tasks the recording listeners start; blocking, never failing. `stops_seen` is the number of
// recording stops seen when the start was announced: a stop that comes before the start task has
// set the flags wins.
void on_recording_started_swap(const std::shared_ptr<App>& app, std::uint64_t stops_seen);
void on_recording_stopped_swap(const std::shared_ptr<App>& app);

// Arms the keep-alive unload with "keepAliveMin" from `app`'s settings, replacing (and cancelling)
// the one armed before.
void rearm_model_keepalive_timer(App& app);
// Arms it with `idle` on `app`'s runtime; the token of the new timer.
std::stop_token arm_model_keepalive(App& app, std::chrono::milliseconds idle);
// When `token` has not fired by then: unloads the models unused for `idle`; "idle" to `app`'s
// pages when some were.
void run_keepalive_unload(App& app, std::chrono::milliseconds idle, std::stop_token token);

}  // namespace tovrinax::llm_swap

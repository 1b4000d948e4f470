// The slot through which post-meeting model work (summaries, notes enrichment, project-summary
// updates) reaches a language model while recordings come and go. While a recording holds the
// graphics memory for the live model, post-meeting requests wait ("llm-swap-status" "queued", then
// "resumed"); a request in flight when such a recording starts is abandoned and sent again after
// it; after a recording they wait, at most 20 s, while the live model is being unloaded.
//
//   run_summary_in_slot(app, [&] {             // this task's work is post-meeting work for `app`
//     wait_for_model_slot(app, cancel);
//     ... run_summary_chat_request(args) ...   // held, interrupted and re-sent as needed
//   });
//
// Live work, and any request that streams its answer, goes straight to the model. The slot is
// no lock among post-meeting requests: any number of them may run at once. Blocking.
#pragma once

#include "summary/llm_client.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

namespace tovrinax {
class App;
}

namespace tovrinax::llm_swap {

using ChatResult = std::expected<summary::ChatAnswer, std::string>;

// Each attempt of a post-meeting request watches for the next holding recording start.
class InterruptChannel {
 public:
  std::uint64_t subscribe(std::function<void()> on_publish);
  void unsubscribe(std::uint64_t id);
  // False when nobody watches.
  bool publish();

 private:
  std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> subscribers_;
};

// The swap's state in the App, made on first use: written by the swap around recordings, the slot
// flags read without a lock. Whether a recording runs is the recording's own answer
// (`recording_runs`).
struct ModelSwapState {
  static constexpr std::string_view state_name = "ModelSwapState";
  std::atomic<bool> live_model_freeing{false};
  std::atomic<bool> post_meeting_held{false};
  std::atomic<std::uint64_t> interrupt_count{0};
  // The stop listener and the start task change the hold under this lock, so a stop that came
  // first is never undone by its start task.
  std::mutex recording_flags_mutex;
  std::uint64_t recording_stops = 0;
  std::mutex keepalive_mutex;
  std::optional<std::stop_source> keepalive_timer;
  InterruptChannel recording_interrupts;
};
ModelSwapState& model_swap_state(App& app);

// Whether `app`'s recording runs, as the recording itself says; no recording: false.
bool recording_runs(App& app);

// A recording start that holds post-meeting work announces itself here; the attempts in flight
// at that moment are abandoned. A publication that nobody watches is dropped (false).
bool publish_recording_interrupt(App& app);

// Marks the work of this task (not the tasks it spawns) as post-meeting work for `app` while it
// lives: the requests it makes wait for the slot, and `app`'s pages hear when they do.
class PostMeetingScope {
 public:
  explicit PostMeetingScope(App& app);
  ~PostMeetingScope();
  PostMeetingScope(const PostMeetingScope&) = delete;
  PostMeetingScope& operator=(const PostMeetingScope&) = delete;

 private:
  App* former_;
};
bool in_post_meeting_scope();

template <class F>
auto run_summary_in_slot(App& app, F&& work) {
  PostMeetingScope scope(app);
  return std::forward<F>(work)();
}

// Waits while the live model is being freed (at most 20 s), then while a recording holds the
// slot ("llm-swap-status" "queued", then "resumed", to `app`'s pages); a cancelled token ends the
// hold early (without "resumed"). `on_wait` is told "waiting" when the hold begins and "working"
// when it ends. Never fails.
void wait_for_model_slot(App& app, const std::optional<std::stop_token>& cancel, const ModelWaitWatch& on_wait = {});

// One post-meeting request: started with a token that also fires when a holding recording starts,
// in which case it is sent again once the slot is free (waiting as `wait_for_model_slot` does, for
// the App of the post-meeting scope, and telling `on_wait` as it does). Outside post-meeting work
// it runs once.
using ChatStarter = std::function<ChatResult(std::optional<std::stop_token> cancel)>;
ChatResult run_post_meeting_request(const std::optional<std::stop_token>& cancel, const ChatStarter& start,
                                    const ModelWaitWatch& on_wait = {});

// The chat request of every feature.
ChatResult run_chat_request_guarded(const summary::ChatRequestArgs& args);

// A summary's chat call: 120 s of silence and 1800 s in all at most, with the thinking switch `args`
// carries.
ChatResult run_summary_chat_request(summary::ChatRequestArgs args);

}  // namespace tovrinax::llm_swap

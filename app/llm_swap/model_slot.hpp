// The slot through which post-meeting model work (summaries, notes enrichment, project-summary
// updates) reaches a language model while recordings come and go. While a recording holds the
// graphics memory for the live model, post-meeting requests wait ("llm-swap-status" "queued", then
// "resumed"); a request in flight when such a recording starts is abandoned and sent again after
// it; after a recording they wait, at most 20 s, while the live model is being unloaded.
//
//   run_summary_in_slot([&] {                  // this task's work is post-meeting work
//     wait_for_model_slot(cancel);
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
#include <optional>
#include <stop_token>
#include <utility>

namespace tovrinax::llm_swap {

using ChatResult = std::expected<summary::ChatAnswer, std::string>;

// The slot state, written by the swap around recordings and read without a lock.
std::atomic<bool>& live_model_freeing();
std::atomic<bool>& post_meeting_held();
std::atomic<bool>& recording_active();
std::atomic<std::uint64_t>& interrupt_count();

// A recording start that holds post-meeting work announces itself here; the attempts in flight
// at that moment are abandoned. A publication that nobody watches is dropped (false).
bool publish_recording_interrupt();

// Marks the work of this task (not the tasks it spawns) as post-meeting work while it lives.
class PostMeetingScope {
 public:
  PostMeetingScope();
  ~PostMeetingScope();
  PostMeetingScope(const PostMeetingScope&) = delete;
  PostMeetingScope& operator=(const PostMeetingScope&) = delete;
};
bool in_post_meeting_scope();

template <class F>
auto run_summary_in_slot(F&& work) {
  PostMeetingScope scope;
  return std::forward<F>(work)();
}

// Waits while the live model is being freed (at most 20 s), then while a recording holds the
// slot; a cancelled token ends the hold early (without "resumed"). Never fails.
void wait_for_model_slot(const std::optional<std::stop_token>& cancel);

// One post-meeting request: started with a token that also fires when a holding recording starts,
// in which case it is sent again once the slot is free. Outside post-meeting work it runs once.
using ChatStarter = std::function<ChatResult(std::optional<std::stop_token> cancel)>;
ChatResult run_post_meeting_request(const std::optional<std::stop_token>& cancel, const ChatStarter& start);

// The chat request of every feature.
ChatResult run_chat_request_guarded(const summary::ChatRequestArgs& args);

// A summary's chat call: 120 s of silence and 1800 s in all at most, the summary's thinking switch.
ChatResult run_summary_chat_request(summary::ChatRequestArgs args);

}  // namespace tovrinax::llm_swap

/*
 * Holds post-meeting chat requests back while a recording runs and sends those again that a new
 * recording interrupts. A PostMeetingScope marks the current thread; run_chat_request_guarded
 * reads the mark and either sends at once or goes through run_post_meeting_request, which waits
 * for the slot, subscribes to interrupts and starts an attempt. The hold and freeing flags are
 * shared through the App's ModelSwapState. The mark is thread-local, so a request must be made on
 * the thread that opened the scope.
 */
#include "llm_swap/model_slot.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "machine_profile/load_guard.hpp"
#include "summary/loaded_models.hpp"
#include "summary/swap_status.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tovrinax::llm_swap {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view model_slot_log = "app_lib::llm_swap";
constexpr int slot_freeing_rounds = 40;
constexpr auto freeing_pause = 500ms;
constexpr auto hold_pause = 2s;

// The App of the innermost post-meeting scope on this task; none outside one.
thread_local App* post_meeting_app = nullptr;

// Sleeps, or less when the token fires.
void pause_for(std::chrono::milliseconds duration, const std::optional<std::stop_token>& cancel) {
  if (!cancel) {
    std::this_thread::sleep_for(duration);
    return;
  }
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate stays false, so a spurious wake-up does not end the pause; the timeout or the
  // token does.
  woken.wait_for(lock, *cancel, duration, [] { return false; });
}

// Shared with callbacks on other threads. A caller's cancel and a recording fire the same source,
// and the flag tells them apart.
struct Attempt {
  std::stop_source source;
  std::atomic<bool> interrupted = false;
};

bool uses_custom_endpoint(summary::LlmProvider provider) {
  return provider == summary::LlmProvider::CustomOpenAI || provider == summary::LlmProvider::LmStudio;
}

}  // namespace

std::uint64_t InterruptChannel::subscribe(std::function<void()> on_publish) {
  std::lock_guard lock(mutex_);
  subscribers_.emplace(++next_id_, std::move(on_publish));
  return next_id_;
}

void InterruptChannel::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(id);
}

bool InterruptChannel::publish() {
  // Copied and called outside the lock, so a callback may unsubscribe without deadlock. A copy can
  // still run after its subscriber has left, so it must own what it touches.
  std::vector<std::function<void()>> notify;
  {
    std::lock_guard lock(mutex_);
    if (subscribers_.empty()) return false;
    for (const auto& [_, on_publish] : subscribers_) notify.push_back(on_publish);
  }
  for (const auto& on_publish : notify) on_publish();
  return true;
}

ModelSwapState& model_swap_state(App& app) { return *app.state().get_or_make<ModelSwapState>(); }

bool recording_runs(App& app) {
  auto recording = app.state().try_get<machine_profile::RecordingLoad>();
  return recording && recording->recording_active();
}

bool publish_recording_interrupt(App& app) { return model_swap_state(app).recording_interrupts.publish(); }

// Keeps the enclosing scope's App, so nested scopes restore it when they end in reverse order.
PostMeetingScope::PostMeetingScope(App& app) : former_(std::exchange(post_meeting_app, &app)) {}
PostMeetingScope::~PostMeetingScope() { post_meeting_app = former_; }
bool in_post_meeting_scope() { return post_meeting_app != nullptr; }

void wait_for_model_slot(App& app, const std::optional<std::stop_token>& cancel, const ModelWaitWatch& on_wait) {
  auto& swap = model_swap_state(app);
  // Waits at most 40 * 500 ms = 20 s, then goes on even if the flag is still set. A fired token
  // cuts each pause short.
  for (int round = 0; round < slot_freeing_rounds && swap.live_model_freeing.load(); ++round) pause_for(freeing_pause, cancel);
  bool queued = false;
  // Asks the recording as well, so a hold whose stop is not yet announced delays nobody.
  while (swap.post_meeting_held.load() && recording_runs(app)) {
    if (cancel && cancel->stop_requested()) return;
    if (!queued) {
      summary::emit_llm_swap_status(app, "queued");
      if (on_wait) on_wait(ModelWait::waiting);
      queued = true;
    }
    pause_for(hold_pause, cancel);
  }
  if (!queued) return;
  summary::emit_llm_swap_status(app, "resumed");
  if (on_wait) on_wait(ModelWait::working);
}

ChatResult run_post_meeting_request(const std::optional<std::stop_token>& cancel, const ChatStarter& start,
                                    const ModelWaitWatch& on_wait) {
  App* app = post_meeting_app;
  if (!app) return start(cancel);
  for (;;) {
    wait_for_model_slot(*app, cancel, on_wait);
    auto attempt = std::make_shared<Attempt>();
    std::optional<std::stop_callback<std::function<void()>>> forward_cancel;
    // If the caller has already cancelled, this runs at once and the attempt starts out stopped.
    if (cancel) forward_cancel.emplace(*cancel, std::function<void()>([attempt] { attempt->source.request_stop(); }));
    auto& interrupts = model_swap_state(*app).recording_interrupts;
    auto watch = interrupts.subscribe([attempt] {
      attempt->interrupted = true;
      attempt->source.request_stop();
    });
    auto result = start(attempt->source.get_token());
    interrupts.unsubscribe(watch);
    // The flag decides, not the result: after an interrupt even a finished answer is dropped and
    // asked for again.
    if (!attempt->interrupted) return result;
    // A partial answer of the abandoned attempt is dropped.
    if (cancel && cancel->stop_requested()) return std::unexpected(std::string(summary::chat_cancelled_text));
    LOG_INFO(model_slot_log, "Post-meeting LLM request interrupted by a new recording; it will be re-sent afterwards");
  }
}

ChatResult run_chat_request_guarded(const summary::ChatRequestArgs& args) {
  if (uses_custom_endpoint(args.provider) && args.custom_endpoint && args.loaded_models)
    args.loaded_models->touch(*args.custom_endpoint, args.model);
  // Streamed requests go straight out, as a second attempt would deliver their pieces again.
  if (args.on_delta || !in_post_meeting_scope()) return summary::run_chat_request(args);
  return run_post_meeting_request(
      args.cancel,
      [&args](std::optional<std::stop_token> cancel) {
        // A copy for each attempt, since a stop source that has fired cannot be reset.
        auto attempt = args;
        attempt.cancel = std::move(cancel);
        attempt.on_delta = nullptr;
        return summary::run_chat_request(attempt);
      },
      args.on_wait);
}

ChatResult run_summary_chat_request(summary::ChatRequestArgs args) {
  args.idle_timeout = 120s;
  args.total_timeout = 1800s;
  // Clearing on_delta is what lets the guard hold and repeat the request.
  args.on_delta = nullptr;
  return run_chat_request_guarded(args);
}

}  // namespace tovrinax::llm_swap

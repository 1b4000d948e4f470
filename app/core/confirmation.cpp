#include "core/confirmation.hpp"

#include "core/app.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tovrinax {
namespace {

constexpr std::string_view asked_window = "main";

struct Pending {
  std::uint64_t id;
  std::string window;
  std::promise<bool> answer;
  bool seen = false;
};

// A question whose wait ended without an answer, so that a click that comes afterwards can be told
// it came too late rather than be taken for nothing.
struct GivenUp {
  std::uint64_t id;
  std::string window;
};
constexpr std::size_t given_up_kept = 16;

// The App's one prompt that waits for an answer. `changed` wakes its waiter at an answer, an
// acknowledgement and a newer prompt.
struct PendingConfirmation {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Pending> pending;
  std::deque<GivenUp> given_up;

  // With the lock held: the pending question is given up on.
  void give_up() {
    given_up.push_back({pending->id, pending->window});
    if (given_up.size() > given_up_kept) given_up.pop_front();
    pending.reset();
  }
};

PendingConfirmation& pending_of(App& app) { return *app.state().get_or_make<PendingConfirmation>(); }

// The question `id` is no longer open: every page of the window takes it down.
void announce_closed(App& app, std::uint64_t id, const std::string& window) {
  app.events().emit_to<"mirola-confirm-answered">(window, ClosedConfirmation{id});
}

}  // namespace

std::uint64_t new_confirmation_id() {
  std::uint64_t id = 0;
  // 53 bits: the largest whole numbers a page's JavaScript holds exactly.
  while (id == 0) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1)
      throw std::runtime_error("no random bytes for a confirmation id");
    id &= (std::uint64_t{1} << 53) - 1;
  }
  return id;
}

std::future<bool> register_pending_confirmation(App& app, std::uint64_t id, std::string window) {
  std::promise<bool> answer;
  auto future = answer.get_future();
  auto& slot = pending_of(app);
  {
    std::lock_guard lock(slot.mutex);
    slot.pending.emplace(Pending{id, std::move(window), std::move(answer)});
  }
  slot.changed.notify_all();
  return future;
}

bool ask_user_confirmation(App& app, const ConfirmationPrompt& prompt, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds ack_wait) {
  return ask_user_confirmation_if_shown(app, prompt, timeout, ack_wait).value_or(false);
}

std::optional<bool> ask_user_confirmation_if_shown(App& app, const ConfirmationPrompt& prompt,
                                                   std::chrono::milliseconds timeout, std::chrono::milliseconds ack_wait) {
  std::uint64_t id = new_confirmation_id();
  auto answer = register_pending_confirmation(app, id, std::string(asked_window));
  std::size_t pages = app.events().emit_to<"mirola-confirm">(
      std::string(asked_window),
      ShownConfirmation{.id = id,
                        .body = prompt.body,
                        .yes = prompt.yes,
                        .cancel = prompt.cancel,
                        .lang = prompt.language.empty() ? std::nullopt : std::optional(prompt.language)});
  auto& slot = pending_of(app);
  std::unique_lock lock(slot.mutex);
  auto& pending = slot.pending;
  auto mine = [&] { return pending && pending->id == id; };
  // A page that has the question shows it, however long a busy machine takes it to say so, up to
  // the time a page that was closed takes to drop out of the open ones (its next ping fails); where
  // no page was open, one that opens meanwhile has `ack_wait` to say it shows it.
  const auto acknowledged_within = pages == 0 ? ack_wait : std::max(ack_wait, open_page_ack_wait);
  slot.changed.wait_for(lock, std::min(acknowledged_within, timeout), [&] { return !mine() || pending->seen; });
  if (mine() && !pending->seen) {
    slot.give_up();  // nobody shows it: nobody can answer it
    return std::nullopt;
  }
  // The time-out is decided under the same lock an answer is delivered under: an answer that came
  // before it counts, however close to the end of the wait.
  if (!slot.changed.wait_for(lock, timeout, [&] { return !mine(); })) {
    // Given up: the question leaves the pages too, so its buttons never seem to act. A click that
    // comes late is told so.
    std::string window = pending->window;
    slot.give_up();
    lock.unlock();
    announce_closed(app, id, window);
    return false;
  }
  lock.unlock();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;  // a newer prompt took its place
  }
}

ConfirmationDelivery answer_user_confirmation(App& app, std::uint64_t id, bool yes, std::string_view window) {
  auto& slot = pending_of(app);
  {
    std::lock_guard lock(slot.mutex);
    auto& pending = slot.pending;
    if (!pending || pending->id != id || pending->window != window) {
      auto late = std::find_if(slot.given_up.begin(), slot.given_up.end(),
                               [&](const GivenUp& question) { return question.id == id && question.window == window; });
      return late != slot.given_up.end() ? ConfirmationDelivery::too_late : ConfirmationDelivery::not_asked;
    }
    pending->answer.set_value(yes);
    pending.reset();
  }
  slot.changed.notify_all();
  // Every page of the window shows the question; the others take theirs down, as their buttons
  // would no longer count.
  announce_closed(app, id, std::string(window));
  return ConfirmationDelivery::delivered;
}

void acknowledge_user_confirmation(App& app, std::uint64_t id, std::string_view window) {
  auto& slot = pending_of(app);
  {
    std::lock_guard lock(slot.mutex);
    auto& pending = slot.pending;
    if (!pending || pending->id != id || pending->window != window) return;
    pending->seen = true;
  }
  slot.changed.notify_all();
}

}  // namespace tovrinax

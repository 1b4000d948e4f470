#include "core/confirmation.hpp"

#include "core/app.hpp"

#include <openssl/rand.h>

#include <condition_variable>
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

// The App's one prompt that waits for an answer.
struct PendingConfirmation {
  std::mutex mutex;
  std::condition_variable seen;
  std::optional<Pending> pending;
};

PendingConfirmation& pending_of(App& app) { return *app.state().get_or_make<PendingConfirmation>(); }

// The question `id` is no longer open: every page of the window takes it down.
void announce_closed(App& app, std::uint64_t id, const std::string& window) {
  app.events().emit_to(window, "mirola-confirm-answered", Json{{"id", id}});
}

// Ends the wait for `id` when it still waits, and takes the question off the pages.
void withdraw_confirmation(App& app, std::uint64_t id) {
  auto& slot = pending_of(app);
  std::string window(asked_window);
  {
    std::lock_guard lock(slot.mutex);
    auto& pending = slot.pending;
    if (pending && pending->id == id) {
      window = pending->window;
      pending.reset();
    }
  }
  announce_closed(app, id, window);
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
  std::lock_guard lock(slot.mutex);
  slot.pending.emplace(Pending{id, std::move(window), std::move(answer)});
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
  Json payload{{"id", id},
               {"body", prompt.body},
               {"yes", prompt.yes},
               {"cancel", prompt.cancel ? Json(*prompt.cancel) : Json(nullptr)},
               {"lang", prompt.language.empty() ? Json(nullptr) : Json(prompt.language)}};
  app.events().emit_to(std::string(asked_window), "mirola-confirm", payload);
  {
    auto& slot = pending_of(app);
    std::unique_lock lock(slot.mutex);
    auto& pending = slot.pending;
    auto mine = [&] { return pending && pending->id == id; };
    slot.seen.wait_for(lock, std::min(ack_wait, timeout), [&] { return !mine() || pending->seen; });
    if (mine() && !pending->seen) {
      pending.reset();  // nobody shows it: nobody can answer it
      return std::nullopt;
    }
  }
  if (answer.wait_for(timeout) != std::future_status::ready) {
    // Given up: the question leaves the pages too, so its buttons never seem to act. A click that
    // comes late finds nothing pending.
    withdraw_confirmation(app, id);
    return false;
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;  // a newer prompt took its place
  }
}

void answer_user_confirmation(App& app, std::uint64_t id, bool yes, std::string_view window) {
  auto& slot = pending_of(app);
  {
    std::lock_guard lock(slot.mutex);
    auto& pending = slot.pending;
    if (!pending || pending->id != id || pending->window != window) return;
    pending->answer.set_value(yes);
    pending.reset();
  }
  slot.seen.notify_all();
  // Every page of the window shows the question; the others take theirs down, as their buttons
  // would no longer count.
  announce_closed(app, id, std::string(window));
}

void acknowledge_user_confirmation(App& app, std::uint64_t id, std::string_view window) {
  auto& slot = pending_of(app);
  {
    std::lock_guard lock(slot.mutex);
    auto& pending = slot.pending;
    if (!pending || pending->id != id || pending->window != window) return;
    pending->seen = true;
  }
  slot.seen.notify_all();
}

}  // namespace tovrinax

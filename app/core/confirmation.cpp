#include "core/confirmation.hpp"

#include "core/app.hpp"

#include <atomic>
#include <mutex>
#include <optional>

namespace tovrinax {
namespace {

struct Pending {
  std::uint64_t id;
  std::promise<bool> answer;
};

std::mutex mutex;
std::optional<Pending> pending;
std::atomic<std::uint64_t> next_id{1};

}  // namespace

std::future<bool> register_pending_confirmation(std::uint64_t id) {
  std::promise<bool> answer;
  auto future = answer.get_future();
  std::lock_guard lock(mutex);
  pending.emplace(Pending{id, std::move(answer)});
  return future;
}

bool ask_user_confirmation(App& app, const ConfirmationPrompt& prompt, std::chrono::milliseconds timeout) {
  std::uint64_t id = next_id++;
  auto answer = register_pending_confirmation(id);
  Json payload{{"id", id},
               {"body", prompt.body},
               {"yes", prompt.yes},
               {"cancel", prompt.cancel ? Json(*prompt.cancel) : Json(nullptr)},
               {"lang", prompt.language.empty() ? Json(nullptr) : Json(prompt.language)}};
  if (!app.events().emit_to("main", "mirola-confirm", payload)) return false;
  if (answer.wait_for(timeout) != std::future_status::ready) return false;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;  // a newer prompt took its place
  }
}

void answer_user_confirmation(std::uint64_t id, bool yes) {
  std::lock_guard lock(mutex);
  if (!pending || pending->id != id) return;
  pending->answer.set_value(yes);
  pending.reset();
}

}  // namespace tovrinax

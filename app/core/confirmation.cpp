#include "core/confirmation.hpp"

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

}  // namespace

std::future<bool> register_pending_confirmation(std::uint64_t id) {
  std::promise<bool> answer;
  auto future = answer.get_future();
  std::lock_guard lock(mutex);
  pending.emplace(Pending{id, std::move(answer)});
  return future;
}

void answer_user_confirmation(std::uint64_t id, bool yes) {
  std::lock_guard lock(mutex);
  if (!pending || pending->id != id) return;
  pending->answer.set_value(yes);
  pending.reset();
}

}  // namespace tovrinax

// The one in-app confirmation prompt of the process that waits for the user's answer. Asking
// code registers an id and waits on the future; the page answers through `confirm_answer`.
#pragma once

#include <cstdint>
#include <future>

namespace tovrinax {

// Makes `id` the pending confirmation. An earlier pending one is dropped: its waiter's future
// reports a broken promise.
std::future<bool> register_pending_confirmation(std::uint64_t id);

// Delivers `yes` when `id` is the pending confirmation and clears it; otherwise does nothing.
void answer_user_confirmation(std::uint64_t id, bool yes);

}  // namespace tovrinax

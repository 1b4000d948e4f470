// The one in-app confirmation prompt of the process that waits for the user's answer. Asking
// code registers an id and waits on the future; the page answers through `confirm_answer`.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>

namespace tovrinax {

class App;

// Makes `id` the pending confirmation. An earlier pending one is dropped: its waiter's future
// reports a broken promise.
std::future<bool> register_pending_confirmation(std::uint64_t id);

struct ConfirmationPrompt {
  std::string body;  // the first paragraph is the title
  std::string yes;
  std::optional<std::string> cancel;  // none: a message with one button
  std::string language;               // the texts' interface language ("en"); empty: the page's own
};

// Asks the user in the main window ("mirola-confirm" with {id, body, yes, cancel, lang}) and waits
// for the answer, at most `timeout`. True only for a yes; no answer, a newer prompt or a failed
// emit count as no.
bool ask_user_confirmation(App& app, const ConfirmationPrompt& prompt,
                           std::chrono::milliseconds timeout = std::chrono::seconds(300));

// Delivers `yes` when `id` is the pending confirmation and clears it; otherwise does nothing.
void answer_user_confirmation(std::uint64_t id, bool yes);

}  // namespace tovrinax

// The one in-app confirmation prompt of the App that waits for the user's answer. Asking
// code registers an id and waits on the future; the page answers through `confirm_answer`. Ids are
// random and an answer counts only from the window that was asked, so a caller that asked for
// something cannot also answer for the user. A prompt handed to no open page of the window counts
// as a no unless a page acknowledges it within 3 s (one opened meanwhile), instead of holding its
// caller for the whole wait; one handed to an open page waits for the user.
#pragma once

#include "core/event_names.hpp"
#include "records/record.hpp"

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

class App;

// Makes `id` the pending confirmation, asked in `window`. An earlier pending one is dropped: its
// waiter's future reports a broken promise.
std::future<bool> register_pending_confirmation(App& app, std::uint64_t id, std::string window = "main");

// A fresh confirmation id: random, and small enough for a page's numbers to carry it exactly.
std::uint64_t new_confirmation_id();

struct ConfirmationPrompt {
  std::string body;  // the first paragraph is the title
  std::string yes;
  std::optional<std::string> cancel;  // none: a message with one button
  std::string language;               // the texts' interface language ("en"); empty: the page's own
};

// The question as the pages show it: "mirola-confirm".
struct ShownConfirmation {
  std::uint64_t id = 0;
  std::string body;
  std::string yes;
  std::optional<std::string> cancel;
  std::optional<std::string> lang;  // none: the page's own language
};
constexpr auto record_layout(std::type_identity<ShownConfirmation>) {
  using S = ShownConfirmation;
  return record<S>("ShownConfirmation", field<&S::id>("id"), field<&S::body>("body"), field<&S::yes>("yes"),
                   field<&S::cancel>("cancel"), field<&S::lang>("lang"));
}
template <> struct EventPayload<"mirola-confirm"> : Carries<ShownConfirmation> {};

// A question no longer open, answered or given up on: "mirola-confirm-answered".
struct ClosedConfirmation {
  std::uint64_t id = 0;
};
constexpr auto record_layout(std::type_identity<ClosedConfirmation>) {
  return record<ClosedConfirmation>("ClosedConfirmation", field<&ClosedConfirmation::id>("id"));
}
template <> struct EventPayload<"mirola-confirm-answered"> : Carries<ClosedConfirmation> {};

// How long a prompt handed to an open page waits for the page to say it shows it: a busy
// machine's page may take seconds, and a page closed a moment before still counts as open until
// its event stream's next ping (every 15 s) fails.
constexpr std::chrono::milliseconds open_page_ack_wait = std::chrono::seconds(30);

// Asks the user in the main window ("mirola-confirm") and waits
// for the answer, at most `timeout`. True only for a yes; no answer, a newer prompt, or no
// acknowledgement within `ack_wait` of a prompt no open page was handed (within
// `open_page_ack_wait` of one handed to an open page) count as no. A question left unanswered past
// `timeout` is taken off the pages ("mirola-confirm-answered" with {id}), as an answered one is.
bool ask_user_confirmation(App& app, const ConfirmationPrompt& prompt,
                           std::chrono::milliseconds timeout = std::chrono::seconds(300),
                           std::chrono::milliseconds ack_wait = std::chrono::seconds(3));

// The same, telling apart a prompt no page showed (none: no page is open, or the emit failed).
std::optional<bool> ask_user_confirmation_if_shown(App& app, const ConfirmationPrompt& prompt,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(300),
                                                   std::chrono::milliseconds ack_wait = std::chrono::seconds(3));

// Delivers `yes` when `id` is the pending confirmation and `window` the one it was asked in, clears
// it and tells the window's pages ("mirola-confirm-answered" with {id}); otherwise does nothing,
// and says whether the question was one of that window's whose wait had already ended.
enum class ConfirmationDelivery { delivered, too_late, not_asked };
ConfirmationDelivery answer_user_confirmation(App& app, std::uint64_t id, bool yes, std::string_view window);

// Notes that the page in `window` shows the pending confirmation `id`; otherwise does nothing.
void acknowledge_user_confirmation(App& app, std::uint64_t id, std::string_view window);

}  // namespace tovrinax

// Named events from the back end to the pages (every window, or one window by label) and to
// in-process listeners. Each event carries the record its `EventPayload` names
// (core/event_names.hpp, core/event_payloads.hpp):
//
//   app.events().emit<"transcript-update">(update);  // a TranscriptUpdate, nothing else
//   app.events().emit<"recording-storage-ok">();     // an event that carries null
//   app.events().listen<"recording-started">([] { ... });
#pragma once

#include "core/event_names.hpp"
#include "core/event_payloads.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovrinax {

// Event names are letters, digits and "-", "/", ":", "_".
constexpr bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}
std::string invalid_event_name_message(std::string_view name);

// So an EventName, which is one of these, never needs checking when it is sent.
static_assert(std::ranges::all_of(event_names, is_valid_event_name), "an event name of event_names is malformed");

// A value that an event named `Name` may be sent with: its payload record, or what converts to it.
// JSON converts to nearly anything, so it never counts: a payload is written by its record.
template <class P, FixedName Name>
concept PayloadFor = !std::same_as<std::remove_cvref_t<P>, Json> && std::convertible_to<P, EventPayloadOf<Name>>;

class EventBus {
 public:
  using Listener = std::function<void(const Json& payload)>;
  // Hands an event to the pages: `target` is a window label, or empty for every window. Answers
  // how many open pages it handed the event to.
  using WindowSink = std::function<std::size_t(const std::string& target, const std::string& event, const Json& payload)>;

  // To every window and every in-process listener of the event. Each emit answers the number of
  // open pages the event was handed to (in-process listeners are none).
  template <FixedName Name, PayloadFor<Name> P>
  std::size_t emit(P&& payload) {
    return deliver({}, std::string(Name.view()), payload_json<Name>(std::forward<P>(payload)));
  }
  template <FixedName Name>
    requires std::is_void_v<EventPayloadOf<Name>>
  std::size_t emit() {
    return deliver({}, std::string(Name.view()), nullptr);
  }
  // To the window labelled `target` and every in-process listener of the event.
  template <FixedName Name, PayloadFor<Name> P>
  std::size_t emit_to(const std::string& target, P&& payload) {
    return deliver(target, std::string(Name.view()), payload_json<Name>(std::forward<P>(payload)));
  }
  template <FixedName Name>
    requires std::is_void_v<EventPayloadOf<Name>>
  std::size_t emit_to(const std::string& target) {
    return deliver(target, std::string(Name.view()), nullptr);
  }
  // An event a page sends to the windows through the event plug-in: any valid name, as pages may
  // speak among themselves; a malformed one is refused. `target` empty for every window.
  std::expected<void, std::string> relay_page_event(const std::string& target, const std::string& event,
                                                    const Json& payload);

  // A listener of the event as sent: the JSON a page receives.
  std::uint64_t listen(EventName event, Listener listener);
  // A listener of the event's payload record, or of the event alone (a function of no arguments).
  // A page may send any event with any payload; one that the record cannot read is logged and
  // not handed on.
  template <FixedName Name, class F>
  std::uint64_t listen(F on_event) {
    if constexpr (std::is_invocable_v<F&>) {
      return listen(EventName(Name.text), [on_event = std::move(on_event)](const Json&) mutable { on_event(); });
    } else {
      using Payload = EventPayloadOf<Name>;
      static_assert(std::is_invocable_v<F&, const Payload&>, "a listener takes the event's payload record");
      return listen(EventName(Name.text), [on_event = std::move(on_event)](const Json& payload) mutable {
        std::optional<Payload> read = read_payload<Payload>(Name.view(), payload);
        if (read) on_event(*read);
      });
    }
  }
  void unlisten(std::uint64_t id);

  std::uint64_t add_window_sink(WindowSink sink);
  void remove_window_sink(std::uint64_t id);

 private:
  template <FixedName Name, class P>
  static Json payload_json(P&& payload) {
    using Payload = EventPayloadOf<Name>;
    if constexpr (std::is_same_v<std::remove_cvref_t<P>, Payload>) return to_json_value(payload);
    else return to_json_value(Payload(std::forward<P>(payload)));
  }
  template <class Payload>
  static std::optional<Payload> read_payload(std::string_view event, const Json& payload) {
    try {
      return read_value<Payload>(payload);
    } catch (const RecordError& error) {
      log_unread_payload(event, error.what());
      return std::nullopt;
    }
  }
  static void log_unread_payload(std::string_view event, std::string_view error);

  std::size_t deliver(const std::string& target, const std::string& event, const Json& payload);

  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::multimap<std::string, std::pair<std::uint64_t, Listener>> listeners_;
  std::map<std::uint64_t, WindowSink> sinks_;
};

}  // namespace tovrinax

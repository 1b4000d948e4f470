// Named events from the back end to the pages (every window, or one window by label) and to
// in-process listeners.
#pragma once

#include "core/event_names.hpp"
#include "records/json.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

class EventBus {
 public:
  using Listener = std::function<void(const Json& payload)>;
  // Hands an event to the pages: `target` is a window label, or empty for every window.
  using WindowSink = std::function<void(const std::string& target, const std::string& event, const Json& payload)>;

  // To every window and every in-process listener of `event`.
  void emit(EventName event, const Json& payload);
  // To the window labelled `target` and every in-process listener of `event`.
  void emit_to(const std::string& target, EventName event, const Json& payload);
  // An event a page sends to the windows through the event plug-in: any valid name, as pages may
  // speak among themselves; a malformed one is refused. `target` empty for every window.
  std::expected<void, std::string> relay_page_event(const std::string& target, const std::string& event,
                                                    const Json& payload);

  std::uint64_t listen(EventName event, Listener listener);
  void unlisten(std::uint64_t id);

  std::uint64_t add_window_sink(WindowSink sink);
  void remove_window_sink(std::uint64_t id);

 private:
  void deliver(const std::string& target, const std::string& event, const Json& payload);

  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::multimap<std::string, std::pair<std::uint64_t, Listener>> listeners_;
  std::map<std::uint64_t, WindowSink> sinks_;
};

}  // namespace tovrinax

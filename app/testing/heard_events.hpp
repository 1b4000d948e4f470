// For tests: the payloads an event was sent with, in the order sent, from whichever thread sent
// them; heard from construction until the end of the object's scope. And an event sent the way a
// test stands in for the room that sends it, with a payload the test writes.
#pragma once

#include "core/events.hpp"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace tovrinax::testing {

class HeardEvents {
 public:
  HeardEvents(EventBus& events, EventName event)
      : events_(events), id_(events.listen(event, [this](const Json& payload) {
          std::lock_guard held(mutex_);
          sent_.push_back(payload);
        })) {}
  ~HeardEvents() { events_.unlisten(id_); }
  HeardEvents(const HeardEvents&) = delete;
  HeardEvents& operator=(const HeardEvents&) = delete;

  // What was sent since the last call, and no longer kept.
  std::vector<Json> taken() {
    std::lock_guard held(mutex_);
    return std::exchange(sent_, {});
  }

 private:
  EventBus& events_;
  std::mutex mutex_;
  std::vector<Json> sent_;
  std::uint64_t id_;
};

// To every window and listener, as the back end's own event would go; the payload is not held to
// the event's record (a listener that reads it skips what does not read).
inline void send_event(EventBus& events, EventName event, const Json& payload = nullptr) {
  (void)events.relay_page_event({}, event.str(), payload);
}

}  // namespace tovrinax::testing

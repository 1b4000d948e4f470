#include "core/events.hpp"

#include "core/log.hpp"
#include "records/caught.hpp"

namespace tovrinax {

std::string invalid_event_name_message(std::string_view name) {
  return "invalid event name `" + std::string(name) + "`: only letters, digits and the characters - / : _ are allowed";
}

void EventBus::log_unread_payload(std::string_view event, std::string_view error) {
  LOG_WARN("app_lib::events", "An event `{}` was not handed to a listener: its payload does not read: {}", event, error);
}

std::expected<void, std::string> EventBus::relay_page_event(const std::string& target, const std::string& event,
                                                            const Json& payload) {
  if (!is_valid_event_name(event)) return std::unexpected(invalid_event_name_message(event));
  deliver(target, event, payload);
  return {};
}

std::size_t EventBus::deliver(const std::string& target, const std::string& event, const Json& payload) {
  std::vector<Listener> listeners;
  std::vector<WindowSink> sinks;
  {
    std::lock_guard lock(mutex_);
    auto [begin, end] = listeners_.equal_range(event);
    for (auto it = begin; it != end; ++it) listeners.push_back(it->second.second);
    for (const auto& [_, sink] : sinks_) sinks.push_back(sink);
  }
  // Called outside the lock so a listener may emit or listen in turn. The program's own listeners
  // come first, so a page that acts on the event the moment it arrives (asks about the line it
  // shows, reads the new session) finds what they keep of it; the sending thread may be held up
  // between the two on a busy machine for longer than the page takes to answer.
  // A listener that fails is logged and costs neither the other listeners nor the pages the event.
  for (const auto& listener : listeners)
    if (auto heard = caught([&] { listener(payload); }); !heard)
      LOG_ERROR("app_lib::events", "A listener of `{}` failed: {}", event, heard.error());
  std::size_t pages = 0;
  for (const auto& sink : sinks) pages += sink(target, event, payload);
  return pages;
}

std::uint64_t EventBus::listen(EventName event, Listener listener) {
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  listeners_.emplace(event.str(), std::make_pair(id, std::move(listener)));
  return id;
}

void EventBus::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
    if (it->second.first == id) {
      listeners_.erase(it);
      return;
    }
}

std::uint64_t EventBus::add_window_sink(WindowSink sink) {
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void EventBus::remove_window_sink(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
}

}  // namespace tovrinax

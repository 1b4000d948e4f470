// The App's network switch. The program starts offline at every start (the position is
// never stored); while offline no request leaves the computer except to a loopback host. Going
// online needs the user's yes; every switch to offline counts up `offline_count`, so work that
// went out online can tell that it must stop, even when the switch is back on by then.
#pragma once

#include "core/event_names.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::net {

struct NetModeState {
  std::uint64_t offline_count = 0;
  bool online = false;
};

// The switch's cell: its value under a reader-writer lock, and the wakers of the work that runs
// against it. Every waker is called after each change, so a transfer waiting on its sockets
// wakes at once when the switch turns offline instead of polling.
class NetModeChannel {
 public:
  static constexpr std::string_view state_name = "NetMode";
  NetModeState read() const;
  // Stores the position; true when it changed. A switch to offline counts up `offline_count`.
  // The value is stored before any waker runs.
  bool set(bool online);

  // `wake` must be quick and must not call back into the channel.
  std::uint64_t add_waker(std::function<void()> wake);
  // After this returns the waker is never called again.
  void remove_waker(std::uint64_t id);

 private:
  mutable std::shared_mutex mutex_;
  NetModeState state_;
  std::mutex wakers_mutex_;
  std::uint64_t next_waker_ = 1;
  std::map<std::uint64_t, std::function<void()>> wakers_;
};

using NetModeHandle = std::shared_ptr<NetModeChannel>;

// The App's switch, registered offline on first use.
NetModeHandle net_mode(App& app);

// What a piece of work that went out online remembers: the switch and its count at that moment.
struct NetModeWatch {
  NetModeHandle mode;
  std::uint64_t offline_count = 0;
  // True once the switch has turned offline since the watch was taken.
  bool went_offline() const { return mode->read().offline_count != offline_count; }
};

// Online: a watch taken now; offline, or no switch at all: none.
std::optional<NetModeWatch> read_net_mode(const NetModeHandle& mode);

bool is_network_online(App& app);

// The switch's position as the pages read it.
struct NetModeAnswer {
  bool online = false;
};
constexpr auto record_layout(std::type_identity<NetModeAnswer>) {
  return record<NetModeAnswer>("NetMode", field<&NetModeAnswer::online>("online"));
}

// Moves the App's switch without asking anyone; true when the position changed.
bool set_online(App& app, bool online);

// The "net.offline" text, whatever the switch says: in the given language, or the App's.
std::string net_offline_text(InterfaceLanguage language);
std::string net_offline_text(const App& app);

// `net_mode_set`: asks before going online, then moves the switch, logs, and tells every window.
bool set_network_mode(App& app, bool online);

void register_net_mode_commands(CommandTable& table);

}  // namespace tovrinax::net

// Sent to every window when the switch moves.
namespace tovrinax {
template <> struct EventPayload<"net-mode-changed"> : Carries<net::NetModeAnswer> {};
}  // namespace tovrinax

#include "net/net_mode.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/confirmation.hpp"
#include "core/log.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

namespace tovrinax::net {

NetModeState NetModeChannel::read() const {
  std::shared_lock lock(mutex_);
  return state_;
}

bool NetModeChannel::set(bool online) {
  {
    std::unique_lock lock(mutex_);
    if (state_.online == online) return false;
    state_.online = online;
    if (!online) ++state_.offline_count;
  }
  std::lock_guard lock(wakers_mutex_);
  for (auto& [_, wake] : wakers_) wake();
  return true;
}

std::uint64_t NetModeChannel::add_waker(std::function<void()> wake) {
  std::lock_guard lock(wakers_mutex_);
  auto id = next_waker_++;
  wakers_.emplace(id, std::move(wake));
  return id;
}

void NetModeChannel::remove_waker(std::uint64_t id) {
  std::lock_guard lock(wakers_mutex_);
  wakers_.erase(id);
}

NetModeHandle net_mode(App& app) { return app.state().get_or_make<NetModeChannel>(); }

std::optional<NetModeWatch> read_net_mode(const NetModeHandle& mode) {
  if (!mode) return std::nullopt;
  auto state = mode->read();
  if (!state.online) return std::nullopt;
  return NetModeWatch{mode, state.offline_count};
}

bool is_network_online(App& app) { return net_mode(app)->read().online; }

bool set_online(App& app, bool online) { return net_mode(app)->set(online); }

std::string net_offline_text(InterfaceLanguage language) { return lookup_message(language, "net.offline"); }

std::string net_offline_text(const App& app) { return net_offline_text(interface_language(app)); }

bool set_network_mode(App& app, bool online) {
  if (online && !is_network_online(app)) {
    auto language = interface_language(app);
    ConfirmationPrompt prompt{.body = lookup_message(language, "net.askQuestion") + "\n\n" +
                                      lookup_message(language, "net.askExplanation") + "\n\n" +
                                      lookup_message(language, "net.askNote"),
                              .yes = lookup_message(language, "net.askYes"),
                              .cancel = lookup_message(language, "confirm.cancel"),
                              .language = std::string(interface_language_code(language))};
    if (!ask_user_confirmation(app, prompt)) return is_network_online(app);
  }
  if (set_online(app, online)) {
    LOG_INFO("app_lib::net::mode", "Network switch: {}", online ? "green (online)" : "red (offline)");
    app.events().emit<"net-mode-changed">(NetModeAnswer{is_network_online(app)});
  }
  return is_network_online(app);
}

void register_net_mode_commands(CommandTable& table) {
  table.add("net_mode_set", RunMode::task, [](CommandContext& context, Arg<"online", bool> online) {
    return NetModeAnswer{set_network_mode(context.app(), *online)};
  });
}

}  // namespace tovrinax::net

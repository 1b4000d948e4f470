#include "net/net_mode.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/confirmation.hpp"
#include "core/log.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"


namespace tovrinax::net {
namespace {

struct ConfirmTexts {
  const char* question;
  const char* explanation;
  const char* note;
  const char* yes;
  const char* cancel;
};

const ConfirmTexts& confirm_texts(UiLanguage language) {
  static const ConfirmTexts zh_tw{
      "要切到「可同步」嗎？",
      "程式會開始連網。「只在本機」的會議不會上傳到澄岫的伺服器。其他等級的會議，在線上同步開放時會上傳。",
      "切回線下會立刻停止連線。下次打開程式一樣從線下開始。", "切到「可同步」", "取消"};
  static const ConfirmTexts en{
      "Switch to “Can sync”?",
      "The app will start connecting to the internet. “On this computer only” meetings are not uploaded to the "
      "Mirola server. Meetings at other levels are uploaded when online sync is open.",
      "Switching back to offline stops connections right away. The app also starts offline every time.",
      "Switch to “Can sync”", "Cancel"};
  static const ConfirmTexts fr{
      "Passer à « Synchro » ?",
      "L’application commencera à se connecter à Internet. Les réunions « sur cet ordinateur seulement » ne sont "
      "pas envoyées au serveur Mirola. Celles des autres niveaux sont envoyées lorsque la synchronisation en ligne "
      "est ouverte.",
      "Repasser hors ligne coupe les connexions immédiatement. L’application démarre aussi hors ligne à chaque fois.",
      "Passer à « Synchro »", "Annuler"};
  static const ConfirmTexts zh_cn{
      "要切到「可同步」吗？",
      "程序会开始联网。「仅在本机」的会议不会上传到澄岫的服务器。其他级别的会议，在线上同步开放时会上传。",
      "切回离线会立刻停止连接。下次打开程序一样从离线开始。", "切到「可同步」", "取消"};
  switch (language) {
    case UiLanguage::zh_cn:
      return zh_cn;
    case UiLanguage::fr:
      return fr;
    case UiLanguage::en:
      return en;
    default:
      return zh_tw;
  }
}

Json net_mode_json() { return Json{{"online", is_network_online()}}; }

}  // namespace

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

const NetModeHandle& process_net_mode() {
  static const NetModeHandle channel = std::make_shared<NetModeChannel>();
  return channel;
}

std::optional<NetModeWatch> read_net_mode(const NetModeHandle& mode) {
  auto state = mode->read();
  if (!state.online) return std::nullopt;
  return NetModeWatch{mode, state.offline_count};
}

bool is_network_online() { return process_net_mode()->read().online; }

bool set_online(bool online) { return process_net_mode()->set(online); }

std::string net_offline_text() { return message_text("net.offline"); }

bool set_network_mode(App& app, bool online) {
  if (online && !is_network_online()) {
    auto language = current_ui_language();
    const auto& texts = confirm_texts(language);
    ConfirmationPrompt prompt{.body = std::string(texts.question) + "\n\n" + texts.explanation + "\n\n" + texts.note,
                              .yes = texts.yes,
                              .cancel = texts.cancel,
                              .language = std::string(ui_language_code(language))};
    if (!ask_user_confirmation(app, prompt)) return is_network_online();
  }
  if (set_online(online)) {
    LOG_INFO("app_lib::net::mode", "Network switch: {}", online ? "green (online)" : "red (offline)");
    (void)app.events().emit("net-mode-changed", net_mode_json());
  }
  return is_network_online();
}

void register_net_mode_commands(CommandTable& table) {
  table.add("net_mode_set", RunMode::task, [](CommandContext& context) -> Json {
    return Json{{"online", set_network_mode(context.app(), context.arg<bool>("online"))}};
  });
}

}  // namespace tovrinax::net

#include "phone_link/register.hpp"

#include "batch_import/phone_inbox.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "phone_link/qr.hpp"
#include "phone_link/service.hpp"
#include "platform/tcp_probe.hpp"

namespace tovrinax::phone_link {
namespace {

std::shared_ptr<PhoneLink> link_of(CommandContext& ctx) { return ctx.state<PhoneLink>("phoneLink"); }

std::shared_ptr<PhoneLinkState> state_or_refuse(PhoneLink& link) {
  auto state = link.phone_link_state();
  if (!state) throw CommandError(state.error());
  return *state;
}

Json compute_phone_link_status(PhoneLink& link) {
  auto state = state_or_refuse(link);
  const PhoneLinkStore store = link.snapshot_phone_link_store();
  const auto slot = link.slot();
  Json status = Json::object();
  status["enabled"] = store.enabled;
  status["running"] = slot.running;
  status["error"] = slot.error ? Json(*slot.error) : Json(nullptr);
  status["port"] = slot.running ? slot.port : store.port;
  status["hosts"] = list_lan_addresses();
  status["pcName"] = pc_display_name();
  status["pairingOpen"] = state->pairing.is_open(std::chrono::steady_clock::now());
  auto pending = link.pending().any();
  status["pending"] = pending ? pairing_request_json(*pending) : Json(nullptr);
  Json devices = Json::array();
  for (const auto& device : store.devices) {
    Json item = Json::object();
    item["id"] = device.device_id;
    item["name"] = device.name;
    item["pairedAt"] = device.paired_at;
    item["lastSeen"] = device.last_seen ? Json(*device.last_seen) : Json(nullptr);
    item["seeAll"] = device.see_all;
    devices.push_back(std::move(item));
  }
  status["devices"] = std::move(devices);
  return status;
}

Json set_enabled(CommandContext& ctx) {
  const bool enabled = ctx.arg<bool>("enabled");
  auto link = link_of(ctx);
  or_fail(link->switch_phone_link(enabled));
  return compute_phone_link_status(*link);
}

Json new_code(CommandContext& ctx) {
  auto link = link_of(ctx);
  auto state = state_or_refuse(*link);
  const auto slot = link->slot();
  if (!slot.running) throw CommandError("off");
  const auto hosts = list_lan_addresses();
  if (hosts.empty()) throw CommandError("noNetwork");
  const std::string code = state->pairing.open(std::chrono::steady_clock::now());
  const std::string payload = build_pairing_qr_payload(
      {.hosts = hosts, .port = slot.port, .fingerprint = slot.fingerprint, .code = code, .name = pc_display_name()});
  auto qr = encode_qr_text(payload);
  if (!qr) throw CommandError("code");
  Json offer = Json::object();
  offer["link"] = payload;
  offer["rows"] = qr->rows;
  offer["expiresInSeconds"] = pairing_code_lifetime.count();
  return offer;
}

Json set_summary_options(CommandContext& ctx) {
  const bool automatic = ctx.arg<bool>("autoSummary");
  const auto language = ctx.arg<std::optional<std::string>>("summaryLanguage");
  auto link = link_of(ctx);
  auto state = state_or_refuse(*link);
  const PhoneLinkStore store = link->snapshot_phone_link_store();
  if (store.auto_summary != std::optional<bool>(automatic) || store.summary_language != language) {
    or_fail(link->change_store(*state, [&](PhoneLinkStore& changed) {
      changed.auto_summary = automatic;
      changed.summary_language = language;
    }));
  }
  return nullptr;
}

void phone_link_server_task(App& app, const std::shared_ptr<PhoneLink>& link) {
  auto state = link->phone_link_state();
  if (!state) {
    LOG_ERROR("app_lib::phone_link", "phone link: unavailable: {}", state.error());
    return;
  }
  const bool enabled = link->snapshot_phone_link_store().enabled;
  link->sweep_phone_inbox();
  if (!enabled) return;
  if (auto started = link->start_phone_link_server(); !started)
    LOG_ERROR("app_lib::phone_link", "phone link: could not start: {}", started.error());
  link->emit_phone_link_changed();
  (void)app;
}

}  // namespace

void register_phone_link(App& app) {
  auto link = std::make_shared<PhoneLink>(app);
  app.state().manage(link);
  // The batch import hands back each received file it is done with.
  app.state().manage<batch_import::PhoneInbox>(link);

  auto& table = app.commands();
  table.add("phone_link_status", RunMode::task, [](CommandContext& ctx) -> Json {
    return compute_phone_link_status(*link_of(ctx));
  });
  table.add("phone_link_set_enabled", RunMode::task, set_enabled);
  table.add("phone_link_test", RunMode::task, [](CommandContext& ctx) -> Json {
    const auto slot = link_of(ctx)->slot();
    if (!slot.running) throw CommandError("off");
    // Each address of this computer in turn, as a phone on the network would try it.
    for (const auto& address : list_lan_addresses())
      if (platform::accepts_tcp_connection(address, slot.port, std::chrono::seconds(3))) return true;
    return false;
  });
  table.add("phone_link_remove_device", RunMode::task, [](CommandContext& ctx) -> Json {
    const auto id = ctx.arg<std::string>("deviceId");
    auto link = link_of(ctx);
    or_fail(link->remove_paired_device(id));
    return compute_phone_link_status(*link);
  });
  table.add("phone_link_set_see_all", RunMode::task, [](CommandContext& ctx) -> Json {
    const auto id = ctx.arg<std::string>("deviceId");
    const bool see_all = ctx.arg<bool>("seeAll");
    auto link = link_of(ctx);
    or_fail(link->set_device_see_all(id, see_all));
    return compute_phone_link_status(*link);
  });
  table.add("phone_link_set_summary_options", RunMode::task, set_summary_options);
  table.add("phone_link_new_code", RunMode::task, new_code);
  table.add("phone_link_close_code", RunMode::task, [](CommandContext& ctx) -> Json {
    state_or_refuse(*link_of(ctx))->pairing.close();
    return nullptr;
  });
  table.add("phone_link_answer", RunMode::task, [](CommandContext& ctx) -> Json {
    const auto id = ctx.arg<std::string>("requestId");
    const bool allow = ctx.arg<bool>("allow");
    if (!link_of(ctx)->pending().answer(id, allow)) throw CommandError("gone");
    return nullptr;
  });

  app.on_start(StartStage::with_database, [link](App& started) {
    started.runtime().spawn_blocking([&started, link] { phone_link_server_task(started, link); });
  });
  app.on_exit([link](App&) { link->stop_phone_link_server(); });
}

}  // namespace tovrinax::phone_link

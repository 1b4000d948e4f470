/*
 * Connects the phone link to the application: the commands the settings page calls, the task at
 * start-up and the stop at exit. One shared PhoneLink stands behind them all; the commands fetch
 * it from the application state, while the start and exit handlers hold it themselves. Commands
 * that change the link or its devices answer with a freshly computed status, so the page needs no
 * second call. Refusals reach the page as a CommandError with a short code or the error's own
 * text.
 */
#include "phone_link/register.hpp"

#include "batch_import/phone_inbox.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "phone_link/qr.hpp"
#include "phone_link/service.hpp"
#include "platform/elapsed_clock.hpp"
#include "platform/tcp_probe.hpp"

namespace tovrinax::phone_link {
namespace {

std::shared_ptr<PhoneLink> link_of(CommandContext& ctx) { return ctx.state<PhoneLink>("phoneLink"); }

// Turns an unavailable state into a CommandError, so the commands below can use the returned
// pointer without a check of their own.
std::shared_ptr<PhoneLinkState> state_or_refuse(PhoneLink& link) {
  auto state = link.phone_link_state();
  if (!state) throw CommandError(state.error());
  return *state;
}

// A paired phone as the settings page lists it.
struct PhoneDevice {
  std::string id;
  std::string name;
  std::string paired_at;
  std::optional<std::string> last_seen;
  bool see_all = false;
};

// The quoted names are what the page reads and differ from the members, such as paired_at and
// "pairedAt"; renaming one here changes what the page receives.
constexpr auto record_layout(std::type_identity<PhoneDevice>) {
  return record<PhoneDevice>("PhoneDevice", field<&PhoneDevice::id>("id"), field<&PhoneDevice::name>("name"),
                             field<&PhoneDevice::paired_at>("pairedAt"), field<&PhoneDevice::last_seen>("lastSeen"),
                             field<&PhoneDevice::see_all>("seeAll"));
}

// The phone link as the settings page shows it; every change answers it anew.
struct PhoneLinkStatus {
  bool enabled = false;
  bool running = false;
  // The code the last failed start left in the slot, such as "portBusy"; none after a start that
  // worked or after a stop.
  std::optional<std::string> error;
  std::uint32_t port = 0;
  std::vector<std::string> hosts;
  std::string pc_name;
  bool pairing_open = false;
  std::optional<PairingRequest> pending;
  std::vector<PhoneDevice> devices;
};

constexpr auto record_layout(std::type_identity<PhoneLinkStatus>) {
  using S = PhoneLinkStatus;
  return record<S>("PhoneLinkStatus", field<&S::enabled>("enabled"), field<&S::running>("running"),
                   field<&S::error>("error"), field<&S::port>("port"), field<&S::hosts>("hosts"),
                   field<&S::pc_name>("pcName"), field<&S::pairing_open>("pairingOpen"),
                   field<&S::pending>("pending"), field<&S::devices>("devices"));
}

// A pairing code on display: the QR code's text, its modules, and how long it lasts.
struct PairingOffer {
  std::string link;
  std::vector<std::string> rows;
  std::int64_t expires_in_seconds = 0;
};

constexpr auto record_layout(std::type_identity<PairingOffer>) {
  return record<PairingOffer>("PairingOffer", field<&PairingOffer::link>("link"), field<&PairingOffer::rows>("rows"),
                              field<&PairingOffer::expires_in_seconds>("expiresInSeconds"));
}

// Works on copies of the store and the slot, each taken under its own lock, so no lock is held
// while the addresses are listed and the answer is built.
PhoneLinkStatus compute_phone_link_status(PhoneLink& link) {
  auto state = state_or_refuse(link);
  const PhoneLinkStore store = link.snapshot_phone_link_store();
  const auto slot = link.slot();
  // While the server runs, the port is the one it listens on, otherwise the one kept for the next
  // start; 0 means that none has been chosen yet.
  PhoneLinkStatus status{.enabled = store.enabled,
                         .running = slot.running,
                         .error = slot.error,
                         .port = slot.running ? slot.port : store.port,
                         .hosts = list_lan_addresses(),
                         .pc_name = pc_display_name(),
                         .pairing_open = state->pairing.is_open(platform::ElapsedClock::now()),
                         .pending = link.pending().any(),
                         .devices = {}};
  for (const auto& device : store.devices)
    status.devices.push_back({device.device_id, device.name, device.paired_at, device.last_seen, device.see_all});
  return status;
}

// Fails only when the state or the saving fails. A server that does not start still gives an
// answer, with enabled true, running false and the reason in error.
PhoneLinkStatus set_enabled(CommandContext& ctx, Arg<"enabled", bool> enabled) {
  auto link = link_of(ctx);
  or_fail(link->switch_phone_link(*enabled));
  return compute_phone_link_status(*link);
}

// The server and the network are checked before the code is opened, so a refusal with "off" or
// "noNetwork" leaves no pairing code open.
PairingOffer new_code(CommandContext& ctx) {
  auto link = link_of(ctx);
  auto state = state_or_refuse(*link);
  const auto slot = link->slot();
  if (!slot.running) throw CommandError("off");
  const auto hosts = list_lan_addresses();
  if (hosts.empty()) throw CommandError("noNetwork");
  const std::string code = state->pairing.open(platform::ElapsedClock::now());
  // The phone learns from this text where to connect (addresses and port), which certificate to
  // expect (fingerprint) and what to present (code). Its length grows with the number of addresses
  // and the computer's name, and encode_qr_text refuses it above its limit.
  const std::string payload = build_pairing_qr_payload(
      {.hosts = hosts, .port = slot.port, .fingerprint = slot.fingerprint, .code = code, .name = pc_display_name()});
  auto qr = encode_qr_text(payload);
  if (!qr) throw CommandError("code");
  return {payload, std::move(qr->rows), pairing_code_lifetime.count()};
}

void set_summary_options(CommandContext& ctx, Arg<"autoSummary", bool> auto_summary,
                         Arg<"summaryLanguage", std::optional<std::string>> summary_language) {
  const bool automatic = *auto_summary;
  const std::optional<std::string>& language = *summary_language;
  auto link = link_of(ctx);
  auto state = state_or_refuse(*link);
  const PhoneLinkStore store = link->snapshot_phone_link_store();
  // An unset auto_summary differs from both true and false, so a first choice of true is saved
  // too, although queue_received_recording already treats unset as true. Equal values skip the
  // write.
  if (store.auto_summary != std::optional<bool>(automatic) || store.summary_language != language) {
    or_fail(link->change_store(*state, [&](PhoneLinkStore& changed) {
      changed.auto_summary = automatic;
      changed.summary_language = language;
    }));
  }
}

// Runs once after the start, on a blocking thread. The sweep has to come before the server: it
// deletes leftovers such as ".part" files from the receiving folder, and a running server could be
// writing one.
void phone_link_server_task(App& app, const std::shared_ptr<PhoneLink>& link) {
  auto state = link->phone_link_state();
  if (!state) {
    LOG_ERROR("app_lib::phone_link", "phone link: unavailable: {}", state.error());
    return;
  }
  const bool enabled = link->snapshot_phone_link_store().enabled;
  // Swept even when the link is switched off, so that recordings received earlier still get their
  // import.
  link->sweep_phone_inbox();
  if (!enabled) return;
  if (auto started = link->start_phone_link_server(); !started)
    LOG_ERROR("app_lib::phone_link", "phone link: could not start: {}", started.error());
  // Sent after a failed start as well, so that a page already open can fetch the error.
  link->emit_phone_link_changed();
  (void)app;
}

}  // namespace

void register_phone_link(App& app) {
  auto link = std::make_shared<PhoneLink>(app);
  // The same object is registered twice, as PhoneLink for the commands and below as PhoneInbox for
  // the import, so both work on one store and one receiving folder.
  app.state().manage(link);
  // The batch import hands back each received file it is done with.
  app.state().manage<batch_import::PhoneInbox>(link);

  auto& table = app.commands();
  table.add("phone_link_status", RunMode::task,
            [](CommandContext& ctx) { return compute_phone_link_status(*link_of(ctx)); });
  table.add("phone_link_set_enabled", RunMode::task, set_enabled);
  // Whether this computer takes connections on the link's port at one of its addresses.
  table.add("phone_link_test", RunMode::task, [](CommandContext& ctx) {
    const auto slot = link_of(ctx)->slot();
    if (!slot.running) throw CommandError("off");
    // Each address of this computer in turn, as a phone on the network would try it.
    for (const auto& address : list_lan_addresses())
      if (platform::accepts_tcp_connection(address, slot.port, std::chrono::seconds(3))) return true;
    // Also the answer when this computer has no address to try.
    return false;
  });
  using DeviceId = Arg<"deviceId", std::string>;
  table.add("phone_link_remove_device", RunMode::task, [](CommandContext& ctx, DeviceId id) {
    auto link = link_of(ctx);
    // An id that is not in the list changes nothing and is no error; the page simply gets the
    // current status.
    or_fail(link->remove_paired_device(*id));
    return compute_phone_link_status(*link);
  });
  table.add("phone_link_set_see_all", RunMode::task, [](CommandContext& ctx, DeviceId id, Arg<"seeAll", bool> see_all) {
    auto link = link_of(ctx);
    or_fail(link->set_device_see_all(*id, *see_all));
    return compute_phone_link_status(*link);
  });
  table.add("phone_link_set_summary_options", RunMode::task, set_summary_options);
  table.add("phone_link_new_code", RunMode::task, new_code);
  table.add("phone_link_close_code", RunMode::task,
            [](CommandContext& ctx) { state_or_refuse(*link_of(ctx))->pairing.close(); });
  table.add("phone_link_answer", RunMode::task,
            [](CommandContext& ctx, Arg<"requestId", std::string> id, Arg<"allow", bool> allow) {
              // The request is no longer waiting, for example because its 60 seconds ran out
              // before the user answered.
              if (!link_of(ctx)->pending().answer(*id, *allow)) throw CommandError("gone");
            });

  app.on_start(StartStage::with_database, [link](App& started) {
    // On a blocking thread because the sweep may sleep for up to a minute while it waits for the
    // database.
    started.runtime().spawn_blocking([&started, link] { phone_link_server_task(started, link); });
  });
  // The server's request handler points to the PhoneLink without owning it; this handler keeps the
  // object alive until the server has been told to stop.
  app.on_exit([link](App&) { link->stop_phone_link_server(); });
}

}  // namespace tovrinax::phone_link

// The phone link of one program run: its state (store, pairing window, request limits, the
// receiving folder), the server slot, the phones waiting for approval, the router of the phone
// API and the import of received recordings. One `PhoneLink` is kept in the managed state.
#pragma once

#include "batch_import/phone_inbox.hpp"
#include "phone_link/pairing.hpp"
#include "phone_link/request_head.hpp"
#include "phone_link/store.hpp"
#include "phone_link/tls_server.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::phone_link {

struct PhoneLinkState {
  std::filesystem::path folder;
  std::filesystem::path store_path;  // "state.json"
  std::filesystem::path inbox_dir;   // "inbox"
  std::mutex store_mutex;
  PhoneLinkStore store;
  PairingWindow pairing;
  RateLimiter limiter;
  std::atomic<bool> upload_busy{false};
};

class PhoneLink : public batch_import::PhoneInbox {
 public:
  static constexpr std::string_view state_name = "PhoneLink";
  explicit PhoneLink(App& app) : app_(app) {}

  // Made on first use from the data folder's "phone-link"; the folder's error text otherwise.
  std::expected<std::shared_ptr<PhoneLinkState>, std::string> phone_link_state();
  // A copy of the store taken under its lock; every reader works on such a copy.
  PhoneLinkStore snapshot_phone_link_store();
  // Changes the store under its lock and saves it; the change stays in memory when the save fails.
  template <class Change>
  std::expected<void, std::string> change_store(PhoneLinkState& state, Change&& change) {
    std::lock_guard lock(state.store_mutex);
    change(state.store);
    return save_phone_link_store(state.store_path, state.store);
  }

  // The switch is stored; then the server starts, or the pairing window closes and the server
  // stops; "phone-link-changed" follows. Errors: the state's or the save's text (nothing else
  // happens after a failed save).
  std::expected<void, std::string> switch_phone_link(bool enabled);
  // Every paired phone with the id goes, with the records of its recordings; saved in any case.
  std::expected<void, std::string> remove_paired_device(const std::string& device_id);
  std::expected<void, std::string> set_device_see_all(const std::string& device_id, bool see_all);

  // Success, the state's error text, or the code of a failed start ("start", "portBusy"),
  // which the slot also keeps for the status.
  std::expected<void, std::string> start_phone_link_server();
  // Clears the error, stops a running server and ends every waiting pairing.
  void stop_phone_link_server();
  struct SlotView {
    bool running = false;
    std::uint16_t port = 0;
    std::string fingerprint;
    std::optional<std::string> error;
  };
  SlotView slot();

  PendingPairings& pending() { return pending_; }
  void emit_phone_link_changed();

  // The router: every request of the phone API.
  PhoneResponse handle_phone_request(const RequestHead& head, BodyReader& body, const std::string& peer);

  // Hands a received recording to the batch import under its meeting id.
  std::expected<void, std::string> queue_received_recording(const PhoneUpload& upload,
                                                            const std::filesystem::path& path);
  // Brings every file of the receiving folder to an end state (queued, finished or deleted).
  void sweep_phone_inbox();
  // After the batch import is done with a received file: marks its upload imported (when asked)
  // and deletes it. Files outside the receiving folder are left alone.
  void remove_phone_inbox_file(const std::string& path, bool mark_imported,
                               const std::optional<std::string>& failure) override;

  App& app() { return app_; }

 private:
  PhoneResponse pair_route(PhoneLinkState& state, BodyReader& body);
  PhoneResponse hello_route(PhoneLinkState& state);
  PhoneResponse meeting_list_route(const PairedDevice& device);
  PhoneResponse meeting_detail_route(const PairedDevice& device, const std::string& id);
  PhoneResponse upload_route(PhoneLinkState& state, const PairedDevice& device, const RequestHead& head,
                             BodyReader& body);
  std::optional<PairedDevice> authenticate(PhoneLinkState& state, const RequestHead& head);
  PairingVerdict await_pairing_approval(const std::string& name, BodyReader& connection);

  App& app_;
  std::mutex state_mutex_;
  std::shared_ptr<PhoneLinkState> state_;
  std::mutex slot_mutex_;
  std::unique_ptr<TlsServer> running_;
  std::string fingerprint_;
  std::optional<std::string> error_;
  PendingPairings pending_;
};

// "zh-TW" when the phone sent zh-tw (any case) and the engine takes it; else the part before the
// first "-" or "_" when the engine takes it; none for empty, "auto…" or a one-letter part.
std::optional<std::string> choose_phone_recording_language(const std::optional<std::string>& provider,
                                                           const std::optional<std::string>& model,
                                                           std::string_view language);

}  // namespace tovrinax::phone_link

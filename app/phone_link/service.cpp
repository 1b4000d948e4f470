/*
 * Runs the computer's side of the phone link. The TLS server hands requests to
 * handle_phone_request, which limits the rate, sends pairing to its own route and authenticates
 * the others before choosing one. The store is shared by requests, commands and import under
 * store_mutex; the server, its error and its fingerprint sit under slot_mutex_. An upload becomes
 * a ".part" file, an ".m4a" file, a record in the store and then an entry in the import queue;
 * sweep_phone_inbox relies on that order after a restart, and remove_phone_inbox_file ends the
 * path.
 */
#include "phone_link/service.hpp"

#include "audio_import/speech_run.hpp"
#include "batch_import/queue.hpp"
#include "batch_import/worker.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/sha256.hpp"
#include "core/uuid.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "meeting_search/chunking.hpp"
#include "models/model_hashes.hpp"
#include "phone_link/certificate.hpp"
#include "phone_link/upload_meta.hpp"
#include "platform/elapsed_clock.hpp"
#include "platform/free_space.hpp"
#include "platform/paths.hpp"
#include "platform/secret_store.hpp"
#include "platform/desktop/windows.hpp"
#include "records/base64.hpp"
#include "records/caught.hpp"
#include "records/failure_kind.hpp"
#include "records/local_time.hpp"
#include "records/meeting_length.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "sherpa_engine/catalog.hpp"
#include "talk_stats/speaker_names.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <random>
#include <thread>

namespace tovrinax::phone_link {
namespace {

constexpr auto log_target = "app_lib::phone_link";
constexpr auto server_target = "app_lib::phone_link::server";
using Clock = std::chrono::steady_clock;

// Brings stored times into one format, which the list's sorting by text depends on. A time that
// cannot be read is passed on as it stands.
std::string time_text(std::string_view stored) {
  if (auto parsed = database::parse_time_stamp(stored)) return database::format_time_stamp(*parsed);
  return std::string(stored);
}

struct PhoneMeeting {
  std::string id;
  std::string title;
  std::string created_at;
  std::uint64_t duration_seconds = 0;
  bool summarizing = false;
  // Carried along instead of filtered out in the query, so that callers can tell a meeting in the
  // trash from one that was not made.
  bool deleted = false;
};

// meeting_of reads these columns by position, 0 to 6, so a change of order has to be made in both
// places. The trailing blank lets a WHERE clause follow directly.
constexpr std::string_view meeting_columns =
    "SELECT m.id, m.title, m.created_at, m.deleted_at IS NOT NULL, "
    "(SELECT MAX(t.audio_end_time) FROM transcripts t WHERE t.meeting_id = m.id), "
    "EXISTS (SELECT 1 FROM summary_processes s WHERE s.meeting_id = m.id "
    "AND lower(s.status) IN ('pending', 'processing')), m.folder_path FROM meetings m ";

PhoneMeeting meeting_of(const database::Statement& row) {
  PhoneMeeting meeting;
  meeting.id = row.get<std::string>(0);
  meeting.title = row.get<std::string>(1);
  meeting.created_at = time_text(row.get<std::string>(2));
  meeting.deleted = row.get<bool>(3);
  // The length every other place shows: the recorded audio's, else up to the last line's end.
  auto folder = row.get<std::optional<std::string>>(6);
  auto length = meeting_length_seconds(folder ? std::optional<std::filesystem::path>(*folder) : std::nullopt,
                                       row.get<std::optional<double>>(4));
  if (length) meeting.duration_seconds = whole_seconds(*length);
  meeting.summarizing = row.get<bool>(5);
  return meeting;
}

// All recent meetings (none given) or the given ids, those in the trash included.
std::expected<std::vector<PhoneMeeting>, std::string> load_phone_meetings(App& app,
                                                                          const std::optional<std::vector<std::string>>& ids) {
  auto pool = database::library_pool(app);
  if (!pool) return std::unexpected("database not ready");
  std::vector<PhoneMeeting> meetings;
  // An empty list of ids means no meetings, while no list at all means the recent ones; without
  // this line the empty case would still take a connection.
  if (ids && ids->empty()) return meetings;
  try {
    auto connection = pool->acquire();
    if (!ids) {
      auto rows = connection->query(fmt::format("{}WHERE m.deleted_at IS NULL ORDER BY m.created_at DESC LIMIT 500",
                                                meeting_columns));
      while (rows.step()) meetings.push_back(meeting_of(rows));
    } else {
      // An id without a row is skipped, so the result can be shorter than the list. Callers use
      // this: an empty answer for one id says that its meeting does not exist.
      for (const auto& id : *ids) {
        auto rows = connection->query(fmt::format("{}WHERE m.id = ?", meeting_columns), id);
        if (rows.step()) meetings.push_back(meeting_of(rows));
      }
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return meetings;
}

// Asks by meeting id, the same id that queue_received_recording hands over with the file.
bool in_batch_queue(App& app, std::string_view meeting_id) {
  return batch_import::batch_queue(app).is_file_in_queue(meeting_id);
}

std::string json_text(const Json& value) { return write_json(value); }

// Reads a small body whole: false when it is longer than 4096 bytes, fails or is not complete
// before `deadline`.
bool read_limited_body(BodyReader& body, std::string& out, Clock::time_point deadline) {
  for (;;) {
    // Each wait gets only the time left until the one deadline, so a phone that sends a byte now
    // and then cannot stretch the total.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    auto piece = body.next(left);
    if (piece.status == BodyReader::Status::end) return true;
    if (piece.status != BodyReader::Status::data) return false;
    // Tested before appending: 4096 bytes in all still pass, and 4000 followed by 97 are refused.
    if (out.size() + piece.bytes.size() > 4096) return false;
    out.append(piece.bytes);
  }
}

// Reads and discards the rest of a body, each piece within 60 s.
void drain_request_body(BodyReader& body) {
  for (;;) {
    auto piece = body.next(std::chrono::seconds(60));
    // The end, a timeout and a failure all stop the reading; the caller gives its answer in each
    // case.
    if (piece.status != BodyReader::Status::data) return;
  }
}

// Deletes its file when the handling ends before the file belongs to a stored upload.
struct FileGuard {
  std::filesystem::path path;
  // Cleared once the upload's record is saved; from then on the file has to outlive the request.
  bool armed = true;
  ~FileGuard() {
    if (!armed || path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// Create it only after the flag has been won. A guard made by a refused request would clear the
// flag of the upload still running.
struct BusyGuard {
  std::atomic<bool>& flag;
  ~BusyGuard() { flag.store(false); }
};

// The title of a recording the phone sent none for, in the interface language, as the library
// shows it beside the user's own meetings.
std::string default_title(const App& app, database::UtcTime when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(when));
  const std::tm local = tovrinax::local_time(seconds);
  return app_text(app, "phone.untitled", {{"time", fmt::format("{:%Y-%m-%d %H:%M}", local)}});
}

}  // namespace

// Gives the language for the import, or none when the phone left it open or the model does not
// support it. A region is cut off: "de-DE" and "de_AT" both give "de". What is left must have at
// least two characters, so "e-x" gives none.
std::optional<std::string> choose_phone_recording_language(const std::optional<std::string>& provider,
                                                           const std::optional<std::string>& model,
                                                           std::string_view language) {
  std::string text(trim_whitespace(language));
  if (text.empty() || text.starts_with("auto")) return std::nullopt;
  // Handled before the general rule, which would cut it to "zh" and lose the difference. A model
  // without "zh-TW" gets no language instead of "zh".
  if (text.size() == 5 && equal_ignoring_ascii_case(text, "zh-tw")) {
    if (audio_import::model_supports_language(provider, model, std::string("zh-TW"))) return "zh-TW";
    return std::nullopt;
  }
  std::string piece = text.substr(0, text.find_first_of("-_"));
  if (piece.size() < 2 || !audio_import::model_supports_language(provider, model, piece)) return std::nullopt;
  return piece;
}

// Loads the state on the first call and gives the same object afterwards, so the callers share one
// store and one mutex. A missing data folder is not remembered: state_ stays empty and the next
// call tries again.
std::expected<std::shared_ptr<PhoneLinkState>, std::string> PhoneLink::phone_link_state() {
  std::lock_guard lock(state_mutex_);
  if (state_) return state_;
  auto data = TRY(app_.data_dir());
  auto made = std::make_shared<PhoneLinkState>();
  made->folder = data / "phone-link";
  made->store_path = made->folder / "state.json";
  made->inbox_dir = made->folder / "inbox";
  made->store = load_phone_link_store(made->store_path, [](const std::string& text) { LOG_ERROR(log_target, "{}", text); });
  // recording_meeting_id builds on this id, so a recording finds its earlier meeting again only
  // while the id stays the same. 16 random bytes make 32 hex digits.
  if (made->store.pc_id.empty()) {
    made->store.pc_id = lowercase_hex(random_bytes(16));
  }
  state_ = made;
  return state_;
}

// Gives a copy, so callers can walk through it and query the database without holding the lock;
// later changes do not show in it. When the state is unavailable the copy is a default store,
// which looks like a link without phones.
PhoneLinkStore PhoneLink::snapshot_phone_link_store() {
  auto state = this->phone_link_state();
  if (!state) return {};
  std::lock_guard lock((*state)->store_mutex);
  return (*state)->store;
}

void PhoneLink::emit_phone_link_changed() { app_.events().emit<"phone-link-changed">(); }

// Takes the four values under one lock, so running and port belong together. Port 0 goes with a
// server that is not running; the fingerprint stays after a stop.
PhoneLink::SlotView PhoneLink::slot() {
  std::lock_guard lock(slot_mutex_);
  return SlotView{running_ != nullptr, running_ ? running_->port() : std::uint16_t{0}, fingerprint_, error_};
}

// Holds slot_mutex_ from the check to the end, so two starts cannot both bind a port; a second one
// finds the server running and succeeds. The store's mutex is taken inside it, so code that holds
// store_mutex must not ask for slot_mutex_.
std::expected<void, std::string> PhoneLink::start_phone_link_server() {
  auto state = TRY(this->phone_link_state());
  std::lock_guard lock(slot_mutex_);
  if (running_) return {};
  error_.reset();
  // A start that fails keeps its code in the slot for the status and answers it.
  auto fail = [this](const char* code) -> std::expected<void, std::string> {
    error_ = code;
    return std::unexpected(std::string(code));
  };
  auto credentials = app_.state().try_get<platform::Credentials>();
  if (!credentials) {
    LOG_ERROR(log_target, "phone link: no certificate: the secret store is not ready");
    return fail("start");
  }
  auto certificate = load_or_create_certificate(state->folder, credentials->store(), credentials->target("phone-link-key"),
                                                [](const std::string& text) { LOG_WARN(log_target, "{}", text); });
  if (!certificate) {
    LOG_ERROR(log_target, "phone link: no certificate: {}", certificate.error());
    return fail("start");
  }
  auto tls = build_tls_config(certificate->cert_der, certificate->key_pkcs8);
  if (!tls) {
    LOG_ERROR(log_target, "phone link: TLS setup failed: {}", tls.error());
    return fail("start");
  }
  const std::uint16_t stored = snapshot_phone_link_store().port;
  std::expected<int, std::string> listener = std::unexpected(std::string("no port"));
  // A port used before is the only one tried, because paired phones were given it with their code.
  // If it is taken, the start fails with "portBusy" instead of moving to a port they do not know.
  if (stored != 0) {
    listener = bind_phone_listener(stored);
    if (!listener) LOG_WARN(log_target, "phone link: port {} cannot be used: {}", stored, listener.error());
  } else {
    std::random_device random;
    // The shift leaves 14 random bits and the OR sets the two above them, so the port lies between
    // 49152 and 65535: a draw of 0x80000000 gives 0x2000, then 0xE000, which is 57344. A port that
    // cannot be bound leads to another draw, 20 at most.
    for (int attempt = 0; attempt < 20 && !listener; ++attempt)
      listener = bind_phone_listener(static_cast<std::uint16_t>((random() >> 18) | 0xC000));
  }
  if (!listener) {
    return fail("portBusy");
  }
  // The router keeps a bare pointer to this object, so the server has to be stopped before the
  // object goes.
  auto router = [this](const RequestHead& head, BodyReader& body, const std::string& peer) {
    return handle_phone_request(head, body, peer);
  };
  // Loopback peers are never admitted: only phones on the local network reach the server.
  auto server = std::make_unique<TlsServer>(*listener, *tls, router, [](const std::string& peer) { return is_lan_address(peer); });
  const std::uint16_t port = server->port();
  // The port is saved before the server enters the slot. If that fails, the local server object is
  // destroyed on return and the slot stays empty with the code "start".
  if (port == 0 || !change_store(*state, [&](PhoneLinkStore& store) { store.port = port; })) {
    return fail("start");
  }
  LOG_INFO(log_target, "phone link: listening on port {}", port);
  running_ = std::move(server);
  fingerprint_ = certificate->fingerprint;
  return {};
}

// Moves the server out under the lock and stops it after the lock is released, so slot() does not
// wait for the stop and already reports that nothing runs. Without a server it only clears the
// error and the pending requests.
void PhoneLink::stop_phone_link_server() {
  std::unique_ptr<TlsServer> stopping;
  {
    std::lock_guard lock(slot_mutex_);
    error_.reset();
    stopping = std::move(running_);
    pending_.clear();
  }
  if (stopping) {
    stopping->stop();
    LOG_INFO(log_target, "phone link: stopped");
  }
}

// Saves the wish first; if that fails, the server is left as it was. Switching off also closes an
// open pairing code, which could no longer be used.
std::expected<void, std::string> PhoneLink::switch_phone_link(bool enabled) {
  auto state = TRY(phone_link_state());
  if (auto saved = change_store(*state, [&](PhoneLinkStore& store) { store.enabled = enabled; }); !saved) return saved;
  if (!enabled) {
    state->pairing.close();
    stop_phone_link_server();
  } else if (auto started = start_phone_link_server(); !started) {
    // The state is there, so the start itself failed: its code stays in the slot, and the status
    // the command answers shows it.
    LOG_WARN(log_target, "phone link: switched on but not started: {}", started.error());
  }
  emit_phone_link_changed();
  return {};
}

std::expected<void, std::string> PhoneLink::remove_paired_device(const std::string& device_id) {
  auto state = TRY(phone_link_state());
  return change_store(*state, [&](PhoneLinkStore& store) {
    // The phone's key hash goes with its entry, so authenticate refuses its next request. Meetings
    // already made from its recordings are not touched.
    std::erase_if(store.devices, [&](const PairedDevice& device) { return device.device_id == device_id; });
    // A recording the phone was told had arrived but that still waits for its import keeps its
    // record, so that the next start queues it again; the record goes when the import ends.
    std::erase_if(store.uploads, [&](const PhoneUpload& upload) {
      return upload.device_id == device_id && (upload.imported || upload.failure);
    });
  });
}

std::expected<void, std::string> PhoneLink::set_device_see_all(const std::string& device_id, bool see_all) {
  auto state = TRY(phone_link_state());
  return change_store(*state, [&](PhoneLinkStore& store) {
    for (auto& device : store.devices)
      if (device.device_id == device_id) device.see_all = see_all;
  });
}

// Blocks the phone's request until the user answers, the phone hangs up or 60 seconds have passed.
// The closing event follows whatever the verdict, so a page can take down its question.
PairingVerdict PhoneLink::await_pairing_approval(const std::string& name, BodyReader& connection) {
  auto [request, answer] = pending_.add(name);
  if (auto main = app_.windows().get_window("main")) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
  }
  app_.events().emit<"phone-pair-request">(request);
  // A phone that hangs up while it waits is no longer asked about: its key would reach nobody.
  auto verdict = pending_.wait(request.id, answer, Clock::now() + std::chrono::seconds(60),
                               [&connection] { return connection.peer_closed(); });
  app_.events().emit<"phone-pair-closed">(request.id);
  return verdict;
}

// Exchanges a pairing code for a device key. The code is checked before the user is asked, so a
// wrong one raises no window. The phone is stored before it gets its key; after a failed save it
// gets none.
PhoneResponse PhoneLink::pair_route(PhoneLinkState& state, BodyReader& body) {
  std::string text;
  if (!read_limited_body(body, text, Clock::now() + std::chrono::seconds(10))) return error_response(400, "bad");
  Json request;
  try {
    request = parse_json(text);
  } catch (const std::exception&) {
    return error_response(400, "bad");
  }
  // A field that is missing or no text counts as the empty text: an odd code is a wrong code,
  // an odd device id an invalid one.
  auto field = [&](const char* key) -> std::string {
    if (!request.is_object()) return {};
    auto found = request.find(key);
    return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  const std::string code = field("code");
  const std::string device_id = field("device_id");
  // authenticate divides the token at its first dot, so a device id with a dot in it could not be
  // found again later.
  if (!is_valid_token(device_id, 8, 64, "_-")) return error_response(400, "bad");
  std::string name = clean_display_label(field("device_name"), 64);
  // A phone that gives no name is called a phone, in the language the desktop asks the user in.
  if (name.empty()) name = app_text(app_, "phone.unnamed");

  bool closed = false;
  auto check = state.pairing.present(code, platform::ElapsedClock::now(), closed);
  // The presented code closed the pairing, so pages showing it are told, whichever answer the
  // phone gets.
  if (closed) emit_phone_link_changed();
  if (check == CodeCheck::expired) return error_response(410, "expired");
  if (check == CodeCheck::wrong) return error_response(401, "unauthorized");

  auto verdict = await_pairing_approval(name, body);
  if (verdict == PairingVerdict::refused) return error_response(403, "refused");
  // Any verdict other than approved or refused ends here as a timeout.
  if (verdict != PairingVerdict::approved) return error_response(408, "timeout");

  // The key leaves this computer only in this answer; the store keeps the SHA-256 of its text. The
  // hash is taken over the encoded text, not the 32 raw bytes, because authenticate hashes what
  // the phone sends.
  const std::string key = encode_base64url(random_bytes(32));
  PairedDevice device{device_id, name, models::sha256_hex(key), database::format_time_stamp(database::utc_now()), std::nullopt, false};
  auto saved = change_store(state, [&](PhoneLinkStore& store) {
    // A phone that pairs again replaces its entry: the old key stops working, and the new entry
    // starts without the right to see all meetings.
    std::erase_if(store.devices, [&](const PairedDevice& old) { return old.device_id == device.device_id; });
    store.devices.push_back(device);
  });
  if (!saved) {
    LOG_ERROR(server_target, "phone link: the pairing could not be saved: {}", saved.error());
    return error_response(500, "server");
  }
  emit_phone_link_changed();
  Json answer = Json::object();
  answer["device_key"] = key;
  answer["pc_id"] = snapshot_phone_link_store().pc_id;
  answer["pc_name"] = pc_display_name();
  return json_response(200, json_text(answer));
}

// Finds the phone by the id before the dot and compares the hash of the rest with the stored one:
// "Bearer abcdefgh.K1" looks for the device abcdefgh and hashes "K1". Gives a copy, because the
// entry may change or go once the lock is released.
std::optional<PairedDevice> PhoneLink::authenticate(PhoneLinkState& state, const RequestHead& head) {
  auto value = head.header("authorization");
  // With the size test more than six characters remain, and the prefix takes seven; a bare "Bearer
  // " leaves an empty token, which fails at the missing dot.
  if (!value || !is_visible_ascii(*value) || value->size() <= 6 || !value->starts_with("Bearer ")) return std::nullopt;
  std::string_view token = value->substr(7);
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view device_id = token.substr(0, dot);
  const std::string digest = models::sha256_hex(token.substr(dot + 1));

  bool changed = false;
  std::optional<PairedDevice> copy;
  {
    std::lock_guard lock(state.store_mutex);
    auto found = std::find_if(state.store.devices.begin(), state.store.devices.end(),
                              [&](const PairedDevice& device) { return device.device_id == device_id; });
    // The same comparison runs whether or not the id is known.
    static const std::string filler(64, '0');
    const std::string& reference = found != state.store.devices.end() ? found->key_sha256 : filler;
    bool equal = constant_time_equal(digest, reference);
    if (found == state.store.devices.end() || !equal) return std::nullopt;
    // The time of the last contact is written at most about once a minute, so that a series of
    // requests does not write the file each time: after 12:00:00, a request at 12:00:30 saves
    // nothing and one at 12:01:00 does.
    const auto now = database::utc_now();
    std::optional<database::UtcTime> seen;
    if (found->last_seen) seen = database::parse_rfc3339(*found->last_seen);
    // A last contact ahead of now (the clock was set back since) is no recent one.
    if (!seen || now - *seen >= std::chrono::seconds(60) || *seen > now) {
      found->last_seen = database::format_time_stamp(now);
      // Saved with the lock still held, so the file gets the store as it is at this moment. A
      // failed save is logged and the request goes on.
      if (auto saved = save_phone_link_store(state.store_path, state.store); !saved)
        LOG_WARN(server_target, "phone link: could not save: {}", saved.error());
      changed = true;
    }
    copy = *found;
  }
  // Sent after the lock is released, since the status a page then asks for reads the store under
  // the same mutex.
  if (changed) emit_phone_link_changed();
  return copy;
}

PhoneResponse PhoneLink::hello_route(PhoneLinkState& state) {
  Json answer = Json::object();
  answer["pc_id"] = snapshot_phone_link_store().pc_id;
  answer["pc_name"] = pc_display_name();
  answer["app_version"] = app_.config().version;
  answer["max_bytes"] = max_upload_bytes;
  answer["busy"] = state.upload_busy.load();
  return json_response(200, json_text(answer));
}

// The rate limit comes first, so refused requests use up no hashing or database work. Pairing is
// the one route reached without a key; for the others an unknown phone gets 401 before the path is
// looked at, so it learns nothing about which paths exist.
PhoneResponse PhoneLink::handle_phone_request(const RequestHead& head, BodyReader& body, const std::string& peer) {
  auto state = this->phone_link_state();
  if (!state) return error_response(500, "server");
  const bool pairing = head.path == "/v1/pair";
  if (!(*state)->limiter.allow(peer, pairing, Clock::now())) return error_response(429, "rate");
  if (pairing) return head.method == "POST" ? pair_route(**state, body) : error_response(405, "method");

  auto device = authenticate(**state, head);
  if (!device) return error_response(401, "unauthorized");
  static constexpr std::string_view meeting_prefix = "/v1/meetings/";
  if (head.method == "GET" && head.path == "/v1/hello") return hello_route(**state);
  if (head.method == "GET" && head.path == "/v1/meetings") return meeting_list_route(*device);
  if (head.method == "GET" && head.path.starts_with(meeting_prefix))
    return meeting_detail_route(*device, head.path.substr(meeting_prefix.size()));
  if (head.method == "POST" && head.path == "/v1/recordings") return upload_route(**state, *device, head, body);
  return error_response(404, "notFound");
}

// Joins two sources: meetings from the database and the phone's own uploads, which may have no
// meeting yet. An upload without a meeting is listed as processing while it is queued and as
// failed when its import did not finish.
PhoneResponse PhoneLink::meeting_list_route(const PairedDevice& device) {
  const PhoneLinkStore store = snapshot_phone_link_store();
  // The pointers lead into the local copy of the store, which therefore has to live until the
  // entries are built.
  std::vector<const PhoneUpload*> own;
  for (const auto& upload : store.uploads)
    if (upload.device_id == device.device_id) own.push_back(&upload);

  std::vector<PhoneMeeting> meetings;
  auto fail = [](const std::string& error) {
    LOG_ERROR(server_target, "phone link: the meeting list failed: {}", error);
    return error_response(500, "server");
  };
  if (device.see_all) {
    auto recent = load_phone_meetings(app_, std::nullopt);
    if (!recent) return fail(recent.error());
    meetings = std::move(*recent);
    // The recent meetings stop at 500 and leave out the trash. The phone's own uploads not among
    // them are fetched by id, so an older recording is still listed and one in the trash is
    // recognised below.
    std::vector<std::string> missing;
    for (const auto* upload : own) {
      bool present = std::any_of(meetings.begin(), meetings.end(), [&](const PhoneMeeting& m) { return m.id == upload->meeting_id; });
      if (!present) missing.push_back(upload->meeting_id);
    }
    if (!missing.empty()) {
      auto more = load_phone_meetings(app_, missing);
      if (!more) return fail(more.error());
      meetings.insert(meetings.end(), more->begin(), more->end());
    }
  } else {
    std::vector<std::string> ids;
    for (const auto* upload : own) ids.push_back(upload->meeting_id);
    auto loaded = load_phone_meetings(app_, ids);
    if (!loaded) return fail(loaded.error());
    meetings = std::move(*loaded);
  }
  // Holds pointers into meetings, so nothing may be added to that vector from here on.
  std::map<std::string, const PhoneMeeting*> by_id;
  for (const auto& meeting : meetings) by_id.emplace(meeting.id, &meeting);

  std::vector<Json> entries;
  auto entry = [this](const std::string& id, const std::string& title, const std::string& started, std::uint64_t duration,
                  std::string_view status, std::optional<std::string> failure = std::nullopt) {
    Json item = Json::object();
    item["id"] = id;
    item["title"] = title;
    item["started_at"] = started;
    item["duration_seconds"] = duration;
    item["status"] = status;
    // A failed recording says why, so the phone can tell its user what to do: the sentence of the
    // import's failure, without the code the desktop's pages tell its kind by.
    if (status == "failed")
      item["failure"] = failure ? said_failure(*failure).sentence : app_text(app_, "phone.importFailed");
    return item;
  };
  for (const auto& meeting : meetings) {
    if (meeting.deleted) continue;
    // A meeting can be there while its import or its summary is still under way; it counts as
    // ready only when neither is.
    bool processing = in_batch_queue(app_, meeting.id) || meeting.summarizing;
    entries.push_back(entry(meeting.id, meeting.title, meeting.created_at, meeting.duration_seconds,
                            processing ? "processing" : "ready"));
  }
  for (const auto* upload : own) {
    // by_id includes meetings in the trash, so a deleted meeting is passed over here and not
    // reported as failed.
    if (by_id.contains(upload->meeting_id)) continue;
    if (in_batch_queue(app_, upload->meeting_id)) {
      entries.push_back(entry(upload->meeting_id, upload->title, upload->started_at, upload->duration_seconds, "processing"));
    } else if (!upload->imported) {
      entries.push_back(
          entry(upload->meeting_id, upload->title, upload->started_at, upload->duration_seconds, "failed", upload->failure));
    }
  }
  // Newest first, by comparing the texts, which gives the order in time because the stamps share
  // one format. Entries with equal times keep their order.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return a["started_at"].get<std::string>() > b["started_at"].get<std::string>();
  });
  Json answer = Json::array();
  for (auto& item : entries) answer.push_back(std::move(item));
  return json_response(200, json_text(answer));
}

// Answers one meeting with its summary and transcript. A phone's own recording whose meeting is
// not there yet gets an empty meeting, so that the phone can open what its list shows.
PhoneResponse PhoneLink::meeting_detail_route(const PairedDevice& device, const std::string& id) {
  if (!is_valid_token(id, 1, 128, "-_")) return error_response(404, "notFound");
  const PhoneLinkStore store = snapshot_phone_link_store();
  std::optional<PhoneUpload> own;
  for (const auto& upload : store.uploads) {
    if (upload.device_id == device.device_id && upload.meeting_id == id) {
      own = upload;
      break;
    }
  }
  // The same answer as for an id that does not exist, so a phone cannot find out which other
  // meetings there are.
  if (!device.see_all && !own) return error_response(404, "notFound");
  auto fail = [](const std::string& error) {
    LOG_ERROR(server_target, "phone link: reading a meeting failed: {}", error);
    return error_response(500, "server");
  };
  auto pool = database::library_pool(app_);
  if (!pool) return fail("database not ready");
  try {
    auto connection = pool->acquire();
    auto meeting = connection->query(
        "SELECT title, created_at, updated_at FROM meetings WHERE id = ? AND deleted_at IS NULL", id);
    if (!meeting.step()) {
      // Reached for a missing meeting and for one in the trash. An upload marked imported and no
      // longer queued has nothing left to come, so it gets 404.
      if (own && (in_batch_queue(app_, own->meeting_id) || !own->imported)) {
        Json placeholder = Json::object();
        placeholder["id"] = own->meeting_id;
        placeholder["title"] = own->title;
        placeholder["started_at"] = own->started_at;
        placeholder["summary_markdown"] = "";
        placeholder["segments"] = Json::array();
        placeholder["updated_at"] = own->started_at;
        return json_response(200, json_text(placeholder));
      }
      return error_response(404, "notFound");
    }
    Json detail = Json::object();
    detail["id"] = id;
    detail["title"] = meeting.get<std::string>(0);
    detail["started_at"] = time_text(meeting.get<std::string>(1));
    const std::string updated = time_text(meeting.get<std::string>(2));

    std::vector<talk_stats::SpeakerName> names;
    auto speakers = connection->query("SELECT speaker_key, display_name FROM speakers WHERE meeting_id = ?", id);
    while (speakers.step())
      names.emplace_back(speakers.get<std::string>(0), speakers.get<std::optional<std::string>>(1));
    const InterfaceLanguage language = interface_language(app_);
    Json segments = Json::array();
    // The rowid settles the order of lines that start at the same time.
    auto rows = connection->query(
        "SELECT transcript, audio_start_time, audio_end_time, speaker FROM transcripts WHERE meeting_id = ? "
        "ORDER BY audio_start_time, rowid",
        id);
    while (rows.step()) {
      Json segment = Json::object();
      // A line without a start counts from 0, and one without an end ends where it starts: start
      // 12.5 without an end gives 12.5 for both.
      double start = rows.get<std::optional<double>>(1).value_or(0.0);
      segment["start"] = start;
      segment["end"] = rows.get<std::optional<double>>(2).value_or(start);
      auto key = rows.get<std::optional<std::string>>(3);
      if (key && !key->empty()) {
        // The name the user gave the speaker, else the label the pages show for the key.
        segment["speaker"] = talk_stats::speaker_display_name(language, *key, names, std::nullopt);
      } else {
        segment["speaker"] = nullptr;
      }
      segment["text"] = rows.get<std::string>(0);
      segments.push_back(std::move(segment));
    }
    detail["summary_markdown"] = meeting_search::read_kept_summary(*connection, id).value_or("");
    detail["segments"] = std::move(segments);
    detail["updated_at"] = updated;
    return json_response(200, json_text(detail));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

// Receives one recording. The headers are checked first, then the one upload place is taken, then
// the recording is looked up among those known. A known one is answered with its meeting; a new
// one is written, recorded and queued. Sending the same recording again is allowed, so a phone
// that missed the answer can simply retry.
PhoneResponse PhoneLink::upload_route(PhoneLinkState& state, const PairedDevice& device, const RequestHead& head,
                                      BodyReader& body) {
  auto visible = [&](std::string_view name) {
    auto value = head.header(name);
    return value && is_visible_ascii(*value) ? std::string(*value) : std::string();
  };
  const std::string recording_id = visible("x-recording-id");
  const std::string digest = ascii_lowercase(visible("x-sha256"));
  auto length_text = head.header("content-length");
  std::optional<std::uint64_t> length;
  if (length_text && is_visible_ascii(*length_text)) length = parse_content_length(*length_text);
  if (!length) return error_response(411, "bad");
  if (*length > max_upload_bytes) return error_response(413, "tooBig");
  // Reads the rest of the body before answering, so the phone is done sending when the refusal
  // comes. The refusals for a missing or excessive length above do without this, as the amount is
  // unknown or too large.
  auto refuse = [&](int status, std::string_view code) {
    drain_request_body(body);
    return error_response(status, code);
  };
  auto meta = parse_recording_meta(visible("x-meta"));
  // visible() gives the empty text both for a missing header and for one with other bytes, so the
  // presence of x-meta is asked for separately.
  if (!head.header("x-meta") || !meta) return refuse(400, "bad");
  if (!is_audio_mp4(visible("content-type")) || *length == 0 || !is_valid_recording_id(recording_id) ||
      !is_sha256_hex(digest))
    return refuse(400, "bad");
  // The exchange reads and sets the flag in one step, so of two uploads arriving together just one
  // goes on.
  if (state.upload_busy.exchange(true)) return refuse(409, "busy");
  BusyGuard busy{state.upload_busy};

  const PhoneLinkStore store = snapshot_phone_link_store();
  const PhoneUpload* earlier = find_upload(store, device.device_id, recording_id);
  // The same recording id with another digest means other content; taking it would put different
  // audio under a meeting id already given out.
  if (earlier && earlier->sha256 != digest) return refuse(409, "conflict");
  // Without a record of its own (a phone removed and paired again), the recording still comes to
  // the meeting it made before: its id is made from the recording.
  const std::string meeting_id =
      earlier ? earlier->meeting_id : recording_meeting_id(store.pc_id, device.device_id, recording_id, digest);
  auto rows = load_phone_meetings(app_, std::vector<std::string>{meeting_id});
  if (!rows) {
    LOG_ERROR(server_target, "phone link: database unavailable: {}", rows.error());
    return refuse(500, "server");
  }
  // The rows include the trash, so a recording whose meeting the user deleted is not imported
  // anew. The queue covers the time before the meeting has a row.
  const bool made_before = !rows->empty() || in_batch_queue(app_, meeting_id);
  auto meeting_answer = [&](int status) {
    Json answer = Json::object();
    answer["meeting_id"] = meeting_id;
    return json_response(status, json_text(answer));
  };
  // The record shows that this phone delivered these bytes before, as the digest was compared
  // above, so the body is not hashed again. A record alone is not enough: after a failed import
  // there is no meeting, and the recording is received once more under the same meeting id.
  if (made_before && earlier) {
    drain_request_body(body);
    return meeting_answer(200);
  }

  // Reads the body to its end, hashing it and writing it to `fd` when one is open; the answer
  // when it fails or does not match its digest.
  auto receive = [&](int fd) -> std::optional<PhoneResponse> {
    Sha256 hash;
    std::uint64_t count = 0;
    for (;;) {
      auto piece = body.next(std::chrono::seconds(60));
      if (piece.status == BodyReader::Status::timeout) return error_response(408, "timeout");
      if (piece.status == BodyReader::Status::error) return error_response(400, "bad");
      if (piece.status == BodyReader::Status::end) break;
      // Counted before hashing and writing, so no more than the announced length reaches the disk:
      // with 100 announced, pieces of 64 and 40 bytes make 104, and the second is not written.
      count += piece.bytes.size();
      if (count > *length) return error_response(400, "bad");
      hash.update(piece.bytes);
      std::string_view rest = fd >= 0 ? std::string_view(piece.bytes) : std::string_view();
      // write may take only part of a piece, so the rest is offered again; an interrupting signal
      // is no failure.
      while (!rest.empty()) {
        auto written = ::write(fd, rest.data(), rest.size());
        if (written < 0) {
          if (errno == EINTR) continue;
          return error_response(500, "server");
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
      }
    }
    // A body that ended early is caught by the count, changed content by the digest.
    if (count != *length || hash.hex() != digest) return error_response(400, "hash");
    return std::nullopt;
  };
  // The phone's details are optional: without a readable start time the moment of arrival counts,
  // and without a title one is made from that same time.
  auto received_upload = [&] {
    const auto now = database::utc_now();
    std::optional<database::UtcTime> started;
    if (meta->started_at) started = database::parse_rfc3339(*meta->started_at);
    PhoneUpload upload;
    upload.device_id = device.device_id;
    upload.recording_id = recording_id;
    upload.sha256 = digest;
    upload.meeting_id = meeting_id;
    upload.started_at = database::format_time_stamp(started.value_or(now));
    upload.title = clean_display_label(meta->title.value_or(""), 200);
    if (upload.title.empty()) upload.title = default_title(app_, started.value_or(now));
    upload.language = clean_display_label(meta->language.value_or(""), 32);
    upload.duration_seconds = whole_seconds(meta->duration_seconds.value_or(0.0));
    return upload;
  };
  // Keeps the upload under the phone, if it is still paired; the answer when that fails.
  auto record = [&](const PhoneUpload& upload) -> std::optional<PhoneResponse> {
    // The phone may have been removed while its upload was running, so its entry is looked for
    // again in the same change that adds the record.
    bool paired = false;
    auto saved = change_store(state, [&](PhoneLinkStore& kept) {
      paired = std::any_of(kept.devices.begin(), kept.devices.end(),
                           [&](const PairedDevice& d) { return d.device_id == device.device_id; });
      if (paired) add_phone_upload(kept, upload);
    });
    if (!saved) {
      LOG_ERROR(server_target, "phone link: could not save: {}", saved.error());
      return error_response(500, "server");
    }
    if (!paired) return error_response(401, "unauthorized");
    return std::nullopt;
  };

  if (made_before) {
    // The phone knows nothing of it any more: told of its meeting only for the bytes themselves,
    // which are not kept a second time.
    if (auto failed = receive(-1)) return *failed;
    PhoneUpload upload = received_upload();
    // For a meeting that exists the import is over. For one still queued this stays false until
    // remove_phone_inbox_file marks it.
    upload.imported = !rows->empty();
    if (auto refused = record(upload)) return *refused;
    LOG_INFO(server_target, "phone link: a recording came again for its meeting ({} bytes)", *length);
    emit_phone_link_changed();
    return meeting_answer(200);
  }

  std::error_code error;
  std::filesystem::create_directories(state.inbox_dir, error);
  if (error) return refuse(500, "server");
  // Asks for twice the length, so 100 MB need 200 MB free; halving the free space avoids doubling
  // a large number. When the free space cannot be read, the upload goes on.
  if (auto free = platform::free_bytes(state.inbox_dir); free && *free / 2 < *length) return refuse(507, "noSpace");
  const auto part_path = state.inbox_dir / (meeting_id + ".part");
  const auto final_path = state.inbox_dir / (meeting_id + ".m4a");
  // Declared before the closer, so on an early return the file is closed first and then removed.
  FileGuard guard{part_path};

  // An unfinished file from an earlier try is emptied and used again; mode 0600 leaves it to this
  // user alone.
  int fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return error_response(500, "server");
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  if (auto failed = receive(fd)) return *failed;
  ::close(fd);
  // The closer refers to this variable; without the -1 it would close the number a second time,
  // and by then it could belong to another file.
  fd = -1;
  if (auto placed = platform::place_written_file(part_path, final_path); !placed) {
    if (!platform::stands_in_place(placed)) return error_response(500, "server");
    // Whole under its name: received, so that the phone's retry is told its meeting instead of
    // bringing it a second time.
    LOG_WARN(server_target, "phone link: {}; the recording is kept", placed.error().text);
  }
  // The part file has its final name now, so the guard has to watch that one until the record is
  // saved.
  guard.path = final_path;

  const PhoneUpload upload = received_upload();
  // Recorded before it is queued. If the program ends between the two, the sweep finds the file
  // with its record and queues it; without a record it would delete the file, and the phone, not
  // yet answered, would send it again.
  if (auto refused = record(upload)) return *refused;
  guard.armed = false;

  // A recording that was not queued loses its record and its file together, so the phone's next
  // try starts afresh.
  if (auto queued = queue_received_recording(upload, final_path); !queued) {
    LOG_ERROR(server_target, "phone link: the recording could not be queued: {}", queued.error());
    (void)change_store(state, [&](PhoneLinkStore& kept) {
      std::erase_if(kept.uploads, [&](const PhoneUpload& u) { return u.meeting_id == upload.meeting_id; });
    });
    std::filesystem::remove(final_path, error);
    return error_response(500, "server");
  }
  LOG_INFO(server_target, "phone link: received a recording ({} bytes)", *length);
  emit_phone_link_changed();
  return meeting_answer(201);
}

// Hands a file in the receiving folder to the import, with the current transcription settings and
// the link's summary options. Used for a fresh upload and by the sweep for a waiting one; in both
// cases the record is already in the store.
std::expected<void, std::string> PhoneLink::queue_received_recording(const PhoneUpload& upload,
                                                                     const std::filesystem::path& path) {
  auto pool = database::library_pool(app_);
  if (!pool) return std::unexpected("database not ready");
  std::optional<std::string> provider;
  std::optional<std::string> model;
  try {
    if (auto row = database::get_transcript_settings_row(*pool)) {
      auto replaced = sherpa::replace_parakeet_provider(row->provider, row->model);
      provider = std::move(replaced.first);
      model = std::move(replaced.second);
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // Stops here when the state is unavailable; the snapshot below would otherwise quietly give
  // default summary options.
  TRY(this->phone_link_state());
  const PhoneLinkStore store = snapshot_phone_link_store();
  BatchOptions options;
  options.language = choose_phone_recording_language(provider, model, upload.language);
  options.provider = provider;
  options.model = model;
  options.summary_language = store.summary_language;
  // Summaries are made unless the user has switched them off.
  options.summarize = store.auto_summary.value_or(true);
  batch_import::BatchRequestFile file{utf8_lossy(path.string()), upload.title, upload.started_at, upload.meeting_id};
  const std::size_t added = batch_import::batch_queue(app_).enqueue({file}, options);
  batch_import::start_batch_worker_once(app_);
  batch_import::emit_batch_import_updated(app_);
  // An enqueue that took nothing counts as a failure, so that the caller does not leave a file
  // waiting that nobody will import.
  if (added == 0) return std::unexpected("the import queue did not take the file");
  return {};
}

// Clears up what an earlier run left in the receiving folder: queues recordings that were never
// imported, and removes finished ones and files without a record. It may wait for the database, so
// it needs a thread that is allowed to block.
void PhoneLink::sweep_phone_inbox() {
  auto state = this->phone_link_state();
  if (!state) return;
  // The names are collected first because the loop below deletes files, which should not happen
  // while the folder is being read. A folder that does not exist yet gives an empty list.
  std::vector<std::filesystem::path> work;
  std::error_code error;
  for (std::filesystem::directory_iterator it((*state)->inbox_dir, error), end; !error && it != end; it.increment(error))
    work.push_back(it->path());
  if (work.empty()) return;
  // Looks once a second: after 60 waits without a database it gives up and leaves the files for
  // the next start. An empty folder has already returned above, so it does not delay the server.
  for (int check = 0; check <= 60 && !database::library_pool(app_); ++check) {
    if (check == 60) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  for (const auto& path : work) {
    std::string stem = path.stem().string();
    if (!valid_utf8(stem)) stem.clear();
    // The import still has to read this file, so it is left alone.
    if (!stem.empty() && in_batch_queue(app_, stem)) continue;
    const PhoneLinkStore store = snapshot_phone_link_store();
    auto upload = std::find_if(store.uploads.begin(), store.uploads.end(),
                               [&](const PhoneUpload& u) { return u.meeting_id == stem; });
    // Removes unfinished ".part" files, recordings without a record and those already imported.
    if (path.extension() != ".m4a" || upload == store.uploads.end() || upload->imported) {
      ::unlink(path.c_str());  // as a file: a folder stays
      continue;
    }
    auto meetings = load_phone_meetings(app_, std::vector<std::string>{stem});
    // A database error says nothing about the meeting, so the file stays for a later sweep.
    if (!meetings) continue;
    if (!meetings->empty()) {
      // The meeting exists, if only in the trash, but its record was not marked before the program
      // ended; this marks it and removes the file.
      remove_phone_inbox_file(path.string(), true, std::nullopt);
      continue;
    }
    if (auto queued = queue_received_recording(*upload, path); !queued)
      LOG_WARN(log_target, "phone link: a waiting recording could not be queued: {}", queued.error());
  }
}

// Ends a recording's stay in the receiving folder: notes the outcome in its record, then deletes
// the file. With neither success nor failure given, the record stays unchanged and only the file
// goes. After a failure the record keeps the reason for the phone's list, and the phone can send
// the recording again.
void PhoneLink::remove_phone_inbox_file(const std::string& path_text, bool mark_imported,
                                        const std::optional<std::string>& failure) {
  std::shared_ptr<PhoneLinkState> state;
  {
    std::lock_guard lock(state_mutex_);
    // Reads the pointer without loading the state: as long as nothing has loaded it, the call does
    // nothing.
    state = state_;
  }
  if (!state) return;
  const std::filesystem::path path(path_text);
  // Only files directly in the receiving folder are touched. The paths are compared after
  // normalising, so "inbox/sub/a.m4a" and "inbox/../a.m4a" are both left alone.
  if (!path.has_parent_path() || path.parent_path().lexically_normal() != state->inbox_dir.lexically_normal()) return;
  const std::string stem = path.stem().string();
  if (!valid_utf8(stem)) return;
  if (mark_imported || failure) {
    auto saved = change_store(*state, [&](PhoneLinkStore& store) {
      for (auto& upload : store.uploads) {
        if (upload.meeting_id != stem) continue;
        // Once imported stays imported, even if a failure is reported later. A success also clears
        // an earlier failure.
        upload.imported = upload.imported || mark_imported;
        upload.failure = mark_imported ? std::nullopt : failure;
      }
      // The records of a phone removed while its recordings waited end with their import.
      std::erase_if(store.uploads, [&](const PhoneUpload& upload) {
        return upload.meeting_id == stem && std::none_of(store.devices.begin(), store.devices.end(), [&](const PairedDevice& d) {
                 return d.device_id == upload.device_id;
               });
      });
    });
    if (!saved) LOG_WARN(log_target, "phone link: could not save: {}", saved.error());
  }
  std::error_code error;
  std::filesystem::remove(path, error);
  // A file that is already gone is no error for remove, so a second call for the same path logs
  // nothing here.
  if (error) LOG_WARN(log_target, "phone link: a received file could not be removed: {}", error.message());
  emit_phone_link_changed();
}

}  // namespace tovrinax::phone_link

/*
 * Pairs each request written to the helper with the reply that later carries its id. Sending puts
 * a reply channel into the pending table and then writes the line; the reading thread hands each
 * output line to `route_helper_line`, which parses it and either forwards progress or takes the
 * entry out and answers it. Whoever removes an entry settles that request, so it gets at most one
 * outcome. The table's mutex and the input's mutex are taken one after the other, not nested, and
 * outcomes are sent with neither held.
 */
#include "sherpa_engine/connection.hpp"

#include "core/log.hpp"
#include "records/caught.hpp"
#include "records/utf8.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace tovrinax::sherpa {

namespace {

constexpr std::string_view connection_log = "app_lib::sherpa_engine::connection";

struct PendingReply {
  Sender<HelperOutcome> reply;
  // Lives as long as the table entry: erasing the entry destroys the sender, which is how the
  // subscriber learns that no more progress will come.
  std::optional<ProgressSender> progress;
};

// A copy whose objects keep their members in byte order of the names.
nlohmann::json sorted(const Json& value) {
  if (value.is_object()) {
    // nlohmann::json keeps members in a std::map, so the order of insertion is lost on purpose:
    // {"zeta":1,"Alpha":2} comes out with "Alpha" first, because 'A' (0x41) sorts before 'z'
    // (0x7A).
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) out[key] = sorted(member);
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  switch (value.type()) {
    case Json::value_t::string: return value.get_ref<const std::string&>();
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

}  // namespace

struct ConnectionCore {
  mutable std::mutex mutex;  // the pending table and the alive flag change together under it
  std::map<std::string, PendingReply> pending;
  // Atomic so that `alive()` can read it without the mutex. It can turn false before the output
  // ends, after a failed write or a hard cancel; replies are still routed then.
  std::atomic<bool> alive{true};
  std::atomic<std::uint64_t> next_id{1};
  bool output_ended = false;  // guarded by mutex: later lines are not routed
  // When the last reply was taken out of the table (steady clock ticks); guarded by mutex.
  std::chrono::steady_clock::time_point last_reply{};
};

HelperError helper_crashed_error() { return {"helper_crashed", "kestrune exited unexpectedly", true}; }

HelperError helper_error(std::string code, std::string message) { return {std::move(code), std::move(message), false}; }

std::string helper_request_line(std::string_view id, std::string_view method, const Json& params) {
  nlohmann::json request = nlohmann::json::object();
  request["id"] = std::string(id);
  request["method"] = std::string(method);
  request["params"] = sorted(params);
  request["v"] = 1;
  // An indent of -1 keeps everything on one line, and line feeds inside strings are escaped, so a
  // request cannot break the line framing. Other UTF-8 text is written as it is; invalid bytes
  // become U+FFFD, where the default handler would throw.
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<ConnectionCore> new_connection_core() { return std::make_shared<ConnectionCore>(); }

namespace {

void route_message(ConnectionCore& core, const Json& message) {
  if (!message.is_object()) return;
  auto id_member = message.find("id");
  if (id_member == message.end() || !id_member->is_string()) return;
  const std::string id = id_member->get<std::string>();

  auto event = message.find("event");
  if (event != message.end() && event->is_string() && event->get<std::string>() == "progress") {
    // Missing or mistyped fields keep their defaults, so "data":{} still produces an event, with
    // an empty stage and fraction 0.
    HelperProgress item;
    auto data = message.find("data");
    if (data != message.end() && data->is_object()) {
      auto stage = data->find("stage");
      if (stage != data->end() && stage->is_string()) item.stage = stage->get<std::string>();
      auto fraction = data->find("fraction");
      if (fraction != data->end() && fraction->is_number())
        item.fraction = static_cast<float>(fraction->get<double>());
    }
    // Held across the send, so the entry cannot be erased while its progress sender is in use.
    // Progress leaves the entry in the table.
    std::lock_guard lock(core.mutex);
    auto found = core.pending.find(id);
    if (found != core.pending.end() && found->second.progress) found->second.progress->send(std::move(item));
    return;
  }

  auto ok = message.find("ok");
  // A reply needs a real boolean here. With "ok":"true" the line is dropped and the request goes
  // on waiting.
  if (ok == message.end() || !ok->is_boolean()) return;
  std::optional<PendingReply> entry;
  {
    std::lock_guard lock(core.mutex);
    auto found = core.pending.find(id);
    if (found == core.pending.end()) return;
    // Moved out and erased under the lock, then answered outside it. A second reply with the same
    // id finds no entry and is ignored.
    entry.emplace(std::move(found->second));
    core.pending.erase(found);
    core.last_reply = std::chrono::steady_clock::now();
  }
  if (ok->get<bool>()) {
    auto result = message.find("result");
    // A success without "result" is still a success, with null as its value.
    entry->reply.send(result == message.end() ? Json(nullptr) : *result);
  } else {
    // Defaults for whatever the helper leaves out: {"id":"r4","ok":false} gives code "error", an
    // empty message and not retryable.
    HelperError error{"error", "", false};
    auto err = message.find("error");
    if (err != message.end() && err->is_object()) {
      auto code = err->find("code");
      if (code != err->end() && code->is_string()) error.code = code->get<std::string>();
      auto text = err->find("message");
      if (text != err->end() && text->is_string()) error.message = text->get<std::string>();
      auto retryable = err->find("retryable");
      if (retryable != err->end() && retryable->is_boolean()) error.retryable = retryable->get<bool>();
    }
    entry->reply.send(std::unexpected(std::move(error)));
  }
  // Dropping the entry closes the progress subscriber's channel after the outcome.
}

}  // namespace

void route_helper_line(ConnectionCore& core, std::string_view line) {
  {
    std::lock_guard lock(core.mutex);
    if (core.output_ended) return;
  }
  // Text that is not UTF-8 counts as the end of the output: all waiting requests fail and later
  // lines are ignored. A line that is merely not JSON is skipped below, and the connection goes
  // on.
  if (!valid_utf8(line)) {
    end_helper_output(core);
    return;
  }
  Json message;
  try {
    message = parse_json(line);
  } catch (const std::exception&) {
    LOG_DEBUG(connection_log, "kestrune: ignoring non-JSON stdout line");
    return;
  }
  route_message(core, message);
}

void end_helper_output(ConnectionCore& core) {
  std::map<std::string, PendingReply> taken;
  {
    std::lock_guard lock(core.mutex);
    core.output_ended = true;
    core.alive.store(false);
    // Emptying the table in the same locked step that clears `alive` leaves no gap for a new
    // request to slip in. A repeated call finds an empty table and answers nobody twice.
    taken.swap(core.pending);
  }
  for (auto& [id, entry] : taken) entry.reply.send(std::unexpected(helper_crashed_error()));
}

HelperConnection::HelperConnection(std::shared_ptr<ConnectionCore> core, std::unique_ptr<HelperInput> input)
    : core_(std::move(core)), input_(std::move(input)) {}

HelperConnection::~HelperConnection() {
  if (input_) input_->close();
}

bool HelperConnection::alive() const { return core_->alive.load(); }

std::size_t HelperConnection::pending_helper_requests() const {
  std::lock_guard lock(core_->mutex);
  return core_->pending.size();
}

std::chrono::steady_clock::time_point HelperConnection::last_reply() const {
  std::lock_guard lock(core_->mutex);
  return core_->last_reply;
}

std::expected<std::pair<std::string, ReplyReceiver>, HelperError> HelperConnection::send_helper_request(
    std::string_view method, const Json& params, std::optional<ProgressSender> progress) {
  auto [reply, receiver] = make_channel<HelperOutcome>();
  std::string id;
  {
    // Checked and registered under the lock the reader empties the table under, so a request can
    // never be registered after the output ended and then wait for ever.
    std::lock_guard lock(core_->mutex);
    if (!core_->alive.load()) return std::unexpected(helper_crashed_error());
    // `fetch_add` returns the value before the increment, so the first id is "r1". An id is used
    // up even when the write then fails.
    id = "r" + std::to_string(core_->next_id.fetch_add(1));
    // Registered before the line is written; otherwise a quick reply could arrive while its id is
    // still unknown and be dropped.
    core_->pending.emplace(id, PendingReply{std::move(reply), std::move(progress)});
  }
  std::string line = helper_request_line(id, method, params);
  bool written;
  {
    std::lock_guard lock(input_mutex_);
    // A separate mutex, so a slow write does not hold up the routing of replies. Two threads may
    // therefore write their lines in another order than their ids. A null input counts as a failed
    // write.
    written = input_ && input_->write_line(line);
  }
  if (!written) {
    // The helper's input is gone, so it takes no request any more: the next one starts a new
    // helper even before the reader has seen the output end.
    std::lock_guard lock(core_->mutex);
    // Does nothing if `end_helper_output` has already taken the entry. Other requests stay in the
    // table until they are answered or the output ends.
    core_->pending.erase(id);
    core_->alive.store(false);
    return std::unexpected(helper_crashed_error());
  }
  return std::pair{std::move(id), std::move(receiver)};
}

HelperOutcome await_helper_reply(const std::string&, ReplyReceiver& receiver) {
  auto outcome = receiver.recv();
  // An empty result means the sender was destroyed without sending an outcome.
  if (!outcome) return std::unexpected(helper_crashed_error());
  return std::move(*outcome);
}

HelperOutcome HelperConnection::call_helper_method(std::string_view method, const Json& params) {
  auto sent = TRY(send_helper_request(method, params));
  return await_helper_reply(sent.first, sent.second);
}

std::optional<HelperOutcome> HelperConnection::call_helper_method_within(std::string_view method, const Json& params,
                                                                         std::chrono::milliseconds limit) {
  auto sent = send_helper_request(method, params);
  if (!sent) return HelperOutcome(std::unexpected(sent.error()));
  auto outcome = sent->second.recv_for(limit);
  if (outcome) return std::move(*outcome);
  // An empty `recv_for` can mean a closed channel as well as a timeout. Only the timeout may
  // return nullopt, which tells the caller that the request is still pending.
  if (sent->second.closed()) return HelperOutcome(std::unexpected(helper_crashed_error()));
  return std::nullopt;
}

bool HelperConnection::cancel_helper_job(std::string_view target_id) {
  Json params = Json::object();
  params["target"] = std::string(target_id);
  auto outcome = call_helper_method_within("cancel", params, std::chrono::seconds(2));
  // Three different failures count as no hard cancel: no answer within the limit, an error
  // outcome, and a result that is not an object.
  if (!outcome || !*outcome || !(*outcome)->is_object()) return false;
  auto hard = (*outcome)->find("hard");
  if (hard == (*outcome)->end() || !hard->is_boolean() || !hard->get<bool>()) return false;
  std::lock_guard lock(core_->mutex);
  // Only new requests are refused from here on; those already waiting keep their entries until a
  // reply or the end of the output.
  core_->alive.store(false);
  return true;
}

// The receiver is dropped at once, but the entry still counts as pending until the helper answers
// or its output ends.
void HelperConnection::send_helper_shutdown() { (void)send_helper_request("shutdown", Json::object()); }

}  // namespace tovrinax::sherpa

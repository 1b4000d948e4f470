// The desktop program's side of the JSON-lines conversation with one running `kestrune` process.
// Any number of threads may put requests at once: each gets an id ("r1", "r2", ... per process),
// is written as one line on the helper's standard input, and waits for the reply that carries its
// id; replies may come back in any order. Progress events for a request go to its subscriber.
// When the helper's output ends, every request still waiting fails with `helper_crashed_error`
// and the connection refuses further requests.
#pragma once

#include "core/channel.hpp"
#include "records/json.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovrinax::sherpa {

struct HelperError {
  std::string code;
  std::string message;
  bool retryable = false;

  bool operator==(const HelperError&) const = default;
};

// "helper_crashed" / "kestrune exited unexpectedly", retryable: the outcome of every request the
// helper can no longer answer.
HelperError helper_crashed_error();
// An error of the desktop side itself: not retryable.
HelperError helper_error(std::string code, std::string message);

struct HelperProgress {
  std::string stage;
  float fraction = 0.0f;
};

using HelperOutcome = std::expected<Json, HelperError>;
using ReplyReceiver = Receiver<HelperOutcome>;
using ProgressSender = Sender<HelperProgress>;

// The compact request line (without its line feed): members in ascending byte order of their
// names at every depth, so it reads {"id":"r1","method":"...","params":{...},"v":1}.
std::string helper_request_line(std::string_view id, std::string_view method, const Json& params);

// Where request lines go: the helper's standard input. Fails once the input is closed.
class HelperInput {
 public:
  virtual ~HelperInput() = default;
  virtual bool write_line(std::string_view bytes) = 0;  // the bytes and "\n", whole
  virtual void close() = 0;
};

// The reading side of one connection: the pending table and the alive flag, shared with the
// thread that reads the helper's standard output.
struct ConnectionCore;
std::shared_ptr<ConnectionCore> new_connection_core();

// What the reader of the helper's standard output calls: every line (without "\n" or "\r\n"), in
// order, and once at the end of the output.
void route_helper_line(ConnectionCore& core, std::string_view line);
void end_helper_output(ConnectionCore& core);

class HelperConnection {
 public:
  // The channel over `input`, whose output is routed into `core`.
  HelperConnection(std::shared_ptr<ConnectionCore> core, std::unique_ptr<HelperInput> input);
  // Closes the helper's input: the helper ends when its input ends.
  ~HelperConnection();
  HelperConnection(const HelperConnection&) = delete;
  HelperConnection& operator=(const HelperConnection&) = delete;

  bool alive() const;
  std::size_t pending_helper_requests() const;
  // When the helper last answered a request; the epoch before its first answer.
  std::chrono::steady_clock::time_point last_reply() const;

  // Registers the request and writes its line. The progress subscriber, if any, hears the
  // request's progress until its outcome; it is released at once when the send fails.
  std::expected<std::pair<std::string, ReplyReceiver>, HelperError> send_helper_request(
      std::string_view method, const Json& params, std::optional<ProgressSender> progress = std::nullopt);
  // Sends and waits, without a time limit.
  HelperOutcome call_helper_method(std::string_view method, const Json& params);
  // The same with a limit on the wait; none when the limit ran out (the request stays pending
  // until the helper answers it or ends, and the late outcome is dropped).
  std::optional<HelperOutcome> call_helper_method_within(std::string_view method, const Json& params,
                                                         std::chrono::milliseconds limit);
  // Asks the helper to cancel request `target`; true when it announced a hard cancel (it ends
  // itself to stop the job): the connection then takes no new request. Waits at most 2 s.
  bool cancel_helper_job(std::string_view target);
  // Writes the shutdown request without waiting for its answer; a failed write is ignored.
  void send_helper_shutdown();

 private:
  std::shared_ptr<ConnectionCore> core_;
  std::unique_ptr<HelperInput> input_;
  std::mutex input_mutex_;  // one request's line at a time
};

using SharedConnection = std::shared_ptr<HelperConnection>;

// Waits for a request's outcome; a channel closed without one gives `helper_crashed_error`.
HelperOutcome await_helper_reply(const std::string& id, ReplyReceiver& receiver);

}  // namespace tovrinax::sherpa

// The line protocol between the desktop program and this helper: one compact JSON object per
// line, keys in ascending byte order. Requests come in on standard input; replies and progress
// events go out on the kept standard output.
#pragma once

#include "records/json.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace kestrune {

using Json = tovrinax::Json;

inline constexpr std::uint32_t PROTOCOL_VERSION = 1;
inline constexpr const char* HELPER_VERSION = "0.1.0";

// The failure of one method, sent as an error reply.
struct HelperError {
  std::string code;
  std::string message;
  bool retryable = false;
};

inline HelperError bad_params(std::string message) { return {"bad_params", std::move(message), false}; }

// A parameter that cannot be handed on as it is (a text with a NUL character inside), found deep in
// a job; the job runner answers it as "bad_params" with this message.
struct ParamsFault : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// What a job returns: a result value or its failure.
using JobOutcome = std::variant<Json, HelperError>;

struct Request {
  std::uint32_t v = 0;
  std::string id;
  std::string method;
  Json params;  // null when absent
};

// The request in one line (already trimmed), or the description of its first fault.
std::variant<Request, std::string> parse_request(std::string_view text);

std::string ok_line(std::string_view id, const Json& result);
std::string error_line(std::string_view id, std::string_view code, std::string_view message, bool retryable);
std::string progress_line(std::string_view id, std::string_view stage, float fraction);

// One output byte stream behind one lock; every line is written whole with one lock hold.
class SharedOutput {
 public:
  // Writes to descriptor `fd`; -1 discards everything.
  explicit SharedOutput(int fd) : fd_(fd) {}
  static std::shared_ptr<SharedOutput> discarding() { return std::make_shared<SharedOutput>(-1); }

  // Writes the line and "\n" straight to the operating system. A failed write is ignored: the
  // desktop program may have closed its end, and the helper reads on until its input ends.
  void write_line(std::string_view line);

 private:
  int fd_;
  std::mutex mutex_;
};

// Compact JSON with the keys of every object in ascending byte order.
std::string write_sorted_json(const Json& value);

// Reading job parameters: members of an object; any other value reads as an object without members.
const Json* member(const Json& params, std::string_view key);
const std::string* string_member(const Json& params, std::string_view key);

// An integer that fits a signed 64-bit value, passed on as its low 32 bits; anything else gives
// `fallback` (a fraction, a larger integer, another type, absence).
std::int32_t int_param_low32(const Json& params, std::string_view key, std::int32_t fallback);

// The processors this process may run on (at least 1).
std::int32_t usable_processors();

// `num_threads` of a job: an integer, else 4, always within 1 and the usable processors. The
// library starts as many threads as it is told and sizes buffers by the count, so an absurd number
// would never finish.
std::int32_t thread_count_param(const Json& params);

// A single-precision value widened to double, as every real of the protocol is written.
inline Json real(float value) { return Json(static_cast<double>(value)); }

}  // namespace kestrune

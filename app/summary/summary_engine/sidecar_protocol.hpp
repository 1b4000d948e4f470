// The lines exchanged with the built-in model's helper program: one compact JSON object per line
// in each direction, a reply tied to its request by order alone. The program writes "generate",
// "ping" and "shutdown" lines and reads pongs and replies.
#pragma once

#include "summary/summary_engine/sampling.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax {

inline constexpr std::string_view sidecar_ping_line = R"({"type":"ping"})";
inline constexpr std::string_view sidecar_shutdown_line = R"({"type":"shutdown"})";

// A "generate" request. Keys are written in this order; the first thirteen always (an absent value
// as null), the last three only when they hold a value.
struct SidecarRequest {
  std::string prompt;
  std::optional<std::int32_t> max_tokens;
  std::optional<std::uint32_t> context_size;
  std::optional<std::string> model_path;
  SamplingValues sampling;  // written as seven keys of their own
  std::optional<std::vector<std::string>> stop_tokens;
  std::optional<std::string> kv_cache_type;
  std::optional<std::uint32_t> n_layers;
  std::optional<std::pair<std::string, std::string>> chat;  // system, user
};

// The answer to a "generate" line: {"type":"response","text":..,"error":null|..} (with
// "finish":"length" when the token limit ended it) or
// {"type":"error","message":..}, the latter with "failure" (and for "tooLong" "prompt_tokens" and
// "context") when the helper knows what kind of failure it was.
struct SidecarResponse {
  enum class Kind { response, error };
  Kind kind = Kind::response;
  std::string text;                  // response
  std::optional<std::string> error;  // response
  bool cut_off = false;              // response: ended at its token limit, not by the model
  std::string message;               // error
  // Of an error of a kind the user is told about in their own words: "tooLong" with the prompt's
  // real token count and the context it did not fit, "noMemory", "fileDamaged", or "notChat"
  // (a model that writes no answer a token after the other, such as T5).
  std::optional<std::string> failure;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t context = 0;
  // "noMemory": the MiB the context would take and those free.
  std::uint64_t need_mib = 0;
  std::uint64_t free_mib = 0;
};

// The compact JSON object, without the line feed. Texts that are not UTF-8 get U+FFFD in place of
// the bad bytes; a float that is not finite is written as null.
std::string serialize_sidecar_request(const SidecarRequest& request);

// The whole (trimmed) line as one reply; the text of the reading error otherwise. A repeated
// known key, a missing required key, another kind or a value of another JSON type is an error.
std::expected<SidecarResponse, std::string> parse_sidecar_reply(std::string_view line);

// Whether the line is a JSON object whose "type" is "pong".
bool is_pong_line(std::string_view line);
// Whether the line is a JSON object whose "type" is "loaded": the helper loaded the model file of
// the request it is answering, and goes on with its answer.
bool is_loaded_line(std::string_view line);

// A time limit as the log and error texts write it: "900s", "2.5s", "500ms".
std::string format_sidecar_duration(std::chrono::nanoseconds duration);

// Leading and trailing white space removed (ASCII and the Unicode spaces).
std::string_view trim_sidecar_line(std::string_view line);

}  // namespace tovrinax

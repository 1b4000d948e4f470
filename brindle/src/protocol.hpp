// The helper's line protocol: the desktop program writes one JSON object a line on standard input
// ("ping", "generate", "shutdown"); the helper answers each ping with a pong and each generate with
// one response or error line, in the order the requests came. A generate that had to load its model
// file first says so with a "loaded" line before its answer, once the file is loaded (loading a
// large model takes seconds, and the desktop program tells its user what is happening); the helper
// writes nothing else.
#pragma once

#include "summary/summary_engine/sampling.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindle {

// The sampling values of a request, as the desktop program writes them.
using Sampling = tovrinax::SamplingValues;

struct ChatTexts {
  std::string system;
  std::string user;
};

struct GenerateRequest {
  std::string prompt;  // the finished prompt; empty when `chat` asks for the model's own template
  std::optional<std::int32_t> max_tokens;
  std::optional<std::uint32_t> context_size;
  std::string model_path;
  Sampling sampling;
  std::vector<std::string> stop_tokens;
  std::optional<std::string> kv_cache_type;  // "f16", "q8_0" or "q4_0"
  std::optional<std::uint32_t> n_layers;     // layers to offload to a graphics card
  std::optional<ChatTexts> chat;
};

struct Ping {};
struct Shutdown {};
// A line that is no request: it is answered with an error line, so each request keeps its answer.
struct BadLine {
  std::string message;
};
using Line = std::variant<Ping, Shutdown, GenerateRequest, BadLine>;

// The request in one line (white space around it ignored).
Line parse_line(std::string_view text);

std::string pong_line();
std::string loaded_line();
// An answer; one that ended at its token limit says so with "finish": "length", as a chat server
// gives its finish reason, so that the desktop program does not take its beginning for all of it.
std::string response_line(std::string_view text, bool at_limit = false);
std::string error_line(std::string_view message);
// An error line that also names the failure's kind for the desktop program ("tooLong" with the
// prompt's token count and the context, "noMemory" with the MiB the context needs and those free,
// "fileDamaged", "notChat").
std::string error_line(std::string_view message, std::string_view kind, std::uint32_t prompt_tokens, std::uint32_t context,
                       std::uint64_t need_mib = 0, std::uint64_t free_mib = 0);

}  // namespace brindle

/*
 * Turns one input line into a Ping, Shutdown, GenerateRequest or BadLine, and builds the JSON
 * lines that go back. parse_line checks the JSON, then its type, and only for a generate reads the
 * fields through the typed readers, which give nothing for an absent field and throw FieldError
 * for one of the wrong kind. It catches that error itself, so a badly typed field still yields a
 * line to answer. No state is kept between calls.
 */
#include "protocol.hpp"

#include "records/json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace brindle {
namespace {

using tovrinax::Json;

// Thrown by the field readers and caught in parse_line. It does not derive from std::exception, so
// a handler for those would let it pass.
struct FieldError {
  std::string message;
};

// A JSON null counts as absent: "top_k": null leaves the setting unset, just as omitting it does.
// The pointer refers into `object` and must not outlive it.
const Json* field(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

template <typename Integer>
std::optional<Integer> integer_field(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  // Compared as 64-bit unsigned before narrowing: for std::uint32_t the bound is 4294967295, so a
  // context_size of 4000000000 passes and 4294967296 goes on to the throw.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
    return static_cast<Integer>(value->get<std::uint64_t>());
  // Negative numbers get through only here, and only for a signed Integer: -1 is taken for top_k
  // but refused for n_layers. A number written as 4.0 is a floating-point value in JSON and is
  // refused as well.
  if (value->is_number_integer() && std::is_signed_v<Integer> &&
      value->get<std::int64_t>() >= static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) &&
      value->get<std::int64_t>() <= static_cast<std::int64_t>(std::numeric_limits<Integer>::max()))
    return static_cast<Integer>(value->get<std::int64_t>());
  throw FieldError{fmt::format("\"{}\" must be a whole number that fits {} bits{}", key, sizeof(Integer) * 8,
                               std::is_signed_v<Integer> ? "" : " without a sign")};
}

std::optional<float> float_field(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  // Whole numbers pass too: 1 gives 1.0f.
  if (!value->is_number()) throw FieldError{fmt::format("\"{}\" must be a number", key)};
  return static_cast<float>(value->get<double>());
}

std::optional<std::string> string_field(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw FieldError{fmt::format("\"{}\" must be a text", key)};
  return value->get<std::string>();
}

GenerateRequest read_generate(const Json& object) {
  GenerateRequest request;
  // Absent and empty look the same from here on, for the prompt as for model_path; neither is
  // refused at this stage.
  request.prompt = string_field(object, "prompt").value_or("");
  request.max_tokens = integer_field<std::int32_t>(object, "max_tokens");
  request.context_size = integer_field<std::uint32_t>(object, "context_size");
  request.model_path = string_field(object, "model_path").value_or("");
  request.sampling = {.temperature = float_field(object, "temperature"),
                      .top_k = integer_field<std::int32_t>(object, "top_k"),
                      .top_p = float_field(object, "top_p"),
                      .presence_penalty = float_field(object, "presence_penalty"),
                      .frequency_penalty = float_field(object, "frequency_penalty"),
                      .repeat_penalty = float_field(object, "repeat_penalty"),
                      .penalty_last_n = integer_field<std::int32_t>(object, "penalty_last_n")};
  if (const Json* stops = field(object, "stop_tokens")) {
    if (!stops->is_array()) throw FieldError{"\"stop_tokens\" must be a list of texts"};
    for (const Json& stop : *stops) {
      if (!stop.is_string()) throw FieldError{"\"stop_tokens\" must be a list of texts"};
      // An empty text occurs in every string, so it cannot serve as a stop and is dropped without
      // an error.
      if (!stop.get<std::string>().empty()) request.stop_tokens.push_back(stop.get<std::string>());
    }
  }
  request.kv_cache_type = string_field(object, "kv_cache_type");
  request.n_layers = integer_field<std::uint32_t>(object, "n_layers");
  if (const Json* chat = field(object, "chat")) {
    if (!chat->is_object()) throw FieldError{"\"chat\" must be an object with \"system\" and \"user\""};
    request.chat = ChatTexts{string_field(*chat, "system").value_or(""), string_field(*chat, "user").value_or("")};
  }
  return request;
}

}  // namespace

Line parse_line(std::string_view text) {
  Json value;
  try {
    value = tovrinax::parse_json(text);
  } catch (const std::exception& error) {
    return BadLine{fmt::format("the request is not JSON: {}", error.what())};
  }
  // Valid JSON such as 5 or [] ends here, before any lookup by key.
  if (!value.is_object()) return BadLine{"the request is not a JSON object"};
  const Json* type = field(value, "type");
  if (!type || !type->is_string()) return BadLine{"the request has no \"type\""};
  const auto& kind = type->get_ref<const std::string&>();
  if (kind == "ping") return Ping{};
  if (kind == "shutdown") return Shutdown{};
  if (kind != "generate") return BadLine{fmt::format("unknown request type \"{}\"", kind)};
  try {
    // The first bad field ends the reading, so a half-filled request is never returned.
    return read_generate(value);
  } catch (const FieldError& error) {
    return BadLine{error.message};
  }
}

std::string pong_line() { return R"({"type":"pong"})"; }
std::string loaded_line() { return R"({"type":"loaded"})"; }

std::string response_line(std::string_view text, bool at_limit) {
  // "error" is written as null even on success; the helper's tests require the key to be there.
  Json line{{"type", "response"}, {"text", text}, {"error", nullptr}};
  if (at_limit) line["finish"] = "length";
  return tovrinax::write_json(line);
}

std::string error_line(std::string_view message) {
  return tovrinax::write_json(Json{{"type", "error"}, {"message", message}});
}

std::string error_line(std::string_view message, std::string_view kind, std::uint32_t prompt_tokens, std::uint32_t context,
                       std::uint64_t need_mib, std::uint64_t free_mib) {
  // Without a kind the line carries no "failure" key. A kind with no figures of its own, such as
  // "timedOut", adds only that key, and the numbers passed in are ignored.
  if (kind.empty()) return error_line(message);
  Json line{{"type", "error"}, {"message", message}, {"failure", kind}};
  if (kind == "tooLong") {
    line["prompt_tokens"] = prompt_tokens;
    line["context"] = context;
  }
  if (kind == "noMemory") {
    line["need_mib"] = need_mib;
    line["free_mib"] = free_mib;
  }
  return tovrinax::write_json(line);
}

}  // namespace brindle

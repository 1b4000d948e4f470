/*
 * Turns a SidecarRequest into one line of JSON and one line from the helper into a
 * SidecarResponse. Requests are put together as text, with json_string, number and or_null writing
 * the values; replies go through nlohmann::json, whose exceptions are caught here and become an
 * error text or false. Nothing is kept between calls. A line is matched to its kind by "type":
 * is_pong_line and is_loaded_line recognise the two kinds that parse_sidecar_reply refuses, so a
 * reader of the helper's output has to ask them first.
 */
#include "summary/summary_engine/sidecar_protocol.hpp"

#include "records/caught.hpp"
#include "records/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <set>

namespace tovrinax {
namespace {

using nlohmann::json;

std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string number(float value) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);  // shortest form that reads back
  return std::string(buffer, end);
}

template <class T>
std::string or_null(const std::optional<T>& value) {
  if (!value) return "null";
  // Floats need their own branch, since std::to_string would write 0.7f as "0.700000" where number
  // writes "0.7".
  if constexpr (std::is_same_v<T, float>)
    return number(*value);
  else if constexpr (std::is_same_v<T, std::string>)
    return json_string(*value);
  else
    return std::to_string(*value);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Works on whole code points, because spaces such as U+3000 take several bytes. The result is a
// view into the caller's text, and is empty when the line is all white space.
std::string_view trim_sidecar_line(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size()) {
    std::size_t at = begin;
    auto code = next_code_point(line, at);
    // begin moves only once a character has proved to be white space, so a byte that cannot be
    // decoded stays in the result.
    if (!code || !is_white_space(*code)) break;
    begin = at;
  }
  std::size_t end = begin;  // one past the last character that is not white space
  for (std::size_t at = begin; at < line.size();) {
    auto code = next_code_point(line, at);
    // From an undecodable byte on, the rest of the line is kept whole, trailing white space
    // included.
    if (!code) {
      end = line.size();
      break;
    }
    if (!is_white_space(*code)) end = at;
  }
  return line.substr(begin, end - begin);
}

std::string serialize_sidecar_request(const SidecarRequest& r) {
  // Written by hand because a default nlohmann::json object would sort its keys by name and lose
  // the fixed order.
  std::string out = R"({"type":"generate","prompt":)" + json_string(r.prompt);
  out += R"(,"max_tokens":)" + or_null(r.max_tokens);
  out += R"(,"context_size":)" + or_null(r.context_size);
  out += R"(,"model_path":)" + or_null(r.model_path);
  out += R"(,"temperature":)" + or_null(r.sampling.temperature);
  out += R"(,"top_k":)" + or_null(r.sampling.top_k);
  out += R"(,"top_p":)" + or_null(r.sampling.top_p);
  out += R"(,"presence_penalty":)" + or_null(r.sampling.presence_penalty);
  out += R"(,"frequency_penalty":)" + or_null(r.sampling.frequency_penalty);
  out += R"(,"repeat_penalty":)" + or_null(r.sampling.repeat_penalty);
  out += R"(,"penalty_last_n":)" + or_null(r.sampling.penalty_last_n);
  out += R"(,"stop_tokens":)";
  // No list and an empty list stay distinct: null for the one, [] for the other.
  if (r.stop_tokens) {
    out += '[';
    for (std::size_t i = 0; i < r.stop_tokens->size(); ++i) out += (i ? "," : "") + json_string((*r.stop_tokens)[i]);
    out += ']';
  } else {
    out += "null";
  }
  // From here on an absent value leaves its key out altogether.
  if (r.kv_cache_type) out += R"(,"kv_cache_type":)" + json_string(*r.kv_cache_type);
  if (r.n_layers) out += R"(,"n_layers":)" + std::to_string(*r.n_layers);
  if (r.chat) out += R"(,"chat":{"system":)" + json_string(r.chat->first) + R"(,"user":)" + json_string(r.chat->second) + "}";
  out += '}';
  return out;
}

// Checks run from the outside in: JSON syntax, repeated keys, an object at the top, "type", and
// then the fields of that type. The first failure is the one reported.
std::expected<SidecarResponse, std::string> parse_sidecar_reply(std::string_view line) {
  // Repeats are refused for these keys alone; a second "finish" or an unknown key passes.
  static const std::set<std::string> known = {"type", "text", "error", "message"};
  std::optional<std::string> repeated;
  std::set<std::string> seen;
  json value;
  try {
    // Only the top level's keys count; a nested object may hold whatever it likes.
    value = json::parse(line, [&](int depth, json::parse_event_t event, json& parsed) {
      // The parser itself accepts a repeated key without a word, so repeats must be caught while
      // it reads. Depth 1 is a key of the outermost object.
      if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
        auto key = parsed.get<std::string>();
        if (known.contains(key) && !seen.insert(key).second && !repeated) repeated = key;
      }
      return true;
    });
  } catch (const json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (repeated) return std::unexpected(fmt::format("duplicate field `{}`", *repeated));
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  auto type = value.find("type");
  if (type == value.end()) return std::unexpected(std::string("missing field `type`"));
  if (!type->is_string()) return std::unexpected(std::string("invalid type for `type`: expected a string"));
  // Gives an error, a string, or an empty optional, the last for an optional key that is absent or
  // null. A required key that is null gets past this first test and fails as a wrong type instead.
  auto text_of = [&](const char* key, bool required) -> std::expected<std::optional<std::string>, std::string> {
    auto found = value.find(key);
    if (found == value.end() || (!required && found->is_null())) {
      if (required) return std::unexpected(fmt::format("missing field `{}`", key));
      return std::optional<std::string>();
    }
    if (!found->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
    return std::optional<std::string>(found->get<std::string>());
  };
  SidecarResponse response;
  auto kind = type->get<std::string>();
  if (kind == "response") {
    auto text = TRY(text_of("text", true));
    auto error = TRY(text_of("error", false));
    response.text = std::move(*text);
    response.error = std::move(error);
    // An answer its token limit ended ("finish": "length") is the beginning of an answer.
    if (auto finish = value.find("finish"); finish != value.end() && finish->is_string())
      response.cut_off = finish->get<std::string>() == "length";
  } else if (kind == "error") {
    auto message = TRY(text_of("message", true));
    response.kind = SidecarResponse::Kind::error;
    response.message = std::move(*message);
    if (auto failure = value.find("failure"); failure != value.end() && failure->is_string()) {
      response.failure = failure->get<std::string>();
      // Absent, negative, fractional or non-number values all read as 0, so 0 can also mean that
      // the helper gave no figure.
      auto count = [&](const char* key) -> std::uint64_t {
        auto found = value.find(key);
        return found != value.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
      };
      response.prompt_tokens = count("prompt_tokens");
      response.context = count("context");
      response.need_mib = count("need_mib");
      response.free_mib = count("free_mib");
    }
  } else {
    return std::unexpected(fmt::format("unknown variant `{}`, expected `response` or `error`", kind));
  }
  return response;
}

namespace {
// A line that is not JSON is simply not of this kind, so the parse error ends as false.
bool is_line_of_type(std::string_view line, std::string_view kind) {
  try {
    auto value = json::parse(line);
    if (!value.is_object()) return false;
    auto type = value.find("type");
    return type != value.end() && type->is_string() && type->get<std::string>() == kind;
  } catch (const json::exception&) {
    return false;
  }
}
}  // namespace

bool is_pong_line(std::string_view line) { return is_line_of_type(line, "pong"); }
bool is_loaded_line(std::string_view line) { return is_line_of_type(line, "loaded"); }

std::string format_sidecar_duration(std::chrono::nanoseconds duration) {
  // The fraction is padded to its full width before its zeros are cut: 1050000ns is whole 1 and
  // fraction 50000, which becomes "050000", then "05", and so "1.05ms". The caller's fraction is
  // not 0 at that point, so some digit always remains.
  auto trimmed = [](std::uint64_t whole, std::uint64_t fraction, int digits, const char* unit) {
    if (fraction == 0) return fmt::format("{}{}", whole, unit);
    auto text = fmt::format("{:0{}}", fraction, digits);
    while (text.ends_with('0')) text.pop_back();
    return fmt::format("{}.{}{}", whole, text, unit);
  };
  // A negative duration counts as none and reads "0ns".
  auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count()));
  // The largest unit reached is used, up to seconds; 900 seconds are not turned into minutes.
  if (ns >= 1000000000) return trimmed(ns / 1000000000, ns % 1000000000, 9, "s");
  if (ns >= 1000000) return trimmed(ns / 1000000, ns % 1000000, 6, "ms");
  if (ns >= 1000) return trimmed(ns / 1000, ns % 1000, 3, "µs");
  return fmt::format("{}ns", ns);
}

}  // namespace tovrinax

/*
 * Builds the address, headers and body of a chat request for a provider and reads the error body
 * of a refused one. A name is first parsed into an LlmProvider; that value then selects the
 * address and the authentication header in `build_provider_request` and the optional fields in
 * `build_chat_body`, while Claude has its own header set and body builder. The two detect
 * functions look at the status and the body of a refusal and tell which optional part of the
 * request the server objected to. Nothing here sends a request or keeps state between calls.
 */
#include "summary/llm_request.hpp"

#include "net/http_client.hpp"
#include "providers/anthropic/anthropic.hpp"
#include "providers/groq/groq.hpp"
#include "providers/openai/openai.hpp"
#include "providers/openrouter/openrouter.hpp"
#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "text/chinese.hpp"

#include <fmt/format.h>

namespace tovrinax::summary {
namespace {

struct ProviderName {
  LlmProvider provider;
  std::string_view display;
};

constexpr std::array<ProviderName, 8> display_names = {{
    {LlmProvider::OpenAI, "OpenAI"},
    {LlmProvider::Claude, "Claude"},
    {LlmProvider::Groq, "Groq"},
    {LlmProvider::Ollama, "Ollama"},
    {LlmProvider::OpenRouter, "OpenRouter"},
    {LlmProvider::BuiltInAI, "Built-in AI"},
    {LlmProvider::CustomOpenAI, "Custom OpenAI"},
    {LlmProvider::LmStudio, "LM Studio"},
}};

// Order matters: `provider_id` returns the first entry of a provider, so the name to be stored
// must stand before its aliases. BuiltInAI gives "builtin-ai" only because that entry precedes
// "localllama". Names must be in lower case, since they are compared with lowered input.
constexpr std::array<std::pair<std::string_view, LlmProvider>, 11> accepted_names = {{
    {"openai", LlmProvider::OpenAI},
    {"claude", LlmProvider::Claude},
    {"groq", LlmProvider::Groq},
    {"ollama", LlmProvider::Ollama},
    {"openrouter", LlmProvider::OpenRouter},
    {"builtin-ai", LlmProvider::BuiltInAI},
    {"localllama", LlmProvider::BuiltInAI},
    {"local-llama", LlmProvider::BuiltInAI},
    {"custom-openai", LlmProvider::CustomOpenAI},
    {"lmstudio", LlmProvider::LmStudio},
    {"lm-studio", LlmProvider::LmStudio},
}};

// A control character other than tab cannot travel in a header value.
bool is_valid_header_value(std::string_view value) {
  // Read as unsigned, so bytes from 0x80 up, as in UTF-8 text, are not taken for negative values
  // below 0x20 and pass.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool uses_custom_endpoint(LlmProvider provider) {
  return provider == LlmProvider::CustomOpenAI || provider == LlmProvider::LmStudio;
}

// Gives null both for a missing key and for a value that is no object, so callers can probe error
// bodies of unknown shape. The pointer refers into `object` and must not outlive it.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const Json* string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value : nullptr;
}

bool names_thinking_field(const Json* value) {
  if (!value || !value->is_string()) return false;
  auto name = ascii_lowercase(value->get<std::string>());
  return name == "chat_template_kwargs" || name == "reasoning_effort";
}

// Naming either field is enough. Otherwise three signs must come together: "think value", "none",
// and "not supported" or "invalid"; a message saying only that some value is invalid does not
// count.
bool message_refuses_thinking(std::string_view message) {
  auto text = ascii_lowercase(message);
  auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  if (has("reasoning_effort") || has("chat_template_kwargs")) return true;
  return has("think value") && has("none") && (has("not supported") || has("invalid"));
}

}  // namespace

std::expected<LlmProvider, std::string> parse_llm_provider(std::string_view name) {
  auto lowered = lowercase_unicode(name);
  for (const auto& [accepted, provider] : accepted_names)
    if (lowered == accepted) return provider;
  return std::unexpected(fmt::format("Unsupported LLM provider: {}", name));
}

std::string_view provider_id(LlmProvider provider) {
  for (const auto& [name, accepted] : accepted_names)
    if (accepted == provider) return name;
  return "";
}

std::string_view provider_display_name(LlmProvider provider) {
  for (const auto& entry : display_names)
    if (entry.provider == provider) return entry.display;
  return "Unknown";
}

std::expected<ProviderRequest, std::string> build_provider_request(LlmProvider provider, std::string_view api_key,
                                                                   const std::optional<std::string>& ollama_endpoint,
                                                                   const std::optional<std::string>& custom_endpoint) {
  ProviderRequest request;
  // Claude is finished here and returns early, because its key travels bare in "x-api-key" instead
  // of as a bearer token. The Claude case in the switch below is therefore not reached.
  if (provider == LlmProvider::Claude) {
    if (!is_valid_header_value(api_key)) return std::unexpected(std::string("Invalid API key format"));
    request.url = fmt::format("{}/v1/messages", anthropic::anthropic_api_base);
    request.headers = {{"x-api-key", std::string(api_key)},
                       {"anthropic-version", "2023-06-01"},
                       {"content-type", "application/json"}};
    return request;
  }
  switch (provider) {
    case LlmProvider::OpenAI:
      request.url = fmt::format("{}/v1/chat/completions", openai::openai_api_base);
      break;
    case LlmProvider::Groq:
      request.url = fmt::format("{}/openai/v1/chat/completions", groq::groq_api_base);
      break;
    case LlmProvider::Ollama:
      // Taken as given: a trailing "/" stays.
      request.url = ollama_endpoint.value_or("http://localhost:11434") + "/v1/chat/completions";
      break;
    case LlmProvider::OpenRouter:
      request.url = fmt::format("{}/api/v1/chat/completions", openrouter::openrouter_api_base);
      break;
    case LlmProvider::CustomOpenAI:
    case LlmProvider::LmStudio: {
      // An absent endpoint is an error here, while Ollama falls back to its local default address.
      // All trailing slashes are cut, so a base ending in "/v1//" gives "/v1/chat/completions" at
      // the end.
      if (!custom_endpoint) return std::unexpected(std::string("Custom OpenAI endpoint not configured"));
      std::string_view base = *custom_endpoint;
      while (base.ends_with('/')) base.remove_suffix(1);
      request.url = std::string(base) + "/chat/completions";
      break;
    }
    case LlmProvider::BuiltInAI:
      return std::unexpected(
          std::string("internal error: entered unreachable code: BuiltInAI is handled before building an HTTP request"));
    case LlmProvider::Claude:
      break;
  }
  // An empty key is not refused: the header then carries "Bearer " with nothing after it.
  std::string bearer = "Bearer " + std::string(api_key);
  if (!is_valid_header_value(bearer)) return std::unexpected(std::string("Invalid authorization header"));
  request.headers = {{"authorization", std::move(bearer)}, {"content-type", "application/json"}};
  return request;
}

Json build_chat_body(const ChatBodyFields& fields) {
  const auto provider = fields.provider;
  ChatRequest request{std::string(fields.model),
                      {ChatMessage{"system", std::string(fields.system_prompt)},
                       ChatMessage{"user", std::string(fields.user_prompt)}}};
  // For the other providers the caller's limits are dropped without notice; their optional members
  // stay empty, so no key is written for them.
  if (uses_custom_endpoint(provider)) {
    request.max_tokens = fields.max_tokens;
    request.temperature = fields.temperature;
    request.top_p = fields.top_p;
  }
  Json body = to_json_value(request);
  // The switches are added to the finished JSON and only ever turn thinking off; with thinking
  // allowed no key is sent. Ollama gets the first field alone, the custom endpoint and LM Studio
  // get both, and the hosted providers get neither.
  if (!fields.allow_thinking) {
    if (provider == LlmProvider::Ollama || uses_custom_endpoint(provider)) body["reasoning_effort"] = "none";
    if (uses_custom_endpoint(provider)) body["chat_template_kwargs"] = Json{{"enable_thinking", false}};
  }
  return body;
}

Json build_claude_body(std::string_view model, std::string_view system_prompt, std::string_view user_prompt) {
  return to_json_value(ClaudeRequest{std::string(model), claude_max_tokens, std::string(system_prompt),
                                     {ChatMessage{"user", std::string(user_prompt)}}});
}

bool is_cloud_model_name(std::string_view model) {
  auto name = ascii_lowercase(trim_whitespace(model));
  std::string_view part = name;
  // The path is cut off before the colon is looked for, so the port of a registry host is not
  // mistaken for a tag. "team/model:120b-cloud" leaves the tag "120b-cloud" and counts as cloud.
  if (auto slash = part.rfind('/'); slash != std::string_view::npos) part.remove_prefix(slash + 1);
  // Once there is a tag it alone decides: "my-cloud:7b" is not a cloud model, while "my-cloud" is.
  if (auto colon = part.rfind(':'); colon != std::string_view::npos) {
    auto tag = part.substr(colon + 1);
    return tag == "cloud" || tag.ends_with("-cloud");
  }
  return part.ends_with("-cloud");
}

bool detect_thinking_rejected(int status, std::string_view body) {
  if (status != 400 && status != 422) return false;
  Json parsed;
  // A body that is not valid JSON, such as an HTML error page, gives false instead of letting the
  // exception reach the caller.
  try {
    parsed = parse_json(body);
  } catch (const RecordError&) {
    return false;
  }
  const Json* error = member(parsed, "error");
  // A structured field name is the clearest sign, so it is checked before any message text, first
  // at the top level and then inside "error".
  if (names_thinking_field(member(parsed, "param")) || names_thinking_field(member(parsed, "field"))) return true;
  if (error && (names_thinking_field(member(*error, "param")) || names_thinking_field(member(*error, "field"))))
    return true;

  // Collects each place where a message may stand: the body itself as a string, "error" as a
  // string, and "message" at the top level or inside "error". The pointers refer into `parsed`,
  // which lives until the function returns.
  std::vector<const Json*> messages;
  if (parsed.is_string()) messages.push_back(&parsed);
  if (error && error->is_string()) messages.push_back(error);
  if (const Json* top = string_member(parsed, "message")) messages.push_back(top);
  if (error)
    if (const Json* inner = string_member(*error, "message")) messages.push_back(inner);
  for (const Json* message : messages)
    if (message_refuses_thinking(message->get<std::string>())) return true;
  return false;
}

bool detect_stream_rejected(int status, std::string_view body) {
  if (status != 400 && status != 422) return false;
  // Searches the raw body, so it also works on text that is not JSON. A body that names a thinking
  // field does not count even if it mentions "stream", which keeps that refusal for
  // `detect_thinking_rejected`.
  auto text = ascii_lowercase(body);
  return text.find("stream") != std::string::npos && text.find("reasoning_effort") == std::string::npos &&
         text.find("chat_template_kwargs") == std::string::npos;
}

std::string format_llm_request_failure(LlmProvider provider, int status, std::size_t body_bytes) {
  return fmt::format("LLM API request failed; provider={}, status={}, response_bytes={}", provider_display_name(provider),
                     net::status_text(status), body_bytes);
}

}  // namespace tovrinax::summary

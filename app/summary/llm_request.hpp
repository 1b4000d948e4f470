// The request half of the chat client: the eight provider kinds and their names, the address and
// headers of a chat request per provider, the JSON bodies of the two wire formats (OpenAI-style
// chat completions and Anthropic messages), and the readers of a refused request's error body
// that decide whether one retry without an optional field may help.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::summary {

// In the order of the display-name table.
enum class LlmProvider { OpenAI, Claude, Groq, Ollama, OpenRouter, BuiltInAI, CustomOpenAI, LmStudio };

// "openai", "claude", "groq", "ollama", "openrouter", "builtin-ai" (also "localllama",
// "local-llama"), "custom-openai", "lmstudio" (also "lm-studio"), after full Unicode lower-casing;
// not trimmed. Otherwise "Unsupported LLM provider: {name as given}".
std::expected<LlmProvider, std::string> parse_llm_provider(std::string_view name);
std::string_view provider_display_name(LlmProvider provider);
// The name the settings store for the provider: "openai", "claude", ..., "builtin-ai", "lmstudio".
std::string_view provider_id(LlmProvider provider);

struct ChatMessage {
  std::string role;  // "system" or "user"
  std::string content;
};

// The chat-completions body; absent optional values write no key.
struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::string> reasoning_effort;
};

struct ClaudeRequest {
  std::string model;
  std::uint32_t max_tokens = 0;
  std::string system;
  std::vector<ChatMessage> messages;
};

constexpr auto record_layout(std::type_identity<ChatMessage>) {
  return record<ChatMessage>("ChatMessage", field<&ChatMessage::role>("role"), field<&ChatMessage::content>("content"));
}

constexpr auto record_layout(std::type_identity<ChatRequest>) {
  return record<ChatRequest>("ChatRequest", field<&ChatRequest::model>("model"),
                             field<&ChatRequest::messages>("messages"),
                             field<&ChatRequest::max_tokens>("max_tokens").omitted_when_absent(),
                             field<&ChatRequest::temperature>("temperature").omitted_when_absent(),
                             field<&ChatRequest::top_p>("top_p").omitted_when_absent(),
                             field<&ChatRequest::reasoning_effort>("reasoning_effort").omitted_when_absent());
}

constexpr auto record_layout(std::type_identity<ClaudeRequest>) {
  return record<ClaudeRequest>("ClaudeRequest", field<&ClaudeRequest::model>("model"),
                               field<&ClaudeRequest::max_tokens>("max_tokens"), field<&ClaudeRequest::system>("system"),
                               field<&ClaudeRequest::messages>("messages"));
}

// The answer length every Anthropic request asks for, whatever the caller's limit.
inline constexpr std::uint32_t claude_max_tokens = 8192;

// Header names in lower case, in the order they are sent.
struct ProviderRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Never called with BuiltInAI (the built-in model is no HTTP provider). Errors: "Invalid API key
// format", "Invalid authorization header", "Custom OpenAI endpoint not configured".
std::expected<ProviderRequest, std::string> build_provider_request(LlmProvider provider, std::string_view api_key,
                                                                   const std::optional<std::string>& ollama_endpoint,
                                                                   const std::optional<std::string>& custom_endpoint);

// Sampling values are carried only for the custom endpoint and LM Studio; with thinking off, the
// local servers also get "reasoning_effort": "none", and the custom endpoint and LM Studio
// "chat_template_kwargs": {"enable_thinking": false}.
struct ChatBodyFields {
  LlmProvider provider = LlmProvider::OpenAI;
  std::string_view model;
  std::string_view system_prompt;
  std::string_view user_prompt;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  bool allow_thinking = false;
};
Json build_chat_body(const ChatBodyFields& fields);

// The Anthropic body: max_tokens 8192, the system prompt, one user message.
Json build_claude_body(std::string_view model, std::string_view system_prompt, std::string_view user_prompt);

// An Ollama model that runs on Ollama's online service: the tag "cloud" or a name or tag ending
// in "-cloud", after the last "/".
bool is_cloud_model_name(std::string_view model);

// A 400 or 422 whose JSON error names "reasoning_effort" or "chat_template_kwargs", or says that
// the think value "none" is not supported.
bool detect_thinking_rejected(int status, std::string_view body);
// A 400 or 422 whose body mentions "stream" and neither thinking field.
bool detect_stream_rejected(int status, std::string_view body);

// "LLM API request failed; provider={}, status={}, response_bytes={}" (no body: it may echo the prompt).
std::string format_llm_request_failure(LlmProvider provider, int status, std::size_t body_bytes);

}  // namespace tovrinax::summary

// The reply half of the chat client for answers that arrive whole, and the one routine that takes
// reasoning out of a model's text: think blocks (<think>...</think>, <thinking>...</thinking>, any
// letter case, attributes allowed) are removed, and so is everything before a closing tag that no
// opening tag precedes (a model whose template swallowed the opening tag).
#pragma once

#include "records/record.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::summary {

// The answer of one chat request: the text without reasoning, and whether the model reasoned.
struct ChatAnswer {
  std::string text;
  bool had_reasoning = false;
  // The model stopped at its answer budget (finish reason "length", Anthropic's "max_tokens"): the
  // text is the beginning of an answer, not all of it.
  bool cut_off = false;
  bool operator==(const ChatAnswer&) const = default;
};

struct MessageContent {
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::optional<std::string> reasoning_content;
};

struct Choice {
  MessageContent message;
  std::optional<std::string> finish_reason;
};

// A non-streamed chat-completions reply.
struct ChatResponse {
  std::vector<Choice> choices;
};

struct ClaudeChatContent {
  std::string type;
  std::optional<std::string> text;
};

// An Anthropic messages reply.
struct ClaudeChatResponse {
  std::vector<ClaudeChatContent> content;
  std::optional<std::string> stop_reason;
};

constexpr auto record_layout(std::type_identity<MessageContent>) {
  return record<MessageContent>("MessageContent", field<&MessageContent::content>("content"),
                                field<&MessageContent::reasoning>("reasoning"),
                                field<&MessageContent::reasoning_content>("reasoning_content"));
}
constexpr auto record_layout(std::type_identity<Choice>) {
  return record<Choice>("Choice", field<&Choice::message>("message"),
                        field<&Choice::finish_reason>("finish_reason"));
}
constexpr auto record_layout(std::type_identity<ChatResponse>) {
  return record<ChatResponse>("ChatResponse", field<&ChatResponse::choices>("choices"));
}
constexpr auto record_layout(std::type_identity<ClaudeChatContent>) {
  return record<ClaudeChatContent>("ClaudeChatContent", field<&ClaudeChatContent::type>("type"),
                                   field<&ClaudeChatContent::text>("text"));
}
constexpr auto record_layout(std::type_identity<ClaudeChatResponse>) {
  return record<ClaudeChatResponse>("ClaudeChatResponse", field<&ClaudeChatResponse::content>("content"),
                                    field<&ClaudeChatResponse::stop_reason>("stop_reason"));
}

struct StrippedText {
  std::string text;
  bool removed = false;
};

// Removes every think block, then anything up to a leading stray closing tag, then trims. An
// opening tag that is never closed stays, with everything after it.
StrippedText strip_think_blocks(std::string_view text);

// Where the first opening and the first closing think tag of `text` lie, as [begin, end) byte ranges.
struct TagMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::optional<TagMatch> find_think_open(std::string_view text);
std::optional<TagMatch> find_think_close(std::string_view text);

// The first choice's content without reasoning; "No content in LLM response" without a choice.
std::expected<ChatAnswer, std::string> extract_chat_completion_text(const ChatResponse& response);
// The first block of type "text"; none when there is none or its text is absent.
std::optional<ChatAnswer> extract_claude_text(const ClaudeChatResponse& response);

}  // namespace tovrinax::summary

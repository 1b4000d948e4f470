/*
 * Turns a complete model reply into a ChatAnswer: it picks the text, strips the reasoning from it
 * and records whether there was any and whether the answer was cut off. Both extract functions
 * pass their text through `strip_think_blocks`, then add the signs of reasoning that their own
 * wire format keeps outside the text.
 */
#include "summary/llm_reply.hpp"

#include "records/text_basics.hpp"

#include <re2/re2.h>

namespace tovrinax::summary {
namespace {

// Compiled once, on first use, and shared by every thread: every model answer goes through them.
const RE2& think_open_pattern() {
  // After the name only whitespace with attributes or the closing bracket may follow, so
  // "<thinker>" does not match.
  static const RE2 pattern(R"((?i)<think(?:ing)?(?:\s+[^>]*)?>)");
  return pattern;
}
const RE2& think_close_pattern() {
  static const RE2 pattern(R"((?i)</think(?:ing)?\s*>)");
  return pattern;
}
const RE2& think_block_pattern() {
  // The lazy `.*?` stops at the first closing tag, so text between two blocks survives; the `s`
  // flag lets a block span lines.
  static const RE2 pattern(R"((?is)<think(?:ing)?(?:\s+[^>]*)?>.*?</think(?:ing)?\s*>)");
  return pattern;
}

std::optional<TagMatch> first_match(const RE2& pattern, std::string_view text) {
  re2::StringPiece match;
  if (!pattern.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &match, 1))
    return std::nullopt;
  // The match is a view into `text`, so the pointer difference is its byte offset.
  auto begin = static_cast<std::size_t>(match.data() - text.data());
  return TagMatch{begin, begin + match.size()};
}

bool has_text(const std::optional<std::string>& value) {
  return value && !trim_whitespace(*value).empty();
}

}  // namespace

std::optional<TagMatch> find_think_open(std::string_view text) { return first_match(think_open_pattern(), text); }
std::optional<TagMatch> find_think_close(std::string_view text) { return first_match(think_close_pattern(), text); }

StrippedText strip_think_blocks(std::string_view text) {
  std::string out(text);
  bool removed = RE2::GlobalReplace(&out, think_block_pattern(), "") > 0;
  // Searched again after the blocks are gone. In "<think>a<think>b</think>c</think>d" the first
  // pass ends at the inner closing tag and leaves "c</think>d"; the stray tag then takes "c" with
  // it, leaving "d".
  auto open = find_think_open(out);
  auto close = find_think_close(out);
  if (close && (!open || open->begin > close->begin)) {
    out.erase(0, close->end);
    removed = true;
  }
  return {std::string(trim_whitespace(out)), removed};
}

std::expected<ChatAnswer, std::string> extract_chat_completion_text(const ChatResponse& response) {
  if (response.choices.empty()) return std::unexpected(std::string("No content in LLM response"));
  const MessageContent& message = response.choices.front().message;
  auto stripped = strip_think_blocks(message.content.value_or(std::string()));
  bool reasoned = stripped.removed || has_text(message.reasoning) || has_text(message.reasoning_content);
  return ChatAnswer{std::move(stripped.text), reasoned, response.choices.front().finish_reason == "length"};
}

std::optional<ChatAnswer> extract_claude_text(const ClaudeChatResponse& response) {
  const ClaudeChatContent* text_block = nullptr;
  for (const auto& block : response.content) {
    if (block.type == "text") {
      text_block = &block;
      break;
    }
  }
  // Only the first text block counts: if its text is absent, later ones are not tried.
  if (!text_block || !text_block->text) return std::nullopt;
  auto stripped = strip_think_blocks(*text_block->text);
  bool reasoned = stripped.removed;
  // Scans every block, since a thinking block counts wherever it stands relative to the text.
  for (const auto& block : response.content)
    if (block.type == "thinking" || block.type == "redacted_thinking") reasoned = true;
  return ChatAnswer{std::move(stripped.text), reasoned, response.stop_reason == "max_tokens"};
}

}  // namespace tovrinax::summary

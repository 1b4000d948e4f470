/*
 * Turns the raw bytes of a streamed chat reply into event payloads, live text and a final answer.
 * Bytes are cut into events at blank lines, and each payload is parsed as JSON, its content then
 * passing through a filter that withholds think blocks. One ChatStreamState carries the reply
 * between calls, so payloads must be fed in arrival order, and the finishing step comes after the
 * last of them. That step works the answer out afresh from the raw content, not from the pieces
 * already shown.
 */
#include "summary/llm_stream.hpp"

#include "core/log.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "summary/llm_reply.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"

#include <algorithm>

namespace tovrinax::summary {
namespace {

constexpr std::string_view llm_stream_log = "app_lib::summary::llm_client";
// A "<" with more than this after it, and no ">", is plain text, not an unfinished tag.
constexpr std::size_t max_partial_tag_bytes = 64;

bool is_prefix_of(std::string_view part, std::string_view word) { return word.starts_with(part); }

std::string count(InterfaceLanguage language, std::uint64_t value) { return written_number(language, value); }

}  // namespace

std::vector<std::string> split_sse_events(std::string& buffer, std::string_view bytes) {
  // Dropping carriage returns here lets one search for "\n\n" also find "\r\n\r\n", even when that
  // sequence is split between two calls.
  for (char c : bytes)
    if (c != '\r') buffer.push_back(c);
  std::vector<std::string> payloads;
  std::size_t start = 0;
  for (;;) {
    // With "data: a\n\ndata: b" in the buffer, this call returns "a" and leaves "data: b" for the
    // next one. An event without data lines is consumed but yields nothing.
    auto blank = buffer.find("\n\n", start);
    if (blank == std::string::npos) break;
    if (auto payload = join_sse_data_lines(std::string_view(buffer).substr(start, blank - start)))
      payloads.push_back(std::move(*payload));
    start = blank + 2;
  }
  buffer.erase(0, start);
  return payloads;
}

std::optional<std::string> join_sse_data_lines(std::string_view event) {
  // Decoding waits for the whole event, so a multi-byte character split between two reads has been
  // joined by now. The views below point into this string.
  std::string text = utf8_lossy(event);
  std::optional<std::string> joined;
  std::string_view rest = text;
  for (;;) {
    auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (line.starts_with("data:")) {
      line.remove_prefix(5);
      if (line.starts_with(' ')) line.remove_prefix(1);
      // An empty "data:" line still creates the optional, so it gives an empty string, while an
      // event with no data line gives none. Two lines "data: a" and "data: b" give "a\nb".
      if (joined) joined->push_back('\n');
      else joined.emplace();
      joined->append(line);
    }
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return joined;
}

std::optional<std::string> flush_sse_buffer(std::string& buffer) {
  std::string rest = std::move(buffer);
  // A moved-from string has unspecified contents, so the clear is what guarantees an empty buffer.
  buffer.clear();
  return join_sse_data_lines(rest);
}

std::optional<std::size_t> find_partial_think_tag(std::string_view text) {
  // Only the last "<" can begin an unfinished tag, as anything before it is already followed by
  // more text.
  auto at = text.rfind('<');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view tail = text.substr(at);
  if (tail.find('>') != std::string_view::npos || tail.size() > max_partial_tag_bytes) return std::nullopt;
  std::string lowered = ascii_lowercase(tail);
  // The test runs both ways: "<thi" is a prefix of "<think", and "<think attr" begins with it. A
  // tail such as "<b" matches neither and is released at once.
  if (is_prefix_of(lowered, "<think") || is_prefix_of(lowered, "</think") || lowered.starts_with("<think") ||
      lowered.starts_with("</think"))
    return at;
  return std::nullopt;
}

// Each turn of the loop consumes one tag or returns. For example, "a<thi" shows "a" and holds
// "<thi"; a following "nk>b</think>c" completes the tag, adds 1 to hidden_chars for "b", and shows
// "c".
std::string track_stream_think_tags(ChatStreamState& state, std::string_view delta) {
  state.pending.append(delta);
  std::string visible;
  for (;;) {
    if (state.in_block) {
      auto close = find_think_close(state.pending);
      if (!close) {
        // A possible half of a closing tag stays in pending uncounted, because it is not yet known
        // whether it is hidden text or a tag.
        std::size_t cut = find_partial_think_tag(state.pending).value_or(state.pending.size());
        state.hidden_chars += utf8_char_count(std::string_view(state.pending).substr(0, cut));
        state.pending.erase(0, cut);
        return visible;
      }
      state.hidden_chars += utf8_char_count(std::string_view(state.pending).substr(0, close->begin));
      state.pending.erase(0, close->end);
      state.in_block = false;
      continue;
    }
    auto open = find_think_open(state.pending);
    auto close = find_think_close(state.pending);
    if (!open && !close) {
      std::size_t cut = find_partial_think_tag(state.pending).value_or(state.pending.size());
      visible.append(state.pending, 0, cut);
      state.pending.erase(0, cut);
      return visible;
    }
    // The earlier tag must be handled first, since erasing up to the later one would lose the text
    // between them.
    if (open && (!close || open->begin < close->begin)) {
      visible.append(state.pending, 0, open->begin);
      state.pending.erase(0, open->end);
      state.in_block = true;
      continue;
    }
    // A stray closing tag: the text before it shows, the tag does not.
    visible.append(state.pending, 0, close->begin);
    state.pending.erase(0, close->end);
  }
}

// None means only that there is nothing to show: the chunk may still have updated the finish
// reason or the reasoning count.
std::expected<std::optional<std::string>, std::string> parse_stream_chunk(ChatStreamState& state,
                                                                          std::string_view payload) {
  Json chunk;
  try {
    chunk = parse_json(payload);
  } catch (const RecordError&) {
    LOG_WARN(llm_stream_log, "Ignoring malformed LLM stream chunk ({} bytes)", payload.size());
    return std::nullopt;
  }
  if (!chunk.is_object()) return std::nullopt;
  if (auto error = chunk.find("error"); error != chunk.end()) {
    std::string message;
    auto text = error->is_object() ? error->find("message") : error->end();
    if (error->is_object() && text != error->end() && text->is_string())
      message = text->get<std::string>();
    else
      message = write_json(*error);
    return std::unexpected(lookup_message(state.language, "llm.streamError", {{"message", message}}));
  }
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const Json& choice = choices->front();
  if (!choice.is_object()) return std::nullopt;
  // Read before the delta checks so that a closing chunk without a delta still records its reason.
  // A null reason leaves an earlier value in place.
  if (auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string())
    state.finish_reason = reason->get<std::string>();
  auto delta = choice.find("delta");
  // Falls back to "message" for a reply that carries its text there instead of in "delta".
  if (delta == choice.end()) delta = choice.find("message");
  if (delta == choice.end() || !delta->is_object()) return std::nullopt;
  for (const char* key : {"reasoning_content", "reasoning"})
    if (auto reasoning = delta->find(key); reasoning != delta->end() && reasoning->is_string())
      state.reasoning_chars += utf8_char_count(reasoning->get_ref<const std::string&>());
  auto content = delta->find("content");
  if (content == delta->end() || !content->is_string() || content->get_ref<const std::string&>().empty())
    return std::nullopt;
  const std::string& text = content->get_ref<const std::string&>();
  // The unfiltered text is kept as well, because the final answer and the progress count are both
  // derived from it.
  state.raw_content.append(text);
  std::string visible = track_stream_think_tags(state, text);
  if (visible.empty()) return std::nullopt;
  return visible;
}

StreamProgress stream_progress(const ChatStreamState& state) {
  std::uint64_t raw = utf8_char_count(state.raw_content);
  // The comparison keeps the unsigned subtraction from wrapping round to a huge count.
  return {raw > state.hidden_chars ? raw - state.hidden_chars : 0, state.hidden_chars + state.reasoning_chars};
}

std::expected<StreamFinish, std::string> finish_stream_answer(ChatStreamState& state) {
  std::optional<std::string> tail;
  std::string pending = std::move(state.pending);
  state.pending.clear();
  // No more input can complete a held tag. Inside a block the remainder counts as hidden, which
  // must happen before the budget test below; outside, it is ordinary text handed back as
  // held_back.
  if (state.in_block) state.hidden_chars += utf8_char_count(pending);
  else if (!pending.empty()) tail = std::move(pending);

  auto stripped = strip_think_blocks(state.raw_content);
  // All three conditions are needed: an empty answer that ended for another reason, or without any
  // reasoning, is returned as a normal result.
  if (stripped.text.empty() && (state.reasoning_chars > 0 || state.hidden_chars > 0) && state.finish_reason == "length")
    return std::unexpected(lookup_message(
        state.language, "llm.thinkingUsedBudget",
        {{"n", count(state.language, state.reasoning_chars + state.hidden_chars)}, {"advice", lookup_message(state.language, "llm.advice.noThinking")}}));
  return StreamFinish{std::move(stripped.text), stripped.removed || state.reasoning_chars > 0, std::move(tail)};
}

std::string build_llm_timeout_error(InterfaceLanguage language, LlmTimeoutKind kind, std::uint64_t limit_seconds,
                                    std::uint64_t answer_chars, std::uint64_t reasoning_chars) {
  // Minutes are used only for whole minutes from two upwards: 120 becomes 2 minutes, while 90 and
  // 150 stay in seconds.
  std::string duration = limit_seconds < 120 || limit_seconds % 60 != 0
                             ? lookup_message(language, "duration.seconds", {{"n", count(language, limit_seconds)}})
                             : lookup_message(language, "duration.minutes", {{"n", count(language, limit_seconds / 60)}});
  std::string_view what_key = kind == LlmTimeoutKind::idle    ? "llm.timeout.idle"
                              : kind == LlmTimeoutKind::total ? "llm.timeout.total"
                                                              : "llm.timeout.first";
  std::string what = lookup_message(language, what_key, {{"d", duration}});
  std::string advice = lookup_message(language, "llm.advice.noThinking");
  std::string hint;
  // Any answer text selects the partial hint, even if reasoning arrived too. Reasoning alone
  // selects the thinking hint, and no output at all the generic one.
  if (answer_chars == 0 && reasoning_chars > 0)
    hint = lookup_message(language, "llm.hint.thinking", {{"n", count(language, reasoning_chars)}, {"advice", advice}});
  else if (answer_chars > 0)
    hint = lookup_message(language, "llm.hint.partial", {{"n", count(language, answer_chars)}});
  else
    hint = lookup_message(language, "llm.hint.generic", {{"advice", advice}});
  return lookup_message(language, "llm.timeout", {{"what", what}, {"hint", hint}});
}

}  // namespace tovrinax::summary

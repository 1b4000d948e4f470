// Streamed chat replies: Server-Sent Events cut from the received bytes, each event's JSON chunk
// read into the state of one reply, the answer text shown live while reasoning inside think tags
// is held back (also when a tag is split across two chunks), the final answer, and the time-out
// message built from what had arrived. Character counts are Unicode code points.
#pragma once

#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::summary {

struct ChatStreamState {
  std::string raw_content;  // every "content" delta, tags included
  std::string pending;      // not yet released by the live filter
  bool in_block = false;
  std::uint64_t hidden_chars = 0;     // dropped inside think blocks, tags not counted
  std::optional<std::string> finish_reason;
  std::uint64_t reasoning_chars = 0;  // from "reasoning" and "reasoning_content"
  InterfaceLanguage language = InterfaceLanguage::zh_tw;  // of the failures the reply is told with
};

// Appends `bytes` (carriage returns dropped) and returns the data of every event that became
// complete, in order; the rest stays in `buffer`.
std::vector<std::string> split_sse_events(std::string& buffer, std::string_view bytes);
// The "data:" lines of one event joined with "\n"; none without any.
std::optional<std::string> join_sse_data_lines(std::string_view event);
// What is left in the buffer read as one last event; the buffer is emptied.
std::optional<std::string> flush_sse_buffer(std::string& buffer);

// The visible text of one chunk (none when nothing shows), or the "llm.streamError" message of an
// error chunk, in `state.language`. A payload that is not JSON is logged by its length and skipped.
std::expected<std::optional<std::string>, std::string> parse_stream_chunk(ChatStreamState& state, std::string_view payload);
// Runs one content delta through the live filter; gives the text that may be shown now.
std::string track_stream_think_tags(ChatStreamState& state, std::string_view delta);
// The byte position of a trailing "<", "</thi", "<think attr=..." that may still become a tag.
std::optional<std::size_t> find_partial_think_tag(std::string_view text);

struct StreamProgress {
  std::uint64_t answer_chars = 0;
  std::uint64_t reasoning_chars = 0;
};
StreamProgress stream_progress(const ChatStreamState& state);

struct StreamFinish {
  std::string answer;
  bool had_reasoning = false;
  std::optional<std::string> held_back;  // visible text the live filter still held
};
// The answer from the whole raw content; "llm.thinkingUsedBudget" when the model spent its whole
// budget ("length") on reasoning and wrote nothing.
std::expected<StreamFinish, std::string> finish_stream_answer(ChatStreamState& state);

enum class LlmTimeoutKind { idle, total, first };
// The "llm.timeout" message in `language`: what ran out, and a hint from how far the model had got.
std::string build_llm_timeout_error(InterfaceLanguage language, LlmTimeoutKind kind, std::uint64_t limit_seconds,
                                    std::uint64_t answer_chars, std::uint64_t reasoning_chars);

}  // namespace tovrinax::summary

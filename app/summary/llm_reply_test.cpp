/*
 * Feeds the reply readers literal model texts and JSON replies and compares the complete result.
 * The first test calls `strip_think_blocks` directly; the other two parse JSON into the reply
 * records first, so they also cover the record layouts, including absent, null and unknown keys.
 */
#include "summary/llm_reply.hpp"

#include <gtest/gtest.h>

namespace tovrinax::summary {
namespace {

TEST(StripThinkBlocks, removes_reasoning_blocks_and_a_leading_stray_closing_tag) {
  struct Case {
    std::string text;
    std::string answer;
    bool removed;
  };
  // The nested case needs both steps of the routine: removing the block up to the inner closing
  // tag leaves " rest</think>tail", and the stray closing tag then drops everything before "tail".
  // The unclosed case keeps its tag and reports nothing removed.
  for (const auto& c : std::vector<Case>{
           {"  plain answer \n", "plain answer", false},
           {"<think>let me see</think>\n\nThe answer.", "The answer.", true},
           {"A<think>x</think>B<THINKING budget=\"2\">y\nz</thinking >C", "ABC", true},
           {"<thinking>mixed</think>ok", "ok", true},
           {"reasoning without an opening tag</think> answer", "answer", true},
           {"<think>never closed, answer lost", "<think>never closed, answer lost", false},
           {"<think>outer <think>inner</think> rest</think>tail", "tail", true},
           {"<thinker>is no tag</thinker>", "<thinker>is no tag</thinker>", false},
       }) {
    auto stripped = strip_think_blocks(c.text);
    EXPECT_EQ(stripped.text, c.answer) << c.text;
    EXPECT_EQ(stripped.removed, c.removed) << c.text;
  }
}

TEST(ExtractChatCompletionText, takes_the_first_choice_and_reports_reasoning) {
  auto read = [](const char* text) { return extract_chat_completion_text(read_json<ChatResponse>(text)); };
  EXPECT_EQ(read(R"({"choices":[]})").error(), "No content in LLM response");
  // Null content is not an error: it becomes an empty answer, and the separate reasoning field
  // still marks it as reasoned. The third member left out of the expected value means `cut_off` is
  // false.
  EXPECT_EQ(*read(R"({"choices":[{"message":{"content":null,"reasoning_content":"hmm"}}]})"), (ChatAnswer{"", true}));
  // Reasoning made of blanks alone does not count as reasoning.
  EXPECT_EQ(*read(R"({"choices":[{"message":{"content":"A","reasoning":"  "}}]})"), (ChatAnswer{"A", false}));
  EXPECT_EQ(*read(R"({"id":"x","choices":[{"message":{"role":"assistant","content":"<think>r</think>One"}},
                                         {"message":{"content":"Two"}}]})"),
            (ChatAnswer{"One", true}));
  // Only a stop at the answer budget marks the answer as broken off.
  EXPECT_EQ(*read(R"({"choices":[{"message":{"content":"Hal"},"finish_reason":"length"}]})"), (ChatAnswer{"Hal", false, true}));
  EXPECT_EQ(*read(R"({"choices":[{"message":{"content":"A"},"finish_reason":"stop"}]})"), (ChatAnswer{"A", false, false}));
  EXPECT_EQ(*read(R"({"choices":[{"message":{"content":"A"},"finish_reason":null}]})"), (ChatAnswer{"A", false, false}));
  // A repeated key is refused while parsing, before the extraction runs.
  EXPECT_THROW(read_json<ChatResponse>(R"({"choices":[],"choices":[]})"), RecordError);
}

TEST(ExtractClaudeText, takes_the_first_text_block) {
  auto read = [](const char* text) { return extract_claude_text(read_json<ClaudeChatResponse>(text)); };
  // The thinking block is never part of the text but sets the flag; the text itself comes back
  // trimmed.
  EXPECT_EQ(*read(R"({"content":[{"type":"thinking","thinking":"...","signature":"s"},{"type":"text","text":" Hi "}]})"),
            (ChatAnswer{"Hi", true}));
  EXPECT_EQ(*read(R"({"content":[{"type":"text","text":"Plain"}]})"), (ChatAnswer{"Plain", false}));
  EXPECT_EQ(*read(R"({"content":[{"type":"text","text":"Pla"}],"stop_reason":"max_tokens"})"), (ChatAnswer{"Pla", false, true}));
  EXPECT_EQ(*read(R"({"content":[{"type":"text","text":"Plain"}],"stop_reason":"end_turn"})"), (ChatAnswer{"Plain", false, false}));
  EXPECT_EQ(read(R"({"content":[{"type":"tool_use"}]})"), std::nullopt);
  // The second block has usable text, yet the result is none, because the search ends at the first
  // text block.
  EXPECT_EQ(read(R"({"content":[{"type":"text","text":null},{"type":"text","text":"late"}]})"), std::nullopt);
}

}  // namespace
}  // namespace tovrinax::summary

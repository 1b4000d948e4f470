/*
 * Checks the way of a streamed chat reply from raw bytes to the finished answer, and the wording
 * of the timeout message. Reads are cut into event payloads, each payload updates a
 * ChatStreamState and gives the text that can be shown now, and finish_stream_answer turns that
 * state into an answer or an error. The state carries half-read tags, hidden reasoning and the
 * finish reason from call to call, so within a test the calls build on each other and their order
 * matters.
 */
#include "summary/llm_stream.hpp"

#include "records/json.hpp"
#include "testing/captured_log.hpp"
#include "text/ui_language.hpp"

#include <gtest/gtest.h>

namespace tovrinax::summary {
namespace {

// The replies' messages are checked in English, which a reply is told in only when its state says so.
constexpr InterfaceLanguage reply_language = InterfaceLanguage::en;

// The visible text of one payload; an error fails the test.
std::optional<std::string> shown(ChatStreamState& state, std::string_view payload) {
  auto visible = parse_stream_chunk(state, payload);
  EXPECT_TRUE(visible) << visible.error();
  return visible ? *visible : std::nullopt;
}

std::string chunk(const std::string& content) {
  return write_json(Json{{"choices", Json::array({Json{{"delta", {{"content", content}}}}})}});
}

TEST(SplitSseEvents, cuts_events_at_blank_lines_across_reads) {
  std::string buffer;
  // The first read ends after one CRLF. The event is complete only when the second read starts
  // with another one, so the buffer has to keep the line between the calls.
  EXPECT_TRUE(split_sse_events(buffer, "data: {\"a\":1}\r\n").empty());
  // The ping and the comment have no data line and give no payload. Several data lines are joined
  // with a line feed, and one space after the colon is dropped, so "data:  y" keeps its second
  // space.
  EXPECT_EQ(split_sse_events(buffer, "\r\nevent: ping\n\n: comment\n\ndata:x\ndata:  y\r\n\ndata: tail"),
            (std::vector<std::string>{"{\"a\":1}", "x\n y"}));
  EXPECT_EQ(buffer, "data: tail");
  EXPECT_EQ(flush_sse_buffer(buffer), "tail");
  EXPECT_EQ(buffer, "");
  EXPECT_EQ(flush_sse_buffer(buffer), std::nullopt);
  // A carriage return inside a data line disappears too.
  EXPECT_EQ(split_sse_events(buffer, "data: a\rb\n\n"), (std::vector<std::string>{"ab"}));
}

TEST(TrackStreamThinkTags, holds_back_a_tag_split_across_chunks) {
  ChatStreamState state{.language = reply_language};
  EXPECT_EQ(shown(state, chunk("Sure. <th")), std::optional<std::string>("Sure. "));
  EXPECT_EQ(shown(state, chunk("ink>ponder</thi")), std::nullopt);
  EXPECT_EQ(shown(state, chunk("nk>Hello")), std::optional<std::string>("Hello"));
  EXPECT_EQ(state.raw_content, "Sure. <think>ponder</think>Hello");
  // Counts "ponder" without its tags, while raw_content keeps both.
  EXPECT_EQ(state.hidden_chars, 6u);
  auto finished = finish_stream_answer(state);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->answer, "Sure. Hello");
  EXPECT_TRUE(finished->had_reasoning);
  EXPECT_EQ(finished->held_back, std::nullopt);
}

TEST(TrackStreamThinkTags, releases_what_cannot_become_a_tag) {
  ChatStreamState state{.language = reply_language};
  // "<b" cannot become a think tag, so nothing is held back. "</" still could, so it waits for the
  // next chunk and comes out whole as "</p>".
  EXPECT_EQ(track_stream_think_tags(state, "a <b"), "a <b");
  EXPECT_EQ(track_stream_think_tags(state, "x </"), "x ");
  EXPECT_EQ(track_stream_think_tags(state, "p>"), "</p>");
  EXPECT_EQ(track_stream_think_tags(state, "<" + std::string(70, 't')), "<" + std::string(70, 't'));
  EXPECT_EQ(track_stream_think_tags(state, "stray</think>end"), "strayend");
  // The result is the offset of the "<" that starts an unfinished tag: 4 after "see ". An
  // attribute does not end the wait, and the name is matched in any case.
  EXPECT_EQ(find_partial_think_tag("see <think budget=\"3"), 4u);
  EXPECT_EQ(find_partial_think_tag("<Thinki"), 0u);
}

TEST(ParseStreamChunk, reads_errors_reasoning_fields_and_skips_what_is_not_json) {
  tovrinax::testing::CapturedLog log;
  ChatStreamState state{.language = reply_language};
  EXPECT_EQ(shown(state, "{not json"), std::nullopt);
  EXPECT_NE(log.text().find("Ignoring malformed LLM stream chunk (9 bytes)"), std::string::npos);
  EXPECT_EQ(log.text().find("{not json"), std::string::npos) << "the payload is never logged";

  EXPECT_EQ(parse_stream_chunk(state, R"({"error":{"message":"model crashed"}})").error(),
            "The LLM stream returned an error: model crashed");
  EXPECT_EQ(parse_stream_chunk(state, R"({"error":"quota"})").error(), "The LLM stream returned an error: \"quota\"");
  // The presence of the member makes it an error, even with a null value. A value without a
  // message is printed as JSON, hence the quotes around quota above.
  EXPECT_EQ(parse_stream_chunk(state, R"({"error":null})").error(), "The LLM stream returned an error: null");

  EXPECT_EQ(shown(state, R"({"choices":[{"delta":{"reasoning_content":"été"},"finish_reason":null}]})"),
            std::nullopt);
  EXPECT_EQ(shown(state, R"({"choices":[{"message":{"reasoning":"ab","content":""}}]})"), std::nullopt);
  EXPECT_EQ(shown(state, R"({"choices":[{"delta":{},"finish_reason":"length"}]})"), std::nullopt);
  // Characters, not bytes: "été" counts 3 though it takes 5 bytes in UTF-8, and "ab" adds 2.
  EXPECT_EQ(state.reasoning_chars, 5u);
  EXPECT_EQ(state.finish_reason, "length");
  // Only reasoning, and the budget ran out: the user learns why there is no answer.
  EXPECT_EQ(finish_stream_answer(state).error(),
            "The model spent its whole output budget (max_tokens) on \"thinking\" and wrote no answer (about 5 "
            "characters of reasoning). Use a non-thinking model, or check that \"Allow thinking\" is off in the "
            "Summary settings.");
}

TEST(FinishStreamAnswer, tells_a_finished_block_from_an_exhausted_budget) {
  for (std::string reason : {"length", "stop"}) {
    ChatStreamState state{.language = reply_language};
    (void)parse_stream_chunk(state, chunk("<think>abcd</think>"));
    state.finish_reason = reason;
    auto finished = finish_stream_answer(state);
    if (reason == "length") {
      EXPECT_NE(finished.error().find("about 4 characters"), std::string::npos);
    } else {
      ASSERT_TRUE(finished);
      EXPECT_EQ(finished->answer, "");
      EXPECT_TRUE(finished->had_reasoning);
    }
  }
  ChatStreamState open{.language = reply_language};
  (void)parse_stream_chunk(open, chunk("<think>never"));
  (void)parse_stream_chunk(open, chunk(" closed"));
  auto finished = finish_stream_answer(open);
  // A block that is not closed falls back to the raw text, tag included. Its characters still
  // count as reasoning: 5 for "never" and 7 for " closed".
  EXPECT_EQ(finished->answer, "<think>never closed");
  EXPECT_EQ(stream_progress(open).reasoning_chars, 12u);

  ChatStreamState tail{.language = reply_language};
  EXPECT_EQ(shown(tail, chunk("ends in <")), std::optional<std::string>("ends in "));
  // The stream ended while "<" was still waiting to become a tag, so it is handed out here.
  EXPECT_EQ(finish_stream_answer(tail)->held_back, "<");
}

TEST(BuildLlmTimeoutError, names_the_clock_and_how_far_the_model_got) {
  // The last two arguments are the characters of answer and of reasoning so far, and they choose
  // the second sentence. Whole minutes are written as minutes: 600 s is 10 min and 120 s is 2 min,
  // while 90 and 150 stay in seconds.
  EXPECT_EQ(build_llm_timeout_error(reply_language, LlmTimeoutKind::idle, 90, 45, 0),
            "The LLM timed out: no new output for 90 s. Stopped after about 45 characters; the model may be stuck or "
            "the computer too busy. Please try again.");
  EXPECT_EQ(build_llm_timeout_error(reply_language, LlmTimeoutKind::first, 600, 0, 0),
            "The LLM timed out: no response started within 10 min. The model may be thinking too long, still loading, "
            "or stuck. Use a non-thinking model, or check that \"Allow thinking\" is off in the Summary settings.");
  EXPECT_EQ(build_llm_timeout_error(reply_language, LlmTimeoutKind::total, 150, 0, 30),
            "The LLM timed out: over the per-request limit of 150 s. The model kept \"thinking\" (about 30 characters of "
            "reasoning, no answer yet). Use a non-thinking model, or check that \"Allow thinking\" is off in the "
            "Summary settings.");
  EXPECT_NE(build_llm_timeout_error(reply_language, LlmTimeoutKind::total, 120, 0, 0).find("2 min"), std::string::npos);
  // Every piece of the sentence is in the reader's language, the duration too.
  EXPECT_EQ(build_llm_timeout_error(InterfaceLanguage::fr, LlmTimeoutKind::first, 600, 0, 0),
            "Délai dépassé pour le LLM : aucune réponse n’a commencé en 10 min. Le modèle réfléchit peut-être trop "
            "longtemps, est encore en cours de chargement ou est bloqué. Utilisez un modèle qui ne réfléchit pas, ou "
            "vérifiez que « Laisser le modèle réfléchir » est désactivé dans Paramètres → Résumé.");
}

}  // namespace
}  // namespace tovrinax::summary

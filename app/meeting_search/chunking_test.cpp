#include "meeting_search/chunking.hpp"

#include "records/utf8.hpp"
#include "testing/repeat.hpp"

#include <gtest/gtest.h>

namespace tovrinax::meeting_search {
namespace {

using tovrinax::testing::repeat;

IndexSegment segment(std::string id, std::string text, std::optional<double> start, std::optional<double> end,
                     std::optional<std::string> name = std::nullopt) {
  return {std::move(id), std::move(text), start, end, std::move(name)};
}

TEST(TranscriptChunks, join_one_speaker_with_spaces_and_start_a_line_for_the_next) {
  auto chunks = chunk_transcript_segments({
      segment("a", " Hello there ", 0, 2, "S1"),
      segment("b", "again", 2, 4, "S1"),
      segment("c", "預算", 4, 5, "S2"),
      segment("d", "報告", 5, 6, "S2"),
      segment("e", "ok", 6, 7, "S2"),
      segment("f", "   ", 7, 30),  // blank: skipped, changes neither the speaker nor the last time
      segment("g", "tail", 8, 9),
  });
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].kind, "transcript");
  EXPECT_EQ(chunks[0].text, "S1: Hello there again\nS2：預算報告 ok tail") << "the colon of the writing";
  EXPECT_EQ(chunks[0].start_time, 0.0);
  EXPECT_EQ(chunks[0].end_time, 9.0);
  EXPECT_EQ(chunks[0].segment_ids, (std::vector<std::string>{"a", "b", "c", "d", "e", "g"}));
  // Each row's line: where it starts in the text (a speaker's name with it) and when it was said.
  EXPECT_EQ(chunks[0].segment_spans, (std::vector<SegmentSpan>{
                                         {0, 0, 2}, {16, 2, 4}, {22, 4, 5}, {27, 5, 6}, {30, 6, 7}, {33, 8, 9}}));

  auto stored = segment_spans_json({{0, 1.5, std::nullopt}, {7, std::nullopt, 3.0}});
  EXPECT_EQ(stored, "[[0,1.5,null],[7,null,3.0]]");
  EXPECT_EQ(read_segment_spans(stored), (std::vector<SegmentSpan>{{0, 1.5, std::nullopt}, {7, std::nullopt, 3.0}}));
  EXPECT_EQ(segment_spans_json({}), std::nullopt);
  for (std::optional<std::string> odd : {std::optional<std::string>(), std::optional<std::string>("[[0,1]]"),
                                         std::optional<std::string>("[[-1,1,2]]"), std::optional<std::string>("{}")})
    EXPECT_TRUE(read_segment_spans(odd).empty());
}

// One speaker's lines are joined as their writing joins words: Chinese and Japanese without a
// space, Korean, written with spaces between words, with one.
TEST(TranscriptChunks, join_lines_of_one_speaker_as_their_writing_does) {
  struct Case {
    std::string first, second, joined;
  };
  for (const auto& [first, second, joined] : std::vector<Case>{
           {"預算", "報告", "S1：預算報告"},
           {"会議を", "始めます", "S1：会議を始めます"},
           {"안녕하세요", "반갑습니다", "S1: 안녕하세요 반갑습니다"},
           {"오늘 회의는", "예산입니다", "S1: 오늘 회의는 예산입니다"},
       }) {
    auto chunks = chunk_transcript_segments({segment("a", first, 0, 1, "S1"), segment("b", second, 1, 2, "S1")});
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].text, joined);
  }
}

TEST(TranscriptChunks, split_at_a_pause_a_span_and_the_length_limit) {
  // A pause of more than 20 s after the last end.
  auto paused = chunk_transcript_segments({segment("a", "one", 0, 5), segment("b", "two", 25.5, 27)});
  ASSERT_EQ(paused.size(), 2u);
  EXPECT_EQ(paused[1].start_time, 25.5);

  // No more than 90 s from the chunk's start.
  auto wide = chunk_transcript_segments({segment("a", "one", 0, 10), segment("b", "two", 15, 80),
                                         segment("c", "three", 85, 95)});
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0].text, "one two");
  EXPECT_EQ(wide[0].end_time, 80.0);

  // A line longer than 240 characters stands alone, uncut.
  auto long_line = repeat("字", 250);
  auto lengthy = chunk_transcript_segments({segment("a", "short", 0, 1), segment("b", long_line, 1, 2),
                                            segment("c", "next", 2, 3)});
  ASSERT_EQ(lengthy.size(), 3u);
  EXPECT_EQ(lengthy[1].text, long_line);

  // Segments without times group by length alone and leave the chunk without times.
  auto untimed = chunk_transcript_segments({segment("a", "x", std::nullopt, std::nullopt),
                                            segment("b", "y", std::nullopt, std::nullopt)});
  ASSERT_EQ(untimed.size(), 1u);
  EXPECT_EQ(untimed[0].text, "x y");
  EXPECT_EQ(untimed[0].start_time, std::nullopt);
  EXPECT_EQ(untimed[0].end_time, std::nullopt);
}

TEST(TextChunks, cut_paragraphs_at_sentence_ends_and_merge_short_ones) {
  auto plain = chunk_text("summary", repeat("a", 1000), 400);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(utf8_char_count(plain[0].text), 400u);
  EXPECT_EQ(utf8_char_count(plain[2].text), 200u);
  EXPECT_EQ(plain[0].kind, "summary");

  // Full stops at characters 50 and 350: the first piece ends at the later one (350 >= 400 / 3).
  auto sentences = repeat("b", 50) + "." + repeat("b", 299) + "." + repeat("b", 649);
  auto cut = chunk_text("notes", sentences, 400);
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(utf8_char_count(cut[0].text), 351u);

  auto paragraphs = repeat("p", 100) + "\n\n" + repeat("q", 100) + "\n\n\n" + repeat("r", 100) + "\n \n" + "s";
  auto merged = chunk_text("notes", paragraphs, 400);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].text, repeat("p", 100) + "\n" + repeat("q", 100) + "\n" + repeat("r", 100) + "\n \ns");
  EXPECT_TRUE(chunk_text("notes", " \n\n ", 400).empty());
}

TEST(SummaryText, takes_markdown_or_the_readable_strings_of_the_stored_result) {
  struct Case {
    std::string result;
    std::optional<std::string> text;
  };
  for (const auto& [result, text] : std::vector<Case>{
           {"  plain summary \n", "plain summary"},
           {"   ", std::nullopt},
           {R"({"markdown": "  # Title\nBody  ", "other": "ignored text"})", "# Title\nBody"},
           {R"({"markdown": "  ", "b": "second part", "a": "first part"})", "first part\n\nsecond part"},
           {R"({"id": "skipped id", "items": ["abc", "#heading", "see https://x.y", "kept item"], "n": 5})", "kept item"},
           {R"("a quoted summary")", "a quoted summary"},
           {R"({"a": 1, "b": null})", std::nullopt},
           {R"([[[[[[[[["too deep"]]]]]]]], "shallow"])", "shallow"},
       }) {
    EXPECT_EQ(summary_result_markdown(result), text) << result;
  }
}

TEST(SummaryText, a_meeting_keeps_the_summary_a_failed_or_stopped_regeneration_put_back) {
  const std::optional<std::string> stored = R"({"markdown": "# Budget\nApproved."})";
  struct Case {
    std::string_view status;
    std::optional<std::string> result;
    std::optional<std::string> text;
  };
  for (const auto& [status, result, text] : std::vector<Case>{
           {"completed", stored, "# Budget\nApproved."},
           {"Completed", stored, "# Budget\nApproved."},
           {"failed", stored, "# Budget\nApproved."},
           {"cancelled", stored, "# Budget\nApproved."},
           {"failed", std::nullopt, std::nullopt},  // a first run that failed
           {"pending", stored, std::nullopt},       // a run under way
           {"completed", R"({"a": 1})", std::nullopt},
       }) {
    EXPECT_EQ(kept_summary_markdown(status, result), text) << status;
  }
}

}  // namespace
}  // namespace tovrinax::meeting_search

/*
 * Checks the wording of the question and the reading of answers, including untidy ones from small
 * models. Literal strings stand in for the model's answers, so no model is needed. The last cases
 * cover the time mark and placeholder helpers on which the parser depends.
 */
#include "notes_enrichment/reply.hpp"

#include <gtest/gtest.h>

namespace tovrinax::notes_enrichment {
namespace {

TEST(EnrichmentReply, supplement_lines_lose_markers_placeholders_repeats_and_stop_at_three) {
  auto one = read_enrichment_reply("- [12:05] 報價含稅 120 萬，王經理週五前回覆\n- [12:05] 報價含稅 120 萬，王經理週五前回覆\n- （無）",
                                   "報價");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text, "報價含稅 120 萬，王經理週五前回覆");
  EXPECT_EQ(one[0].t, 725.0);

  // The rest of the think line and the heading are skipped, then 甲, 乙 and 丙 fill the three places.
  // Reading stops there, so none of the lines from "3) 丁" on is looked at.
  auto marked = read_enrichment_reply(
      "<think>想一下</think>\r\n# 補充\n* AI：AI：甲\n• AI:乙\n12. 丙\n3) 丁\n報 價\u3000 \n- 戊\n- 己", "報價");
  std::vector<std::string> texts;
  for (const auto& item : marked) texts.push_back(item.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"甲", "乙", "丙"}));
  EXPECT_FALSE(marked[0].t);

  EXPECT_EQ(read_enrichment_reply("3) 丁", "x")[0].text, "3) 丁");  // only "digits. " is a list marker
  EXPECT_TRUE(read_enrichment_reply("- (none)\n- none\n-\n\n", "x").empty());
  // The ellipsis comes on top of the 240 characters kept.
  EXPECT_EQ(read_enrichment_reply(std::string("- ") + std::string(300, 'a'), "x")[0].text, std::string(240, 'a') + "…");
}

// A small model writes times the excerpt never reached (SmolLM2 gave [07:18] for an excerpt that
// ends at 01:14): such a line keeps its text, and its time no longer seeks past the talk.
TEST(EnrichmentReply, a_time_after_the_excerpt_is_dropped) {
  // The excerpt ends at 74, so times up to 75 are kept: 01:15 is exactly 75 and stays, while 07:18
  // is 438 and goes.
  auto lines = read_enrichment_reply("- [01:10] 合約週五寄出\n- [01:15] 剛好\n- [07:18] 安娜核准預算", "合約", 74.0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].t, 70.0);
  EXPECT_EQ(lines[1].t, 75.0);
  EXPECT_FALSE(lines[2].t);
  EXPECT_EQ(lines[2].text, "安娜核准預算");
}

// A model answering in another language writes "none" in it.
TEST(EnrichmentReply, none_in_the_output_language_is_no_supplement) {
  EXPECT_TRUE(read_enrichment_reply("- （无）", "报价").empty());
  EXPECT_TRUE(read_enrichment_reply("- (keine)\n- Aucun.\n- なし", "x").empty());
}

TEST(EnrichmentReply, note_time_marks_and_placeholders) {
  // (1:02:03) is 3600 + 120 + 3 = 3723, and the dash after the mark goes too. Sixty is no valid
  // seconds value, so "[5:60]" stays part of the text, as does a bracket without a clock time.
  struct Case {
    const char* line;
    std::optional<double> time;
    const char* rest;
  } cases[] = {{"[03:12] 交期改到 12 月底", 192, "交期改到 12 月底"},
               {"（1:02:03）- 報價", 3723, "報價"},
               {"03:12 交期", 192, "交期"},
               {"[備註] 文字", std::nullopt, "[備註] 文字"},
               {"[5:60] 錯", std::nullopt, "[5:60] 錯"},
               {"90 秒", std::nullopt, "90 秒"}};
  for (const auto& c : cases) {
    auto [time, rest] = split_note_time_prefix(c.line);
    EXPECT_EQ(time, c.time) << c.line;
    EXPECT_EQ(rest, c.rest) << c.line;
  }
  for (const char* empty : {"（無）", "none", " N/A ", "-", "。", "目前沒有"}) EXPECT_TRUE(is_empty_note_item(empty)) << empty;
  // "none" is a placeholder but "NONE" is not, so the match on this word depends on case.
  for (const char* real : {"NONE", "無法確認", "a"}) EXPECT_FALSE(is_empty_note_item(real)) << real;
}

TEST(EnrichmentReply, the_question_names_the_note_time_and_the_excerpt) {
  std::vector<CopilotLine> excerpt{{"報價 100 元", "mic", 0, 5, 6}, {"好", "system", 1, 65, 66}};
  EXPECT_EQ(build_enrichment_prompt(" 報價 ", 725.0, excerpt),
            "# 使用者的筆記（寫在錄音 [12:05]）\n報價\n\n# 相關的逐字稿片段（方括號內是錄音時間）\n"
            "[00:05] 我方：報價 100 元\n[01:05] 對方：好\n\n請只輸出補充（最多 3 行）。");
  // The first 28 bytes cover the heading and the note line: each Chinese character takes three
  // bytes, so 2 + 18 + 1 + 6 + 1. Without a time the heading names none.
  EXPECT_EQ(build_enrichment_prompt("報價", std::nullopt, {}).substr(0, 28), "# 使用者的筆記\n報價\n");
}

}  // namespace
}  // namespace tovrinax::notes_enrichment

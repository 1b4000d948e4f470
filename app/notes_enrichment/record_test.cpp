/*
 * Checks the plain data side of note enrichment, with no database or model involved. The cases
 * follow a record through its life: note lines become items, the items give an overall status and
 * a markdown text, and the whole record goes to JSON and back. A fingerprint of the notes is
 * checked beside it, as are the clock texts and speaker labels used for transcript lines. Expected
 * texts are compared in full, so a changed space or punctuation mark fails a case.
 */
#include "notes_enrichment/record.hpp"

#include <gtest/gtest.h>

namespace tovrinax::notes_enrichment {
namespace {

// Builds a line without time or additions, since the status cases below differ only in status and
// the heading flag.
EnrichItem item(std::string text, std::string status, bool heading = false) {
  return {std::move(text), std::nullopt, heading, {}, std::move(status)};
}

TEST(EnrichmentItems, blank_lines_vanish_headings_are_skipped_and_earlier_answers_are_reused_by_rounded_time) {
  // The second line holds only an ordinary and an ideographic space, so it yields no item, while
  // the heading stays in the list but is never a question for the model.
  auto items = build_enrichment_items({{" 報價 ", 5.0}, {" \u3000 ", std::nullopt}, {"# 議程", std::nullopt}}, std::nullopt);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "報價");
  EXPECT_EQ(items[0].status, "pending");
  EXPECT_TRUE(items[1].heading);
  EXPECT_EQ(items[1].status, "skipped");

  EnrichData earlier;
  earlier.items = {{"交期", 12.4, false, {{"週五交", 30.0}}, "ok"}, {"價格", std::nullopt, false, {}, "failed"},
                   {"無時間", std::nullopt, false, {{"x", std::nullopt}}, "ok"}};
  // Both 11.6 and 12.4 round to 12, so the first line takes over the earlier answer; 13.0 rounds
  // to 13 and must be asked anew although its text is the same.
  auto reused = build_enrichment_items(
      {{"交期", 11.6}, {"交期", 13.0}, {"價格", std::nullopt}, {"無時間", 3.0}, {"無時間", std::nullopt}}, earlier);
  ASSERT_EQ(reused.size(), 5u);
  EXPECT_EQ(reused[0].status, "ok");
  EXPECT_EQ(reused[0].time_sec, 12.4);  // the earlier time stays
  ASSERT_EQ(reused[0].additions.size(), 1u);
  EXPECT_EQ(reused[1].status, "pending");
  EXPECT_EQ(reused[2].status, "pending");  // a failed answer is asked again
  EXPECT_EQ(reused[3].status, "pending");  // a timed line never matches an untimed answer
  EXPECT_EQ(reused[4].status, "ok");
}

TEST(EnrichmentItems, overall_status_looks_only_at_lines_that_are_not_headings) {
  // A pending line outweighs a failed one, so failed plus pending is still "running". Only when
  // nothing is pending do ok and failed together give "partial". A list that is empty or holds
  // just headings has nothing to wait for and is "completed".
  struct Case {
    std::vector<EnrichItem> items;
    const char* status;
  } cases[] = {
      {{}, "completed"},
      {{item("# a", "skipped", true)}, "completed"},
      {{item("a", "ok"), item("b", "failed")}, "partial"},
      {{item("a", "failed")}, "failed"},
      {{item("a", "failed"), item("b", "pending")}, "running"},
      {{item("a", "ok"), item("# b", "skipped", true)}, "completed"},
  };
  for (const auto& c : cases) EXPECT_EQ(overall_enrichment_status(c.items), c.status);
}

TEST(EnrichmentItems, the_fingerprint_follows_texts_and_times_but_not_blank_lines_or_surrounding_space) {
  std::vector<MyNote> base{{"報價", 725.0}, {"交期", std::nullopt}};
  auto print = notes_fingerprint(base);
  EXPECT_EQ(print.size(), 16u);
  // An empty list has a fixed fingerprint too. Stored rows are compared with freshly computed
  // values, so a change to the calculation would make rows already saved look stale.
  EXPECT_EQ(notes_fingerprint({}), "cbf29ce484222325");
  EXPECT_EQ(notes_fingerprint({{"  報價\u3000", 725.0}, {"", 3.0}, {"交期", std::nullopt}, {" ", std::nullopt}}), print);
  // Each variant changes one thing: a time by a tenth of a second, an untimed line that gains a
  // time, one more character, a line removed, a line added. The 0.1 second step shows that the
  // fingerprint is finer than the rounded times by which answers are reused.
  for (const auto& changed : std::vector<std::vector<MyNote>>{{{"報價", 725.1}, {"交期", std::nullopt}},
                                                               {{"報價", 725.0}, {"交期", 1.0}},
                                                               {{"報價!", 725.0}, {"交期", std::nullopt}},
                                                               {{"報價", 725.0}},
                                                               {{"報價", 725.0}, {"交期", std::nullopt}, {"c", std::nullopt}}})
    EXPECT_NE(notes_fingerprint(changed), print);
}

TEST(EnrichmentItems, markdown_shows_times_ai_lines_and_headings) {
  // The note's own "- " must not appear twice in the output. Its heading is written as "###"
  // because "##" already heads the whole block, and the failed line is still listed, just without
  // additions. 65 seconds print as 01:05, and 3725 as 1:02:05 because the hour appears only when
  // there is one.
  std::vector<EnrichItem> items{{"- 報價", 65.0, false, {{"含稅", std::nullopt}, {"週五回覆", 3725.0}}, "ok"},
                                {"## 下一步", std::nullopt, true, {}, "skipped"},
                                {"未問", std::nullopt, false, {}, "failed"}};
  EXPECT_EQ(render_enrichment_markdown(items, InterfaceLanguage::zh_tw),
            "## 我的筆記＋AI 補充\n- [01:05] 報價\n  - （AI）含稅\n  - （AI）[1:02:05] 週五回覆\n\n### 下一步\n- 未問");
  EXPECT_EQ(render_enrichment_markdown({}, InterfaceLanguage::zh_tw), "## 我的筆記＋AI 補充");
}

TEST(EnrichmentItems, markdown_is_headed_and_marked_in_the_interface_language_with_its_punctuation) {
  std::vector<EnrichItem> items{{"Quote", 65.0, false, {{"incl. tax", std::nullopt}, {"reply Friday", 3725.0}}, "ok"}};
  // Chinese and Japanese use full-width brackets with no space after them, while English, German
  // and Korean use "(AI) " or "(KI) " with one. The note text and the additions are never
  // translated.
  struct Case {
    InterfaceLanguage language;
    const char* markdown;
  } cases[] = {
      {InterfaceLanguage::en, "## My notes + AI details\n- [01:05] Quote\n  - (AI) incl. tax\n  - (AI) [1:02:05] reply Friday"},
      {InterfaceLanguage::de, "## Meine Notizen + KI-Details\n- [01:05] Quote\n  - (KI) incl. tax\n  - (KI) [1:02:05] reply Friday"},
      {InterfaceLanguage::ja, "## 自分のメモ＋AI 補足\n- [01:05] Quote\n  - （AI）incl. tax\n  - （AI）[1:02:05] reply Friday"},
      {InterfaceLanguage::zh_cn, "## 我的笔记＋AI 补充\n- [01:05] Quote\n  - （AI）incl. tax\n  - （AI）[1:02:05] reply Friday"},
      {InterfaceLanguage::ko, "## 내 메모 + AI 보충\n- [01:05] Quote\n  - (AI) incl. tax\n  - (AI) [1:02:05] reply Friday"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_enrichment_markdown(items, c.language), c.markdown) << interface_language_code(c.language);
}

TEST(EnrichmentItems, the_record_reads_back_what_it_writes) {
  EnrichData data{1, "0123456789abcdef", {{"報價", 12.5, false, {{"含稅", 30.0}, {"x", std::nullopt}}, "ok"}}, "m"};
  // A missing time is written as null instead of being left out. A note line keeps its time under
  // "timeSec", an addition under "t".
  auto json = serialize_enrich_data(data);
  EXPECT_EQ(write_json(json),
            R"({"version":1,"notesFingerprint":"0123456789abcdef","items":[{"text":"報價","timeSec":12.5,"heading":false,)"
            R"("additions":[{"text":"含稅","t":30.0},{"text":"x","t":null}],"status":"ok"}],"model":"m"})");
  auto back = read_enrich_data(write_json(json));
  ASSERT_TRUE(back);
  EXPECT_EQ(write_json(serialize_enrich_data(*back)), write_json(json));
  // Input that is no JSON, has the wrong outer type, lacks fields or holds a number as text gives
  // no record at all, rather than one that is partly filled.
  for (const char* broken : {"", "[]", "{\"version\":1}", "{\"version\":1,\"notesFingerprint\":\"x\",\"items\":[{\"text\":1}]}"})
    EXPECT_FALSE(read_enrich_data(broken)) << broken;
}

TEST(PromptLines, clock_texts_and_speaker_labels) {
  // Fractions are cut off, not rounded: 3599.9 stays 59:59 instead of becoming an hour. Negative,
  // NaN and infinite values all read as 00:00.
  struct Clock {
    double seconds;
    const char* text;
  } clocks[] = {{0, "00:00"}, {725, "12:05"}, {3599.9, "59:59"}, {3725.9, "1:02:05"}, {-3, "00:00"},
                {std::numeric_limits<double>::quiet_NaN(), "00:00"}, {std::numeric_limits<double>::infinity(), "00:00"}};
  for (const auto& c : clocks) EXPECT_EQ(clock_text(c.seconds), c.text) << c.seconds;

  auto line = [](std::string text, std::optional<std::string> speaker, double start) {
    // The start also serves as the end, because the printed line shows just the start time.
    return CopilotLine{std::move(text), std::move(speaker), 0, start, start};
  };
  EXPECT_EQ(format_transcript_lines({line("價格", "mic", 5), line(" 好 ", "system", 65)}), "[00:05] 我方：價格\n[01:05] 對方：好\n");
  // "mic" and "mic-2" count as one kind of speaker, and with a single kind there is nobody to tell
  // apart, so no labels are printed.
  EXPECT_EQ(format_transcript_lines({line("a", "mic", 1), line("b", "mic-2", 2)}), "[00:01] a\n[00:02] b\n");
  // Once labels are in use, a line with no speaker or with "Mic" in another case is still printed,
  // but without a label.
  EXPECT_EQ(format_transcript_lines({line("a", "mic", 1), line("b", std::nullopt, 2), line("c", "Mic", 3)}),
            "[00:01] 我方：a\n[00:02] b\n[00:03] c\n");
  // A blank line is not shown, but its speaker still counts as a second kind.
  EXPECT_EQ(format_transcript_lines({line("a", "mic", 1), line("  ", "systemx", 2)}), "[00:01] 我方：a\n");
  EXPECT_EQ(format_transcript_lines({}), "");
  // Whitespace inside the text goes as well, not just at its ends; read_enrichment_reply relies on
  // this to recognise a note repeated with other spacing.
  EXPECT_EQ(remove_whitespace("報 價\u3000含稅\n"), "報價含稅");
}

}  // namespace
}  // namespace tovrinax::notes_enrichment

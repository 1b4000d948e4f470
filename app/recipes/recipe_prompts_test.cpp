/*
 * Checks the prompt texts character by character, since the model receives them exactly as built.
 * Recipes, segments and meetings are made in memory, and the expected strings spell out headings,
 * blank lines and notices. The tests follow a run's text: the instruction, the recital cut from an
 * answer, the transcript lines, then the content of a meeting and of a project.
 */
#include "recipes/recipe_prompts.hpp"

#include "records/utf8.hpp"

#include <gtest/gtest.h>

namespace tovrinax::recipes {
namespace {

constexpr auto chinese = InterfaceLanguage::zh_tw;  // the language the notices are read in

// Sets only the two fields that build_recipe_instruction reads; the rest of the recipe keeps its
// defaults.
Recipe prompt_recipe(std::string prompt, std::vector<std::string> checklist) {
  Recipe recipe;
  recipe.prompt = std::move(prompt);
  recipe.checklist = std::move(checklist);
  return recipe;
}

TEST(RecipePrompts, the_checklist_is_numbered_into_the_placeholder_or_appended) {
  // The prompt's outer spaces go, both placeholders are filled, and the blank item uses up no
  // number. The blank line before "B:" comes from the list's own final line break followed by the
  // one in the prompt.
  EXPECT_EQ(build_recipe_instruction(prompt_recipe(" A:\n{{checklist}}\nB:\n{{checklist}} ", {" x ", "", "y"})),
            "A:\n1. x\n2. y\n\nB:\n1. x\n2. y\n");
  EXPECT_EQ(build_recipe_instruction(prompt_recipe("Check", {"  one  ", "two"})), "Check\n\n檢查清單：\n1. one\n2. two\n");
  // With only blank items, the checklist heading is left out too.
  EXPECT_EQ(build_recipe_instruction(prompt_recipe("Check", {" ", ""})), "Check");
  EXPECT_EQ(build_recipe_instruction(prompt_recipe("List:\n{{checklist}}", {})), "List:\n");
  EXPECT_EQ(build_recipe_user_prompt(prompt_recipe("Do it", {}), "\n content \n"),
            "# 指令\nDo it\n\n# 內容\ncontent\n\n請依照指令輸出。");
}

// What SmolLM2 Instruct wrote back through the built-in model: the whole message, its transcript
// lines garbled on the way (360M), the content part again and again to the answer's budget
// (135M), from the middle of the content (135M), or the pasted example with its headings (360M).
TEST(RecipePrompts, a_message_written_back_is_taken_out_of_the_answer) {
  // A complete message, from its opening heading to its closing request; cases below use it alone,
  // with an answer after it, with words before it, and under the wrong frame.
  const std::string recited =
      "# 指令\n列出所有待辦事項，輸出成 Markdown 表格。\n\n# 內容\n會議：Réunion budget（2027-01-02）\n\n## 逐字稿\n"
      "[00:00] 我方：Marie: Je vais envoyer le devis au clientampé avant vendredi.\n\n請依照指令輸出。";
  struct Case {
    std::string answer;
    bool example;
    std::string kept;
  };
  // Where no heading comes before the closing request, all lines up to it go. In the repeated
  // case, the second closing request lacks its full stop and still counts, and the third copy,
  // broken off without one, is dropped because others came before it. "## 內容摘要" stays because the
  // whole heading must equal the frame's word, not merely begin with it.
  const Case cases[] = {
      {recited, false, ""},
      {recited + "\n\n| 事項 | 負責人 |\n|---|---|\n| 寄報價 | Marie |", false, "| 事項 | 負責人 |\n|---|---|\n| 寄報價 | Marie |"},
      {"Here you go:\n" + recited, false, "Here you go:"},
      {"[00:00] 我方：I will send the quote.\n[00:05] 對方：And I will book the room.\n\n請依照指令輸出。", false, ""},
      {"# 內容\n會議：Budget sync（2027-01-02）\n\n## 逐字稿\n[00:00] 我方：I will send the quote.\n\n請依照指令輸出。\n\n"
       "## 內容\n會議：Budget sync（2027-01-02）\n\n## 逐字稿\n[00:00] 我方：I will send the quote.\n\n請依照指令輸出\n\n"
       "# 內容\n會議：Budget sync（2027-01-02）\n\n## 逐字稿\n[00:00] 我方：I will send the quo",
       false, ""},
      {"# 內容\n- 寄報價", false, "# 內容\n- 寄報價"},
      {"## 內容摘要\n- 寄報價", false, "## 內容摘要\n- 寄報價"},
      // Cut off by the answer's budget before the closing request.
      {"# 指令\n列出所有待辦事項。\n\n# 內容\n會議：Réunion budget（2027-01-0", false, ""},
      {"# 會議記錄範例\n# 議事錄\n\n## 出席者\n- 田中\n\n請輸出摘要指令。", true, ""},
      // A heading of the answer's own that only looks like the message's is kept.
      {"# 指令\n請依照下面格式整理會議記錄：\n## 出席者", true, "# 指令\n請依照下面格式整理會議記錄：\n## 出席者"},
      {"# 指令\n- 寄報價", false, "# 指令\n- 寄報價"},
      {"| Owner | Due |\n| Ann | Friday |", false, "| Owner | Due |\n| Ann | Friday |"},
      // The other run's message is no recital of this one's.
      {recited, true, recited},
  };
  for (const auto& c : cases) EXPECT_EQ(without_recited_message(c.answer, c.example), c.kept) << c.answer;
  // Feeds the builders' own output back in, so a change to the frame's wording or layout on one
  // side only shows up here.
  EXPECT_EQ(without_recited_message(build_recipe_user_prompt(prompt_recipe("Do it", {"x"}), "content"), false), "");
  // The example's own heading "# 週會" is not a frame heading, but it stands between the frame's
  // heading and the closing request and goes with them.
  EXPECT_EQ(without_recited_message(build_example_user_prompt("# 週會\n- 王小明"), true), "");
}

TEST(RecipePrompts, transcript_lines_name_the_sides_only_when_there_are_several) {
  // The only system segment is blank, so one side is left and the mic lines have no label. 3725
  // seconds brings in the hours.
  EXPECT_EQ(format_transcript_lines({{"  hi ", 65.7, {}, "mic:1"}, {"  ", 70, {}, "system"}, {"yo", 3725, {}, "mic"}}),
            "[01:05] hi\n[01:02:05] yo\n");
  // A start of -3 is written as 00:00. The unnamed speaker has no label even though the other two
  // do.
  EXPECT_EQ(format_transcript_lines({{"hi", -3, {}, "mic"}, {"there", 4, {}, "system:2"}, {"who", 5, {}, std::nullopt}}),
            "[00:00] 我方：hi\n[00:04] 對方：there\n[00:05] who\n");
}

TEST(RecipePrompts, meeting_content_takes_what_the_recipe_wants_and_says_what_it_used) {
  std::vector<TranscriptSegment> short_transcript{{"Short line", 1, {}, {}}};
  // 30000 letters are more than the whole budget of 24000, so this transcript cannot fit under any
  // head.
  std::vector<TranscriptSegment> long_transcript{{std::string(30000, 't'), 1, {}, {}}};
  auto head = std::string("會議：Weekly（2026-03-01）\n\n");
  struct Case {
    bool transcript_input;
    std::optional<std::string> summary;
    const std::vector<TranscriptSegment>* segments;
    std::string starts;  // what follows the head
    std::optional<std::string> notice;
  };
  const std::vector<TranscriptSegment> none;
  // The first three rows want a summary, the last four a transcript. A summary of two spaces
  // counts as missing. The short transcript brings no notice when it was asked for, but does when
  // it stands in for a summary.
  const Case cases[] = {
      {false, " The summary ", &short_transcript, "## 會議摘要\nThe summary", std::nullopt},
      {false, std::nullopt, &short_transcript, "## 逐字稿\n[00:01] Short line\n", "還沒有摘要，改用逐字稿。"},
      {false, "  ", &long_transcript, "## 逐字稿\n[00:01] ttt", "還沒有摘要，用了逐字稿（太長，只用了前面的部分）。"},
      {true, "S", &short_transcript, "## 逐字稿\n[00:01] Short line\n", std::nullopt},
      {true, "S", &long_transcript, "## 會議摘要\nS", "逐字稿太長，改用會議摘要。"},
      {true, std::nullopt, &long_transcript, "## 逐字稿（前段）\n[00:01] ttt", "逐字稿太長，只用了前面的部分。"},
      {true, "S", &none, "## 會議摘要\nS", "這場會議沒有逐字稿，改用會議摘要。"},
  };
  for (const auto& c : cases) {
    auto built = build_meeting_content(chinese, {.title = "Weekly",
                                                 .created_at = "2026-03-01T09:00:00Z",
                                                 .input_is_transcript = c.transcript_input,
                                                 .summary = c.summary,
                                                 .segments = *c.segments});
    ASSERT_TRUE(built) << c.starts;
    // Only the beginning is compared, because the long transcripts are cut; the exact length is
    // checked further down.
    EXPECT_TRUE(built->content.starts_with(head + c.starts)) << built->content.substr(0, 80);
    EXPECT_EQ(built->notice, c.notice) << c.starts;
  }
  auto cut = build_meeting_content(chinese, {.title = "Weekly",
                                             .created_at = "2026-03-01",
                                             .input_is_transcript = true,
                                             .segments = long_transcript})
                 .value();
  // The cut falls inside the run of letters, so the transcript's final line break is gone and the
  // ellipsis ends the content.
  EXPECT_TRUE(cut.content.ends_with("t…"));
  // A head of 22 characters leaves 23978 of the 24000; the heading, the joining line break and the
  // ellipsis come on top.
  EXPECT_EQ(utf8_char_count(cut.content), 22u + 1u + 11u + 23978u + 1u);
  // With neither source, the refusal is the same whichever one the recipe wanted.
  for (bool transcript_input : {false, true})
    EXPECT_EQ(
        build_meeting_content(chinese, {.title = "Weekly", .created_at = "c", .input_is_transcript = transcript_input})
            .error(),
        "這場會議沒有摘要也沒有逐字稿");

  // The outer whitespace is trimmed before the limit of 3000 applies, so the cut text holds 3000
  // letters and then the ellipsis.
  const std::string notes = " " + std::string(3500, 'n') + "\n\n";
  auto noted =
      build_meeting_content(chinese, {.title = "W", .created_at = "2026-03-01", .summary = "S", .notes = notes}).value();
  EXPECT_TRUE(noted.content.starts_with("會議：W（2026-03-01）\n\n## 使用者自己寫的筆記\n" + std::string(3000, 'n') +
                                        "…\n\n## 會議摘要\nS"));
}

TEST(RecipePrompts, project_content_keeps_the_newest_summaries_that_fit) {
  // "Big" alone exceeds the budget and stands between two that fit, so the result shows both that
  // it is skipped and that the older, smaller one after it is still taken.
  std::vector<MeetingSummaryText> meetings{{"Small old", "2026-01-01T00:00:00Z", "tiny"},
                                           {"Big", "2026-02-01T00:00:00Z", std::string(30000, 'b')},
                                           {"New", "2026-03-01T00:00:00Z", " fresh "}};
  auto built = build_project_content(chinese, "Launch", "", meetings).value();
  EXPECT_EQ(built.content,
            "專案：Launch\n\n## 各場會議摘要（舊到新）\n\n### Small old（2026-01-01）\ntiny\n\n### New（2026-03-01）\nfresh\n");
  EXPECT_EQ(built.notice, "內容太長，省略了 1 場較舊會議的摘要。");
  // Same input in another language: the notice changes, and the count of 1 gives the singular
  // "meeting".
  EXPECT_EQ(build_project_content(InterfaceLanguage::en, "Launch", "", meetings)->notice,
            "The content is too long, so the summaries of 1 older meeting were left out.");
  // A project summary of one space counts as none, so with no meetings there is nothing to send.
  EXPECT_EQ(build_project_content(chinese, "Launch", " ", {}).error(), "這個專案還沒有任何會議摘要");
  // A project summary without meetings is accepted; the content is the head alone, without the
  // heading for meeting summaries, and nothing was left out to report.
  auto items_only = build_project_content(chinese, "Launch", "- [待辦] x（未完成）（M）\n", {}).value();
  EXPECT_EQ(items_only.content, "專案：Launch\n\n## 專案總摘要（目前狀態）\n- [待辦] x（未完成）（M）\n");
  EXPECT_EQ(items_only.notice, std::nullopt);

  projects::Item todo;
  todo.kind = ItemKind::todo;
  todo.text = " Ship ";
  todo.status = ItemStatus::open;
  todo.origin_meeting_title = "Kickoff";
  // Copied from the to-do, so the two lines differ only by kind and status: "noted" leaves the
  // status brackets out, while the meeting's title stays.
  projects::Item fact = todo;
  fact.kind = ItemKind::info;
  fact.status = ItemStatus::noted;
  EXPECT_EQ(format_project_items({todo, fact}), "- [待辦] Ship（未完成）（Kickoff）\n- [資訊] Ship（Kickoff）\n");
}

}  // namespace
}  // namespace tovrinax::recipes

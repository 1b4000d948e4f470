/*
 * Checks the title rules by example: titles, model replies, dates and time stamps go through the
 * functions of title_rules.hpp and are compared with exact results. The source tests lean on the
 * default-title tests, because a title without a stored source is judged by its form alone. One
 * date test fixes the written forms and a later one takes the same forms off again, so the two
 * functions have to change together. Only the last test needs a database; it follows a title from
 * load to write and reads the rows back.
 */
#include "auto_title/title_rules.hpp"

#include "testing/database_log.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

TEST(DefaultMeetingTitle, recognises_the_titles_the_program_makes) {
  // A title of spaces only counts as blank, like the empty one, and the month and the am/pm mark
  // are accepted in either case.
  for (const char* title : {"Meeting 1_2_2025", "會議 2025-01-02 10-30", "Réunion 2025-01-02", "5-Jan-2025 3:04pm",
                            "9-mar-2025 12:07 AM PC", "新會議", "untitled meeting", "  ", ""})
    EXPECT_TRUE(is_default_meeting_title(title)) << title;
  // The opening word alone is not enough: "Meeting with Acme" has no time stamp after it. The
  // month in the day-first form has three letters, so "5-January-2025" is a user's title.
  for (const char* title : {"Budget review", "Meeting with Acme", "5-January-2025 3:04pm"})
    EXPECT_FALSE(is_default_meeting_title(title)) << title;
}

// The recorder names an unnamed recording with the interface language's word for a meeting; each
// such title is the program's, so the summary's title may replace it.
TEST(DefaultMeetingTitle, recognises_the_recorder_titles_of_every_interface_language) {
  for (const char* title : {"Besprechung 2026-12-30 08:42 PC", "Reunión 2026-12-30 08:42 PC", "Reunião 2026-12-30 08:42 PC",
                            "会議 2026-12-30 08:42 PC", "회의 2026-12-30 08:42 PC", "मीटिंग 2026-12-30 08:42 PC",
                            "Réunion 2026-12-30 08:42 PC", "會議 2026-12-30 08:42 PC", "会议 2026-12-30 08:42 PC"}) {
    EXPECT_TRUE(is_default_meeting_title(title)) << title;
    // With nothing stored the title decides, so a language's word that is not recognised would
    // come out as manual here, and a made title would pass for a typed one.
    EXPECT_EQ(effective_source(std::nullopt, title), TitleSource::default_title) << title;
  }
  // The word, or even the word with a date, does not make a default title when other text follows.
  for (const char* title : {"Besprechung mit Acme", "Besprechung 2026-12-30 Budget", "Reunión del equipo"})
    EXPECT_FALSE(is_default_meeting_title(title)) << title;
}

// A file whose name holds no name (" .m4a") is imported under the interface language's title of
// an unnamed import: the program's title too, which the summary's title may replace.
TEST(DefaultMeetingTitle, recognises_the_title_of_an_unnamed_import_in_every_interface_language) {
  // The last row has spaces around it: the title is trimmed before it is compared.
  for (const char* title : {"Imported meeting", "Importierte Besprechung", "Reunión importada", "Réunion importée",
                            "आयात की गई मीटिंग", "インポートした会議", "가져온 회의", "Reunião importada", "匯入的會議", "导入的会议",
                            " Imported meeting "}) {
    EXPECT_TRUE(is_default_meeting_title(title)) << title;
    EXPECT_EQ(effective_source(std::nullopt, title), TitleSource::default_title) << title;
  }
  // The whole title has to match; a longer title that starts with the phrase, or a part of the
  // phrase, is the user's.
  for (const char* title : {"Imported meeting notes", "Imported", "가져온 회의 정리"})
    EXPECT_FALSE(is_default_meeting_title(title)) << title;
}

TEST(EffectiveSource, takes_an_exact_stored_word_else_judges_the_title) {
  EXPECT_EQ(effective_source(std::nullopt, "Meeting 1_2_2025"), TitleSource::default_title);
  EXPECT_EQ(effective_source(std::nullopt, "Budget review"), TitleSource::manual);
  // The stored word is trimmed first, so " auto " still counts as auto.
  EXPECT_EQ(effective_source(" auto ", "Budget review"), TitleSource::auto_title);
  // "Auto" is not one of the four words because of its capital, so the title decides, and "Budget
  // review" is not a default title: manual.
  EXPECT_EQ(effective_source("Auto", "Budget review"), TitleSource::manual);
  // A valid stored word wins even when the title looks like one the program made.
  EXPECT_EQ(effective_source("calendar", "新會議"), TitleSource::calendar);
}

// Everything up to a closing think tag is dropped, even without an opening one, and fence lines
// are skipped. A label with nothing after it gives no title, although a topic stands on the next
// line. Labels match in either case, but not inside asterisks: "**Title:** Budget review" only
// loses its punctuation and keeps the word "Title". A leading date goes when written 2025/01/02;
// with dots it stays, its dots turned to spaces.
TEST(CleanGeneratedTitle, keeps_the_topic_of_the_first_usable_line) {
  // Each row pairs a reply with its title, nullopt meaning that no title can be made of it. The
  // limits show in the long rows: 30 ideographs are cut to 24, and twelve words to ten. A reply
  // that is only a date, only quotes or only brackets leaves nothing and gives nullopt, not an
  // empty title.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"<think>weighing options</think>\n標題：嘉新報價與交期討論", "嘉新報價與交期討論"},
      {"thinking aloud</think>\nBudget plan", "Budget plan"},
      {"```\nBudget review\n```", "Budget review"},
      {"```\n\n```", std::nullopt},
      {"## Title: Q3 budget review.", "Q3 budget review"},
      {"TOPIC：Hiring plan", "Hiring plan"},
      {"**Title:** Budget review", "Title Budget review"},
      {"Title:\nBudget review", std::nullopt},
      {"2025/01/02 Acme kickoff", "Acme kickoff"},
      {"2025.01.02 Acme kickoff", "2025 01 02 Acme kickoff"},
      {"「嘉新報價」", "嘉新報價"},
      {"Q3 budget: review, next steps!", "Q3 budget review next steps"},
      {"one two three four five six seven eight nine ten eleven twelve", "one two three four five six seven eight nine ten"},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", "一二三四五六七八九十一二三四五六七八九十一二三四"},
      {"“”", std::nullopt},
      // A script written without spaces, or one endless word, keeps 60 characters.
      {"ประชุมทบทวนงบประมาณไตรมาสสามและแผนการจัดซื้อเครื่องคอมพิวเตอร์ใหม่สำหรับทีมงานฝ่ายขาย",
       "ประชุมทบทวนงบประมาณไตรมาสสามและแผนการจัดซื้อเครื่องคอมพิวเตอ"},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
       "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
      {"Budget review of the new laptops for the sales and marketing teams", "Budget review of the new laptops for the sales and"},
      {"2025-01-02", std::nullopt},
      {"", std::nullopt},
      // Data, not a topic: the reply to another request (one line or spread over lines, whole or cut off).
      {R"({"new":[],"updates":[]})", std::nullopt},
      {"```json\n{\n  \"title\": \"Budget review\"\n}\n```", std::nullopt},
      {R"(Title: {"topic": "Budget"})", std::nullopt},
      {R"([{"name":"Budget","score":0.9},{"name":)", std::nullopt},
      {R"(["Budget", "Hiring"])", std::nullopt},
      {"[\n  \"Budget\"\n]", std::nullopt},
      {"[]", std::nullopt},
      {"[Draft] Budget review", "[Draft] Budget review"},
      // The prompt written back, in turns not the model's own or in the summary prompt's tags.
      {"<template>", std::nullopt},
      {"</template><|eot_id|><|start_header_id|>user<|end_header_id|>", std::nullopt},
      {"Release plan<|im_end|>", std::nullopt},
      {"Budget <br> review", std::nullopt},
      {"Budget < 4000 review", "Budget < 4000 review"},
      // The prompt's own labels, the model going on with the prompt.
      {"Current title: Untitled meeting", std::nullopt},
      {"**Current title:** Untitled meeting", std::nullopt},
      {"**Summary**: the budget", std::nullopt},
      {"## Summary:\n- Budget approved", std::nullopt},
      {"目前標題 / Current title: 未命名會議", std::nullopt},
      {"會議摘要：預算通過", std::nullopt},
      {"Summary of the Q3 review", "Summary of the Q3 review"},
      {"Current titles in the catalogue", "Current titles in the catalogue"},
      // The topic as a Markdown quote or list item.
      {"> Budget review", "Budget review"},
      {">> **Title:** Budget review", "Title Budget review"},
      {"- Budget review", "Budget review"},
      {"1. Title: Budget review", "Budget review"},
      {"2) 嘉新報價與交期討論", "嘉新報價與交期討論"},
      {"• Hiring plan", "Hiring plan"},
      {"-Budget review", "-Budget review"},
      {"3 budget options", "3 budget options"},
      // The title request's instructions written back (SmolLM2 135M does), whole or from within.
      {"你幫會議取標題。根據會議摘要，寫出一個 8～20", std::nullopt},
      {"You title meetings. From the meeting summary, write a 3–8 word topic", std::nullopt},
      {"說出這場會議主要在談什麼", std::nullopt},
      {"No date, punctuation, quotes", std::nullopt},
      // Its example topics, and a topic that shares a few words with it, stay titles.
      {"Acme quote and delivery date", "Acme quote and delivery date"},
      {"Meeting summary", "Meeting summary"},
      {"You title meetings well", std::nullopt},
      {"Title meetings backlog", "Title meetings backlog"},
  };
  // Comparing optionals tells "no title" from an empty title; the reply is printed on failure to
  // show which row it was.
  for (const auto& [reply, expected] : cases) EXPECT_EQ(clean_generated_title(reply), expected) << reply;
}

TEST(TitleDate, is_the_languages_short_date_without_the_year_of_the_current_year) {
  struct Case {
    InterfaceLanguage language;
    std::string_view this_year;
    std::string_view other_year;
  };
  std::tm meeting{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 5 March 2025.
  meeting.tm_year = 125, meeting.tm_mon = 2, meeting.tm_mday = 5;
  // A copy, so "now" stays in 2025 while the loop moves the meeting between 2025 and 2024.
  std::tm now = meeting;
  for (const auto& [language, this_year, other_year] : {
           Case{InterfaceLanguage::zh_tw, "3/5", "2024/3/5"},
           Case{InterfaceLanguage::zh_cn, "3/5", "2024/3/5"},
           Case{InterfaceLanguage::en, "Mar 5", "Mar 5, 2024"},
           Case{InterfaceLanguage::fr, "5 mars", "5 mars 2024"},
           Case{InterfaceLanguage::es, "5 mar", "5 mar 2024"},
           Case{InterfaceLanguage::pt_br, "5 de mar.", "5 de mar. de 2024"},
           Case{InterfaceLanguage::ja, "3月5日", "2024年3月5日"},
           Case{InterfaceLanguage::de, "5. März", "5. März 2024"},
           Case{InterfaceLanguage::ko, "3월 5일", "2024년 3월 5일"},
           Case{InterfaceLanguage::hi, "5 मार्च", "5 मार्च 2024"},
       }) {
    meeting.tm_year = 125;
    EXPECT_EQ(format_title_date(meeting, now, language), this_year);
    meeting.tm_year = 124;
    EXPECT_EQ(format_title_date(meeting, now, language), other_year);
  }
  // The loop left tm_year at 124, so the year is still written. Month 11 is the last index a table
  // of month names can have, and 31 is a day of two digits.
  meeting.tm_mon = 11, meeting.tm_mday = 31;
  EXPECT_EQ(format_title_date(meeting, now, InterfaceLanguage::de), "31. Dez. 2024") << "the last month";
  EXPECT_EQ(format_title_date(meeting, now, InterfaceLanguage::en), "Dec 31, 2024");
}

TEST(MeetingTimestamp, reads_zoned_and_plain_utc_forms) {
  using namespace std::chrono;
  auto expect = sys_days(2025y / January / 5) + 2h + 30min;
  EXPECT_EQ(parse_meeting_timestamp("2025-01-05 02:30:00"), expect);
  // Spaces around the text are ignored, and the fraction is kept as 500 ms.
  EXPECT_EQ(parse_meeting_timestamp(" 2025-01-05T02:30:00.5 "), expect + 500ms);
  // 10:30 at eight hours ahead of UTC is 02:30 UTC, the same instant as the plain form.
  EXPECT_EQ(parse_meeting_timestamp("2025-01-05 10:30:00+08:00"), expect);
  EXPECT_FALSE(parse_meeting_timestamp("Jan 5"));
}

TEST(TitleDate, is_taken_off_a_made_title_in_every_language_month_and_year_form) {
  std::tm now{};
  now.tm_year = 125, now.tm_mon = 0, now.tm_mday = 1;
  // Goes through the enum by number, so a language added within interface_language_count is tested
  // without a change here.
  for (std::size_t i = 0; i < interface_language_count; ++i) {
    const auto language = static_cast<InterfaceLanguage>(i);
    for (int month = 0; month < 12; ++month)
      for (int year : {124, 125}) {
        std::tm meeting{};
        // Gives the days 1, 3, 5 up to 23, which exist in each month and cover one and two digits.
        meeting.tm_year = year, meeting.tm_mon = month, meeting.tm_mday = 1 + month * 2;
        auto title = format_title_date(meeting, now, language) + " Acme quote";
        EXPECT_EQ(title_without_date(title), "Acme quote") << title;
      }
  }
  // These only resemble a dated title: "March" has no day, 2026 is no day of the month, and
  // "people" is no month. "1/5" and "Jan 5" are nothing but a date, so they are kept whole and the
  // result is not empty.
  for (std::string_view kept : {"Acme quote", "March planning", "Mar 2026 roadmap", "5 people joined", "1/5", "Jan 5"})
    EXPECT_EQ(title_without_date(kept), kept);
}

TEST(WriteMeetingTitle, stores_the_title_its_source_and_the_summary_inputs_copy_together) {
  database::testing::MigratedDatabase db;
  // The same title stands in both tables, as the write has to change both. updated_at starts as
  // 'u', which no time stamp equals, so the check below shows that it was renewed.
  db.exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Meeting 1_2_2025', 'c', 'u');"
          "INSERT INTO transcript_chunks (meeting_id, meeting_name, transcript_text, model, model_name, created_at) "
          "VALUES ('m1', 'Meeting 1_2_2025', 't', 'm', 'n', 'c');");
  auto info = load_meeting_title_info(InterfaceLanguage::en, db.pool(), "m1");
  // Stops the test on failure, since the next line reads through info.
  ASSERT_TRUE(info);
  EXPECT_EQ(info->source, TitleSource::default_title);
  ASSERT_TRUE(write_meeting_title(db.pool(), "m1", "1/5 報價", TitleSource::auto_title));
  // There is one meeting, so the query needs no WHERE; the joined text checks title and source in
  // one comparison.
  EXPECT_EQ(db.scalar<std::string>("SELECT title || '|' || title_source FROM meetings"), "1/5 報價|auto");
  EXPECT_EQ(db.scalar<std::string>("SELECT meeting_name FROM transcript_chunks"), "1/5 報價");
  EXPECT_NE(db.scalar<std::string>("SELECT updated_at FROM meetings"), "u");
  EXPECT_EQ(load_meeting_title_info(InterfaceLanguage::en, db.pool(), "none").error(), "This meeting could not be found");
  EXPECT_EQ(load_meeting_title_info(InterfaceLanguage::ja, db.pool(), "none").error(), "この会議が見つかりません");
}

}  // namespace
}  // namespace tovrinax

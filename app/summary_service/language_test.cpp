#include "summary_service/language.hpp"

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::summary {
namespace {

namespace fs = std::filesystem;

TEST(SummaryLanguage, wordings_by_whole_code_then_subtag) {
  EXPECT_TRUE(summary_language_instruction("ZH_tw")->starts_with("Traditional Chinese (Taiwan, 繁體中文（台灣）)"));
  EXPECT_EQ(summary_language_instruction("ZH_tw")->size(), 187u);
  EXPECT_EQ(summary_language_instruction("zh-SG")->size(), 181u);
  EXPECT_EQ(summary_language_instruction("zh-MO")->size(), 247u);
  EXPECT_FALSE(summary_language_instruction(" zh-tw"));
  EXPECT_EQ(summary_language_instruction("zh-tw "), "Chinese");
  EXPECT_EQ(summary_language_instruction("zh-Hant-TW"), "Chinese");
  EXPECT_EQ(summary_language_instruction("no"), "Norwegian");
  EXPECT_FALSE(summary_language_instruction("nb"));
  EXPECT_EQ(summary_language_instruction("en-GB"), "English");
  EXPECT_EQ(summary_language_instruction("pt_BR"), "Portuguese");
  EXPECT_FALSE(summary_language_instruction("eng"));
  EXPECT_FALSE(summary_language_instruction(""));
}

TEST(SummaryLanguage, hong_kong_rule) {
  struct Case {
    std::string language;
    std::optional<std::string> locale;
    std::string out;
  } cases[] = {{"zh-TW", "zh-HK", "zh-hk"}, {"zh_tw", "en_hk", "zh-hk"}, {"zh-TW", "zh-TW", "zh-TW"},
               {"zh-cn", "zh-HK", "zh-cn"}, {"zh-tw", std::nullopt, "zh-tw"}, {"zh-tw", "HK", "zh-tw"},
               {"zh-tw", "-mo", "zh-hk"}};
  for (const auto& c : cases) EXPECT_EQ(apply_hong_kong_variant(c.language, c.locale), c.out) << c.language;

  tovrinax::testing::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", "zh_HK.UTF-8"), lang("LANG", "C");
  EXPECT_EQ(read_windows_locale_name(), "zh_HK");
  EXPECT_EQ(apply_hong_kong_variant("zh-TW", read_windows_locale_name()), "zh-hk");
  tovrinax::testing::ScopedEnv c_locale("LC_MESSAGES", "C");
  EXPECT_EQ(read_windows_locale_name(), std::nullopt);
}

// Only the page's line heads go: a line's own "：" and text without a time stamp stay.
TEST(SummaryLanguage, the_spoken_words_leave_out_each_lines_time_and_speaker) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[00:01] Ana：Hello there\n[1:02:03] 說話者 2：重點：預算", "Hello there\n重點：預算\n"},
      {"[00:01] No speaker named here", "No speaker named here\n"},
      {"重點：預算\n[not a stamp that is far too long to be one] x：y", "重點：預算\n[not a stamp that is far too long to be one] x：y\n"},
      {"[00:01] " + std::string(51, 'a') + "：b", std::string(51, 'a') + "：b\n"},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(spoken_words_of_transcript(text), words) << text;
}

TEST(SummaryLanguage, detection_weighs_texts_by_letters) {
  std::string english = "The quarterly budget review went well and the team agreed to ship the release next week.";
  std::string french = "La réunion budgétaire trimestrielle s'est bien passée et l'équipe a accepté de livrer la version.";
  std::string chinese = "我們今天開會討論了下一季的預算，大家都同意下週發佈新版本，並且請產品經理負責追蹤進度。";
  EXPECT_EQ(count_segment_languages({}), (SummaryLanguageDetection{std::nullopt, LanguageDetectionReason::empty}));
  EXPECT_EQ(count_segment_languages({"short text 1234567890"}).reason, LanguageDetectionReason::empty);
  EXPECT_EQ(count_segment_languages({english, english, french}).language, "en");
  EXPECT_EQ(count_segment_languages({chinese}).language, "zh");
  EXPECT_EQ(refine_detected_chinese(count_segment_languages({chinese}), std::string("zh_TW")).language, "zh-tw");
  EXPECT_EQ(refine_detected_chinese(count_segment_languages({chinese}), std::string("zh-CN")).language, "zh");
  EXPECT_EQ(count_segment_languages({"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}).reason, LanguageDetectionReason::low_confidence);
  EXPECT_EQ(write_json(to_json_value(SummaryLanguageDetection{std::nullopt, LanguageDetectionReason::low_confidence})),
            R"({"language":null,"reason":"low_confidence"})");
}

TEST(SummaryLanguage, prompts_follow_the_texts_language_and_else_the_output_language) {
  std::string english = "The quarterly budget review went well and the team agreed to ship the release next week.";
  std::string french = "La réunion budgétaire trimestrielle s'est bien passée et l'équipe a accepté de livrer la version.";
  std::string chinese = "我們今天開會討論了下一季的預算，大家都同意下週發佈新版本，並且請產品經理負責追蹤進度。";
  struct Case {
    const char* output;
    std::string text;
    const char* prompts;
  };
  const Case cases[] = {
      {"zh-tw", english, "en"},     // the fault: an English meeting under the default output language
      {"zh-tw", french, "fr"},
      {"en", chinese, "zh"},
      {"zh-cn", chinese, "zh-cn"},  // both Chinese: the output language says which script
      {"zh-tw", "ok 123", "zh-tw"}, // too short to tell
      {"de", "", "de"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prompt_language_of_text(c.text, c.output), c.prompts) << c.output << ": " << c.text;
}

TEST(SummaryLanguage, stored_forms_and_metadata_file) {
  EXPECT_EQ(normalize_summary_language("EN_us").value(), "en");
  EXPECT_EQ(normalize_summary_language("zh-Hans").value(), "zh");
  EXPECT_EQ(normalize_summary_language("zh_HK").value(), "zh-hk");
  EXPECT_EQ(normalize_summary_language(" xx").error(), "Unsupported summary language:  xx");
  EXPECT_EQ(normalize_summary_language("  ").error(), "Unsupported summary language: empty");

  tovrinax::testing::TempDir folder;
  MetadataLanguageWrites writes;
  EXPECT_EQ(read_meeting_metadata_language(folder.path(), "summary_language").value(), std::nullopt);
  {
    std::ofstream(folder.path() / "metadata.json") << R"({"title":"T","zeta":{"b":1,"a":2}})";
  }
  ASSERT_TRUE(update_meeting_metadata_language(writes, folder.path(), "summary_language", std::string("zh_TW")));
  ASSERT_TRUE(update_meeting_metadata_language(writes, folder.path(), "detected_summary_language", std::string("en")));
  std::ifstream in(folder.path() / "metadata.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\n  \"detected_summary_language\": \"en\",\n  \"summary_language\": \"zh-tw\",\n  \"title\": \"T\",\n"
                  "  \"zeta\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}");
  EXPECT_EQ(read_meeting_metadata_language(folder.path(), "summary_language").value(), "zh-tw");
  EXPECT_EQ(update_meeting_metadata_language(writes, folder.path(), "summary_language", std::string("xx")).error(),
            "Unsupported summary language: xx");
  ASSERT_TRUE(update_meeting_metadata_language(writes, folder.path(), "summary_language", std::nullopt));
  EXPECT_EQ(read_meeting_metadata_language(folder.path(), "summary_language").value(), std::nullopt);

  std::ofstream(folder.path() / "metadata.json") << "[1]";
  EXPECT_EQ(read_meeting_metadata_language(folder.path(), "summary_language").value(), std::nullopt);
  EXPECT_EQ(update_meeting_metadata_language(writes, folder.path(), "summary_language", std::string("en")).error(),
            "Failed to parse metadata.json: root value must be a JSON object");
  auto gone = folder.path() / "gone";
  auto failed = update_meeting_metadata_language(writes, gone, "summary_language", std::string("en"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to write " + (gone / ".metadata.json.").string())) << failed.error();
}

}  // namespace
}  // namespace tovrinax::summary

// The server's own texts: the language it answers in (saved by the desktop program, else the
// system's), every entry written in its language with the same placeholders, and an English
// user's tool list and answers free of Chinese.
#include "library_fixture.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/failure_kind.hpp"
#include "server/texts.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "tools/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace tovrinax::mcp {
namespace {

// A Han character, or a full-width or CJK punctuation mark.
bool has_east_asian_writing(std::string_view text) {
  // The text is decoded first, so the ranges are compared with code points, not UTF-8 bytes.
  // Hangul, kana and Devanagari letters lie outside all three ranges, which is why Korean and
  // Hindi texts can be held to this check too.
  for (char32_t c : meeting_search::decode_utf8(text))
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFF20)) return true;
  return false;
}

// Gives the names between braces as a set, so neither order nor repetition counts: "{a} of {b}"
// and "{b}: {a}, {a}" compare equal. A translation may therefore move a placeholder to where its
// grammar wants it.
std::set<std::string> placeholders_of(std::string_view text) {
  std::set<std::string> names;
  for (auto open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    auto close = text.find('}', open);
    // With no closing brace after this one there is none after any later one either, so the scan
    // can stop; the names found before it are kept.
    if (close == std::string_view::npos) break;
    names.emplace(text.substr(open + 1, close - open - 1));
  }
  return names;
}

// Walks the value depth first and appends to `out` without clearing it. Iterating an object yields
// its values and not its member names, so names such as "inputSchema" are not collected; numbers,
// booleans and null add nothing.
void collect_strings(const Json& value, std::vector<std::string>& out) {
  if (value.is_string()) out.push_back(value.get<std::string>());
  // The type check is what ends the recursion: nlohmann's Json iterates a plain string or number
  // as a range holding just itself, so without it the function would call itself forever.
  if (value.is_array() || value.is_object())
    for (const auto& item : value) collect_strings(item, out);
}

// Sets the answer language for one block and sets zh_tw at its end, also when a failed ASSERT
// leaves the test early. It does not remember the language before it, so a scope nested in another
// would leave zh_tw for the rest of the outer one.
class AnswerLanguageScope {
 public:
  explicit AnswerLanguageScope(AnswerLanguage language) { set_answer_language(language); }
  ~AnswerLanguageScope() { set_answer_language(AnswerLanguage::zh_tw); }
};

// The languages whose texts are compared with the English ones and whose key lists are compared
// with the main one. A language added to AnswerLanguage gets those checks only once it is listed
// here.
constexpr AnswerLanguage seven_languages[] = {AnswerLanguage::fr, AnswerLanguage::es, AnswerLanguage::pt_br,
                                             AnswerLanguage::ja, AnswerLanguage::de, AnswerLanguage::ko,
                                             AnswerLanguage::hi};

TEST(AnswerTexts, the_language_is_the_saved_one_else_the_systems) {
  struct Case {
    std::string tag;
    AnswerLanguage expected;
  };
  // Tags come with "-" or "_" and perhaps an encoding, and mostly the language part decides:
  // "de_AT.UTF-8" gives de, and "pt_PT" gives the one Portuguese there is. Chinese needs the rest
  // of the tag: TW and HK are traditional, CN and Hans simplified. Languages without texts ("it")
  // and the "C" locale get English.
  for (const auto& [tag, expected] : std::vector<Case>{{"en", AnswerLanguage::en},
                                                       {"en-GB", AnswerLanguage::en},
                                                       {"de", AnswerLanguage::de},
                                                       {"de_AT.UTF-8", AnswerLanguage::de},
                                                       {"fr-CA", AnswerLanguage::fr},
                                                       {"es_MX.UTF-8", AnswerLanguage::es},
                                                       {"pt-BR", AnswerLanguage::pt_br},
                                                       {"pt_PT", AnswerLanguage::pt_br},
                                                       {"ja_JP.UTF-8", AnswerLanguage::ja},
                                                       {"ko-KR", AnswerLanguage::ko},
                                                       {"hi_IN", AnswerLanguage::hi},
                                                       {"it", AnswerLanguage::en},
                                                       {"zh-TW", AnswerLanguage::zh_tw},
                                                       {"zh-HK", AnswerLanguage::zh_tw},
                                                       {"zh-CN", AnswerLanguage::zh_cn},
                                                       {"zh_CN.UTF-8", AnswerLanguage::zh_cn},
                                                       {"zh-Hans", AnswerLanguage::zh_cn},
                                                       {"C.UTF-8", AnswerLanguage::en}})
    EXPECT_EQ(answer_language_for_tag(tag), expected) << tag;

  tovrinax::testing::TempDir folder;
  // LC_ALL and LC_MESSAGES take precedence over LANG by the POSIX rules, so a value set on the
  // machine running the test would otherwise decide in place of the LANG given below.
  tovrinax::testing::ScopedEnv all("LC_ALL", std::nullopt);
  tovrinax::testing::ScopedEnv messages("LC_MESSAGES", std::nullopt);
  tovrinax::testing::ScopedEnv lang("LANG", std::string("zh_CN.UTF-8"));
  EXPECT_EQ(stored_answer_language(folder.path()), AnswerLanguage::zh_cn) << "no saved language: the system's";
  // The codes the desktop program saves, one for each interface language.
  struct Saved {
    std::string_view code;
    AnswerLanguage expected;
  };
  for (const auto& [code, expected] : {Saved{"zh-TW", AnswerLanguage::zh_tw}, Saved{"en", AnswerLanguage::en},
                                       Saved{"zh-CN", AnswerLanguage::zh_cn}, Saved{"fr", AnswerLanguage::fr},
                                       Saved{"es", AnswerLanguage::es}, Saved{"pt-BR", AnswerLanguage::pt_br},
                                       Saved{"ja", AnswerLanguage::ja}, Saved{"de", AnswerLanguage::de},
                                       Saved{"ko", AnswerLanguage::ko}, Saved{"hi", AnswerLanguage::hi}}) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is read on the next line. Opening it again empties it, so each code replaces the
    // one before.
    std::ofstream(folder.path() / "ui_language.json") << R"({"language":")" << code << R"("})";
    // LANG still names zh_CN, so every other language expected in this loop can only have come
    // from the file.
    EXPECT_EQ(stored_answer_language(folder.path()), expected) << code;
  }
  std::ofstream(folder.path() / "ui_language.json") << "not json";
  EXPECT_EQ(stored_answer_language(folder.path()), AnswerLanguage::zh_cn) << "a damaged file: the system's";
  // The damaged file is still in place, so with LANG gone as well neither source names a language
  // and English is the last resort.
  tovrinax::testing::ScopedEnv none("LANG", std::nullopt);
  EXPECT_EQ(stored_answer_language(folder.path()), AnswerLanguage::en);
}

TEST(AnswerTexts, every_entry_is_written_in_its_language_with_the_same_placeholders) {
  // Characters Simplified Chinese writes otherwise, frequent in these texts.
  const std::u32string traditional_only = U"這個會議專項說話時間資料庫請讀錄與開關還沒為從後裡應該無處實際線網範圍種統當尋";
  for (auto key : answer_text_keys()) {
    SCOPED_TRACE(std::string(key));
    const auto traditional = answer_text_in(AnswerLanguage::zh_tw, key);
    const auto english = answer_text_in(AnswerLanguage::en, key);
    const auto simplified = answer_text_in(AnswerLanguage::zh_cn, key);
    EXPECT_FALSE(has_east_asian_writing(english)) << english;
    // Traditional Chinese is the reference for the other two languages of the main table, and the
    // seven languages are compared with English below, so all of them end up with the same names.
    EXPECT_EQ(placeholders_of(english), placeholders_of(traditional));
    EXPECT_EQ(placeholders_of(simplified), placeholders_of(traditional));
    for (char32_t c : meeting_search::decode_utf8(simplified))
      EXPECT_EQ(traditional_only.find(c), std::u32string::npos) << simplified;
    for (auto language : seven_languages) {
      SCOPED_TRACE(static_cast<int>(language));
      const auto written = answer_text_written(language, key);
      EXPECT_FALSE(written.empty()) << "the language reads English here";
      EXPECT_EQ(placeholders_of(written), placeholders_of(english)) << written;
      // Japanese writes Han characters and full-width punctuation; the others none.
      if (language != AnswerLanguage::ja) {
        EXPECT_FALSE(has_east_asian_writing(written)) << written;
      }
    }
  }
  const auto keys = answer_text_keys();
  for (auto language : seven_languages) {
    auto own = answer_translation_keys(language);
    // The form of std::equal with four iterators compares the lengths too, so a list that merely
    // stops early fails as surely as one with two keys swapped.
    EXPECT_TRUE(std::equal(own.begin(), own.end(), keys.begin(), keys.end()))
        << static_cast<int>(language) << ": a key missing, out of order or unknown to the main table";
  }
  // An unknown key comes back as itself, so a mistyped key shows up in the answer instead of an
  // empty text.
  EXPECT_EQ(answer_text_in(AnswerLanguage::en, "no.such.key"), "no.such.key");
  EXPECT_EQ(answer_text_in(AnswerLanguage::de, "no.such.key"), "no.such.key");
  // A value that looks like a placeholder is put in as it is and not filled a second time.
  EXPECT_EQ(answer_text_in(AnswerLanguage::en, "speaker.numbered", {{"n", "{n}"}}), "Speaker {n}");
  EXPECT_EQ(answer_text_in(AnswerLanguage::ko, "speaker.numbered", {{"n", "2"}}), "화자 2");
}

TEST(AnswerTexts, a_users_tools_and_answers_are_in_their_language) {
  testing::ZoneScope zone;
  testing::Library library;
  library.meeting("m1", "Budget", "2024-05-01T02:00:00+00:00");
  library.segment("m1", "the budget is approved", 0, 4);
  struct Case {
    AnswerLanguage language;
    std::string_view first_title;
    std::string_view no_hits_start;
  };
  for (const auto& [language, first_title, no_hits_start] :
       {Case{AnswerLanguage::en, "List meetings", "Nothing relevant was found."},
        Case{AnswerLanguage::de, "Meetings auflisten", "Nichts Passendes gefunden."},
        Case{AnswerLanguage::pt_br, "Listar reuniões", "Nada relevante foi encontrado."},
        Case{AnswerLanguage::hi, "मीटिंग की सूची", "कुछ काम का नहीं मिला।"}}) {
    SCOPED_TRACE(std::string(first_title));
    AnswerLanguageScope scope(language);
    std::vector<std::string> texts;
    collect_strings(build_tools_list(), texts);
    auto nothing = library.call("search_meetings", {{"query", "holiday"}});
    texts.push_back(nothing["_note"].get<std::string>());
    auto projects = library.call("list_projects", Json::object());
    // The note is not part of every answer. Indexing a missing member would add a null to the
    // object, and reading that as a string would throw.
    if (projects.contains("_note")) texts.push_back(projects["_note"].get<std::string>());
    for (const auto& text : texts) EXPECT_FALSE(has_east_asian_writing(text)) << text;
    EXPECT_TRUE(nothing["_note"].get<std::string>().starts_with(no_hits_start)) << nothing["_note"];
    EXPECT_EQ(build_tools_list()[0]["title"], first_title);
  }
}

TEST(AnswerTexts, a_stored_message_shows_every_kind_of_failure_the_desktop_program_keeps_by_its_sentence) {
  AnswerLanguageScope scope(AnswerLanguage::en);
  // Builds a stored message in its "values" form: a key and a list of [name, value] pairs, written
  // out as JSON text.
  auto stored = [](const std::string& error) {
    return Json{{"messages", Json::array({Json{{"key", "project.compareFailed"},
                                               {"values", Json::array({Json::array({"title", "Sync"}),
                                                                       Json::array({"error", error})})}}})}}
        .dump();
  };
  // The kinds in their order, the last being `unexpected`.
  for (int n = 0; n <= static_cast<int>(FailureKind::unexpected); ++n) {
    auto code = std::string(failure_code(static_cast<FailureKind>(n)));
    // The code may carry details after a colon, as in ":9000/4096". In both forms everything up to
    // the bar is dropped and the sentence alone is shown.
    for (const auto& error : {code + "|The sentence.", code + ":9000/4096|The sentence."})
      EXPECT_EQ(answer_stored_message(stored(error)), "Comparing “Sync” with the project failed: The sentence.") << error;
  }
  // A prefix that is no known code is left in place, since it may be part of the words themselves.
  EXPECT_EQ(answer_stored_message(stored("noSuchKind|The sentence.")),
            "Comparing “Sync” with the project failed: noSuchKind|The sentence.");
}

// The desktop program keeps a meeting's title and a server's words beside each other as texts that
// are filled at once: each reads as written, whatever placeholders it holds.
TEST(AnswerTexts, a_stored_title_and_error_read_as_written) {
  AnswerLanguageScope scope(AnswerLanguage::en);
  // Each text holds the other's placeholder, so filling one after the other would show: title
  // first and then error would turn the title into "Plan unknown field {title}".
  const auto stored = Json{{"messages", Json::array({Json{{"key", "project.compareFailed"},
                                                          {"texts", Json::array({Json::array({"error", "unknown field {title}"}),
                                                                                 Json::array({"title", "Plan {error}"})})}}})}};
  EXPECT_EQ(answer_stored_message(stored.dump()), "Comparing “Plan {error}” with the project failed: unknown field {title}");
}

}  // namespace
}  // namespace tovrinax::mcp

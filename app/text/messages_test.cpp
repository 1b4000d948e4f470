#include "text/failure.hpp"
#include "text/message_catalogue.hpp"
#include "text/messages.hpp"


#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tovrinax {
namespace {

TEST(MessageCatalogue, gives_each_language_its_text_or_the_fallback) {
  struct Case {
    UiLanguage language;
    std::string key;
    MessagePlaceholders values;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {UiLanguage::zh_tw, "notify.recPaused", {}, "錄音已暫停"},
      {UiLanguage::en, "notify.recPaused", {}, "Recording paused"},
      {UiLanguage::fr, "notify.recPaused", {}, "Enregistrement en pause"},
      {UiLanguage::zh_cn, "notify.recPaused", {}, "录音已暂停"},
      {UiLanguage::fr, "notify.recStarted", {},
       "L’enregistrement a commencé. Prévenez les autres participants que vous enregistrez."},
      {UiLanguage::fr, "llm.timeout.idle", {{"d", "30 s"}}, "aucune nouvelle sortie pendant 30 s"},
      // No Simplified text of its own: the Traditional text converted, with mainland words.
      {UiLanguage::zh_cn, "asr.language", {},
       "这个听写模型听不懂所选的语言。请换一个语言，或到“设置 → 录音与转录”下载适合的听写文件。"},
      {UiLanguage::zh_cn, "notify.transcribed", {}, "逐字稿已完成"},
      {UiLanguage::zh_cn, "net.offline", {}, "目前是离线模式：这个操作需要网络，请先切到“可同步”。"},
      // The values are the user's own words and stay as given.
      {UiLanguage::zh_cn, "watch.sourceMissing", {{"path", "/資料/會議"}}, "来源文件夹不存在：/資料/會議"},
      {UiLanguage::en, "translate.retry", {{"error", "timeout"}, {"n", "5"}}, "timeout (trying again in 5 s)"},
      {UiLanguage::fr, "notify.meetingSoonTitled", {{"title", "Budget"}, {"n", "5"}},
       "« Budget » commence dans 5 minutes"},
      {UiLanguage::en, "notify.meetingSoonTitled", {{"title", "Budget"}, {"n", "5"}}, "“Budget” starts in 5 minutes"},
      // Counts take the language's plural form; Chinese has one form.
      {UiLanguage::en, "notify.meetingSoon", {{"n", "1"}}, "A meeting starts in 1 minute"},
      {UiLanguage::fr, "notify.meetingSoon", {{"n", "0"}}, "Une réunion commence dans 0 minute"},
      {UiLanguage::fr, "notify.meetingSoon", {{"n", "2"}}, "Une réunion commence dans 2 minutes"},
      {UiLanguage::en, "classify.reason.terms", {{"terms", "Kestrune"}, {"n", "1"}}, "Terms “Kestrune” found once"},
      {UiLanguage::en, "classify.reason.terms", {{"terms", "Kestrune"}, {"n", "3"}}, "Terms “Kestrune” found 3 times"},
      {UiLanguage::en, "notify.meetingSoon", {{"n", "x"}}, "A meeting starts in x minutes"},
      {UiLanguage::zh_tw, "notify.meetingSoon", {{"n", "1"}}, "會議 1 分鐘後開始"},
      {UiLanguage::zh_tw, "builtin.incomplete", {{"model", "Qwen"}, {"have", "12"}, {"want", "900"}},
       "內建 AI 模型「Qwen」沒有下載完整（只有 12 MB，應該約 900 MB）。請到 設定 → 摘要 → 內建模型 重新下載。"},
      {UiLanguage::en, "llm.noEndpoint", {},
       "No OpenAI-compatible endpoint is set (fill it in under Summary settings, e.g. LM Studio's "
       "http://localhost:1234/v1)"},
      // A value outside the four languages reads as Traditional Chinese.
      {static_cast<UiLanguage>(7), "notify.recStopped", {}, "錄音已停止並儲存"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lookup_message(c.language, c.key, c.values), c.expected) << c.key;
}

TEST(MessageCatalogue, the_six_further_languages_read_their_own_texts_and_plural_rules) {
  struct Case {
    InterfaceLanguage language;
    std::string key;
    MessagePlaceholders values;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {InterfaceLanguage::de, "notify.recStopped", {}, "Aufnahme beendet und gespeichert"},
      {InterfaceLanguage::de, "notify.meetingSoon", {{"n", "1"}}, "Eine Besprechung beginnt in 1 Minute"},
      {InterfaceLanguage::de, "notify.meetingSoon", {{"n", "0"}}, "Eine Besprechung beginnt in 0 Minuten"},
      {InterfaceLanguage::ko, "notify.meetingSoon", {{"n", "1"}}, "1분 후에 회의가 시작됩니다"},
      // Brazilian Portuguese says 0 in the singular, as French does.
      {InterfaceLanguage::pt_br, "notify.meetingSoon", {{"n", "0"}}, "Uma reunião começa em 0 minuto"},
      {InterfaceLanguage::pt_br, "notify.meetingSoon", {{"n", "2"}}, "Uma reunião começa em 2 minutos"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lookup_message(c.language, c.key, c.values), c.expected) << c.key;
  // A stored message reads in the language it is shown in.
  EXPECT_EQ(render_stored_message(InterfaceLanguage::de, stored_message({{.key = "notify.recStopped"}})),
            "Aufnahme beendet und gespeichert");
}

// A text that sends the user to a file of the source tree ("see docs/….md") names one that exists.
TEST(MessageCatalogue, the_files_a_text_points_to_are_in_the_source_tree) {
  const char* source = std::getenv("TOVRINAX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::regex named_file(R"([A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*\.md\b)");
  int named = 0;
  for (std::size_t language = 0; language < interface_language_count; ++language) {
    for (const auto& entry : message_catalogue()) {
      auto text = lookup_message(static_cast<InterfaceLanguage>(language), entry.key);
      for (std::sregex_iterator it(text.begin(), text.end(), named_file), end; it != end; ++it, ++named)
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(source) / it->str()))
            << entry.key << " in language " << language << " names " << it->str();
    }
  }
  EXPECT_GT(named, 0);
}

// The Spanish texts say "tú" to the user, as the pages do ("Elige otro modelo"): no command in the
// "usted" form, which would switch the register from one sentence to the next.
TEST(MessageCatalogue, the_spanish_texts_say_tu_to_the_user) {
  const std::set<std::string> formal = {"pulse", "elija",   "seleccione", "compruebe",    "asegúrese",
                                        "usted", "copie",   "pegue",      "péguelo",      "péguela",
                                        "suba",  "revise",  "instale",    "transcríbalo", "inténtelo"};
  // Words as runs of letters: ASCII letters and every byte of a multi-byte character.
  auto words = [](const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      if (std::isalpha(byte) || byte >= 0x80) out.back() += static_cast<char>(byte < 0x80 ? std::tolower(byte) : byte);
      else if (!out.back().empty()) out.emplace_back();
    }
    return out;
  };
  for (const auto& entry : message_catalogue()) {
    for (const auto& word : words(lookup_message(InterfaceLanguage::es, entry.key)))
      EXPECT_FALSE(formal.contains(word)) << entry.key << " says \"" << word << "\"";
  }
}

TEST(MessageCatalogue, unknown_keys_come_back_unchanged_and_unfilled) {
  EXPECT_EQ(lookup_message(UiLanguage::en, "Notify.recPaused"), "Notify.recPaused");
  EXPECT_EQ(lookup_message(UiLanguage::en, ""), "");
  EXPECT_EQ(lookup_message(UiLanguage::en, "no.such.{n}", {{"n", "1"}}), "no.such.{n}");
  EXPECT_EQ(lookup_message(UiLanguage::zh_cn, "no.such.錄音"), "no.such.錄音");
}

TEST(MessageCatalogue, fills_placeholders_in_list_order) {
  // A missing value keeps its pattern.
  EXPECT_EQ(lookup_message(UiLanguage::en, "llm.timeout", {{"what", "no response started within 30 s"}}),
            "The LLM timed out: no response started within 30 s. {hint}");
  // A value that is the pattern of a later pair is filled in turn.
  EXPECT_EQ(lookup_message(UiLanguage::en, "llm.timeout", {{"what", "{hint}"}, {"hint", "H"}}),
            "The LLM timed out: H. H");
  // A value holding its own pattern is not filled again.
  EXPECT_EQ(lookup_message(UiLanguage::en, "duration.seconds", {{"n", "{n}"}}), "{n} s");
  EXPECT_EQ(fill_message_placeholders("{n}/{n} {m}", {{"n", "2"}, {"x", "y"}}), "2/2 {m}");
}

// A name, a folder or a server's words that hold a sentence's own placeholders read as written,
// also where two of them meet in one sentence.
TEST(MessageCatalogue, texts_others_wrote_read_as_written_whatever_placeholders_they_hold) {
  const std::string title = "Plan {error} {title}", server = "unknown field {title} {error}";
  const auto kept = [](const MessagePart& part) { return render_stored_message(InterfaceLanguage::en, stored_message({part})); };
  const auto folder_failure =
      folder_failure_text(InterfaceLanguage::en, "app_lib::test", "folder.notMade", {{"path", "/media/{error}"}}, EROFS);
  struct Case {
    std::string what;
    std::string said;
    std::string begins;
  };
  const std::vector<Case> cases = {
      {"a detail beside a text", with_detail(InterfaceLanguage::en, "Plan {detail}", "disk {text}"), "Plan {detail} (disk {text})"},
      {"a folder that could not be made", std::string(read_failure_text(folder_failure)->sentence),
       "The folder could not be created: /media/{error} (" + failure_sentence(InterfaceLanguage::en, FailureKind::read_only) + ")"},
      {"a title and a server's words, kept", kept({.key = "project.compareFailed", .texts = {{"error", server}, {"title", title}}}),
       "Comparing “Plan {error} {title}” with the project failed: unknown field {title} {error}"},
      {"a file and a meeting",
       lookup_message(InterfaceLanguage::en, "qvpkg.unreadable.recordingDamaged", {}, {{"file", "{meeting}.wav"}, {"meeting", "{file}"}}),
       "The recording {meeting}.wav of the meeting “{file}” in this package"},
      {"a list beside a text, kept", kept({.key = "text.detail", .lists = {{"detail", {"{text}", "Ben"}}}, .texts = {{"text", "{detail}"}}}),
       "{detail} ({text}, Ben)"},
      {"a worded text taken back to its values",
       render_stored_message(InterfaceLanguage::en,
                             stored_form_of(InterfaceLanguage::de, lookup_message(InterfaceLanguage::de, "project.compareFailed", {},
                                                                                   {{"error", server}, {"title", title}}))
                                 .value_or("")),
       "Comparing “Plan {error} {title}” with the project failed: unknown field {title} {error}"},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.said.starts_with(c.begins)) << c.what << ": " << c.said;
}

TEST(StoredMessage, reads_in_the_language_it_is_shown_in) {
  const auto stored = stored_message({{.key = "watch.sourceMissing", .values = {{"path", "/a"}}},
                                      {.key = "text.detail", .values = {{"text", "x"}}, .lists = {{"detail", {"Anna", "Ben"}}}}});
  struct Case {
    UiLanguage language;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{{UiLanguage::en, "Source folder does not exist: /a; x (Anna, Ben)"},
                                         {UiLanguage::zh_tw, "來源資料夾不存在：/a；x（Anna、Ben）"},
                                         {UiLanguage::fr, "Le dossier source n’existe pas : /a ; x (Anna, Ben)"}}) {
    EXPECT_EQ(render_stored_message(c.language, stored), c.expected);
  }
}

TEST(StoredMessage, a_value_that_is_a_stored_message_reads_in_the_same_language) {
  const auto inner = stored_message({{.key = "db.notReady"}});
  const auto outer = stored_message({{.key = "db.error", .values = {{"cause", inner}}}});
  EXPECT_EQ(render_stored_message(UiLanguage::en, outer), "Database error: The database is not ready yet");
  EXPECT_EQ(render_stored_message(UiLanguage::zh_cn, outer), "数据库错误：数据库尚未就绪");
}

TEST(StoredMessage, a_failure_kept_as_a_value_reads_by_its_kind_without_its_code) {
  auto kept = [](std::string error) {
    return stored_message({{.key = "project.compareFailed", .values = {{"title", "Kickoff"}, {"error", std::move(error)}}}});
  };
  // Stored while the program spoke German, read in English: the kind's own sentence is said again.
  EXPECT_EQ(render_stored_message(InterfaceLanguage::en, kept(failure_text(InterfaceLanguage::de, FailureKind::refused))),
            "Comparing “Kickoff” with the project failed: " + failure_sentence(InterfaceLanguage::en, FailureKind::refused));
  // A sentence of its own stays, without the code; a value that is no failure stays whole.
  EXPECT_EQ(render_stored_message(InterfaceLanguage::en, kept(failure_text_with(FailureKind::refused, "Port 9 is closed"))),
            "Comparing “Kickoff” with the project failed: Port 9 is closed");
  EXPECT_EQ(render_stored_message(InterfaceLanguage::en, kept("a|b")), "Comparing “Kickoff” with the project failed: a|b");
}

// A text that reaches its keeper worded in the language of that moment is kept by key and values,
// so it reads in the language of the moment it is shown.
TEST(StoredMessage, a_worded_catalogue_text_is_kept_by_key_and_values) {
  struct Case {
    InterfaceLanguage worded_in;
    std::string key;
    MessagePlaceholders values;
    InterfaceLanguage shown_in;
  };
  const std::vector<Case> cases = {
      {InterfaceLanguage::en, "watch.hashMismatch", {}, InterfaceLanguage::de},
      {InterfaceLanguage::fr, "audio.tooShort", {{"seconds", "0.120"}}, InterfaceLanguage::en},
      {InterfaceLanguage::de, "file.notFound", {{"path", "/home/ana/Aufnahmen (alt)/memo.m4a"}}, InterfaceLanguage::zh_tw},
      // Either plural form, by the count.
      {InterfaceLanguage::de, "notify.meetingSoon", {{"n", "1"}}, InterfaceLanguage::fr},
      {InterfaceLanguage::de, "notify.meetingSoon", {{"n", "5"}}, InterfaceLanguage::fr},
      {InterfaceLanguage::zh_cn, "project.compareFailed", {{"title", "Kickoff"}, {"error", "a: b"}}, InterfaceLanguage::ja},
  };
  for (const auto& c : cases) {
    auto kept = stored_form_of(c.worded_in, lookup_message(c.worded_in, c.key, c.values));
    ASSERT_TRUE(kept.has_value()) << c.key;
    EXPECT_EQ(render_stored_message(c.shown_in, *kept), lookup_message(c.shown_in, c.key, c.values)) << c.key;
  }
  // A catalogue text among the values reads in the new language too.
  const auto hash = lookup_message(InterfaceLanguage::de, "watch.hashMismatch");
  auto nested = stored_form_of(InterfaceLanguage::de, lookup_message(InterfaceLanguage::de, "download.failed", {{"error", hash}}));
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(render_stored_message(InterfaceLanguage::en, *nested),
            lookup_message(InterfaceLanguage::en, "download.failed", {{"error", lookup_message(InterfaceLanguage::en, "watch.hashMismatch")}}));
  // A failure's own sentence among the values is said again in the new language.
  const auto full = lookup_message(InterfaceLanguage::de, "import.copyFailed",
                                   {{"error", failure_sentence(InterfaceLanguage::de, FailureKind::disk_full)}});
  auto with_failure = stored_form_of(InterfaceLanguage::de, full);
  ASSERT_TRUE(with_failure.has_value());
  EXPECT_EQ(render_stored_message(InterfaceLanguage::ja, *with_failure),
            lookup_message(InterfaceLanguage::ja, "import.copyFailed",
                           {{"error", failure_sentence(InterfaceLanguage::ja, FailureKind::disk_full)}}));
  // Texts of others, and forms that are all values ("{text} ({detail})"), are not taken for ours.
  for (std::string_view text : {"Failed to probe audio format: Invalid data found when processing input", "memo (2)", "", "Download failed, try later"})
    EXPECT_FALSE(stored_form_of(InterfaceLanguage::en, text).has_value()) << text;
}

// A number in a text is written as the language writes it: a decimal comma in German, French,
// Spanish and Portuguese, a point in the others; the digits asked for, rounded.
TEST(MessageCatalogue, writes_decimal_numbers_the_languages_way) {
  struct Case {
    InterfaceLanguage language;
    double value;
    int digits;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {InterfaceLanguage::en, 0.4, 3, "0.400"},     {InterfaceLanguage::de, 0.4, 3, "0,400"},
      {InterfaceLanguage::fr, 12.3456, 1, "12,3"},  {InterfaceLanguage::es, 0.0025, 3, "0,003"},
      {InterfaceLanguage::pt_br, 2.0, 2, "2,00"},   {InterfaceLanguage::ja, 0.4, 1, "0.4"},
      {InterfaceLanguage::zh_cn, 0.4, 1, "0.4"},    {InterfaceLanguage::hi, 7.25, 2, "7.25"},
      {InterfaceLanguage::ko, 3.0, 0, "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal_text(c.language, c.value, c.digits), c.expected) << c.expected;
}

TEST(StoredMessage, a_text_that_is_no_stored_message_comes_back_as_it_is) {
  for (std::string text : {"AI: the budget meeting", "", "{\"messages\": broken", "{\"messages\":[{\"nokey\":1}]}"})
    EXPECT_EQ(render_stored_message(UiLanguage::en, text), text.starts_with("{\"messages\":[") ? "" : text) << text;
  EXPECT_EQ(join_list(InterfaceLanguage::en, {"a"}), "a");
  EXPECT_EQ(join_list(InterfaceLanguage::en, std::vector<std::string>{}), "");
}

}  // namespace
}  // namespace tovrinax

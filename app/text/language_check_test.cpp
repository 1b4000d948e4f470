// The check that keeps every text in its language: the back end's catalogue and the ten interface
// dictionaries as built in. It fails on a key a language must have and lacks, on Chinese writing
// or full-width punctuation in a language written in other letters, on a Traditional-only
// character where a Simplified Chinese user reads, and on placeholders that differ between the
// languages of one key.
#include "records/utf8.hpp"
#include "text/embedded_locales.hpp"
#include "text/message_catalogue.hpp"
#include "text/messages.hpp"
#include "text/ui_dictionaries.hpp"
#include "text/writing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <vector>

namespace tovrinax {
namespace {

bool is_han(char32_t c) { return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF); }

// The CJK symbols block (、。「」) and the full-width forms (：（），；！？).
bool is_full_width_punctuation(char32_t c) { return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF20); }

// The first Han character or full-width mark of a text, for the failure message; empty when none.
std::string east_asian_writing_in(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto c = next_code_point(text, at);
    if (c && (is_han(*c) || is_full_width_punctuation(*c))) {
      std::string found;
      append_utf8(found, *c);
      return found;
    }
  }
  return {};
}

std::set<std::string> placeholders_of(std::string_view text) {
  std::set<std::string> names;
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    auto close = text.find('}', open);
    if (close == std::string_view::npos) break;
    auto name = text.substr(open + 1, close - open - 1);
    bool plain = !name.empty();
    for (char c : name) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (plain) names.emplace(name);
  }
  return names;
}

bool key_has_catalogue_form(std::string_view key) {
  // A family word, a dot and a name, with at most one further dotted part.
  auto dots = std::count(key.begin(), key.end(), '.');
  if (dots < 1 || dots > 2 || key.front() == '.' || key.back() == '.' || key.find("..") != std::string_view::npos)
    return false;
  if (!std::islower(static_cast<unsigned char>(key.front()))) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.'; });
}

TEST(LanguageCheck, every_catalogue_entry_is_complete_and_written_in_its_own_language) {
  std::set<std::string_view> seen;
  for (const auto& entry : message_catalogue()) {
    SCOPED_TRACE(std::string(entry.key));
    EXPECT_TRUE(seen.insert(entry.key).second) << "twice in the catalogue";
    EXPECT_TRUE(key_has_catalogue_form(entry.key));
    ASSERT_FALSE(entry.zh_tw.empty());
    ASSERT_FALSE(entry.en.empty());
    const auto names = placeholders_of(entry.zh_tw);
    EXPECT_EQ(east_asian_writing_in(entry.en), "") << entry.en;
    EXPECT_EQ(placeholders_of(entry.en), names);
    // French holds every key with English's plural forms; a missing one would show English.
    if (entry.fr) {
      EXPECT_EQ(east_asian_writing_in(entry.fr), "") << entry.fr;
      EXPECT_EQ(placeholders_of(entry.fr), names);
      const std::string_view fr = entry.fr;
      EXPECT_EQ(fr.find('|') != std::string_view::npos, entry.en.find('|') != std::string_view::npos) << fr;
    } else {
      ADD_FAILURE() << "no French text";
    }
    const auto simplified = lookup_message(UiLanguage::zh_cn, entry.key);
    EXPECT_EQ(count_east_asian_letters(simplified).traditional_only, 0u) << simplified;
    EXPECT_EQ(placeholders_of(simplified), names);
  }
  EXPECT_EQ(message_keys().size(), seen.size());
}

TEST(LanguageCheck, every_catalogue_key_has_its_text_in_the_six_further_languages) {
  std::map<std::string_view, const MessageEntry*> by_key;
  for (const auto& entry : message_catalogue()) by_key[entry.key] = &entry;
  for (auto language : {InterfaceLanguage::es, InterfaceLanguage::pt_br, InterfaceLanguage::ja, InterfaceLanguage::de,
                        InterfaceLanguage::ko, InterfaceLanguage::hi}) {
    const auto code = interface_language_code(language);
    SCOPED_TRACE(std::string(code));
    std::set<std::string_view> seen;
    for (const auto& translation : message_translations(language)) {
      SCOPED_TRACE(std::string(translation.key));
      EXPECT_TRUE(seen.insert(translation.key).second) << "twice";
      auto found = by_key.find(translation.key);
      if (found == by_key.end()) {
        ADD_FAILURE() << "not in the catalogue";
        continue;
      }
      const auto& entry = *found->second;
      EXPECT_FALSE(translation.text.empty());
      EXPECT_EQ(placeholders_of(translation.text), placeholders_of(entry.zh_tw)) << translation.text;
      // Japanese and Korean have one form for every count; the others keep English's two.
      const bool counted = entry.en.find('|') != std::string_view::npos;
      const bool forms = translation.text.find('|') != std::string_view::npos;
      if (language == InterfaceLanguage::ja || language == InterfaceLanguage::ko) {
        EXPECT_FALSE(forms && !counted) << translation.text;
      } else {
        EXPECT_EQ(forms, counted) << translation.text;
      }
      if (language != InterfaceLanguage::ja) {
        EXPECT_EQ(east_asian_writing_in(translation.text), "") << translation.text;
      }
    }
    for (const auto& [key, entry] : by_key)
      if (!seen.contains(key)) ADD_FAILURE() << "missing " << key;
  }
}

// The languages' own names, which the language lists show in each language's own writing.
const std::set<std::string_view> own_names = {"language.zhTW", "language.zhCN"};

// Languages whose own writing has no Han characters and no full-width punctuation.
const std::set<std::string_view> written_without_han = {"en", "fr", "es", "pt-BR", "de", "ko", "hi"};

TEST(LanguageCheck, every_dictionary_holds_every_key_in_its_own_writing) {
  std::map<std::string_view, UiDictionary> dictionaries;
  for (const auto& locale : embedded_locale_sources()) dictionaries[locale.language] = parse_locale_source(locale.source);
  ASSERT_EQ(dictionaries.size(), interface_language_count);
  const auto& reference = dictionaries.at("zh-TW");
  ASSERT_GT(reference.size(), 1000u);
  for (const auto& [language, dictionary] : dictionaries) {
    SCOPED_TRACE(std::string(language));
    for (const auto& [key, text] : reference)
      if (!dictionary.contains(key)) ADD_FAILURE() << "missing " << key;
    for (const auto& [key, text] : dictionary) {
      if (!reference.contains(key)) {
        ADD_FAILURE() << "not in the reference: " << key;
      } else {
        EXPECT_EQ(placeholders_of(text), placeholders_of(reference.at(key))) << key;
      }
      if (own_names.contains(key)) continue;
      if (written_without_han.contains(language)) {
        EXPECT_EQ(east_asian_writing_in(text), "") << key << ": " << text;
      }
      if (language == "zh-CN") {
        EXPECT_EQ(count_east_asian_letters(text).traditional_only, 0u) << key << ": " << text;
      }
    }
  }
}

// A meeting's transcript is 녹취록 in every Korean text: 스크립트 reads as a script, and a second
// word (전사본) would make one thing look like two.
TEST(LanguageCheck, korean_calls_a_meeting_transcript_by_one_word) {
  auto other_word = [](std::string_view text) {
    return text.find("스크립트") != std::string_view::npos || text.find("전사본") != std::string_view::npos;
  };
  for (auto key : message_keys()) {
    auto text = lookup_message(InterfaceLanguage::ko, key);
    EXPECT_FALSE(other_word(text)) << key << ": " << text;
  }
  for (const auto& locale : embedded_locale_sources()) {
    if (locale.language != "ko") continue;
    for (const auto& [key, text] : parse_locale_source(locale.source)) EXPECT_FALSE(other_word(text)) << key << ": " << text;
  }
}

// Each thing and action has one word in each Chinese text the user reads, so one thing never
// looks like two: transcribing is 转录 / 轉錄 (not 转写 / 轉寫), as the meeting's button names
// transcribing a meeting again (重新转录, 重新轉錄); a transcript is 逐字稿 (not 转录稿); a speaker is
// 说话者 / 說話者 (not 说话人 / 說話人), as the numbered speakers are named (说话者 2); skipping is 跳过 in
// Simplified Chinese, the mainland word, not 略过. French calls a speaker a locuteur, as the
// numbered speakers are named (Locuteur 2), not an intervenant. German speaks to the user as Sie
// in every text, and Spanish as tú: a sentence with du (dein, gib, prüfe) or usted (elija, compruebe,
// inténtelo) reads as another program's.
TEST(LanguageCheck, each_language_keeps_one_word_for_a_thing_and_one_way_to_address_the_user) {
  const std::map<std::string_view, std::pair<InterfaceLanguage, std::vector<std::string_view>>> other_words{
      {"zh-CN", {InterfaceLanguage::zh_cn, {"转写", "转录稿", "说话人", "略过"}}},
      {"zh-TW", {InterfaceLanguage::zh_tw, {"轉寫", "說話人"}}},
      {"fr", {InterfaceLanguage::fr, {"intervenant", "Intervenant"}}},
      {"de", {InterfaceLanguage::de, {" du ", "Du ", " dein", "Gib ", "Prüfe ", "entsperre ", "versuche es"}}},
      {"es", {InterfaceLanguage::es, {"usted", "nténtelo", "uelva a intentarlo", "Elija", "elija otro", "ompruebe", "Revise",
                                      "Pulse", "Escriba", "olóquelo", "onéctelo", "limínelo", "Pegue", "use una", "Active ",
                                      "Inicie ", "cierre los", "vuelva a generarlo", "vuelva a aplicarlo", "uelva a descargar",
                                      "vuelva a probar", "Sus cambios", "quiera añadir", "rrástrela", "le oye", "cérquese"}}}};
  for (const auto& [code, language_and_words] : other_words) {
    const auto& [language, words] = language_and_words;
    auto check = [&](std::string_view key, std::string_view text) {
      for (auto word : words)
        EXPECT_EQ(text.find(word), std::string_view::npos) << code << " " << key << ": " << word << " in " << text;
    };
    for (auto key : message_keys()) check(key, lookup_message(language, key));
    for (const auto& locale : embedded_locale_sources()) {
      if (locale.language != code) continue;
      for (const auto& [key, text] : parse_locale_source(locale.source)) check(key, text);
    }
  }
}

// Every Simplified Chinese text the user reads, the catalogue's (written or converted from the
// Traditional text) and the interface dictionary's, in mainland words: the conversion changes the
// characters of a Taiwan word but keeps the word (偵測 comes out 侦测), so a key whose Traditional
// text holds one needs a Simplified text of its own. Each Taiwan word with the word used instead.
TEST(LanguageCheck, simplified_chinese_says_what_a_mainland_reader_says) {
  const std::pair<std::string_view, std::string_view> taiwan_words[] = {
      {"侦测", "检测"},   {"辨识", "识别"},     {"套用", "应用"},     {"拷贝", "复制"},     {"缺省", "默认"},
      {"预设", "默认"},   {"档案", "文件"},     {"录音档", "录音文件"}, {"音档", "音频"},   {"讯息", "消息"},
      {"网路", "网络"},   {"软体", "软件"},     {"登入", "登录"},     {"影片", "视频"},     {"音讯", "音频"},
      {"萤幕", "屏幕"},   {"滑鼠", "鼠标"},     {"设定", "设置"},     {"行事历", "日历"},   {"逾时", "超时"},
      {"垃圾桶", "回收站"}, {"回收筒", "回收站"}, {"自订", "自定义"},   {"回传", "返回"},     {"串流", "流式"},
      {"损毁", "损坏"},   {"当机", "崩溃"},     {"备妥", "准备好"},   {"咨商", "咨询"},     {"封包", "会议包"},
      {"资料库", "会议库"}, {"载入", "加载"}};
  auto check = [&](std::string_view where, std::string_view text) {
    for (const auto& [taiwan, mainland] : taiwan_words)
      EXPECT_EQ(text.find(taiwan), std::string_view::npos)
          << where << ": " << taiwan << " where " << mainland << " is meant: " << text;
  };
  for (auto key : message_keys()) check(key, lookup_message(InterfaceLanguage::zh_cn, key));
  for (const auto& locale : embedded_locale_sources()) {
    if (locale.language != "zh-CN") continue;
    for (const auto& [key, text] : parse_locale_source(locale.source)) check(key, text);
  }
}

// Each language quotes a name or a button in its own marks throughout: German „ “, Spanish and
// French « », Japanese and Taiwan's Chinese 「 」 (『 』 inside them), the others “ ” (‘ ’ inside
// them, which are also apostrophes). A page that mixed two styles, one text from each, read as two
// languages; a Simplified text converted from the Traditional one kept Taiwan's 「 」.
TEST(LanguageCheck, every_language_quotes_in_its_own_marks) {
  const std::vector<std::string_view> marks = {"“", "”", "„", "«", "»", "「", "」", "『", "』"};
  auto own_marks = [](std::string_view language) -> std::vector<std::string_view> {
    if (language == "de") return {"„", "“"};
    if (language == "es" || language == "fr") return {"«", "»"};
    if (language == "ja" || language == "zh-TW") return {"「", "」", "『", "』"};
    return {"“", "”"};
  };
  auto check = [&](std::string_view language, std::string_view key, std::string_view text) {
    const auto own = own_marks(language);
    for (std::string_view mark : marks) {
      if (std::ranges::find(own, mark) != own.end()) continue;
      EXPECT_EQ(text.find(mark), std::string_view::npos) << language << " " << key << ": " << mark << " in " << text;
    }
  };
  for (std::size_t i = 0; i < interface_language_count; ++i) {
    const auto language = static_cast<InterfaceLanguage>(i);
    for (auto key : message_keys()) check(interface_language_code(language), key, lookup_message(language, key));
  }
  for (const auto& locale : embedded_locale_sources())
    for (const auto& [key, text] : parse_locale_source(locale.source)) check(locale.language, key, text);
}

TEST(LanguageCheck, finds_what_it_is_meant_to_find) {
  EXPECT_EQ(east_asian_writing_in("Primary meeting：Budget"), "：");
  EXPECT_EQ(east_asian_writing_in("Anna Schmidt、 Ben Okafor"), "、");
  EXPECT_EQ(east_asian_writing_in("Translate into 繁體中文"), "繁");
  EXPECT_EQ(east_asian_writing_in("« Budget » commence dans 5 minutes — “quoted”"), "");
  EXPECT_EQ(count_east_asian_letters("会议已经开始").traditional_only, 0u);
  EXPECT_GT(count_east_asian_letters("会议已經开始").traditional_only, 0u);
  EXPECT_EQ(placeholders_of("{n} of {total}: {n} {not a name}"), (std::set<std::string>{"n", "total"}));
  EXPECT_TRUE(key_has_catalogue_form("llm.timeout.idle"));
  EXPECT_FALSE(key_has_catalogue_form("Llm.timeout"));
  EXPECT_FALSE(key_has_catalogue_form("a.b.c.d"));
}

}  // namespace
}  // namespace tovrinax

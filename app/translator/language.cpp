#include "translator/language.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "text/writing.hpp"

#include <array>

namespace tovrinax::translator {
namespace {

struct LanguageEntry {
  std::string_view code;
  std::string_view name;
};

constexpr std::array<LanguageEntry, language_count> languages{{
    {"zh-TW", "Traditional Chinese as used in Taiwan (繁體中文，台灣用語)"},
    {"en", "English"},
    {"ja", "Japanese (日本語)"},
    {"ko", "Korean (한국어)"},
    {"fr", "French (Français)"},
    {"pt", "Portuguese (Português)"},
    {"es", "Spanish (Español)"},
    {"tr", "Turkish (Türkçe)"},
    {"ru", "Russian (Русский)"},
    {"ar", "Arabic (العربية)"},
    {"th", "Thai (ไทย)"},
    {"it", "Italian (Italiano)"},
    {"de", "German (Deutsch)"},
    {"vi", "Vietnamese (Tiếng Việt)"},
    {"ms", "Malay (Bahasa Melayu)"},
    {"id", "Indonesian (Bahasa Indonesia)"},
    {"tl", "Filipino"},
    {"hi", "Hindi (हिन्दी)"},
    {"zh-CN", "Simplified Chinese (简体中文)"},
    {"pl", "Polish (Polski)"},
    {"cs", "Czech (Čeština)"},
    {"nl", "Dutch (Nederlands)"},
    {"km", "Khmer (ភាសាខ្មែរ)"},
    {"my", "Burmese (မြန်မာဘာသာ)"},
    {"fa", "Persian (فارسی)"},
    {"gu", "Gujarati (ગુજરાતી)"},
    {"ur", "Urdu (اردو)"},
    {"te", "Telugu (తెలుగు)"},
    {"mr", "Marathi (मराठी)"},
    {"he", "Hebrew (עברית)"},
    {"bn", "Bengali (বাংলা)"},
    {"ta", "Tamil (தமிழ்)"},
    {"uk", "Ukrainian (Українська)"},
    {"bo", "Tibetan (བོད་སྐད།)"},
    {"kk", "Kazakh (Қазақша)"},
    {"mn", "Mongolian (Монгол)"},
    {"ug", "Uyghur (ئۇيغۇرچە)"},
    {"yue", "Cantonese (粵語, written in Traditional Chinese characters)"},
}};

bool in(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

bool is_han(char32_t c) {
  return in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) || in(c, 0xF900, 0xFAFF) || in(c, 0x20000, 0x2FA1F);
}
bool is_kana(char32_t c) { return in(c, 0x3040, 0x30FF) || in(c, 0x31F0, 0x31FF) || in(c, 0xFF66, 0xFF9D); }
bool is_hangul(char32_t c) { return in(c, 0xAC00, 0xD7AF) || in(c, 0x3130, 0x318F) || in(c, 0x1100, 0x11FF); }

// ASCII letters, the feminine and masculine ordinals and micro sign, and every character from
// U+00C0 outside the blocks of punctuation, symbols, private use and pictographs: enough to tell
// the letters of Latin, Cyrillic, Greek, Arabic, Indic and other scripts from digits and signs.
bool is_letter(char32_t c) {
  if (in(c, 'A', 'Z') || in(c, 'a', 'z')) return true;
  if (c < 0xAA) return false;
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
  if (in(c, 0x2000, 0x2BFF) || in(c, 0x3000, 0x303F) || in(c, 0xFE30, 0xFE4F) || in(c, 0xFF00, 0xFF20) ||
      in(c, 0xE000, 0xF8FF) || in(c, 0x1F000, 0x1FAFF))
    return false;
  if (in(c, 0xFF10, 0xFF19)) return false;
  return true;
}

std::optional<TranslationLanguage> fixed_for_script(TextScript script) {
  switch (script) {
    case TextScript::chinese: return zh_tw_language;
    case TextScript::japanese: return ja_language;
    case TextScript::korean: return ko_language;
    case TextScript::other_letters: return en_language;
    case TextScript::no_letters: return std::nullopt;
  }
  return std::nullopt;
}

// Whether a text written in the letters of `language` is in that language: as CLD2 reads its
// letters, so that a Portuguese or French line is not taken for English for its Latin letters; a
// line too short for CLD2 to read (a name, a word or two) is taken to be in it.
bool reads_as(std::string_view text, TranslationLanguage language) {
  auto read = language_of_characters(text, is_letter, 12);
  return !read || *read == language_code(language);
}

}  // namespace

std::optional<TranslationLanguage> parse_translation_language(std::string_view code) {
  code = trim_whitespace(code);
  if (code == "zh" || code == "zh-Hant") return zh_tw_language;
  if (code == "zh-Hans") return zh_cn_language;
  for (std::size_t i = 0; i < languages.size(); ++i)
    if (languages[i].code == code) return TranslationLanguage{static_cast<std::uint8_t>(i)};
  return std::nullopt;
}

std::string_view language_code(TranslationLanguage language) {
  return language.index < languages.size() ? languages[language.index].code : std::string_view("zh-TW");
}

std::string_view language_name(TranslationLanguage language) {
  return language.index < languages.size() ? languages[language.index].name : languages[0].name;
}

TextScript classify_text_script(std::string_view text) {
  std::uint64_t han = 0, kana = 0, hangul = 0, letters = 0;
  for (char32_t c : meeting_search::decode_utf8(text)) {
    if (is_han(c)) ++han;
    else if (is_kana(c)) ++kana;
    else if (is_hangul(c)) ++hangul;
    else if (is_letter(c)) ++letters;
  }
  std::uint64_t cjk = han + kana;
  if (han == 0 && kana == 0 && hangul == 0 && letters == 0) return TextScript::no_letters;
  if (hangul > cjk && 3 * hangul >= letters) return TextScript::korean;
  if (cjk == 0 || 3 * cjk < letters) return TextScript::other_letters;
  if (kana > 0 && 5 * kana >= han) return TextScript::japanese;
  return TextScript::chinese;
}

std::optional<TranslationLanguage> translation_target_for_text(std::string_view text, std::string_view target,
                                                               std::string_view interface_language) {
  auto script = classify_text_script(text);
  if (script == TextScript::no_letters) return std::nullopt;
  if (auto parsed = parse_translation_language(target)) {
    // Chinese, Japanese and Korean are told by their script alone; English by its words too.
    if (parsed->index < 4 && fixed_for_script(script) == parsed &&
        (script != TextScript::other_letters || reads_as(text, *parsed)))
      return std::nullopt;
    return parsed;
  }
  // Automatic: into the interface language, and a Chinese user's Chinese into English.
  auto own = parse_translation_language(interface_language == "pt-BR" ? std::string_view("pt") : interface_language)
                 .value_or(en_language);
  const bool own_is_chinese = own == zh_tw_language || own == zh_cn_language;
  if (script == TextScript::chinese) return own_is_chinese ? en_language : own;
  if (own_is_chinese) return own;
  // Already in the interface language: written as it writes (kana for a Japanese user) and, in
  // letters that several languages share, read as it.
  const bool same_script = own == ja_language   ? script == TextScript::japanese
                           : own == ko_language ? script == TextScript::korean
                                                : script == TextScript::other_letters && reads_as(text, own);
  if (same_script) return std::nullopt;
  return own;
}

bool is_cjk_joining(char32_t c) {
  return in(c, 0x3000, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) || in(c, 0xF900, 0xFAFF) ||
         in(c, 0xFF00, 0xFFEF);
}

std::string join_segment_texts(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  auto left = meeting_search::decode_utf8(a);
  auto right = meeting_search::decode_utf8(b);
  std::string joined = a;
  if (!(is_cjk_joining(left.back()) || is_cjk_joining(right.front()))) joined.push_back(' ');
  joined += b;
  return joined;
}

}  // namespace tovrinax::translator

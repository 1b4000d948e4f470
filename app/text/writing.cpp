#include "text/writing.hpp"

#include "records/utf8.hpp"
#include "text/chinese.hpp"

#include <cld2/public/compact_lang_det.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovrinax {
namespace {

bool is_kana(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF && c != 0x30FB) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0xFF66 && c <= 0xFF9D);
}

bool is_hangul(char32_t c) {
  return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

bool is_han(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x3134F) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

bool is_latin_letter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) ||
         (c >= 0x1E00 && c <= 0x1EFF);
}

// 1: only Simplified Chinese writes it (会), -1: only Traditional Chinese (會), 0: both or neither.
using HanKind = signed char;

// Never destroyed, like the program's other converters: a count may still run while it exits.
ChineseConverter& to_traditional() {
  static auto* converter = new ChineseConverter("s2t.json", "s2t");
  return *converter;
}

// What the converters answered for each character asked so far: their dictionaries fix it, so the
// process keeps one memo beside its one pair of converters.
std::mutex kinds_mutex;
std::unordered_map<char32_t, HanKind> known_kinds;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Looks the characters up, converting the ones not seen before in one call each way: one
// character a line, so the converters' phrase tables never join two of them.
std::vector<HanKind> han_kinds(const std::vector<char32_t>& characters) {
  std::vector<HanKind> kinds(characters.size(), 0);
  std::lock_guard lock(kinds_mutex);
  std::vector<char32_t> unknown;
  for (char32_t c : characters)
    if (!known_kinds.contains(c)) unknown.push_back(c);
  if (!unknown.empty()) {
    std::string joined;
    for (char32_t c : unknown) {
      append_utf8(joined, c);
      joined += '\n';
    }
    auto traditional = split_lines(to_traditional().convert(joined));
    auto simplified = split_lines(convert_to_simplified_characters(joined));
    for (std::size_t k = 0; k < unknown.size(); ++k) {
      std::string self;
      append_utf8(self, unknown[k]);
      bool has_traditional_form = k < traditional.size() && traditional[k] != self;
      bool has_simplified_form = k < simplified.size() && simplified[k] != self;
      known_kinds[unknown[k]] = has_traditional_form == has_simplified_form ? 0 : has_traditional_form ? 1 : -1;
    }
  }
  for (std::size_t k = 0; k < characters.size(); ++k) kinds[k] = known_kinds[characters[k]];
  return kinds;
}

std::string region_tag(std::string_view code) {
  static const std::unordered_map<std::string_view, std::string_view> regions = {
      {"en", "en-US"}, {"de", "de-DE"}, {"fr", "fr-FR"}, {"es", "es-ES"}, {"it", "it-IT"}, {"pt", "pt-BR"},
      {"nl", "nl-NL"}, {"sv", "sv-SE"}, {"da", "da-DK"}, {"no", "nb-NO"}, {"nb", "nb-NO"}, {"fi", "fi-FI"},
      {"pl", "pl-PL"}, {"cs", "cs-CZ"}, {"tr", "tr-TR"}, {"id", "id-ID"}, {"vi", "vi-VN"}, {"hu", "hu-HU"},
      {"ro", "ro-RO"}, {"sk", "sk-SK"}, {"hr", "hr-HR"}, {"sl", "sl-SI"}, {"et", "et-EE"}, {"lv", "lv-LV"},
      {"lt", "lt-LT"}, {"ms", "ms-MY"}, {"tl", "fil-PH"}, {"ca", "ca-ES"}, {"ga", "ga-IE"}, {"is", "is-IS"}};
  auto found = regions.find(code);
  return found == regions.end() ? std::string(code) : std::string(found->second);
}

}  // namespace

EastAsianLetters& EastAsianLetters::operator+=(const EastAsianLetters& other) {
  kana += other.kana;
  hangul += other.hangul;
  han += other.han;
  simplified_only += other.simplified_only;
  traditional_only += other.traditional_only;
  return *this;
}

EastAsianLetters count_east_asian_letters(std::string_view text) {
  EastAsianLetters letters;
  std::vector<char32_t> han;
  for (std::size_t at = 0; at < text.size();) {
    auto c = next_code_point(text, at);
    if (!c) continue;
    if (is_kana(*c)) ++letters.kana;
    else if (is_hangul(*c)) ++letters.hangul;
    else if (is_han(*c)) han.push_back(*c);
  }
  letters.han = han.size();
  if (han.empty()) return letters;
  for (HanKind kind : han_kinds(han)) {
    if (kind > 0) ++letters.simplified_only;
    else if (kind < 0) ++letters.traditional_only;
  }
  return letters;
}

std::optional<EastAsianWriting> east_asian_writing(const EastAsianLetters& letters) {
  if (letters.kana > 0 && letters.kana >= letters.hangul) return EastAsianWriting::japanese;
  if (letters.hangul > 0) return EastAsianWriting::korean;
  if (letters.simplified_only > letters.traditional_only) return EastAsianWriting::simplified_chinese;
  if (letters.traditional_only > letters.simplified_only) return EastAsianWriting::traditional_chinese;
  return std::nullopt;
}

std::string_view language_tag(EastAsianWriting writing) {
  switch (writing) {
    case EastAsianWriting::japanese: return "ja-JP";
    case EastAsianWriting::korean: return "ko-KR";
    case EastAsianWriting::simplified_chinese: return "zh-CN";
    case EastAsianWriting::traditional_chinese: return "zh-TW";
  }
  return "zh-TW";
}

std::optional<std::string> language_of_characters(std::string_view text, const std::function<bool(char32_t)>& kept,
                                                  std::size_t least) {
  std::string chosen;
  std::size_t count = 0;
  bool space = true;
  for (std::size_t at = 0; at < text.size();) {
    auto c = next_code_point(text, at);
    if (c && kept(*c)) {
      append_utf8(chosen, *c);
      ++count;
      space = false;
    } else if (!space) {
      chosen += ' ';
      space = true;
    }
  }
  if (count < least) return std::nullopt;
  bool reliable = false;
  CLD2::Language top[3];
  int percents[3];
  int scored_bytes = 0;
  CLD2::Language language = CLD2::DetectLanguageSummary(chosen.data(), static_cast<int>(chosen.size()), true, top,
                                                        percents, &scored_bytes, &reliable);
  // Where CLD2 finds no language in the words it answers English all the same ("Comparto mi
  // pantalla"): its list of the languages found is then empty.
  if (top[0] == CLD2::UNKNOWN_LANGUAGE) return std::nullopt;
  if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
  std::string code = CLD2::LanguageCode(language);
  if (code == "un" || code.empty()) return std::nullopt;
  return code;
}

std::optional<std::string> latin_language_tag(std::string_view text) {
  // Only the Latin-script words go to CLD2, so a German and Chinese meeting reads as German.
  auto code = language_of_characters(text, is_latin_letter, 12);
  if (!code) return std::nullopt;
  return region_tag(*code);
}

}  // namespace tovrinax

#include "records/word_cut.hpp"

#include <algorithm>

#include <unicode/uchar.h>

namespace tovrinax {
bool is_mark(char32_t c) {
  if (c < 0x0300) return false;  // the first combining marks; most text is below them
  auto category = u_charType(static_cast<UChar32>(c));
  return category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK || category == U_ENCLOSING_MARK;
}

bool is_joiner(char32_t c) { return c == 0x200C || c == 0x200D; }

bool is_virama(char32_t c) {
  if (c < 0x0900) return false;  // the first Indic script; most text is below it
  auto category = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_INDIC_SYLLABIC_CATEGORY);
  return category == U_INSC_VIRAMA || category == U_INSC_INVISIBLE_STACKER;
}

namespace {

// What belongs to the emoji before it: a skin tone (U+1F3FB to U+1F3FF), or one of the tags that
// follow a black flag to make a flag of their own (the flag of Scotland).
bool extends_emoji(char32_t c) { return (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F); }

// Two of these letters in a box make a country's flag: "🇯🇵" is J and P.
bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Hangul written letter by letter (as a file name from macOS spells "각": ᄀ, ᅡ, ᆨ): a syllable's
// leading consonant, and its vowel and final consonant, which belong to the syllable before them.
bool is_leading_jamo(char32_t c) { return (c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97F); }
bool is_later_jamo(char32_t c) { return (c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF); }
bool is_hangul(char32_t c) { return is_leading_jamo(c) || is_later_jamo(c) || (c >= 0xAC00 && c <= 0xD7A3); }

}  // namespace

std::size_t whole_letters_end(std::u32string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  auto halves_a_flag = [&](std::size_t cut) {
    if (!is_regional_indicator(text[cut])) return false;
    std::size_t before = 0;
    while (before < cut && is_regional_indicator(text[cut - 1 - before])) ++before;
    return before % 2 == 1;
  };
  // A zero-width joiner after an emoji (with its skin tone or presentation mark) joins it to the
  // next into one: "👩‍💻" cut before the joiner would leave "👩", another emoji.
  auto joins_emoji = [&](std::size_t cut) {
    if (text[cut] != 0x200D) return false;
    std::size_t before = cut;
    while (before > 0 && (is_mark(text[before - 1]) || extends_emoji(text[before - 1]))) --before;
    return before > 0 && u_hasBinaryProperty(static_cast<UChar32>(text[before - 1]), UCHAR_EXTENDED_PICTOGRAPHIC);
  };
  auto splits = [&](std::size_t cut) {
    return is_mark(text[cut]) || extends_emoji(text[cut]) || is_later_jamo(text[cut]) || joins_emoji(cut) ||
           is_joiner(text[cut - 1]) ||
           halves_a_flag(cut) || (is_leading_jamo(text[cut - 1]) && is_hangul(text[cut])) ||
           (is_virama(text[cut - 1]) &&
            (is_joiner(text[cut]) || (U_GET_GC_MASK(static_cast<UChar32>(text[cut])) & U_GC_L_MASK) != 0));
  };
  std::size_t cut = at;
  while (cut > 0 && splits(cut)) --cut;
  return cut > 0 ? cut : at;
}

std::size_t whole_letters_in_bytes(std::u32string_view text, std::size_t bytes) {
  auto utf8_size = [](char32_t c) -> std::size_t { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; };
  std::size_t count = 0;
  for (std::size_t used = 0; count < text.size() && used + utf8_size(text[count]) <= bytes; ++count)
    used += utf8_size(text[count]);
  return whole_letters_end(text, count);
}

namespace {

// Korean is written with spaces between its words, so its syllables are letters of a word here,
// though they are CJK to the search index.
bool wordish(char32_t c) { return is_word_character(c) || is_mark(c) || is_hangul(c); }

}  // namespace

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

bool is_han_or_kana(char32_t c) { return is_cjk(c) && !(c >= 0xAC00 && c <= 0xD7AF); }

std::u32string_view speaker_colon(std::u32string_view name, std::u32string_view words) {
  bool full = std::any_of(name.begin(), name.end(), is_han_or_kana) || std::any_of(words.begin(), words.end(), is_han_or_kana);
  return full ? U"\uFF1A" : U": ";
}

bool writes_full_width(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    if (i + n > text.size()) break;
    char32_t c = n == 1 ? lead : n == 2 ? (lead & 0x1f) : n == 3 ? (lead & 0x0f) : (lead & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    if (is_han_or_kana(c)) return true;
    i += n;
  }
  return false;
}

std::string_view speaker_colon(std::string_view name, std::string_view words) {
  return writes_full_width(name) || writes_full_width(words) ? "\uFF1A" : ": ";
}

bool is_word_character(char32_t c) {
  if (is_cjk(c)) return false;
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_punctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }

namespace {

bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

}  // namespace

bool inside_word(std::u32string_view text, std::size_t at) {
  char32_t c = text[at];
  if (wordish(c)) return true;
  bool between = at > 0 && at + 1 < text.size();
  if ((c == U'\'' || c == U'\u2019') && between && wordish(text[at - 1]) && wordish(text[at + 1])) return true;
  // The separators of a number's digit groups and decimals: 12.500, 1,234,567, 1 250 000 with
  // no-break spaces.
  return (c == U'.' || c == U',' || c == U'\u00A0' || c == U'\u202F' || c == U'\uFF0C' || c == U'\uFF0E') && between &&
         is_digit(text[at - 1]) && is_digit(text[at + 1]);
}

bool splits_word(std::u32string_view text, std::size_t at) {
  return at > 0 && at < text.size() && inside_word(text, at - 1) && inside_word(text, at);
}

}  // namespace tovrinax

// Where a text may be cut for a snippet without splitting a word: anywhere between Chinese and
// Japanese characters, elsewhere (Korean too) only between words.
#pragma once

#include "records/record.hpp"

#include <cstddef>
#include <string_view>

namespace tovrinax {

// Positions [from, to) in a text: characters, or UTF-16 code units where a page reads them.
struct TextRange {
  std::size_t from = 0;
  std::size_t to = 0;
  bool operator==(const TextRange&) const = default;
};

// Written as the pair [from, to].
template <>
struct JsonKind<TextRange> {
  static TextRange read(const Json& value) {
    auto pair = read_value<std::vector<std::size_t>>(value);
    if (pair.size() != 2) fail_invalid_value(value, "a pair of positions");
    return {pair[0], pair[1]};
  }
  static Json write(const TextRange& range) { return Json::array({range.from, range.to}); }
};
template <>
struct TypeShape<TextRange> {
  static std::string write(TypeShapes&) { return "[number, number]"; }
};

// The CJK characters: Hiragana and Katakana, the CJK Unified Ideographs with Extension A and the
// supplementary ideograph planes, the Compatibility Ideographs and the Hangul Syllables.
bool is_cjk(char32_t c);

// The CJK characters but the Hangul Syllables: Chinese and Japanese, written without spaces
// between words and with full-width punctuation.
bool is_han_or_kana(char32_t c);

// What follows a speaker's name before their words: the full-width colon where the name or the
// words are written in Chinese or Japanese, ": " in any other writing (Korean included).
std::u32string_view speaker_colon(std::u32string_view name, std::u32string_view words);
std::string_view speaker_colon(std::string_view name, std::string_view words);
// Whether a text holds Chinese or Japanese, whose punctuation is full-width.
bool writes_full_width(std::string_view text);

// A character of a word: a letter or digit in the Unicode sense (Alphabetic, or a number) that is
// not CJK.
bool is_word_character(char32_t c);

// A punctuation mark in the Unicode sense (general category P: 、。，.!? brackets, dashes, quotes).
bool is_punctuation(char32_t c);

// A combining mark (general category Mn, Mc or Me): it belongs to the letter before it.
bool is_mark(char32_t c);

// The zero-width non-joiner and joiner (U+200C, U+200D): they shape the letters on both sides
// (Persian "می‌خواهم") or join emoji into one.
bool is_joiner(char32_t c);

// A virama or an invisible stacker (Devanagari U+094D, Khmer U+17D2, Myanmar U+1039, ...): with
// the letter after it, it joins the letter before it into a conjunct ("क्ष"), also through a
// joiner (Sinhala "ක්‍ය").
bool is_virama(char32_t c);

// Where a text cut to at most `at` characters ends on a whole letter: before `at` when no
// combining mark, skin tone, flag's tag, zero-width joiner after an emoji or Hangul vowel or final
// follows there, no joiner, Hangul leading consonant or virama before a letter or joiner comes
// before it and it is not inside a flag of two letters in boxes, else before the letter whose
// marks, joined neighbour or conjunct, the Hangul syllable whose letters, or the emoji whose skin
// tone or other half, would be cut off.
// A text that is one such letter throughout is cut at `at`.
std::size_t whole_letters_end(std::u32string_view text, std::size_t at);
// The most whole letters of a text that take at most `bytes` bytes of UTF-8.
std::size_t whole_letters_in_bytes(std::u32string_view text, std::size_t bytes);

// Whether the character at `at` belongs to a word when a text is cut: letters and digits, Hangul
// syllables, their combining marks, an apostrophe between two of them ("don't"), and a point,
// comma or no-break space between two digits ("12.500", "1,234,567").
bool inside_word(std::u32string_view text, std::size_t at);

// Whether cutting the text before `at` splits a word (between Chinese or Japanese characters it
// never does).
bool splits_word(std::u32string_view text, std::size_t at);

}  // namespace tovrinax

#include "meeting_search/unicode_text.hpp"

#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "records/word_cut.hpp"
#include "records/utf8.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovrinax::meeting_search {

namespace {

std::vector<UChar> to_utf16(std::u32string_view text) {
  std::vector<UChar> out;
  out.reserve(text.size());
  for (char32_t c : text) {
    UChar units[2];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(c));
    out.insert(out.end(), units, units + n);
  }
  return out;
}

std::u32string from_utf16(const UChar* units, std::int32_t length) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(length));
  for (std::int32_t at = 0; at < length;) {
    UChar32 c;
    U16_NEXT(units, at, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool is_ascii(std::u32string_view text) {
  for (char32_t c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::u32string lowercase(std::u32string_view text) {
  auto source = to_utf16(text);
  // Lower-casing may lengthen the text (U+0130 becomes two characters); three times is ample.
  std::vector<UChar> lowered(source.size() * 3 + 1);
  UErrorCode status = U_ZERO_ERROR;
  auto length = u_strToLower(lowered.data(), static_cast<std::int32_t>(lowered.size()), source.data(),
                             static_cast<std::int32_t>(source.size()), "", &status);
  if (U_FAILURE(status)) return std::u32string(text);
  return from_utf16(lowered.data(), length);
}

std::u32string fold_case(std::u32string_view text) {
  if (is_ascii(text)) {
    std::u32string out(text);
    for (char32_t& c : out)
      if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    return out;
  }
  std::u32string dotless(text);
  for (char32_t& c : dotless)
    if (c == 0x130) c = U'I';
  auto source = to_utf16(dotless);
  // Folding lengthens a text at most threefold (ΐ becomes three characters).
  std::vector<UChar> folded(source.size() * 3 + 1);
  UErrorCode status = U_ZERO_ERROR;
  auto length = u_strFoldCase(folded.data(), static_cast<std::int32_t>(folded.size()), source.data(),
                              static_cast<std::int32_t>(source.size()), U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return lowercase(text);
  return from_utf16(folded.data(), length);
}

namespace {

// Letters whose stroke, bar or missing dot no decomposition takes off, yet which are typed as the
// plain letter by whoever lacks the key: ł, đ, ø, ı, ħ, ŧ, ƀ, ƶ.
char32_t plain_letter(char32_t c) {
  switch (c) {
    case 0x0142: return U'l';
    case 0x0111: return U'd';
    case 0x00F8: return U'o';
    case 0x0131: return U'i';
    case 0x0127: return U'h';
    case 0x0167: return U't';
    case 0x0180: return U'b';
    case 0x01B6: return U'z';
    default: return c;
  }
}

bool is_cyrillic(char32_t c) { return c >= 0x0400 && c <= 0x04FF; }

// Whether the combining marks on a letter of this writing are accents, tone marks or vowel points
// that a reader does without (é, ά, ё, the Arabic harakat, the Hebrew points): the marks of
// Devanagari and the other Indic writings, Thai, Lao, Khmer, Burmese, and the voicing marks of
// kana are vowels, consonant joiners and letters of their own (काम and कम, ガス and カス are other
// words), kept in the key.
bool marks_are_accents(char32_t base) {
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(base), &status)) {
    case USCRIPT_LATIN:
    case USCRIPT_GREEK:
    case USCRIPT_CYRILLIC:
    case USCRIPT_ARABIC:
    case USCRIPT_HEBREW:
    case USCRIPT_SYRIAC:
    case USCRIPT_COMMON:
    case USCRIPT_INHERITED:
      return true;
    default:
      return U_FAILURE(status);
  }
}

std::u32string normalized(std::u32string_view text, const UNormalizer2* (*instance)(UErrorCode*)) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* form = instance(&status);
  if (U_FAILURE(status)) return std::u32string(text);
  auto source = to_utf16(text);
  std::vector<UChar> out(source.size() * 4 + 1);
  auto length = unorm2_normalize(form, source.data(), static_cast<std::int32_t>(source.size()), out.data(),
                                 static_cast<std::int32_t>(out.size()), &status);
  if (U_FAILURE(status)) return std::u32string(text);
  return from_utf16(out.data(), length);
}

}  // namespace

std::u32string compose(std::u32string_view text) { return normalized(text, unorm2_getNFCInstance); }

std::u32string match_key(std::u32string_view folded_word) {
  if (is_ascii(folded_word)) return std::u32string(folded_word);
  std::u32string out;
  // Hangul syllables come apart into their letters, and are put together again.
  bool marked = std::any_of(folded_word.begin(), folded_word.end(), [](char32_t c) { return c >= 0xAC00 && c <= 0xD7AF; });
  // The marks that follow a letter are kept or dropped by the letter's writing, asked of ICU
  // only for a letter that has marks.
  char32_t base = 0;
  enum { unknown, dropped, kept } marks = unknown;
  for (char32_t c : normalized(folded_word, unorm2_getNFDInstance)) {
    if (is_mark(c)) {
      if (base != 0 && marks == unknown) marks = marks_are_accents(base) ? dropped : kept;
      // The breve of й and ў makes letters of their own. The Devanagari nukta (ज़, फ़, क़) is
      // often left off by those who write Hindi.
      if ((c == 0x0306 && is_cyrillic(base)) || (marks == kept && c != 0x093C)) {
        out.push_back(c);
        marked = true;
      }
      continue;
    }
    // Joiners and the Arabic stretching stroke only shape the letters around them.
    if (c == 0x200C || c == 0x200D || c == 0x0640) continue;
    base = c;
    marks = unknown;
    out.push_back(plain_letter(c));
  }
  return marked ? compose(out) : out;
}

std::string search_key_text(std::string_view text) { return encode_utf8(match_key(fold_case(decode_utf8(text)))); }

namespace {

bool written_without_spaces(char32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1780 && c <= 0x17FF) || (c >= 0x1000 && c <= 0x109F);
}

struct BreakIteratorClose {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

}  // namespace

namespace {

// The characters after which ICU's iterator of `type` breaks the text, its end included; none when
// ICU has no such iterator. One iterator per thread and type: opening one loads its rules and
// dictionaries, which takes longer than the cut it serves.
std::optional<std::vector<std::size_t>> break_points(UBreakIteratorType type, std::u32string_view text) {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorClose> word_iterator, character_iterator;
  auto& iterator = type == UBRK_WORD ? word_iterator : character_iterator;
  UErrorCode status = U_ZERO_ERROR;
  if (!iterator) {
    iterator.reset(ubrk_open(type, "", nullptr, 0, &status));
    if (U_FAILURE(status)) {
      iterator.reset();
      return std::nullopt;
    }
  }
  auto units = to_utf16(text);
  ubrk_setText(iterator.get(), units.data(), static_cast<std::int32_t>(units.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::vector<std::size_t> out;
  std::size_t unit = 0;
  std::size_t character = 0;
  for (auto at = ubrk_next(iterator.get()); at != UBRK_DONE; at = ubrk_next(iterator.get())) {
    while (unit < static_cast<std::size_t>(at)) unit += text[character++] > 0xFFFF ? 2 : 1;
    out.push_back(character);
  }
  // The text is the iterator's no longer once this call ends.
  ubrk_setText(iterator.get(), nullptr, 0, &status);
  return out;
}

}  // namespace

std::vector<std::size_t> word_breaks_within(std::u32string_view word) {
  if (std::none_of(word.begin(), word.end(), written_without_spaces)) return {};
  auto points = break_points(UBRK_WORD, word).value_or(std::vector<std::size_t>{});
  std::erase_if(points, [&](std::size_t at) { return at >= word.size(); });
  return points;
}

std::vector<bool> grapheme_boundaries(std::u32string_view text) {
  std::vector<bool> out(text.size() + 1, true);
  if (text.size() < 2) return out;
  auto points = break_points(UBRK_CHARACTER, text);
  if (!points) return out;
  std::fill(out.begin() + 1, out.end() - 1, false);
  for (auto at : *points) out[at] = true;
  return out;
}

std::size_t utf16_length(std::u32string_view text) {
  std::size_t units = 0;
  for (char32_t c : text) units += c > 0xFFFF ? 2 : 1;
  return units;
}

std::string lowercase(std::string_view text) { return lowercase_unicode(text); }

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_invisible_mark(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

std::string first_chars(std::string_view text, std::size_t count) {
  auto chars = decode_utf8(text);
  if (chars.size() > count) chars.resize(count);
  return encode_utf8(chars);
}

bool is_blank(std::string_view text) { return trim_white_space(decode_utf8(text)).empty(); }

std::u32string_view trim_white_space(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tovrinax::meeting_search

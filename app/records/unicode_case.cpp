#include "records/unicode_case.hpp"

#include "records/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <vector>

namespace tovrinax {

std::string lowercase_unicode(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(text.size() + 1);
  int32_t wide_length = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  std::vector<UChar> lowered(wide_length * 3 + 1);
  int32_t lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                                        wide_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string result(static_cast<std::size_t>(lowered_length) * 3, '\0');
  int32_t result_length = 0;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &result_length, lowered.data(), lowered_length,
              &status);
  if (U_FAILURE(status)) return std::string(text);
  result.resize(static_cast<std::size_t>(result_length));
  return result;
}

}  // namespace tovrinax

namespace tovrinax {
namespace {

const UNormalizer2* composition() {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* form = unorm2_getNFCInstance(&status);
  return U_FAILURE(status) ? nullptr : form;
}

// The letters of the writings that make most of a long text, which composition leaves as they
// are and joins to nothing before them (Cyrillic but its combining marks, the Latin letters with
// accents of Vietnamese and others, CJK punctuation but the ideographic tone marks, kana but the
// voicing marks, Han, Hangul syllables, full-width forms): told without asking ICU, as a search
// folds every line.
bool never_joins_before(char32_t c) {
  return (c >= 0x400 && c <= 0x482) || (c >= 0x48A && c <= 0x52F) || (c >= 0x1E00 && c <= 0x1EFF) ||
         (c >= 0x3000 && c <= 0x3029) || (c >= 0x3030 && c <= 0x3098) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7A3);
}

// Whether canonical composition may change `c` or join it to what comes before it: a combining
// mark, the vowel or final consonant of a Korean syllable written as its letters, a character
// that composition writes otherwise (a Devanagari letter with nukta, the Greek question mark).
bool joins_before(char32_t c, const UNormalizer2* form) {
  if (c < 0x300 || !form || is_compatibility_ideograph(c) || never_joins_before(c)) return false;
  if (!unorm2_hasBoundaryBefore(form, static_cast<UChar32>(c))) return true;
  UChar units[2];
  int32_t length = 0;
  U16_APPEND_UNSAFE(units, length, static_cast<UChar32>(c));
  UErrorCode status = U_ZERO_ERROR;
  return unorm2_quickCheck(form, units, length, &status) != UNORM_YES;
}

// Whether nothing before `c` composes with it or with what follows it.
bool starts_anew(char32_t c, const UNormalizer2* form) {
  return c < 0x300 || is_compatibility_ideograph(c) || unorm2_hasBoundaryBefore(form, static_cast<UChar32>(c));
}

// At most this many characters before a mark are composed again with it: a letter and its marks
// are a handful, and a long run of marks is not gone through again for each one.
constexpr std::size_t longest_composition = 32;

// `text` in the normal form of `form`; as it is when ICU fails.
std::u32string normalized(std::u32string_view text, const UNormalizer2* form) {
  if (!form) return std::u32string(text);
  std::u16string units;
  for (char32_t point : text) {
    UChar pair[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(pair, length, static_cast<UChar32>(point));
    units.append(pair, pair + length);
  }
  std::u16string out(units.size() * 4 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  auto length = unorm2_normalize(form, units.data(), static_cast<int32_t>(units.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &status);
  if (U_FAILURE(status)) return std::u32string(text);
  std::u32string result;
  for (int32_t at = 0; at < length;) {
    UChar32 point;
    U16_NEXT(out.data(), at, length, point);
    result += static_cast<char32_t>(point);
  }
  return result;
}

// The canonical composition of `tail` and `c`, `tail` starting where nothing before it composes
// with it.
std::u32string composed(std::u32string_view tail, char32_t c, const UNormalizer2* form) {
  std::u32string text(tail);
  text += c;
  return normalized(text, form);
}

}  // namespace

bool composes_with_before(char32_t c) { return joins_before(c, c < 0x300 || never_joins_before(c) ? nullptr : composition()); }

namespace {

// `c` appended to `out` (held in canonical composition) in canonical composition: a mark or a
// Korean letter is composed with the characters from the last one that starts anew, so that a
// letter written with its accents apart (NFD, as macOS and some pasted texts give it) folds to the
// same text as the letter written whole.
void append_composed(char32_t c, std::u32string& out) {
  if (!composes_with_before(c)) {
    out += c;
    return;
  }
  const UNormalizer2* form = composition();
  std::size_t from = out.size();
  while (from > 0 && out.size() - from < longest_composition && !starts_anew(out[from - 1], form)) --from;
  if (from > 0 && out.size() - from < longest_composition && !is_compatibility_ideograph(out[from - 1])) --from;
  auto tail = composed(std::u32string_view(out).substr(from), c, form);
  out.resize(from);
  out += tail;
}

// The same for UTF-8 text.
void append_composed(char32_t c, std::string& out) {
  if (!composes_with_before(c)) {
    append_utf8(out, c);
    return;
  }
  const UNormalizer2* form = composition();
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
  int32_t from = static_cast<int32_t>(out.size());
  for (std::size_t taken = 0; from > 0 && taken < longest_composition; ++taken) {
    int32_t before = from;
    UChar32 point;
    U8_PREV(bytes, 0, before, point);
    if (point >= 0 && is_compatibility_ideograph(static_cast<char32_t>(point))) break;
    from = before;
    if (point < 0 || starts_anew(static_cast<char32_t>(point), form)) break;
  }
  auto tail = composed(decode_utf8(std::string_view(out).substr(static_cast<std::size_t>(from))), c, form);
  out.resize(static_cast<std::size_t>(from));
  for (char32_t point : tail) append_utf8(out, point);
}

// The folded form of one character: one character, or 0 for "ss".
char32_t folded(char32_t c, CaseRules rules) {
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return rules == CaseRules::turkish && c == 'I' ? 0x131 : c + ('a' - 'A');
    return c;
  }
  if (c == 0xDF || c == 0x1E9E) return 0;
  if (c == 0x130) return 'i';
  // The iota subscript stays a mark, to be composed with its vowel as ᾳ is written whole.
  if (c == 0x345) return c;
  return static_cast<char32_t>(
      u_foldCase(static_cast<UChar32>(c), rules == CaseRules::turkish ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT));
}

// A combining dot above after i or ı makes the i with its dot (İ decomposed folds as İ does).
constexpr char32_t dot_above = 0x307;

// The folded text appended to `out`; ASCII is folded a byte at a time.
void fold_into(std::string_view text, CaseRules rules, std::string& out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    const uint8_t byte = bytes[at];
    if (byte < 0x80) {
      ++at;
      if (byte >= 'A' && byte <= 'Z') {
        if (rules == CaseRules::turkish && byte == 'I') append_utf8(out, 0x131);
        else out += static_cast<char>(byte + ('a' - 'A'));
      } else {
        out += static_cast<char>(byte);
      }
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    const char32_t fold = folded(c < 0 ? 0xFFFD : static_cast<char32_t>(c), rules);
    if (fold == 0) {
      out += "ss";
    } else if (fold == dot_above && (out.ends_with('i') || out.ends_with("\u0131"))) {
      if (!out.ends_with('i')) out.replace(out.size() - 2, 2, "i");
    } else {
      append_composed(fold, out);
    }
  }
}

}  // namespace

void append_search_fold(char32_t c, CaseRules rules, std::u32string& out) {
  const char32_t fold = folded(c, rules);
  if (fold == 0) out += U"ss";
  else if (fold == dot_above && !out.empty() && (out.back() == U'i' || out.back() == 0x131)) out.back() = U'i';
  else append_composed(fold, out);
}

bool is_compatibility_ideograph(char32_t c) { return (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F); }

std::u32string canonical_decomposition(std::u32string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* form = unorm2_getNFDInstance(&status);
  return normalized(text, U_FAILURE(status) ? nullptr : form);
}

std::u32string canonical_composition(std::u32string_view text) { return normalized(text, composition()); }

std::string lowercase_composed(std::string_view text) {
  std::string out;
  for (char32_t c : decode_utf8(lowercase_unicode(text))) append_composed(c, out);
  return out;
}

std::string fold_for_search(std::string_view text, CaseRules rules) {
  std::string out;
  out.reserve(text.size());
  fold_into(text, rules, out);
  return out;
}

bool folded_contains(std::string_view text, std::string_view folded_needle, CaseRules rules) {
  thread_local std::string buffer;
  buffer.clear();
  fold_into(text, rules, buffer);
  return buffer.find(folded_needle) != std::string::npos;
}

}  // namespace tovrinax

#include "records/unicode_case.hpp"

#include "records/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <optional>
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

// Hangul's canonical composition: a syllable is made of a leading consonant, a vowel and, for
// all but the first of every 28, a trailing consonant, each a conjoining jamo of its own block.
constexpr char32_t first_syllable = 0xAC00, last_syllable = 0xD7A3;
constexpr char32_t first_leading = 0x1100, last_leading = 0x1112;
constexpr char32_t first_vowel = 0x1161, last_vowel = 0x1175;
constexpr char32_t before_trailing = 0x11A7, last_trailing = 0x11C2;
constexpr char32_t trailing_count = 28, syllables_per_leading = 21 * trailing_count;

// The syllable that conjoining jamo written after `before` make with it: a leading consonant and a
// vowel, that syllable and a trailing consonant. Korean written with its letters apart (as macOS
// file names and some pasted texts give it) folds to the same text as with whole syllables.
std::optional<char32_t> hangul_joined(char32_t before, char32_t c) {
  if (before >= first_leading && before <= last_leading && c >= first_vowel && c <= last_vowel)
    return first_syllable + (before - first_leading) * syllables_per_leading + (c - first_vowel) * trailing_count;
  if (before >= first_syllable && before <= last_syllable && (before - first_syllable) % trailing_count == 0 &&
      c > before_trailing && c <= last_trailing)
    return before + (c - before_trailing);
  return std::nullopt;
}

// The folded form of one character: one character, or 0 for "ss".
char32_t folded(char32_t c, CaseRules rules) {
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return rules == CaseRules::turkish && c == 'I' ? 0x131 : c + ('a' - 'A');
    return c;
  }
  if (c == 0xDF || c == 0x1E9E) return 0;
  if (c == 0x130) return 'i';
  return static_cast<char32_t>(
      u_foldCase(static_cast<UChar32>(c), rules == CaseRules::turkish ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT));
}

// The folded text appended to `out`; ASCII is folded a byte at a time.
void fold_into(std::string_view text, CaseRules rules, std::string& out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // The last character written and where it starts, which a jamo after it may join.
  char32_t last = 0;
  std::size_t last_at = out.size();
  for (int32_t at = 0; at < length;) {
    const uint8_t byte = bytes[at];
    if (byte < 0x80) {
      ++at;
      last = 0;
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
      last = 0;
    } else if (auto joined = hangul_joined(last, fold)) {
      out.resize(last_at);
      append_utf8(out, *joined);
      last = *joined;
    } else {
      last_at = out.size();
      append_utf8(out, fold);
      last = fold;
    }
  }
}

}  // namespace

void append_search_fold(char32_t c, CaseRules rules, std::u32string& out) {
  const char32_t fold = folded(c, rules);
  if (!out.empty())
    if (auto joined = hangul_joined(out.back(), fold)) {
      out.back() = *joined;
      return;
    }
  if (fold == 0) out += U"ss";
  else out += fold;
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

std::string hangul_letters(std::string_view text) {
  std::string letters;
  bool any = false;
  for (std::size_t at = 0; at < text.size();) {
    auto c = next_code_point(text, at);
    if (!c) continue;
    if (*c >= first_syllable && *c <= last_syllable) {
      const char32_t index = *c - first_syllable;
      append_utf8(letters, first_leading + index / syllables_per_leading);
      append_utf8(letters, first_vowel + index % syllables_per_leading / trailing_count);
      if (index % trailing_count != 0) append_utf8(letters, before_trailing + index % trailing_count);
      any = true;
    } else {
      append_utf8(letters, *c);
    }
  }
  return any ? letters : std::string();
}

}  // namespace tovrinax

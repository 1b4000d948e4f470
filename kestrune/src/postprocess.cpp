/*
 * Turns the raw text of a recogniser into plain text by passes over its bytes, chosen by engine
 * kind. Lowering of capital words or removal of tags comes first and white space is normalised
 * last, so the gaps that removed tags leave behind are closed too. Bytes outside ASCII pass
 * through unchanged unless they form a white space character. No pass keeps state between calls.
 */
#include "postprocess.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kestrune {
namespace {

// Short all-capital words that are common English words, so lowered although they are short;
// other short capital words are kept as abbreviations ("AI", "GPU").
constexpr std::array<std::string_view, 38> LOWERCASE_SHORT_WORDS = {
    "THE", "AND", "FOR", "ARE", "YOU", "BUT", "NOT", "WAS", "HAS", "HAD", "CAN", "ALL", "ANY",
    "NEW", "ONE", "OUR", "OUT", "WHO", "HOW", "WHY", "ITS", "MAY", "OF",  "TO",  "IN",  "IS",
    "IT",  "AT",  "ON",  "OR",  "AS",  "BE",  "BY",  "SO",  "WE",  "DO",  "IF",  "AN",
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Keeps or lowers a word as a whole. With nothing but capitals and apostrophes in it, "HELLO" and
// "IT'S" (four bytes) are lowered by length and "THE" by the list, while "GPU" stays. One small
// letter is enough to leave a word alone, as in "Hello".
void write_word(std::string& out, std::string_view word) {
  if (word.empty()) return;
  bool all_capital = std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '\''; });
  bool has_capital = std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  bool lower = all_capital && has_capital &&
               (word.size() > 3 || std::find(LOWERCASE_SHORT_WORDS.begin(), LOWERCASE_SHORT_WORDS.end(), word) !=
                                       LOWERCASE_SHORT_WORDS.end());
  if (!lower) {
    out += word;
    return;
  }
  for (char c : word) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_capital_words(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string word;
  for (char c : text) {
    // An apostrophe belongs to a word only after a letter, so "DON'T" is judged as one word and an
    // opening quote is copied as it stands.
    if (is_ascii_letter(c) || (c == '\'' && !word.empty())) {
      word += c;
      continue;
    }
    write_word(out, word);
    word.clear();
    out += c;
  }
  // The text may end inside a word, which no separator has written out yet.
  write_word(out, word);
  return out;
}

std::string remove_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    auto open = text.find("<|");
    if (open == std::string_view::npos) {
      out += text;
      break;
    }
    out += text.substr(0, open);
    // The "|" of "<|" may also close the tag: "<|>" is a whole tag.
    auto close = text.find("|>", open + 1);
    // A tag that is never closed swallows the rest of the text: "hi<|zh" gives "hi".
    if (close == std::string_view::npos) break;
    text.remove_prefix(close + 2);
  }
  return out;
}

// Byte length of the White_Space character starting at `text[i]`, or 0.
std::size_t whitespace_length_at(std::string_view text, std::size_t i) {
  // Past the end this gives 0, which matches no byte tested below, so a sequence cut short is not
  // white space.
  auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  unsigned char c = byte(i);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;  // U+1680
  // Covers U+2000 to U+200A, U+2028, U+2029 and U+202F.
  if (c == 0xE2 && byte(i + 1) == 0x80) {
    unsigned char last = byte(i + 2);
    if ((last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF) return 3;
  }
  if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (std::size_t n = whitespace_length_at(text, i)) {
      // The space is only noted here and written before the next visible byte, so "  a \t b "
      // gives "a b" with nothing at either end.
      pending_space = !out.empty();
      i += n;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += text[i++];
  }
  return out;
}

std::string clean_recognized_text(EngineKind kind, std::string_view raw) {
  switch (kind) {
    case EngineKind::fire_red_asr:
    case EngineKind::fire_red_asr_ctc: return normalize_whitespace(lower_capital_words(raw));
    case EngineKind::sense_voice: return normalize_whitespace(remove_tags(raw));
    case EngineKind::qwen3_asr: break;
  }
  return normalize_whitespace(raw);
}

}  // namespace kestrune

#include "glossary/replacer.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <set>

namespace tovrinax::glossary {
namespace {

using meeting_search::decode_utf8;
using meeting_search::encode_utf8;

// A letter or digit of a word that ends only where the text's next character is not one: the
// alphabets written with spaces between their words (Latin with its accents, Greek, Cyrillic,
// Armenian, Georgian). Chinese and Japanese run their words together, and Korean, Hebrew and
// Arabic join particles and prefixes to them, so a spelling there is found inside a longer run.
bool is_word_character(char32_t c) {
  if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
  if (!u_isalnum(static_cast<UChar32>(c))) return false;
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(c), &status)) {
    case USCRIPT_LATIN:
    case USCRIPT_GREEK:
    case USCRIPT_CYRILLIC:
    case USCRIPT_ARMENIAN:
    case USCRIPT_GEORGIAN:
      return U_SUCCESS(status);
    default:
      return false;
  }
}

// `whole` holds, for each position of `text`, whether a cut there leaves every letter whole: a
// pattern that ends inside a letter (before its accent, a vowel sign, an emoji joined to it) is
// not that letter's spelling.
bool matches_at(const std::u32string& text, const std::vector<bool>& whole, std::size_t at, const std::u32string& pattern) {
  auto k = pattern.size();
  if (at + k > text.size() || text.compare(at, k, pattern) != 0) return false;
  if (!whole[at] || !whole[at + k]) return false;
  if (is_word_character(pattern.front()) && at > 0 && is_word_character(text[at - 1])) return false;
  if (is_word_character(pattern.back()) && at + k < text.size() && is_word_character(text[at + k])) return false;
  return true;
}

}  // namespace

GlossaryReplacer::GlossaryReplacer(std::vector<Entry> entries) : entries_(std::move(entries)) {
  for (std::size_t i = 0; i < entries_.size(); ++i) by_first_[entries_[i].pattern.front()].push_back(i);
}

const std::vector<std::size_t>* GlossaryReplacer::starting_with(char32_t c) const {
  auto found = by_first_.find(c);
  return found == by_first_.end() ? nullptr : &found->second;
}

std::vector<TermPair> glossary_term_pairs(const std::vector<GlossaryTerm>& terms) {
  std::vector<TermPair> pairs;
  for (const auto& term : terms) pairs.push_back({term.term, term.misheard});
  return pairs;
}

GlossaryReplacer build_glossary_replacer(const std::vector<TermPair>& pairs, const ExceptionSet& exceptions) {
  std::vector<GlossaryReplacer::Entry> entries;
  std::set<std::string> seen;
  auto add = [&](std::string pattern, std::string replacement) {
    entries.push_back({decode_utf8(pattern), decode_utf8(replacement), std::move(pattern), std::move(replacement)});
  };
  // Spellings compare composed (NFC), as the recogniser writes them: one pasted with its accents
  // decomposed is the same spelling, and the term goes into the transcript composed.
  auto composed = [](std::string_view text) {
    return encode_utf8(meeting_search::compose(decode_utf8(trim_whitespace(text))));
  };
  for (const auto& pair : pairs) {
    std::string term = composed(pair.term);
    if (term.empty() || !seen.insert(term).second) continue;
    add(term, term);
  }
  for (const auto& pair : pairs) {
    std::string term = composed(pair.term);
    if (term.empty()) continue;
    for (const auto& spelling : pair.misheard) {
      std::string heard = composed(spelling);
      const bool excepted = exceptions.contains({heard, term}) ||
                            exceptions.contains({std::string(trim_whitespace(spelling)), std::string(trim_whitespace(pair.term))});
      if (heard.empty() || heard == term || excepted || !seen.insert(heard).second) continue;
      add(heard, term);
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.pattern.size() > b.pattern.size(); });
  return GlossaryReplacer(std::move(entries));
}

std::vector<GlossaryMatch> find_glossary_matches(const GlossaryReplacer& replacer, std::string_view text) {
  std::vector<GlossaryMatch> matches;
  if (replacer.entries().empty() || text.empty()) return matches;
  const auto original = decode_utf8(text);
  const auto cuts = meeting_search::grapheme_boundaries(original);
  // The spellings are composed: the line is searched composed, a letter at a time, and `from`
  // gives where in the line each composed letter begins (a decomposed line, pasted from a Mac or
  // imported as written, holds the same words).
  auto chars = meeting_search::compose(original);
  std::vector<bool> whole = cuts;
  std::vector<std::size_t> from;
  if (chars != original) {
    chars.clear();
    whole.clear();
    for (std::size_t at = 0; at < original.size();) {
      auto end = at + 1;
      while (!cuts[end]) ++end;
      auto letter = meeting_search::compose(std::u32string_view(original).substr(at, end - at));
      for (std::size_t i = 0; i < letter.size(); ++i) {
        whole.push_back(i == 0);
        from.push_back(at);
      }
      chars += letter;
      at = end;
    }
    whole.push_back(true);
    from.push_back(original.size());
  }
  for (std::size_t i = 0; i < chars.size();) {
    const GlossaryReplacer::Entry* winner = nullptr;
    if (const auto* candidates = replacer.starting_with(chars[i]))
      for (auto index : *candidates)
        if (matches_at(chars, whole, i, replacer.entries()[index].pattern)) {
          winner = &replacer.entries()[index];
          break;
        }
    if (!winner) {
      ++i;
      continue;
    }
    auto k = winner->pattern.size();
    if (winner->pattern != winner->replacement) {
      if (from.empty()) {
        matches.push_back({winner->pattern_text, winner->replacement_text, i, i + k});
      } else {
        auto start = from[i], end = from[i + k];
        matches.push_back({encode_utf8(original.substr(start, end - start)), winner->replacement_text, start, end});
      }
    }
    i += k;
  }
  return matches;
}

GlossaryReplaceResult apply_glossary_replacer(const GlossaryReplacer& replacer, std::string_view text) {
  GlossaryReplaceResult result{std::string(text), find_glossary_matches(replacer, text)};
  if (result.matches.empty()) return result;
  auto chars = decode_utf8(text);
  std::u32string out;
  std::size_t at = 0;
  for (const auto& match : result.matches) {
    out.append(chars, at, match.start - at);
    out += decode_utf8(match.corrected);
    at = match.end;
  }
  out.append(chars, at, std::u32string::npos);
  result.text = encode_utf8(out);
  return result;
}

bool glossary_replacer_is_noop(const GlossaryReplacer& replacer) {
  return std::all_of(replacer.entries().begin(), replacer.entries().end(),
                     [](const auto& entry) { return entry.pattern == entry.replacement; });
}

}  // namespace tovrinax::glossary

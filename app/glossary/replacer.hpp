// The deterministic half of transcript correction: a table built once from a glossary that rewrites
// every known misheard spelling of a term into the term. Characters are compared exactly (no case
// or width folding); ASCII letters and digits need a word boundary, everything else (CJK above all)
// matches anywhere. A built replacer is immutable and may be shared between threads.
#pragma once

#include "glossary/store.hpp"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovrinax::glossary {

struct TermPair {
  std::string term;
  std::vector<std::string> misheard;
};

struct GlossaryMatch {
  std::string original;
  std::string corrected;
  std::size_t start = 0;  // character index into the text
  std::size_t end = 0;    // one past the last matched character
  bool operator==(const GlossaryMatch&) const = default;
};

struct GlossaryReplaceResult {
  std::string text;
  std::vector<GlossaryMatch> matches;  // in text order, none overlapping
};

class GlossaryReplacer {
 public:
  struct Entry {
    std::u32string pattern;
    std::u32string replacement;
    std::string pattern_text;
    std::string replacement_text;
  };

  GlossaryReplacer() = default;
  explicit GlossaryReplacer(std::vector<Entry> entries);

  // Longest pattern first; equal lengths keep the order of the terms, then of the misheard spellings.
  const std::vector<Entry>& entries() const { return entries_; }
  // The entries that begin with `c`, in the order above: only these are tried at a position.
  const std::vector<std::size_t>* starting_with(char32_t c) const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<char32_t, std::vector<std::size_t>> by_first_;
};

std::vector<TermPair> glossary_term_pairs(const std::vector<GlossaryTerm>& terms);
GlossaryReplacer build_glossary_replacer(const std::vector<TermPair>& pairs, const ExceptionSet& exceptions);
// Leftmost first; at one position the longest pattern wins; a correctly spelt term is stepped over.
std::vector<GlossaryMatch> find_glossary_matches(const GlossaryReplacer& replacer, std::string_view text);
GlossaryReplaceResult apply_glossary_replacer(const GlossaryReplacer& replacer, std::string_view text);
// True when applying the replacer can never change a text (term entries only, or none).
bool glossary_replacer_is_noop(const GlossaryReplacer& replacer);

}  // namespace tovrinax::glossary

/*
 * Maps a category word to its category by searching a fixed table of English and Chinese words
 * after trimming and lower-casing the input.
 */
#include "records/glossary_term.hpp"

#include "records/text_basics.hpp"

#include <algorithm>

namespace tovrinax {

Category parse_glossary_category(std::string_view text) {
  struct Word {
    std::string_view word;
    Category category;
  };
  // English words must stand here in lower case, because the input is lower-cased first and an
  // entry with a capital would never match.
  static constexpr Word words[] = {
      {"person", Category::person},        {"people", Category::person},   {"name", Category::person},
      {"人", Category::person},             {"人名", Category::person},      {"company", Category::company},
      {"organization", Category::company}, {"org", Category::company},     {"公司", Category::company},
      {"客戶", Category::company},          {"廠商", Category::company},     {"product", Category::product},
      {"產品", Category::product},          {"term", Category::term},       {"jargon", Category::term},
      {"術語", Category::term},             {"專有名詞", Category::term},
  };
  // ASCII lower-casing is enough: no other character lower-cases into a letter of these words.
  std::string lower = ascii_lowercase(trim_whitespace(text));
  // The whole text must match, so "persons" falls back to `other`; the word "other" has no row and
  // arrives there the same way.
  auto match = std::ranges::find(words, lower, &Word::word);
  return match == std::end(words) ? Category::other : match->category;
}

}  // namespace tovrinax

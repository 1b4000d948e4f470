// Scores chunks of the search index exactly as SQLite's bm25(search_fts, 1.0, 0.3) does, from the
// index's own counts and each chunk's indexed text. The built-in function counts the rows of
// every query term on each query, a pass over every chunk that holds the term; scored here, a
// search costs only the chunks it looks at.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Fts5Tokenizer;
struct fts5_tokenizer;

namespace tovrinax::database {
class Connection;
}

namespace tovrinax::meeting_search {

// The characters the index's tokenizer keeps in its words: letters, digits, private-use characters
// and combining marks (the vowel signs of Devanagari, Thai and the other Indic writings).
inline constexpr const char* index_token_categories = "L* N* Co M*";

// Whether the library's word index was made with this tokenizer. An index of an earlier version,
// which a program that has not opened the library since has not made anew, cut words at their
// combining marks and holds their keys without them: a search for काम or ประชุม finds nothing in it.
bool index_keeps_marks(database::Connection& connection);

// The index's tokenizer (SQLite's unicode61 with its diacritics removed, combining marks counted
// as part of their words), taken from the connection: a text's tokens as the index stores and
// counts them.
class IndexTokenizer {
 public:
  // Throws std::runtime_error when the connection has no full-text search.
  explicit IndexTokenizer(database::Connection& connection);
  IndexTokenizer(const IndexTokenizer&) = delete;
  IndexTokenizer& operator=(const IndexTokenizer&) = delete;
  ~IndexTokenizer();

  // The tokens of an analysed text (tokens separated by single spaces), appended to `out`.
  void keys(std::string_view analysed, std::vector<std::string>& out) const;
  std::vector<std::string> keys(std::string_view analysed) const;
  // How many tokens the index counts in an analysed text.
  std::size_t count(std::string_view analysed) const;

 private:
  std::unique_ptr<fts5_tokenizer> module_;
  Fts5Tokenizer* instance_ = nullptr;
};

// The two full-text tables a chunk is indexed in, with their term lists: its analysed text (words
// and CJK pairs), and its CJK characters one by one (for one-character terms). Both are keyed by
// the chunk's id and weighted alike (body 1.0, title 0.3).
struct SearchTable {
  std::string_view fts;
  std::string_view postings;        // its term lists
  std::string_view average_column;  // of search_list_state: the average length the lists weighed with
};
inline constexpr SearchTable word_table{"search_fts", "search_term_postings", "built_average"};
inline constexpr SearchTable character_table{"search_chars", "search_char_postings", "built_char_average"};

// The index's row count and its tokens in all columns, as its averages record keeps them; none
// for an index that has never held a row.
struct IndexTotals {
  std::int64_t rows = 0;
  std::int64_t tokens = 0;
};
std::optional<IndexTotals> read_index_totals(database::Connection& connection, const SearchTable& table = word_table);

// bm25 with the index's constants (k1 1.2, b 0.75) and the weights 1.0 for the chunk's text and
// 0.3 for its meeting's title.
inline constexpr double body_weight = 1.0;
inline constexpr double title_weight = 0.3;

// How much one term counts in one chunk, before its rarity: its weighted occurrences against the
// chunk's length. The term lists of the index keep each common term's chunks in this order.
double term_impact(double weighted_count, double chunk_tokens, double average_tokens);

class Bm25Scorer {
 public:
  // `phrases`: each term as index tokens; `chunks_with`: for each, how many chunks hold it.
  Bm25Scorer(std::vector<std::vector<std::string>> phrases, const std::vector<std::int64_t>& chunks_with,
             IndexTotals totals);

  struct Score {
    double rank = 0;          // bm25 as SQLite gives it: negative, lower is better
    bool matched = false;     // at least one term occurs
  };
  // A chunk from its indexed body and title tokens.
  Score score(const std::vector<std::string>& body, const std::vector<std::string>& title) const;
  // How rare a term is: what its impact in a chunk is multiplied by.
  double idf(std::size_t phrase) const { return idf_[phrase]; }

 private:
  std::vector<std::vector<std::string>> phrases_;
  std::vector<double> idf_;
  double average_tokens_ = 1;
};

}  // namespace tovrinax::meeting_search

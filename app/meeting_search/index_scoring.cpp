/*
 * Scores chunks with BM25 outside SQLite's own ranking, from the same tokens FTS5 would produce.
 * IndexTokenizer borrows the connection's unicode61 tokenizer to turn analysed text into keys,
 * taking a shortcut for tokens it would leave unchanged. read_index_totals supplies the row and
 * token totals that a Bm25Scorer needs for its average length and term weights. The scorer then
 * counts each phrase in a chunk's body and title tokens and adds up the weighted impacts.
 */
#include "meeting_search/index_scoring.hpp"

#include "database/sqlite/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <stdexcept>

namespace tovrinax::meeting_search {
namespace {

// k1 sets how soon repeated occurrences stop adding weight, b how strongly a chunk's length counts
// against it.
constexpr double k1 = 1.2;
constexpr double b = 0.75;

// FTS5 hands out its API through a pointer bound to `SELECT fts5(?1)`: stepping the statement
// writes into `api`. The result stays null when the function is missing or the step fails.
fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  return api;
}

// Colocated tokens are synonyms at the position of the token before; leaving them out keeps one
// entry per position, which phrase matching and lengths rely on.
int collect_token(void* context, int flags, const char* token, int size, int, int) {
  if ((flags & FTS5_TOKEN_COLOCATED) == 0) static_cast<std::vector<std::string>*>(context)->emplace_back(token, size);
  return SQLITE_OK;
}

// A token the tokenizer keeps exactly as it is: folded ASCII letters and digits, and CJK
// ideographs and Hangul syllables of the Unicode version behind SQLite's tables. Everything else
// goes through the tokenizer itself.
bool kept_as_it_is(std::string_view token) {
  for (std::size_t at = 0; at < token.size();) {
    auto byte = static_cast<unsigned char>(token[at]);
    if (byte < 0x80) {
      if (!((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z'))) return false;
      ++at;
      continue;
    }
    // Three-byte sequences only: U+0800 to U+FFFF.
    if ((byte & 0xF0) != 0xE0 || at + 2 >= token.size()) return false;
    // The lead byte gives four bits and the two after it six each: E4 B8 80 becomes U+4E00.
    char32_t c = (static_cast<char32_t>(byte & 0x0F) << 12) |
                 (static_cast<char32_t>(static_cast<unsigned char>(token[at + 1]) & 0x3F) << 6) |
                 (static_cast<char32_t>(static_cast<unsigned char>(token[at + 2]) & 0x3F));
    bool known = (c >= 0x4E00 && c <= 0x9FCC) || (c >= 0x3400 && c <= 0x4DB5) || (c >= 0xAC00 && c <= 0xD7A3);
    if (!known) return false;
    at += 3;
  }
  return !token.empty();
}

// Each token of analysed text (single spaces between them), empty ones skipped.
template <typename Visit>
void for_each_token(std::string_view analysed, Visit&& visit) {
  std::size_t start = 0;
  while (start < analysed.size()) {
    auto end = analysed.find(' ', start);
    if (end == std::string_view::npos) end = analysed.size();
    if (end > start) visit(analysed.substr(start, end - start));
    start = end + 1;
  }
}

// Reads SQLite's big-endian varint and moves `at` past it: 81 00 gives 1 * 128 + 0 = 128. A ninth
// byte contributes all eight bits. None comes back only once the bytes have run out.
std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    if (at >= bytes.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(bytes[at++]);
    value = (value << 7) | (c & 0x7F);
    if ((c & 0x80) == 0) return value;
  }
  if (at >= bytes.size()) return std::nullopt;
  return (value << 8) | static_cast<unsigned char>(bytes[at++]);
}

// Counts every start position, so overlapping matches count too: the phrase "a a" occurs twice in
// "a a a".
std::size_t count_phrase(const std::vector<std::string>& tokens, const std::vector<std::string>& phrase) {
  if (phrase.empty() || tokens.size() < phrase.size()) return 0;
  std::size_t count = 0;
  for (std::size_t at = 0; at + phrase.size() <= tokens.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < phrase.size() && same; ++k) same = tokens[at + k] == phrase[k];
    count += same ? 1 : 0;
  }
  return count;
}

}  // namespace

// Tells from the table's stored CREATE statement whether it was made with these token categories.
// The quotes are doubled because the setting sits inside a quoted SQL string; a missing table
// gives false.
bool index_keeps_marks(database::Connection& connection) {
  auto table = connection.query("SELECT sql FROM sqlite_master WHERE name = 'search_fts'");
  if (!table.step()) return false;
  auto sql = table.get<std::optional<std::string>>(0);
  return sql && sql->find(fmt::format("categories ''{}''", index_token_categories)) != std::string::npos;
}

IndexTokenizer::IndexTokenizer(database::Connection& connection) : module_(std::make_unique<fts5_tokenizer>()) {
  auto* api = fts5_of(connection.handle());
  void* user_data = nullptr;
  if (!api || api->xFindTokenizer(api, "unicode61", &user_data, module_.get()) != SQLITE_OK)
    throw std::runtime_error("the database has no full-text search");
  // The categories must be the ones the table was declared with, or the keys made here would
  // differ from the indexed ones.
  std::array<const char*, 4> options{"remove_diacritics", "2", "categories", index_token_categories};
  if (module_->xCreate(user_data, options.data(), static_cast<int>(options.size()), &instance_) != SQLITE_OK)
    throw std::runtime_error("the database's tokenizer could not be made");
}

IndexTokenizer::~IndexTokenizer() {
  if (instance_) module_->xDelete(instance_);
}

// Appends to `out` without clearing it. A token that goes through the tokenizer may give several
// keys or none.
void IndexTokenizer::keys(std::string_view analysed, std::vector<std::string>& out) const {
  for_each_token(analysed, [&](std::string_view token) {
    if (kept_as_it_is(token))
      out.emplace_back(token);
    else
      module_->xTokenize(instance_, &out, FTS5_TOKENIZE_DOCUMENT, token.data(), static_cast<int>(token.size()),
                         collect_token);
  });
}

std::size_t IndexTokenizer::count(std::string_view analysed) const {
  std::size_t total = 0;
  std::vector<std::string> scratch;
  for_each_token(analysed, [&](std::string_view token) {
    if (kept_as_it_is(token)) {
      ++total;
    } else {
      // keys() appends, so the previous token's keys must go first or they would be counted again.
      scratch.clear();
      keys(token, scratch);
      total += scratch.size();
    }
  });
  return total;
}

std::vector<std::string> IndexTokenizer::keys(std::string_view analysed) const {
  std::vector<std::string> out;
  keys(analysed, out);
  return out;
}

std::optional<IndexTotals> read_index_totals(database::Connection& connection, const SearchTable& table) {
  // The averages record of an FTS5 index is its data row 1.
  auto row = connection.query(fmt::format("SELECT block FROM {}_data WHERE id = 1", table.fts));
  if (!row.step()) return std::nullopt;
  auto block = row.get<database::Blob>(0);
  std::string_view bytes(reinterpret_cast<const char*>(block.data()), block.size());
  std::size_t at = 0;
  auto rows = read_varint(bytes, at);
  if (!rows) return std::nullopt;
  // The first varint is the row count; those after it are token totals, one per column, summed
  // here.
  IndexTotals totals{static_cast<std::int64_t>(*rows), 0};
  while (at < bytes.size())
    if (auto column = read_varint(bytes, at)) totals.tokens += static_cast<std::int64_t>(*column);
  // The scorer divides by the row count, so an empty index yields no totals.
  if (totals.rows <= 0) return std::nullopt;
  return totals;
}

// Grows with the count but stays below k1 + 1 = 2.2. At average length, a count of 1 gives 2.2 /
// 2.2 = 1 and a count of 3 gives 6.6 / 4.2, about 1.57; at twice the average length, a count of 1
// drops to 2.2 / 3.1, about 0.71.
double term_impact(double weighted_count, double chunk_tokens, double average_tokens) {
  return weighted_count * (k1 + 1.0) / (weighted_count + k1 * (1.0 - b + b * chunk_tokens / average_tokens));
}

// `chunks_with` runs parallel to `phrases`; a phrase without an entry counts as found in no chunk.
// `totals.rows` must be above zero.
Bm25Scorer::Bm25Scorer(std::vector<std::vector<std::string>> phrases, const std::vector<std::int64_t>& chunks_with,
                       IndexTotals totals)
    : phrases_(std::move(phrases)) {
  auto rows = static_cast<double>(totals.rows);
  average_tokens_ = static_cast<double>(totals.tokens) / rows;
  for (std::size_t i = 0; i < phrases_.size(); ++i) {
    auto hits = static_cast<double>(i < chunks_with.size() ? chunks_with[i] : 0);
    // A term in more than half of the chunks would weigh less than nothing; SQLite counts it as
    // hardly anything instead.
    double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
    // With 1000 rows, 10 hits weigh ln(990.5 / 10.5), about 4.55; with 10 rows, 6 hits would give
    // about -0.37 and become 1e-6, so a match still improves the rank slightly.
    idf_.push_back(idf <= 0.0 ? 1e-6 : idf);
  }
}

// Body and title are counted apart, so no phrase matches across their border. The weights apply to
// the counts only; the length is the plain number of tokens.
Bm25Scorer::Score Bm25Scorer::score(const std::vector<std::string>& body, const std::vector<std::string>& title) const {
  Score out;
  auto tokens = static_cast<double>(body.size() + title.size());
  double sum = 0;
  for (std::size_t i = 0; i < phrases_.size(); ++i) {
    double weighted = body_weight * static_cast<double>(count_phrase(body, phrases_[i])) +
                      title_weight * static_cast<double>(count_phrase(title, phrases_[i]));
    if (weighted <= 0) continue;
    out.matched = true;
    sum += idf_[i] * term_impact(weighted, tokens, average_tokens_);
  }
  // Negated as in FTS5's bm25(), so the lowest rank is the best.
  out.rank = -sum;
  return out;
}

}  // namespace tovrinax::meeting_search

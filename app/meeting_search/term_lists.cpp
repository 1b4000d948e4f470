#include "meeting_search/term_lists.hpp"

#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/index_scoring.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>
#include <vector>

namespace tovrinax::meeting_search {
namespace {

constexpr std::string_view log_target = "app_lib::meeting_search::index";
constexpr std::size_t terms_per_write = 200;

// How many tokens the index counts in each chunk, by chunk id: a table indexed by id while the
// ids are dense (after a rebuild they are), sorted pairs otherwise.
class ChunkLengths {
 public:
  void add(std::int64_t id, std::size_t tokens) {
    ids_.push_back(id);
    tokens_.push_back(static_cast<std::uint16_t>(std::min<std::size_t>(tokens, 0xFFFF)));
  }
  // Once every chunk is added.
  void seal() {
    if (ids_.empty()) return;
    auto span = static_cast<std::size_t>(ids_.back() - ids_.front()) + 1;
    if (span > ids_.size() * 4) return;
    first_ = ids_.front();
    dense_.assign(span, 0);
    for (std::size_t i = 0; i < ids_.size(); ++i) dense_[static_cast<std::size_t>(ids_[i] - first_)] = tokens_[i];
    ids_ = {};
    tokens_ = {};
  }
  double of(std::int64_t id) const {
    if (!dense_.empty())
      return id >= first_ && static_cast<std::size_t>(id - first_) < dense_.size() ? dense_[static_cast<std::size_t>(id - first_)] : 0.0;
    auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
    return at != ids_.end() && *at == id ? tokens_[static_cast<std::size_t>(at - ids_.begin())] : 0.0;
  }

 private:
  std::vector<std::int64_t> ids_;  // ascending
  std::vector<std::uint16_t> tokens_;
  std::int64_t first_ = 0;
  std::vector<std::uint16_t> dense_;
};

// A term's chunks where it counts most, `size` of them, the others let go as they come.
class BestChunks {
 public:
  explicit BestChunks(std::size_t size) : size_(size) {}
  void offer(double impact, std::int64_t id) {
    if (heap_.size() < size_) {
      heap_.emplace_back(impact, id);
      std::push_heap(heap_.begin(), heap_.end(), better);
    } else if (better({impact, id}, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), better);
      heap_.back() = {impact, id};
      std::push_heap(heap_.begin(), heap_.end(), better);
    }
  }
  // Best first; empties the set.
  std::vector<std::pair<double, std::int64_t>> take() {
    std::sort(heap_.begin(), heap_.end(), better);
    return std::exchange(heap_, {});
  }
  void clear() { heap_.clear(); }

 private:
  // Of equal weight the older chunk counts as the better one.
  static bool better(const std::pair<double, std::int64_t>& a, const std::pair<double, std::int64_t>& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  }
  std::size_t size_;
  std::vector<std::pair<double, std::int64_t>> heap_;  // the least good at the front
};

struct TermList {
  std::string term;
  std::int64_t chunks = 0;
  std::vector<std::pair<double, std::int64_t>> best;  // impact, chunk id
};

void write_lists(database::Connection& writer, const std::vector<TermList>& lists, std::int64_t through) {
  database::Transaction transaction(writer, database::Transaction::Begin::immediate);
  for (const auto& list : lists) {
    writer.execute("DELETE FROM search_term_top WHERE term = ?", list.term);
    auto insert = writer.prepare("INSERT INTO search_term_top (term, impact, chunk_id) VALUES (?, ?, ?)");
    for (const auto& [impact, id] : list.best) {
      insert.reset();
      insert.bind_all(list.term, impact, id);
      insert.run();
    }
    writer.execute("INSERT OR REPLACE INTO search_term_lists (term, chunks, built_through) VALUES (?, ?, ?)", list.term,
                   list.chunks, through);
  }
  transaction.commit();
}

}  // namespace

std::expected<bool, std::string> term_lists_due(database::ConnectionPool& pool, const TermListTuning& tuning) {
  try {
    auto connection = pool.acquire();
    auto state = connection->query("SELECT last_chunk_id, built_through, removed_since FROM search_list_state WHERE id = 1");
    if (!state.step()) return false;
    if (auto built = state.get<std::optional<std::int64_t>>(1))
      return state.get<std::int64_t>(0) - *built + state.get<std::int64_t>(2) >= static_cast<std::int64_t>(tuning.remake_after);
    state.reset();
    auto chunks = connection->query("SELECT count(*) FROM (SELECT 1 FROM search_chunks LIMIT ?)",
                                    static_cast<std::int64_t>(tuning.common_after + 1));
    chunks.step();
    return chunks.get<std::int64_t>(0) > static_cast<std::int64_t>(tuning.common_after);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<TermListsMade, std::string> make_term_lists(database::ConnectionPool& pool, std::stop_token stop,
                                                          const TermListTuning& tuning) {
  using Clock = std::chrono::steady_clock;
  auto started = Clock::now();
  try {
    auto reader = pool.acquire();
    reader->execute_script(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.search_vocabulary USING fts5vocab(main, search_fts, instance)");
    // One read transaction: the chunks, their lengths and every term's chunks are read as they
    // stood at its first read, whatever the index's writers do meanwhile.
    database::Transaction snapshot(*reader);
    std::int64_t through = 0;
    std::int64_t removed_before = 0;
    {
      auto state = reader->query(
          "SELECT coalesce((SELECT max(id) FROM search_chunks), 0), "
          "coalesce((SELECT removed_since FROM search_list_state WHERE id = 1), 0)");
      state.step();
      through = state.get<std::int64_t>(0);
      removed_before = state.get<std::int64_t>(1);
    }
    TermListsMade made;
    std::set<std::string> listed;
    auto writer = pool.acquire();
    if (auto totals = read_index_totals(*reader)) {
      made.chunks = totals->rows;
      double average = static_cast<double>(totals->tokens) / static_cast<double>(totals->rows);
      IndexTokenizer tokenizer(*reader);
      ChunkLengths lengths;
      {
        auto rows = reader->query("SELECT rowid, body, title FROM search_fts ORDER BY rowid");
        while (rows.step())
          lengths.add(rows.get<std::int64_t>(0), tokenizer.count(rows.text_view(1)) + tokenizer.count(rows.text_view(2)));
      }

      lengths.seal();

      std::vector<TermList> pending;
      std::string term;
      std::int64_t chunks = 0;       // chunks of the term so far
      std::int64_t chunk = -1;       // the chunk being read, and the term's weighted occurrences in it
      double weighted = 0;
      BestChunks best(tuning.list_size);
      auto finish_chunk = [&] {
        if (chunk >= 0) best.offer(term_impact(weighted, lengths.of(chunk), average), chunk);
        chunk = -1;
        weighted = 0;
      };
      auto finish_term = [&] {
        finish_chunk();
        if (chunks > static_cast<std::int64_t>(tuning.common_after)) {
          pending.push_back({term, chunks, best.take()});
          listed.insert(term);
        }
        best.clear();
        chunks = 0;
        if (pending.size() >= terms_per_write) {
          write_lists(*writer, pending, through);
          pending.clear();
        }
      };
      auto instances = reader->query("SELECT term, doc, col FROM temp.search_vocabulary");
      while (instances.step()) {
        auto word = instances.text_view(0);
        if (word != term) {
          if (stop.stop_requested()) return std::unexpected(std::string("stopped"));
          finish_term();
          term.assign(word);
        }
        auto id = instances.get<std::int64_t>(1);
        if (id != chunk) {
          finish_chunk();
          chunk = id;
          ++chunks;
        }
        weighted += instances.text_view(2) == "title" ? title_weight : body_weight;
      }
      finish_term();
      if (!pending.empty()) write_lists(*writer, pending, through);
    }

    // Terms no longer common lose their lists; the lists now know every chunk up to `through`.
    {
      std::vector<std::string> gone;
      auto rows = writer->query("SELECT term FROM search_term_lists");
      while (rows.step())
        if (!listed.contains(rows.get<std::string>(0))) gone.push_back(rows.get<std::string>(0));
      rows.reset();
      database::Transaction transaction(*writer, database::Transaction::Begin::immediate);
      for (const auto& word : gone) {
        writer->execute("DELETE FROM search_term_top WHERE term = ?", word);
        writer->execute("DELETE FROM search_term_lists WHERE term = ?", word);
      }
      writer->execute(
          "UPDATE search_list_state SET built_through = ?, removed_since = max(removed_since - ?, 0) WHERE id = 1",
          through, removed_before);
      transaction.commit();
    }
    made.terms = listed.size();
    auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    LOG_INFO(log_target, "Search term lists made: {} common terms of {} chunks in {:.1f} s", made.terms, made.chunks,
             seconds);
    return made;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace tovrinax::meeting_search

#include "meeting_search/term_lists.hpp"

#include "core/log.hpp"
#include "database/pool.hpp"
#include "database/sqlite.hpp"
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

// How many tokens the index counts in each chunk, by chunk id.
class ChunkLengths {
 public:
  void add(std::int64_t id, std::size_t tokens) {
    ids_.push_back(id);
    tokens_.push_back(static_cast<std::uint32_t>(tokens));
  }
  double of(std::int64_t id) const {
    auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
    return at != ids_.end() && *at == id ? tokens_[static_cast<std::size_t>(at - ids_.begin())] : 0.0;
  }

 private:
  std::vector<std::int64_t> ids_;  // ascending
  std::vector<std::uint32_t> tokens_;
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

      std::vector<TermList> pending;
      std::string term;
      std::vector<std::pair<std::int64_t, double>> chunks;  // chunk id, weighted occurrences
      auto finish_term = [&] {
        if (chunks.size() > tuning.common_after) {
          std::vector<std::pair<double, std::int64_t>> impacts;
          impacts.reserve(chunks.size());
          for (const auto& [id, weighted] : chunks)
            impacts.emplace_back(term_impact(weighted, lengths.of(id), average), id);
          auto keep = std::min(tuning.list_size, impacts.size());
          // Best first; of equal weight the older chunk, as the full query's order keeps it.
          auto better = [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; };
          std::partial_sort(impacts.begin(), impacts.begin() + static_cast<std::ptrdiff_t>(keep), impacts.end(), better);
          impacts.resize(keep);
          pending.push_back({term, static_cast<std::int64_t>(chunks.size()), std::move(impacts)});
          listed.insert(term);
        }
        chunks.clear();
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
        double weight = instances.text_view(2) == "title" ? title_weight : body_weight;
        if (chunks.empty() || chunks.back().first != id) chunks.emplace_back(id, 0.0);
        chunks.back().second += weight;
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

/*
 * Builds posting lists for the terms that more than a set number of chunks hold, once for the word
 * table and once for the character table. One connection keeps a read snapshot from which lengths
 * and occurrences are taken, while a second commits the lists in batches. A closing transaction
 * drops lists of terms no longer common, notes chunks that vanished meanwhile and records how far
 * the lists reach. That recorded state is what the check for due lists reads, so a run that ends
 * early leaves it unchanged.
 */
#include "meeting_search/term_lists.hpp"

#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/index_scoring.hpp"
#include "meeting_search/postings.hpp"
#include "records/caught.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>
#include <vector>

namespace tovrinax::meeting_search {
namespace {

constexpr std::string_view log_target = "app_lib::meeting_search::index";
constexpr std::size_t terms_per_write = 200;
// A write transaction holds at most about this much of the lists (a common word's list is megabytes).
constexpr std::size_t bytes_per_write = 16u << 20;

// How many tokens the index counts in each chunk, by chunk id: a table indexed by id while the
// ids are dense (after a rebuild they are), sorted pairs otherwise.
class ChunkLengths {
 public:
  // Ids must arrive in ascending order: seal() takes the first and last as the bounds, and of()
  // searches by halves.
  void add(std::int64_t id, std::size_t tokens) {
    ids_.push_back(id);
    // Saturates to fit 16 bits: 70000 tokens are kept as 65535 rather than wrapping to 4464.
    tokens_.push_back(static_cast<std::uint16_t>(std::min<std::size_t>(tokens, 0xFFFF)));
  }
  // Once every chunk is added.
  void seal() {
    if (ids_.empty()) return;
    auto span = static_cast<std::size_t>(ids_.back() - ids_.front()) + 1;
    // The table is used while it has at most four slots per chunk: 1000 ids from 1 to 4000 span
    // 4000 and become dense, but with a last id of 4001 they stay sorted pairs.
    if (span > ids_.size() * 4) return;
    first_ = ids_.front();
    dense_.assign(span, 0);
    // Tells a gap between ids from a chunk of zero tokens, which both read 0 in dense_;
    // for_each_id must skip only the gap.
    present_.assign(span, false);
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      dense_[static_cast<std::size_t>(ids_[i] - first_)] = tokens_[i];
      present_[static_cast<std::size_t>(ids_[i] - first_)] = true;
    }
    ids_ = {};
    tokens_ = {};
  }
  template <typename Visit>
  void for_each_id(Visit&& visit) const {
    if (dense_.empty()) {
      for (auto id : ids_) visit(id);
      return;
    }
    for (std::size_t i = 0; i < dense_.size(); ++i)
      if (present_[i]) visit(first_ + static_cast<std::int64_t>(i));
  }
  // An id that was never added answers 0, in either form.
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
  std::vector<bool> present_;
};

// A common term's postings, ready to be written.
struct TermList {
  std::string term;
  std::int64_t chunks = 0;
  std::string postings;
};

// Commits one batch as a unit. Beginning immediate takes SQLite's write lock up front, instead of
// upgrading to it at the first insert.
void write_lists(database::Connection& writer, const SearchTable& table, const std::vector<TermList>& lists) {
  database::Transaction transaction(writer, database::Transaction::Begin::immediate);
  auto put = writer.prepare(fmt::format("INSERT OR REPLACE INTO {} (term, chunks, postings) VALUES (?, ?, ?)", table.postings));
  for (const auto& list : lists) {
    // SQLite refuses new bindings on a statement that has run until it is reset.
    put.reset();
    put.bind(1, list.term);
    put.bind(2, list.chunks);
    put.bind(3, database::Blob(list.postings.begin(), list.postings.end()));
    put.run();
  }
  transaction.commit();
}

// One table's lists from the snapshot the reader holds: written beside the index's writers, a
// term at a time; answers the terms listed and the average length they were weighed with. Fills
// `lengths` with the table's chunks.
struct TableLists {
  std::set<std::string> listed;
  double average = 0;
  std::int64_t chunks = 0;
};

std::expected<TableLists, std::string> make_table_lists(database::Connection& reader, database::Connection& writer,
                                                        const SearchTable& table, ChunkLengths& lengths,
                                                        std::stop_token stop, const TermListTuning& tuning) {
  TableLists made;
  auto totals = read_index_totals(reader, table);
  // Without totals the result lists no terms and `lengths` stays empty, so the caller's cleanup
  // then deletes all the lists stored for this table.
  if (!totals) return made;
  made.chunks = totals->rows;
  made.average = static_cast<double>(totals->tokens) / static_cast<double>(totals->rows);
  IndexTokenizer tokenizer(reader);
  {
    auto rows = reader.query(fmt::format("SELECT rowid, body, title FROM {} ORDER BY rowid", table.fts));
    while (rows.step())
      lengths.add(rows.get<std::int64_t>(0), tokenizer.count(rows.text_view(1)) + tokenizer.count(rows.text_view(2)));
  }
  lengths.seal();

  std::vector<TermList> pending;
  std::size_t pending_bytes = 0;
  std::string term;
  std::int64_t chunk = -1;  // the chunk being read, and the term's weighted occurrences in it
  double weighted = 0;
  PostingWriter postings;
  // Harmless when no chunk is open, so it can be called at either a chunk's or a term's end. Going
  // back to -1 also makes the same chunk count afresh under the next term.
  auto finish_chunk = [&] {
    if (chunk >= 0) postings.add(chunk, term_impact(weighted, lengths.of(chunk), made.average));
    chunk = -1;
    weighted = 0;
  };
  // Also runs before the first term, with no postings: the count is 0, which is never above the
  // threshold, so nothing is stored. finish() is called for rare terms too, because one writer
  // serves all terms in turn.
  auto finish_term = [&] {
    finish_chunk();
    const auto chunks = static_cast<std::int64_t>(postings.size());
    std::string blob = postings.finish();
    // Strictly more: with a threshold of 100, a term in 100 chunks gets no list and one in 101
    // does.
    if (chunks > static_cast<std::int64_t>(tuning.common_after)) {
      pending_bytes += blob.size();
      pending.push_back({term, chunks, std::move(blob)});
      made.listed.insert(term);
    }
    // Checked after a list is added, so a batch can pass the byte limit by its last list: 15 MiB
    // pending and a 3 MiB list are written together as 18 MiB.
    if (pending.size() >= terms_per_write || pending_bytes >= bytes_per_write) {
      write_lists(writer, table, pending);
      pending.clear();
      pending_bytes = 0;
    }
  };
  // The table lives in the reader's temp schema, so creating it writes nothing to the main
  // database, and a reused connection may already have it. An instance table gives one row per
  // occurrence; the loop below needs a term's rows together, and within them a chunk's rows
  // together.
  const std::string vocabulary = fmt::format("temp.{}_vocabulary", table.fts);
  reader.execute_script(
      fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {} USING fts5vocab(main, {}, instance)", vocabulary, table.fts));
  auto instances = reader.query("SELECT term, doc, col FROM " + vocabulary);
  while (instances.step()) {
    auto word = instances.text_view(0);
    if (word != term) {
      // Looked at only between terms. Batches already committed stay, while the pending one is
      // dropped.
      if (stop.stop_requested()) return std::unexpected(std::string("stopped"));
      // Must come before the assignment, since it stores the list under the old `term`.
      finish_term();
      term.assign(word);
    }
    auto id = instances.get<std::int64_t>(1);
    if (id != chunk) {
      finish_chunk();
      chunk = id;
    }
    // Two occurrences in the body and one in the title add up to 2 * body_weight + title_weight.
    weighted += instances.text_view(2) == "title" ? title_weight : body_weight;
  }
  // No later row closes the last term, so it is closed here, before the remaining batch is
  // written.
  finish_term();
  if (!pending.empty()) write_lists(writer, table, pending);
  return made;
}

}  // namespace

std::expected<bool, std::string> term_lists_due(database::ConnectionPool& pool, const TermListTuning& tuning) {

  try {
    auto connection = pool.acquire();
    auto state = connection->query("SELECT last_chunk_id, built_through, removed_since FROM search_list_state WHERE id = 1");
    if (!state.step()) return false;
    // A null built_through means no run has completed. Otherwise, with last chunk 12000, built
    // through 8000 and 1000 removed, the sum is 5000, which is due at a threshold of 5000.
    if (auto built = state.get<std::optional<std::int64_t>>(1))
      return state.get<std::int64_t>(0) - *built + state.get<std::int64_t>(2) >= static_cast<std::int64_t>(tuning.remake_after);
    state.reset();
    // No term can be in more chunks than exist, so lists are pointless until the chunks outnumber
    // the threshold. The limit stops the count one past it, however large the table is.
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
    // One read transaction: the chunks, their lengths and every term's chunks are read as they
    // stood at its first read, whatever the index's writers do meanwhile.
    database::Transaction snapshot(*reader);
    std::int64_t through = 0;
    std::int64_t removed_before = 0;
    std::int64_t removed_seq = 0;
    {
      // This first read fixes the snapshot, so the three marks agree with the index contents read
      // afterwards.
      auto state = reader->query(
          "SELECT coalesce((SELECT max(id) FROM search_chunks), 0), "
          "coalesce((SELECT removed_since FROM search_list_state WHERE id = 1), 0), "
          "coalesce((SELECT max(seq) FROM search_removed_chunks), 0)");
      state.step();
      through = state.get<std::int64_t>(0);
      removed_before = state.get<std::int64_t>(1);
      removed_seq = state.get<std::int64_t>(2);
    }
    auto writer = pool.acquire();
    ChunkLengths lengths, character_lengths;
    auto words = TRY(make_table_lists(*reader, *writer, word_table, lengths, stop, tuning));
    auto characters = TRY(make_table_lists(*reader, *writer, character_table, character_lengths, stop, tuning));

    // Terms no longer common lose their lists; the lists now know every chunk up to `through`,
    // weighed against the average lengths of then, and none of the chunks noted gone before them.
    {
      database::Transaction transaction(*writer, database::Transaction::Begin::immediate);
      for (const auto& [table, made] : {std::pair<const SearchTable*, const TableLists*>{&word_table, &words},
                                        {&character_table, &characters}}) {
        // Collected first and deleted after the query is reset, so rows are not removed from a
        // table still being scanned.
        std::vector<std::string> gone;
        auto rows = writer->query(fmt::format("SELECT term FROM {}", table->postings));
        while (rows.step())
          if (!made->listed.contains(rows.get<std::string>(0))) gone.push_back(rows.get<std::string>(0));
        rows.reset();
        for (const auto& word : gone) writer->execute(fmt::format("DELETE FROM {} WHERE term = ?", table->postings), word);
      }
      writer->execute("DELETE FROM search_removed_chunks WHERE seq <= ?", removed_seq);
      // The chunks the lists know that went while they were made.
      std::vector<std::int64_t> present;
      {
        // Read through the writer, so it shows the chunks as they are now, not as in the snapshot.
        // If the lists know 1, 2 and 3 and only 1 and 3 remain, 2 is noted as gone.
        auto ids = writer->query("SELECT id FROM search_chunks WHERE id <= ? ORDER BY id", through);
        while (ids.step()) present.push_back(ids.get<std::int64_t>(0));
      }
      // A removal during the run may already be noted; the duplicate is ignored.
      auto note = writer->prepare("INSERT OR IGNORE INTO search_removed_chunks (chunk_id) VALUES (?)");
      lengths.for_each_id([&](std::int64_t id) {
        if (std::binary_search(present.begin(), present.end(), id)) return;
        note.reset();
        note.bind(1, id);
        note.run();
      });
      // Only removals counted before the snapshot are subtracted: 40 then and 43 now leaves 3.
      // Likewise `through` is the snapshot's last id, so chunks added during the run count towards
      // the next one.
      writer->execute(
          "UPDATE search_list_state SET built_through = ?, built_average = ?, built_char_average = ?, "
          "removed_since = max(removed_since - ?, 0) WHERE id = 1",
          through, words.average, characters.average, removed_before);
      transaction.commit();
    }
    TermListsMade made{words.listed.size() + characters.listed.size(), words.chunks};
    auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    LOG_INFO(log_target, "Search term lists made: {} common terms of {} chunks in {:.1f} s", made.terms, made.chunks,
             seconds);
    return made;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace tovrinax::meeting_search

// The ranked search scores a bounded set of candidate chunks itself; on a library made common
// and rare by small tuning, it must rank what it returns exactly as SQLite's own bm25 query over
// every matching chunk does.
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/index.hpp"
#include "meeting_search/term_lists.hpp"
#include "meeting_search/text_analysis.hpp"
#include "testing/migrated_library.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tovrinax::meeting_search {
namespace {

// Common here from nine chunks on; a list keeps a term's 40 best chunks, the search 8 newest.
constexpr RankedSearchTuning small_search{
    .rare_postings = 8, .newest_postings = 8, .counted_postings = 1000, .scope_meetings = 4, .scope_chunks = 20};
constexpr TermListTuning small_lists{.common_after = 8, .list_size = 40, .remake_after = 30};

struct Expected {
  std::int64_t chunk_id;
  double score;
};

class BoundedSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sixty meetings of three chunks each (a pause of 30 s between every two lines), their words
    // drawn so that a few are in most chunks and most in few.
    std::uint32_t state = 7;
    auto next = [&] {
      state = state * 1103515245u + 12345u;
      return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0;
    };
    {
    auto connection = library_.pool.acquire();
    database::Transaction transaction(*connection);
    for (int m = 0; m < 60; ++m) {
      auto id = fmt::format("m{:02}", m);
      connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", id,
                          fmt::format("Meeting {} w{}", m, m % 30), fmt::format("2026-{:02}-{:02}T10:00:00+00:00", 1 + m / 28, 1 + m % 28),
                          "u");
      for (int s = 0; s < 6; ++s) {
        std::string text;
        for (int w = 0; w < 3 + s; ++w) text += fmt::format("{}w{}", text.empty() ? "" : " ", static_cast<int>(30 * std::pow(next(), 3)));
        if (m % 7 == 0 && s == 2) text += " 預算會議 Zölle";
        double start = s * 10 + (s / 2) * 30;
        connection->execute(
            "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
            "VALUES (?, ?, ?, '00:00', ?, ?)",
            fmt::format("{}-{}", id, s), id, text, start, start + 8);
      }
    }
    transaction.commit();
    }
    ASSERT_TRUE(sync_index(library_.pool));
  }

  std::vector<SearchHit> search(const std::string& question, SearchFilters filters = {},
                                const RankedSearchTuning& tuning = small_search) {
    auto hits = run_ranked_chunk_query(library_.pool, extract_query_terms(question), filters, tuning);
    EXPECT_TRUE(hits) << hits.error();
    return hits ? *hits : std::vector<SearchHit>{};
  }

  // What SQLite's bm25 over every matching chunk gives, rescored the same way.
  std::vector<Expected> sqlite_ranking(const std::string& question, std::size_t limit, const std::string& condition = "") {
    auto terms = extract_query_terms(question);
    auto connection = library_.pool.acquire();
    auto rows = connection->query(
        "SELECT c.id, bm25(search_fts, 1.0, 0.3) AS rank, c.text, m.title FROM search_fts "
        "JOIN search_chunks c ON c.id = search_fts.rowid JOIN meetings m ON m.id = c.meeting_id "
        "WHERE search_fts MATCH ?" + condition + " ORDER BY rank LIMIT ?",
        *join_terms_or(terms), static_cast<std::int64_t>(limit * 4));
    std::vector<Expected> out;
    while (rows.step())
      out.push_back({rows.get<std::int64_t>(0),
                     (term_coverage(terms, rows.get<std::string>(2) + " " + rows.get<std::string>(3)) + 1) *
                         -rows.get<double>(1)});
    std::stable_sort(out.begin(), out.end(), [](const Expected& a, const Expected& b) { return a.score > b.score; });
    if (out.size() > limit) out.resize(limit);
    return out;
  }

  static std::vector<double> scores(const std::vector<SearchHit>& hits) {
    std::vector<double> out;
    for (const auto& hit : hits) out.push_back(hit.score);
    return out;
  }
  static std::vector<double> scores(const std::vector<Expected>& expected) {
    std::vector<double> out;
    for (const auto& row : expected) out.push_back(row.score);
    return out;
  }
  static void expect_same_scores(const std::vector<double>& got, const std::vector<double>& want, const std::string& why) {
    ASSERT_EQ(got.size(), want.size()) << why;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9 * std::abs(want[i])) << why << " #" << i;
  }

  std::int64_t count(const std::string& query) {
    auto connection = library_.pool.acquire();
    auto row = connection->query(query);
    row.step();
    return row.get<std::int64_t>(0);
  }

  testing::MigratedLibrary library_;
};

TEST_F(BoundedSearch, scores_every_chunk_as_sqlite_bm25_does) {
  // Everything rare: every matching chunk is a candidate, and the window holds them all.
  constexpr RankedSearchTuning everything{.rare_postings = 100000};
  for (const std::string question : {"w0", "w3 w17", "w29", "預算", "zolle w1", "Zölle", "w12 預算 meeting w5"}) {
    auto hits = search(question, {.limit = 100}, everything);
    auto want = sqlite_ranking(question, 100);
    ASSERT_FALSE(want.empty()) << question;
    // Each chunk with its own score, whatever the order among equal scores.
    auto by_chunk = [](const auto& list) {
      std::vector<std::pair<std::int64_t, double>> out;
      for (const auto& row : list) out.emplace_back(row.chunk_id, row.score);
      std::sort(out.begin(), out.end());
      return out;
    };
    auto got = by_chunk(hits);
    auto expected = by_chunk(want);
    ASSERT_EQ(got.size(), expected.size()) << question;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, expected[i].first) << question;
      EXPECT_NEAR(got[i].second, expected[i].second, 1e-9 * std::abs(expected[i].second)) << question;
    }
  }
}

TEST_F(BoundedSearch, common_words_come_from_their_lists_and_rank_as_over_every_chunk) {
  ASSERT_TRUE(term_lists_due(library_.pool, small_lists).value());
  auto made = make_term_lists(library_.pool, {}, small_lists);
  ASSERT_TRUE(made) << made.error();
  EXPECT_GT(made->terms, 3u);
  EXPECT_FALSE(term_lists_due(library_.pool, small_lists).value());
  EXPECT_GT(count("SELECT chunks FROM search_term_lists WHERE term = 'w0'"), 40);
  EXPECT_EQ(count("SELECT count(*) FROM search_term_top WHERE term = 'w0'"), 40);

  // One word: the 20 best of a list of 40 are the 20 best of every chunk.
  for (const std::string question : {"w0", "w1", "w2", "w29", "預算"})
    expect_same_scores(scores(search(question, {.limit = 5})), scores(sqlite_ranking(question, 5)), question);
  // A common word beside a rare one: the rare word's chunks are all scored.
  expect_same_scores(scores(search("w0 w29", {.limit = 3})), scores(sqlite_ranking("w0 w29", 3)), "w0 w29");
}

TEST_F(BoundedSearch, chunks_since_the_lists_are_found_and_chunks_gone_are_not) {
  ASSERT_TRUE(make_term_lists(library_.pool, {}, small_lists));
  auto before = count("SELECT max(id) FROM search_chunks");
  {
    auto connection = library_.pool.acquire();
    connection->execute(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('late', 'Late', '2026-06-01T10:00:00+00:00', 'u')");
    connection->execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
        "VALUES ('late-0', 'late', 'w0 w0 w0 w0', '00:00', 10, 12)");
  }
  ASSERT_TRUE(sync_index(library_.pool));
  auto hits = search("w0", {.limit = 5});
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().meeting_id, "late");
  EXPECT_GT(hits.front().chunk_id, before);  // ids only grow

  // The best chunk of w1 leaves with its meeting; the next best take its place.
  auto best = search("w1", {.limit = 1}).front().meeting_id;
  {
    auto connection = library_.pool.acquire();
    connection->execute("DELETE FROM meetings WHERE id = ?", best);
  }
  ASSERT_TRUE(sync_index(library_.pool));
  auto after = search("w1", {.limit = 5});
  for (const auto& hit : after) EXPECT_NE(hit.meeting_id, best);
  expect_same_scores(scores(after), scores(sqlite_ranking("w1", 5)), "w1 after a meeting went");
  EXPECT_GT(count("SELECT removed_since FROM search_list_state"), 0);
}

TEST_F(BoundedSearch, filters_rank_within_their_own_chunks) {
  ASSERT_TRUE(make_term_lists(library_.pool, {}, small_lists));
  // Few meetings: all of their chunks are scored.
  SearchFilters few{.meeting_ids = {"m03", "m44"}, .limit = 2};
  expect_same_scores(scores(search("w0", few)), scores(sqlite_ranking("w0", 2, " AND c.meeting_id IN ('m03', 'm44')")),
                     "two meetings");
  for (const auto& hit : search("w0", few)) EXPECT_TRUE(hit.meeting_id == "m03" || hit.meeting_id == "m44");
  // Dates naming more meetings than are scored in full, and kinds: a list's best chunks that the
  // filters leave too few of give way to every chunk within the filters.
  SearchFilters spring{.date_from = "2026-02-01", .date_to = "2026-03-01", .limit = 5};
  expect_same_scores(scores(search("w2", spring)),
                     scores(sqlite_ranking("w2", 5, " AND datetime(m.created_at) >= '2026-02-01 00:00:00' AND "
                                                    "datetime(m.created_at) < '2026-03-01 00:00:00'")),
                     "a month");
  SearchFilters summaries{.kinds = std::vector<std::string>{"summary"}};
  EXPECT_TRUE(search("w0", summaries).empty());
}

TEST_F(BoundedSearch, lists_are_due_once_a_term_can_be_common_and_again_after_enough_change) {
  EXPECT_FALSE(term_lists_due(library_.pool, {.common_after = 1000}).value());  // 180 chunks: no term is common yet
  ASSERT_TRUE(make_term_lists(library_.pool, {}, small_lists));
  EXPECT_FALSE(term_lists_due(library_.pool, small_lists).value());
  // Re-indexing every meeting replaces all 180 chunks: far more than 30 came and went.
  ASSERT_TRUE(reindex_all_meetings(library_.pool));
  EXPECT_TRUE(term_lists_due(library_.pool, small_lists).value());
  ASSERT_TRUE(make_term_lists(library_.pool, {}, small_lists));
  EXPECT_FALSE(term_lists_due(library_.pool, small_lists).value());
  EXPECT_EQ(count("SELECT removed_since FROM search_list_state"), 0);
}

}  // namespace
}  // namespace tovrinax::meeting_search

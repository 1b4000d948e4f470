// The ranked search proves its best chunks over the term lists instead of scoring every chunk of
// a common word; on a library made common and rare by small tuning, what it returns must be the
// best chunks by the same score over every matching chunk, as SQLite's own bm25 gives it.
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

// Common here from nine chunks on.
constexpr RankedSearchTuning small_search{
    .rare_postings = 8, .counted_postings = 1000, .scope_meetings = 4, .scope_chunks = 20};
constexpr TermListTuning small_lists{.common_after = 8, .remake_after = 30};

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

  // What SQLite's bm25 over every matching chunk gives, rescored the same way, best first (equal
  // scores by bm25, then by id), cut to the limit.
  std::vector<Expected> sqlite_ranking(const std::string& question, std::size_t limit, const std::string& condition = "") {
    auto terms = extract_query_terms(question);
    auto connection = library_.pool.acquire();
    auto rows = connection->query(
        "SELECT c.id, bm25(search_fts, 1.0, 0.3) AS rank, c.text, m.title FROM search_fts "
        "JOIN search_chunks c ON c.id = search_fts.rowid JOIN meetings m ON m.id = c.meeting_id "
        "WHERE search_fts MATCH ?" + condition,
        *join_terms_or(terms));
    struct Row {
      std::int64_t id;
      double rank, score;
    };
    std::vector<Row> all;
    while (rows.step())
      all.push_back({rows.get<std::int64_t>(0), rows.get<double>(1),
                     (term_coverage(terms, rows.get<std::string>(2) + " " + rows.get<std::string>(3)) + 1) *
                         -rows.get<double>(1)});
    std::sort(all.begin(), all.end(), [](const Row& a, const Row& b) {
      return a.score != b.score ? a.score > b.score : a.rank != b.rank ? a.rank < b.rank : a.id < b.id;
    });
    std::vector<Expected> out;
    for (const auto& row : all) out.push_back({row.id, row.score});
    if (out.size() > limit) out.resize(limit);
    return out;
  }

  // The hits are the best: the same scores, each hit one of the chunks with such a score.
  void expect_the_best(const std::vector<SearchHit>& hits, const std::string& question, std::size_t limit,
                       const std::string& condition = "") {
    auto want = sqlite_ranking(question, limit, condition);
    auto everything = sqlite_ranking(question, 1u << 20, condition);
    expect_same_scores(scores(hits), scores(want), question);
    for (const auto& hit : hits) {
      auto found = std::find_if(everything.begin(), everything.end(),
                                [&](const Expected& row) { return row.chunk_id == hit.chunk_id; });
      ASSERT_NE(found, everything.end()) << question << ": chunk " << hit.chunk_id << " holds none of the terms";
      EXPECT_NEAR(found->score, hit.score, 1e-9 * std::abs(hit.score)) << question << ": chunk " << hit.chunk_id;
    }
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
  // Everything rare: every matching chunk is scored by the search itself.
  constexpr RankedSearchTuning everything{.rare_postings = 100000};
  for (const std::string question : {"w0", "w3 w17", "w29", "預算", "zolle w1", "Zölle", "w12 預算 meeting w5"}) {
    auto hits = search(question, {.limit = 100}, everything);
    ASSERT_FALSE(hits.empty()) << question;
    expect_the_best(hits, question, 100);
  }
}

TEST_F(BoundedSearch, common_words_come_from_their_lists_and_rank_as_over_every_chunk) {
  ASSERT_TRUE(term_lists_due(library_.pool, small_lists).value());
  auto made = make_term_lists(library_.pool, {}, small_lists);
  ASSERT_TRUE(made) << made.error();
  EXPECT_GT(made->terms, 3u);
  EXPECT_FALSE(term_lists_due(library_.pool, small_lists).value());
  EXPECT_EQ(count("SELECT chunks FROM search_term_postings WHERE term = 'w0'"),
            count("SELECT count(*) FROM search_fts WHERE search_fts MATCH 'w0'"));

  // One word, common words together (where the best chunks hold several of them, however low
  // each ranks alone), and a common word beside a rare one, for several limits.
  for (const std::string question : {"w0", "w1", "w2", "w29", "預算", "w0 w1", "w0 w1 w2 w3", "w2 w5 w7", "w0 w29",
                                     "w1 w4 w9 w13 w20", "預算 w0 w3"})
    for (std::uint64_t limit : {1u, 3u, 7u, 20u})
      expect_the_best(search(question, {.limit = limit}), question, limit);
  // Drawn questions of two to five words.
  std::uint32_t state = 11;
  for (int q = 0; q < 40; ++q) {
    std::string question;
    for (int w = 0, words = 2 + q % 4; w < words; ++w) {
      state = state * 1103515245u + 12345u;
      question += fmt::format("{}w{}", question.empty() ? "" : " ", (state >> 8) % 24);
    }
    expect_the_best(search(question, {.limit = 5}), question, 5);
  }
}

TEST_F(BoundedSearch, one_character_terms_find_the_character_anywhere_in_a_run) {
  // 預算會議 is cut into pairs for the words' index: the single characters are found among the
  // chunks' characters, also the last of the run (議), before and after the lists are made.
  auto expect_characters = [&](const std::string& question, std::size_t limit) {
    auto terms = extract_query_terms(question);
    ASSERT_FALSE(terms.empty());
    auto hits = search(question, {.limit = limit});
    auto connection = library_.pool.acquire();
    auto rows = connection->query(
        "SELECT c.id, bm25(search_chars, 1.0, 0.3), c.text, m.title FROM search_chars "
        "JOIN search_chunks c ON c.id = search_chars.rowid JOIN meetings m ON m.id = c.meeting_id "
        "WHERE search_chars MATCH ? ORDER BY 2",
        *join_terms_or(terms));
    std::vector<double> want;
    while (rows.step()) {
      auto characters = split_tokens(cjk_characters_text(rows.get<std::string>(2) + " " + rows.get<std::string>(3)));
      double found = 0;
      for (const auto& term : terms) found += std::count(characters.begin(), characters.end(), term) > 0 ? 1 : 0;
      want.push_back((found / static_cast<double>(terms.size()) + 1) * -rows.get<double>(1));
    }
    ASSERT_FALSE(want.empty()) << question;
    std::sort(want.rbegin(), want.rend());
    if (want.size() > limit) want.resize(limit);
    expect_same_scores(scores(hits), want, question);
    for (const auto& hit : hits) {
      EXPECT_NE(hit.text.find(terms.front()), std::string::npos) << question;
      EXPECT_FALSE(hit.snippet_marks.empty()) << question << ": " << hit.snippet;
    }
  };
  for (int lists = 0; lists < 2; ++lists) {
    if (lists) {
      ASSERT_TRUE(make_term_lists(library_.pool, {}, small_lists));
    }
    for (const std::string question : {"算", "議", "預", "會 議"}) expect_characters(question, 5);
  }
  EXPECT_GT(count("SELECT count(*) FROM search_char_postings"), 0);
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
  expect_the_best(hits, "w0", 5);

  // The best chunks of w1 leave with their meetings; the next best take their place, and every
  // term is still counted exactly (the scores are SQLite's over the chunks as they are now).
  for (int gone = 0; gone < 3; ++gone) {
    auto best = search("w1", {.limit = 1}).front().meeting_id;
    {
      auto connection = library_.pool.acquire();
      connection->execute("DELETE FROM meetings WHERE id = ?", best);
    }
    ASSERT_TRUE(sync_index(library_.pool));
    auto after = search("w1", {.limit = 5});
    for (const auto& hit : after) EXPECT_NE(hit.meeting_id, best);
    expect_the_best(after, "w1", 5);
    expect_the_best(search("w0 w1 w2", {.limit = 5}), "w0 w1 w2", 5);
  }
  EXPECT_GT(count("SELECT count(*) FROM search_removed_chunks"), 0);
}

TEST_F(BoundedSearch, filters_rank_within_their_own_chunks) {
  ASSERT_TRUE(make_term_lists(library_.pool, {}, small_lists));
  // Few meetings: all of their chunks are scored.
  SearchFilters few{.meeting_ids = {"m03", "m44"}, .limit = 2};
  expect_the_best(search("w0", few), "w0", 2, " AND c.meeting_id IN ('m03', 'm44')");
  for (const auto& hit : search("w0", few)) EXPECT_TRUE(hit.meeting_id == "m03" || hit.meeting_id == "m44");
  // Dates naming more meetings than are scored in full: the lists are walked within them.
  SearchFilters spring{.date_from = "2026-02-01", .date_to = "2026-03-01", .limit = 5};
  const std::string month =
      " AND datetime(m.created_at) >= '2026-02-01 00:00:00' AND datetime(m.created_at) < '2026-03-01 00:00:00'";
  expect_the_best(search("w2", spring), "w2", 5, month);
  expect_the_best(search("w0 w3 w5", spring), "w0 w3 w5", 5, month);
  SearchFilters summaries{.kinds = std::vector<std::string>{"summary"}};
  EXPECT_TRUE(search("w0", summaries).empty());
}

TEST_F(BoundedSearch, lists_are_due_once_a_term_can_be_common_and_again_after_enough_change) {
  EXPECT_FALSE(term_lists_due(library_.pool, {.common_after = 1000}).value());  // 180 chunks: no term is common yet
  ASSERT_TRUE(make_term_lists(library_.pool, {}, small_lists));
  EXPECT_FALSE(term_lists_due(library_.pool, small_lists).value());
  // Re-indexing every meeting replaces all 180 chunks: far more than 30 came and went. The search
  // still gives the best, scoring every chunk until the lists are made again.
  ASSERT_TRUE(reindex_all_meetings(library_.pool));
  EXPECT_TRUE(term_lists_due(library_.pool, small_lists).value());
  expect_the_best(search("w0 w1", {.limit = 5}), "w0 w1", 5);
  ASSERT_TRUE(make_term_lists(library_.pool, {}, small_lists));
  EXPECT_FALSE(term_lists_due(library_.pool, small_lists).value());
  EXPECT_EQ(count("SELECT removed_since FROM search_list_state"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM search_removed_chunks"), 0);
  expect_the_best(search("w0 w1", {.limit = 5}), "w0 w1", 5);
}

}  // namespace
}  // namespace tovrinax::meeting_search

/*
 * Checks the spellings, the snippet cutting and the search itself, the first two on plain strings
 * and the last against a real database in a temporary folder. Segments in the search tests are
 * short enough to come back whole as their own snippets, so the expected contexts are simply the
 * texts that should be found.
 */
#include "text/transcript_search.hpp"

#include "database/database.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

using database::Connection;

// The lists are compared in order, so these cases also fix that the lower-cased query comes first.
// "Budget" has no Chinese to convert, and its equal forms collapse into one entry.
TEST(ChineseVariants, widens_a_query_to_its_spellings) {
  using List = std::vector<std::string>;
  EXPECT_EQ(expand_chinese_variants("台中"), (List{"台中", "臺中"}));
  EXPECT_EQ(expand_chinese_variants("臺中"), (List{"臺中", "台中"}));
  EXPECT_EQ(expand_chinese_variants("Budget"), (List{"budget"}));
  EXPECT_EQ(expand_chinese_variants("通过"), (List{"通过", "通過", "透過"}));
  // The Taiwan phrase tables change 审核 too; each spelling of 通过 is kept with both forms.
  EXPECT_EQ(expand_chinese_variants("通过审核"), (List{"通过审核", "通過稽核", "通過审核", "透過稽核", "透過审核"}));
}

TEST(TranscriptContext, shows_sixty_characters_around_the_first_variant) {
  EXPECT_EQ(build_transcript_context("xabcx", {"abc"}), "xabcx");
  EXPECT_EQ(build_transcript_context("We held the Budget review today.", {"budget"}),
            "We held the Budget review today.");

  // Digits only, so "XYZ" occurs nowhere but where a case puts it, and replacing three characters
  // by three keeps the length at 400.
  std::string text;
  for (int i = 0; i < 400; ++i) text += static_cast<char>('0' + i % 10);
  auto slice = [&](std::size_t from, std::size_t to) { return text.substr(from, to - from); };
  std::string at100 = text;
  at100.replace(100, 3, "XYZ");
  // The snippet starts at 100 - 60 = 40 and holds 60 + 3 + 60 = 123 characters, with text left out
  // on both sides.
  EXPECT_EQ(build_transcript_context(at100, {"xyz"}), "..." + at100.substr(40, 123) + "...");
  std::string at10 = text;
  at10.replace(10, 3, "XYZ");
  // Only 10 characters come before the hit, so the snippet runs from 0 to 10 + 3 + 60 = 73 and has
  // no leading dots.
  EXPECT_EQ(build_transcript_context(at10, {"xyz"}), at10.substr(0, 73) + "...");
  std::string at60 = text, at61 = text;
  at60.replace(60, 3, "XYZ");
  at61.replace(61, 3, "XYZ");
  // The two sides of the limit: at 60 nothing is cut in front, at 61 a single character is and the
  // dots appear.
  EXPECT_EQ(build_transcript_context(at60, {"xyz"}), at60.substr(0, 123) + "...");
  EXPECT_EQ(build_transcript_context(at61, {"xyz"}), "..." + at61.substr(1, 123) + "...");
  // The empty variant must be skipped. Taken as a hit at 0, it would give 60 characters and dots
  // instead of the first 200.
  EXPECT_EQ(build_transcript_context(text, {"zzz", ""}), slice(0, 200));
  EXPECT_EQ(build_transcript_context(text, {}), slice(0, 200));
}

TEST(TranscriptContext, counts_characters_not_bytes) {
  std::string text;
  for (int i = 0; i < 70; ++i) text += "字";
  text += "臺中";
  for (int i = 0; i < 70; ++i) text += "字";
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "字";
  // The first variant does not occur, so the second is used. "字" takes three bytes in UTF-8, so a
  // limit counted in bytes would keep only 20 of them on each side.
  EXPECT_EQ(build_transcript_context(text, {"台中", "臺中"}), "..." + sixty + "臺中" + sixty + "...");
  // A capital with a longer lower case still lines up with the text as written.
  EXPECT_EQ(build_transcript_context("İstanbul TRIP", {"trip"}), "İstanbul TRIP");
}

// Gives each test a fresh database with two live meetings, m1 and m2, and one in the trash, m3.
// Members are destroyed in reverse order, so the folder, declared first, outlives the manager and
// the connection that use it.
class TranscriptSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = database::open_database(dir.path());
    connection.emplace(manager->pool()->acquire());
    // The first star opens the optional, the second the pooled connection; the pointer is valid
    // until TearDown resets the optional.
    db = &**connection;
    add_meeting("m1", "Planning");
    add_meeting("m2", "Trip");
    add_meeting("m3", "Trashed", "2025-01-01T00:00:00+00:00");
  }
  void add_meeting(const std::string& id, const std::string& title, std::optional<std::string> deleted = {}) {
    db->execute(
        "INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES (?, ?, '2025-01-01', "
        "'2025-01-01', ?)",
        id, title, deleted);
  }
  void add_segment(const std::string& meeting, const std::string& text, const std::string& timestamp) {
    db->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, ?, ?)",
                "t" + std::to_string(++segments), meeting, text, timestamp);
  }
  // Sorted because the search has no ORDER BY; expected lists must therefore be in byte order, not
  // in the order of insertion.
  std::vector<std::string> contexts(std::string_view query) {
    std::vector<std::string> found;
    for (const auto& hit : search_transcripts(*db, query)) found.push_back(hit.match_context);
    std::sort(found.begin(), found.end());
    return found;
  }

  void TearDown() override {
    // The connection is let go before the manager it came from is closed.
    connection.reset();
    database::close_database(*manager);
  }

  testing::TempDir dir;
  std::shared_ptr<database::DatabaseManager> manager;
  std::optional<database::PooledConnection> connection;
  Connection* db = nullptr;
  int segments = 0;
};

TEST_F(TranscriptSearch, finds_segments_across_chinese_spellings_outside_the_trash) {
  add_segment("m2", "我們去臺中", "00:01");
  add_segment("m2", "台中很熱", "00:02");
  add_segment("m1", "通過預算", "00:03");
  add_segment("m1", "透過郵件", "00:04");
  // Matches by its text but belongs to the trashed meeting, so it must be missing from the results
  // below.
  add_segment("m3", "台中的會議", "00:05");
  using List = std::vector<std::string>;
  EXPECT_EQ(contexts("台中"), (List{"台中很熱", "我們去臺中"}));
  EXPECT_EQ(contexts("臺中"), (List{"台中很熱", "我們去臺中"}));
  EXPECT_EQ(contexts("通过"), (List{"透過郵件", "通過預算"}));
}

TEST_F(TranscriptSearch, typed_wildcards_match_only_themselves) {
  add_segment("m1", "growth of 50% this year", "00:01");
  add_segment("m1", "about 500 people", "00:02");
  add_segment("m1", "a_c and abc", "00:03");
  add_segment("m1", "only abc", "00:04");
  using List = std::vector<std::string>;
  EXPECT_EQ(contexts("50%"), (List{"growth of 50% this year"}));
  EXPECT_EQ(contexts("a_c"), (List{"a_c and abc"}));
  // Unescaped, the pattern would be three wildcards and match all four segments.
  EXPECT_EQ(contexts("%"), (List{"growth of 50% this year"}));
  EXPECT_EQ(contexts("\\"), List{});
}

TEST_F(TranscriptSearch, returns_one_hit_per_segment_and_keeps_spaces_of_the_query) {
  add_segment("m1", "ABC first", "00:01");
  add_segment("m1", "second abc", "00:02");
  add_segment("m1", "third xABCx", "00:03");
  add_segment("m2", "a x here", "00:04");
  add_segment("m2", "axe", "00:05");
  auto hits = search_transcripts(*db, "abc");
  ASSERT_EQ(hits.size(), 3u);
  std::vector<std::string> stamps;
  for (const auto& hit : hits) {
    EXPECT_EQ(hit.id, "m1");
    EXPECT_EQ(hit.title, "Planning");
    stamps.push_back(hit.timestamp);
  }
  std::sort(stamps.begin(), stamps.end());
  EXPECT_EQ(stamps, (std::vector<std::string>{"00:01", "00:02", "00:03"}));
  // Context and timestamp are taken from the hit itself, as which of the three segments comes
  // first is not fixed.
  EXPECT_EQ(to_json(hits[0]).dump(), R"({"id":"m1","title":"Planning","matchContext":")" + hits[0].match_context +
                                         R"(","timestamp":")" + hits[0].timestamp + R"("})");
  // "axe" and "xABCx" contain an x too, but without a space on both sides.
  EXPECT_EQ(contexts(" x "), (std::vector<std::string>{"a x here"}));
}

TEST_F(TranscriptSearch, a_blank_query_runs_no_statement) {
  // With the table gone a statement on it must fail, so the empty result shows that none was run;
  // the second query shows that one would throw.
  db->execute_script("DROP TABLE transcripts;");
  EXPECT_TRUE(search_transcripts(*db, "   ").empty());
  EXPECT_THROW(search_transcripts(*db, "abc"), database::DatabaseError);
}

}  // namespace
}  // namespace tovrinax

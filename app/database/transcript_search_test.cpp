#include "database/transcript_search.hpp"

#include "database/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovrinax::database {
namespace {

using testing::MigratedDatabase;
using List = std::vector<std::string>;

// A stand-in for the Simplified-to-Traditional converter: 过 → 過 and 审核 → 稽核, as the Taiwan
// phrase tables write them.
std::string to_traditional(std::string_view text) {
  std::string out(text);
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"过", "過"}, {"审核", "稽核"}})
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  return out;
}

TEST(ChineseVariants, widens_a_query_to_its_spellings) {
  EXPECT_EQ(expand_chinese_variants("台中", to_traditional), (List{"台中", "臺中"}));
  EXPECT_EQ(expand_chinese_variants("臺中", to_traditional), (List{"臺中", "台中"}));
  EXPECT_EQ(expand_chinese_variants("通过", to_traditional), (List{"通过", "通過", "透過"}));
  // Each spelling of 通过 is kept with both forms of the rest of the query.
  EXPECT_EQ(expand_chinese_variants("通过审核", to_traditional),
            (List{"通过审核", "通過稽核", "通過审核", "透過稽核", "透過审核"}));
  // Pairs examine what earlier pairs appended.
  EXPECT_EQ(expand_chinese_variants("台裡", nullptr), (List{"台裡", "臺裡", "台裏", "臺裏"}));
  // A query without Chinese characters stays one entry, its letter case as typed.
  EXPECT_EQ(expand_chinese_variants("Budget", to_traditional), (List{"Budget"}));
}

TEST(TranscriptContext, shows_sixty_characters_around_the_first_term_found) {
  EXPECT_EQ(build_transcript_context("xabcx", {"ABC"}), "xabcx");
  EXPECT_EQ(build_transcript_context("We held the Budget review today.", {"nothing", "budget"}),
            "We held the Budget review today.");

  std::string text;
  for (int i = 0; i < 400; ++i) text += static_cast<char>('0' + i % 10);
  auto with_xyz_at = [&](std::size_t at) { return std::string(text).replace(at, 3, "XYZ"); };
  struct Case {
    std::size_t at;
    std::string expected;
  };
  for (const auto& [at, expected] : std::vector<Case>{
           {100, "..." + with_xyz_at(100).substr(40, 123) + "..."},
           {10, with_xyz_at(10).substr(0, 73) + "..."},
           {60, with_xyz_at(60).substr(0, 123) + "..."},
           {61, "..." + with_xyz_at(61).substr(1, 123) + "..."},
           {337, "..." + with_xyz_at(337).substr(277)},
       })
    EXPECT_EQ(build_transcript_context(with_xyz_at(at), {"xyz"}), expected) << "match at " << at;

  // No term found, an empty term, or no terms at all: the first 200 characters and no "...".
  EXPECT_EQ(build_transcript_context(text, {"zzz", ""}), text.substr(0, 200));
  EXPECT_EQ(build_transcript_context(text, {}), text.substr(0, 200));
}

TEST(TranscriptContext, counts_characters_not_bytes) {
  std::string han, sixty;
  for (int i = 0; i < 70; ++i) han += "字";
  for (int i = 0; i < 60; ++i) sixty += "字";
  EXPECT_EQ(build_transcript_context(han + "臺中" + han, {"台中", "臺中"}), "..." + sixty + "臺中" + sixty + "...");
  std::string long_han;
  for (int i = 0; i < 300; ++i) long_han += "字";
  EXPECT_EQ(build_transcript_context(long_han, {"q"}), long_han.substr(0, 200 * 3));
  // A capital I with dot lower-cases to two characters; the window still lines up with the text
  // as written and stays inside it.
  EXPECT_EQ(build_transcript_context("İstanbul TRIP", {"trip"}), "İstanbul TRIP");
  EXPECT_EQ(build_transcript_context("İİİ budget", {"budget"}), "İİİ budget");
}

class TranscriptSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES "
        "('m1', 'Planning', '2025-01-01', '2025-01-01', NULL),"
        "('m2', 'Trip', '2025-01-01', '2025-01-01', NULL),"
        "('m3', 'Trashed', '2025-01-01', '2025-01-01', '2025-01-02T00:00:00+00:00')");
  }
  void add_segment(const std::string& meeting, const std::string& text, const std::string& timestamp) {
    auto connection = db.pool().acquire();
    connection->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, ?, ?)",
                        "t" + std::to_string(++segments), meeting, text, timestamp);
  }
  std::vector<TranscriptSearchResult> search(std::string_view query) {
    auto connection = db.pool().acquire();
    return search_transcripts(*connection, query, to_traditional);
  }
  // The contexts of the hits, sorted: the database gives no order.
  List contexts(std::string_view query) {
    List found;
    for (const auto& hit : search(query)) found.push_back(hit.match_context);
    std::ranges::sort(found);
    return found;
  }

  MigratedDatabase db;
  int segments = 0;
};

TEST_F(TranscriptSearch, finds_segments_across_chinese_spellings_outside_the_trash) {
  add_segment("m2", "我們去臺中", "00:01");
  add_segment("m2", "台中很熱", "00:02");
  add_segment("m1", "通過預算", "00:03");
  add_segment("m1", "透過郵件", "00:04");
  add_segment("m3", "台中的會議", "00:05");
  EXPECT_EQ(contexts("台中"), (List{"台中很熱", "我們去臺中"}));
  EXPECT_EQ(contexts("臺中"), (List{"台中很熱", "我們去臺中"}));
  EXPECT_EQ(contexts("通过"), (List{"透過郵件", "通過預算"}));
}

TEST_F(TranscriptSearch, typed_wildcards_match_only_themselves) {
  add_segment("m1", "growth of 50% this year", "00:01");
  add_segment("m1", "about 500 people", "00:02");
  add_segment("m1", "a_c and abc", "00:03");
  add_segment("m1", "only abc", "00:04");
  EXPECT_EQ(contexts("50%"), (List{"growth of 50% this year"}));
  EXPECT_EQ(contexts("a_c"), (List{"a_c and abc"}));
  EXPECT_EQ(contexts("%"), (List{"growth of 50% this year"}));
  EXPECT_EQ(contexts("\\"), List{});
}

TEST_F(TranscriptSearch, returns_one_hit_per_segment_in_either_letter_case_and_keeps_spaces_of_the_query) {
  add_segment("m1", "ABC first", "00:01");
  add_segment("m1", "second abc", "00:02");
  add_segment("m1", "third xABCx", "00:03");
  add_segment("m2", "a x here", "00:04");
  add_segment("m2", "axe", "00:05");
  for (std::string_view query : {"abc", "ABC"}) {
    auto hits = search(query);
    ASSERT_EQ(hits.size(), 3u) << query;
    List stamps;
    for (const auto& hit : hits) {
      EXPECT_EQ(hit.id, "m1");
      EXPECT_EQ(hit.title, "Planning");
      stamps.push_back(hit.timestamp);
    }
    std::ranges::sort(stamps);
    EXPECT_EQ(stamps, (List{"00:01", "00:02", "00:03"}));
  }
  auto hit = search("xabcx").at(0);
  EXPECT_EQ(hit.match_context, "third xABCx");
  EXPECT_EQ(write_json(to_json(hit)), R"({"id":"m1","title":"Planning","matchContext":"third xABCx","timestamp":"00:03"})");
  EXPECT_EQ(contexts(" x "), (List{"a x here"}));
}

TEST_F(TranscriptSearch, a_blank_query_runs_no_statement) {
  db.exec("DROP TABLE transcripts;");
  EXPECT_TRUE(search("   ").empty());
  EXPECT_THROW(search("abc"), DatabaseError);
}

}  // namespace
}  // namespace tovrinax::database

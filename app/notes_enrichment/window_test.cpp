#include "notes_enrichment/window.hpp"

#include <gtest/gtest.h>

namespace tovrinax::notes_enrichment {
namespace {

CopilotLine at(double start, double end, std::string text = "x", std::int64_t seq = 0) {
  return {std::move(text), std::nullopt, seq, start, end};
}

std::vector<double> starts(const std::vector<CopilotLine>& lines) {
  std::vector<double> out;
  for (const auto& line : lines) out.push_back(line.start);
  return out;
}

TEST(TranscriptWindows, the_time_window_spans_a_minute_before_and_three_after_keeping_the_nearest_under_the_cap) {
  std::vector<CopilotLine> lines{at(30, 35), at(39, 41), at(100, 100), at(280, 290), at(281, 282)};
  EXPECT_EQ(starts(select_time_window(lines, 100)), (std::vector<double>{39, 100, 280}));
  EXPECT_EQ(starts(select_time_window(lines, 0)), (std::vector<double>{30, 39, 100}));

  std::vector<CopilotLine> big{at(90, 91, std::string(2500, 'a')), at(150, 151, std::string(1000, 'b')),
                               at(105, 106, std::string(1000, 'c'))};
  EXPECT_EQ(starts(select_time_window(big, 100)), (std::vector<double>{90, 105}));
  EXPECT_EQ(select_time_window({at(100, 101, std::string(6000, 'z'))}, 100).size(), 1u);
}

TEST(TranscriptWindows, hit_windows_take_lines_overlapping_a_range) {
  std::vector<CopilotLine> lines{at(0, 5), at(10, 20), at(30, 40)};
  EXPECT_EQ(starts(select_hit_window(lines, {{20, 25}, {41, 50}})), (std::vector<double>{10}));
  EXPECT_TRUE(select_hit_window(lines, {}).empty());
}

TEST(TranscriptWindows, similar_windows_take_the_best_four_lines_with_their_neighbours) {
  EXPECT_TRUE(char_bigrams("價").empty());
  EXPECT_TRUE(char_bigrams("？！…").empty());
  EXPECT_EQ(char_bigrams("Ab-C1"), (std::set<std::u32string>{U"ab", U"bc", U"c1"}));

  std::vector<CopilotLine> lines{at(0, 1, "開場"),       at(1, 2, "報價含稅"), at(2, 3, "閒聊"),  at(3, 4, "天氣"),
                                 at(4, 5, "報價多少"),   at(5, 6, "其他"),     at(6, 7, "無關"),  at(7, 8, "報價"),
                                 at(8, 9, "結束")};
  // Lines 1, 4 and 7 share "報價"; the neighbours of 4 and 7 overlap at nothing, those of 1 and 4 at nothing.
  EXPECT_EQ(starts(select_similar_window(lines, "報價")), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(starts(select_similar_window(lines, "含稅報價")), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(select_similar_window(lines, "完全不同").empty());

  std::vector<CopilotLine> many;
  for (int i = 0; i < 20; ++i) many.push_back(at(i, i + 1, i % 4 == 0 ? "報價" : "其他話題"));
  // Five lines tie; the four earliest come with their neighbours.
  EXPECT_EQ(starts(select_similar_window(many, "報價")), (std::vector<double>{0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13}));
}

}  // namespace
}  // namespace tovrinax::notes_enrichment

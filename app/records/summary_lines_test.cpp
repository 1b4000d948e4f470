/*
 * Checks how rows become timed, named lines and how speaker keys become labels. Times are compared
 * as whole lists, because the place of an untimed row depends on the rows before it.
 */
#include "records/speaker_labels.hpp"
#include "records/summary_lines.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tovrinax {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Times {
  double start, end;
  // Lets whole vectors of times be compared. The comparison is exact, and a NaN would not equal
  // even itself.
  bool operator==(const Times&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the values when a
// comparison fails.
void PrintTo(const Times& t, std::ostream* os) { *os << "[" << t.start << ", " << t.end << "]"; }

std::vector<Times> times_of(const std::vector<SummaryLine>& lines) {
  std::vector<Times> out;
  for (const auto& line : lines) out.push_back({line.start, line.end});
  return out;
}

// The row that is not finite follows a line from 0 to 1, so it falls back to 1 and, with no usable
// end or duration, stays at 1. The negative row keeps its own clamped start of 0 although the line
// before it ended at 20.
TEST(BuildSummaryLines, untimed_rows_sit_at_the_end_of_the_last_timed_row) {
  std::vector<SummarySourceRow> rows = {
      {.text = "lead"},                                           // nothing before: 0
      {.start_time = 5, .end_time = 8, .text = "a"},              //
      {.text = "b"},                                              // at 8
      {.duration = 2, .text = "c"},                               // 8 + 2
      {.start_time = 20, .end_time = 15, .text = "backwards"},    // end before start
      {.start_time = -3, .duration = 1, .text = "negative"},      // start clamped to 0
      {.start_time = nan, .end_time = inf, .duration = inf, .text = "not finite"},
      {.start_time = 30, .duration = nan, .text = "nan duration"},
  };
  EXPECT_EQ(times_of(build_summary_lines(rows, {})),
            (std::vector<Times>{{0, 0}, {5, 8}, {8, 8}, {8, 10}, {20, 20}, {0, 1}, {1, 1}, {30, 30}}));
}

TEST(BuildSummaryLines, trims_text_and_takes_the_first_matching_display_name) {
  std::vector<SummarySourceRow> rows = {
      {.text = "  hello\u3000\n", .speaker_key = "s1"},
      {.text = "x", .speaker_key = "s9"},
      {.text = "y"},
  };
  std::vector<SpeakerDisplayName> speakers = {{"Ann", "s1"}, {"Other", "s1"}};
  auto lines = build_summary_lines(rows, speakers);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "hello");
  EXPECT_EQ(lines[0].speaker, "Ann");
  EXPECT_EQ(lines[1].speaker, std::nullopt);
  EXPECT_EQ(lines[2].speaker, std::nullopt);
  EXPECT_EQ(build_summary_lines(rows, {})[0].speaker, std::nullopt);
}

// Ann takes position 1 without showing a number, so the empty name of b becomes Speaker 2. A name
// of spaces only and a key with no entry are numbered in the same way.
TEST(BuildSpeakerLabels, uses_trimmed_names_and_numbers_the_rest_by_position) {
  std::vector<std::string> keys = {"a", "b", "c", "d"};
  std::map<std::string, std::string> names = {{"a", "  Ann "}, {"b", ""}, {"c", "  "}};
  auto labels = build_speaker_labels(keys, names);
  EXPECT_EQ(labels, (std::map<std::string, std::string>{
                        {"a", "Ann"}, {"b", "Speaker 2"}, {"c", "Speaker 3"}, {"d", "Speaker 4"}}));
}

}  // namespace
}  // namespace tovrinax

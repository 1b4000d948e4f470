#include "core/log.hpp"

#include <gtest/gtest.h>

namespace tovrinax::log {
namespace {

TEST(CappedWriter, replaces_control_characters_and_counts_characters_not_bytes) {
  struct Case {
    std::string input;
    std::string expected;
  };
  std::string han4096;
  for (int i = 0; i < 4096; ++i) han4096 += "會";
  std::string a4096(4096, 'a');
  std::vector<Case> cases = {
      {"line\nbreak\ttab", "line break tab"},
      {"del\x7f" "c1\xc2\x85" "end", "del c1 end"},
      {a4096, a4096},
      {a4096 + "b", a4096 + "\xE2\x80\xA6"},
      {han4096, han4096},
      {han4096 + "x", han4096 + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_log_message(c.input), c.expected);
}

TEST(FormatLogLine, writes_prefix_and_caps_the_whole_line) {
  EXPECT_EQ(format_log_line("2025-03-01 14:05:09.123", Level::info, "app_lib", "app/main.cpp", 12, "Starting application..."),
            "[2025-03-01 14:05:09.123][INFO][app_lib][app/main.cpp:12] Starting application...");
  EXPECT_EQ(format_log_line("t", Level::warn, "x", "", 0, "m"), "[t][WARN][x][unknown:0] m");
  auto line = format_log_line("t", Level::error, "app_lib", "f", 1, std::string(5000, 'z'));
  EXPECT_TRUE(line.ends_with("\xE2\x80\xA6"));
  EXPECT_EQ(line.size(), 4096u + 3u);
}

}  // namespace
}  // namespace tovrinax::log

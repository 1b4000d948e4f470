/*
 * Checks the logger from its text functions up to the files it leaves on disk. The first tests
 * call the capping and formatting functions directly. The later ones log through the macros into a
 * testing::CapturedLog and then read back what was written, covering level limits, rotation, the
 * rate per place and the refusal of a second logger.
 */
#include "core/log.hpp"
#include "testing/headless_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tovrinax::log {
namespace {

// The pairs at 4096 and 4097 characters pin the limit from both sides. The Han text takes three
// bytes per character, so a limit counted in bytes would cut it at a third of its length. The
// ill-formed case also fixes how many replacement characters appear: three for the surrogate's
// three bytes, one for the two bytes of the cut-off character.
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
      // Ill-formed UTF-8 (here a surrogate, then a cut-off character) is not written as it came.
      {"a\xED\xA0\x80" "b\xE4\xB8", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {a4096, a4096},
      {a4096 + "b", a4096 + "\xE2\x80\xA6"},
      {han4096, han4096},
      {han4096 + "x", han4096 + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_log_message(c.input), c.expected);
}

TEST(FormatLogLine, writes_prefix_and_caps_the_whole_line) {
  EXPECT_EQ(format_log_line({.local_time = "2025-03-01 14:05:09.123",
                             .level = Level::info,
                             .target = "app_lib",
                             .file = "app/main.cpp",
                             .line = 12,
                             .message = "Starting application..."}),
            "[2025-03-01 14:05:09.123][INFO][app_lib][app/main.cpp:12] Starting application...");
  EXPECT_EQ(format_log_line({.local_time = "t",
                             .level = Level::warn,
                             .target = "x",
                             .file = "",
                             .line = 0,
                             .message = "m"}), "[t][WARN][x][unknown:0] m");
  auto line = format_log_line({.local_time = "t",
                               .level = Level::error,
                               .target = "app_lib",
                               .file = "f",
                               .line = 1,
                               .message = std::string(5000, 'z')});
  EXPECT_TRUE(line.ends_with("\xE2\x80\xA6"));
  // 4096 one-byte characters and the three bytes of the ellipsis. The prefix
  // "[t][ERROR][app_lib][f:1] " takes 25 of them, which leaves room for 4071 of the 5000 letters.
  EXPECT_EQ(line.size(), 4096u + 3u);
}

}  // namespace
}  // namespace tovrinax::log

namespace tovrinax::log {
namespace {

// "hyper" stands for the targets outside the family, and "app_libx" shows that sharing the first
// letters is not enough to belong to it.
TEST(Logger, levels_depend_on_the_target_family_and_the_debug_switch) {
  struct Case {
    bool debug;
    Level level;
    std::string target;
    bool written;
  };
  std::vector<Case> cases = {
      {false, Level::info, "app_lib", true},          {false, Level::info, "app_lib::database::manager", true},
      {false, Level::debug, "app_lib", false},        {false, Level::info, "hyper", false},
      {false, Level::warn, "hyper", true},            {false, Level::info, "app_libx", false},
      {true, Level::debug, "app_lib::tray", true},    {true, Level::debug, "hyper", false},
      {true, Level::info, "hyper", true},             {true, Level::trace, "app_lib", false},
  };
  for (const auto& c : cases) {
    // Made anew for each case, since the debug switch is fixed when a logger is built.
    testing::CapturedLog log(c.debug);
    TOVRINAX_LOG(c.level, c.target, "marker {}", 7);
    EXPECT_EQ(log.text().find("marker 7") != std::string::npos, c.written)
        << "debug=" << c.debug << " level=" << level_name(c.level) << " target=" << c.target;
  }
}

// Five files hold at most 50 MB, so 52 MB of records must push out the oldest. With the default
// rate only about 100 lines would be written, and nothing would rotate.
TEST(Logger, rotates_at_ten_million_bytes_and_keeps_five_files) {
  // Every line from one place: how often a place may write is another test's.
  testing::CapturedLog log(false, std::nullopt);
  std::string record(4000, 'x');
  for (int i = 0; i < 13'000; ++i) LOG_INFO("app_lib", "{}", record);  // about 52 MB
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(log.folder())) {
    ++files;
    EXPECT_LE(entry.file_size(), max_log_file_bytes) << entry.path();
  }
  EXPECT_EQ(files, kept_log_files);
}

// A page that calls on and on writes the same few lines each time: those lines are held to their
// place's rate, so the start and end of a recording written before and after 52 MB of them are
// still in the kept files.
TEST(Logger, a_place_that_writes_on_and_on_cannot_push_out_the_lines_written_once) {
  testing::CapturedLog log;
  LOG_INFO("app_lib::audio::recording_commands", "Recording started successfully");
  std::string record(4000, 'x');
  // The loop logs from a single source line, so all 13,000 calls draw on one budget, while the
  // start and stop messages each have their own.
  for (int i = 0; i < 13'000; ++i) LOG_INFO("app_lib::api::api", "api_get_meetings called {}", record);
  LOG_ERROR("app_lib::audio::recording_commands", "Recording stopped: the disk is full");
  std::string kept;
  // The folder is listed in no particular order, which does not matter here: the checks look only
  // for presence and number.
  for (const auto& entry : std::filesystem::directory_iterator(log.folder())) kept += testing::read_file(entry.path());
  EXPECT_NE(kept.find("Recording started successfully"), std::string::npos);
  EXPECT_NE(kept.find("Recording stopped: the disk is full"), std::string::npos);
  std::size_t written = 0;
  for (auto at = kept.find("api_get_meetings called"); at != std::string::npos; at = kept.find("api_get_meetings called", at + 1))
    ++written;
  // Exact only while the loop takes less than one refill, 10 s by default; each further refill
  // would let another line through.
  EXPECT_EQ(written, PlaceRate{}.burst);
}

TEST(Logger, a_place_held_to_its_rate_tells_with_its_next_line_how_many_it_left_out) {
  testing::CapturedLog log(false, PlaceRate{.burst = 2, .refill = std::chrono::milliseconds(20)});
  // A lambda, so that every call comes from the same source line. Calls 1 and 2 use up the burst
  // and 3 to 5 are counted as left out; after 30 ms, 1.5 lines have come back, and call 6 passes
  // and reports the 3.
  auto say = [](int n) { LOG_INFO("app_lib", "line {}", n); };
  for (int n = 1; n <= 5; ++n) say(n);
  LOG_INFO("app_lib", "another place");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // one line's worth comes back
  say(6);
  auto text = log.text();
  for (std::string_view line : {"line 1", "line 2", "another place", "line 6 (3 more lines from here were left out before this one)"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  for (std::string_view line : {"line 3", "line 4", "line 5"}) EXPECT_EQ(text.find(line), std::string::npos) << line;
}

TEST(Logger, a_second_install_is_refused_and_the_first_stays) {
  testing::CapturedLog log;
  testing::TempDir other;
  // Building the second logger succeeds, as value() requires; only installing it is refused.
  EXPECT_FALSE(install_logger(build_logger(false, other.path()).value()));
  LOG_WARN("app_lib", "still here");
  EXPECT_NE(log.text().find("still here"), std::string::npos);
  // /proc/self/status is a file on Linux, so no folder can be made beneath it, and the exception
  // comes back as an error value.
  EXPECT_FALSE(build_logger(false, std::filesystem::path("/proc/self/status/logs")).has_value());
}

}  // namespace
}  // namespace tovrinax::log

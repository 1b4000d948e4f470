/*
 * Runs talk_stats_meeting by name through a test app and checks the JSON it answers with. The
 * fixture registers the commands when it is built; open_library then creates the database and one
 * meeting with a recorded length and overlapping lines. The test calls the command once before
 * that step, for the error, and afterwards with a table of thresholds and two odd requests.
 */
#include "talk_stats/commands.hpp"

#include "testing/headless_app.hpp"
#include "testing/library_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace tovrinax::talk_stats {
namespace {

// A meeting recorded for 33 s (its folder's "metadata.json") with "mic" and "system" lines that
// overlap, and a 10 s gap between 15 and 25 s; the last line ends at 31 s.
class TalkStatsCommand : public database::testing::AppWithDataFolder {
 protected:
  TalkStatsCommand() { register_talk_stats_commands(app_->commands()); }
  // Kept apart from the constructor, so that a test can call the command while there is no
  // database yet.
  void open_library() {
    ASSERT_TRUE(call("initialize_fresh_database"));
    auto folder = data_home_.path() / "meeting";
    std::filesystem::create_directories(folder);
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // command reads it.
    std::ofstream(folder / "metadata.json") << R"({"duration_seconds": 33})";
    auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
    auto connection = pool->acquire();
    connection->execute("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES ('m1', 'Sync', 'c', 'u', ?)",
                        folder.string());
    int n = 0;
    for (auto [speaker, start, end] : {std::tuple{"mic", 0, 10}, {"system", 8, 14}, {"mic", 12, 15}, {"system", 25, 30}, {"mic", 29, 31}})
      connection->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker) "
          "VALUES (?, 'm1', 'ok', '0', ?, ?, ?)",
          "t" + std::to_string(++n), start, end, speaker);
    // A line without times counts nowhere.
    connection->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, speaker) VALUES ('t0', 'm1', 'x', '0', 'mic')");
  }
};

TEST_F(TalkStatsCommand, SpeechAndLongSilencesOfAMeetingByThreshold) {
  EXPECT_EQ(call("talk_stats_meeting", {{"meetingId", "m1"}}).error(), "資料庫尚未就緒");
  open_library();

  struct Case {
    const char* what;
    std::optional<Json> threshold;  // none: the key is left out
    double used;
    std::uint64_t long_silences;
  };
  const Case cases[] = {
      {"5 s: only the 10 s gap is long", 5, 5, 1},
      {"0 s: every gap, the 2 s after the last line too", 0, 0, 2},
      {"above the gap: none", 12, 12, 0},
      {"a negative threshold falls back to 5 s", -1, 5, 1},
      {"null falls back to 5 s", Json(nullptr), 5, 1},
      {"absent falls back to 5 s", std::nullopt, 5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json args = {{"meetingId", "m1"}};
    // An optional that holds a JSON null is still set, so null goes into the request while
    // std::nullopt leaves the key out.
    if (c.threshold) args["minSilenceSecs"] = *c.threshold;
    auto stats = call("talk_stats_meeting", args);
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_DOUBLE_EQ((*stats)["lengthSeconds"].get<double>(), 33);
    // Overlaps count once: the lines merge to 0–15 and 25–31, which is 15 + 6 = 21 s of 33 and
    // leaves 12 s silent.
    EXPECT_DOUBLE_EQ((*stats)["speechSeconds"].get<double>(), 21);
    EXPECT_DOUBLE_EQ((*stats)["silenceSeconds"].get<double>(), 12);
    EXPECT_DOUBLE_EQ((*stats)["minSilenceSeconds"].get<double>(), c.used);
    EXPECT_EQ((*stats)["longSilences"], c.long_silences);
    EXPECT_EQ((*stats)["segmentCount"], 5);
    EXPECT_EQ((*stats)["legacy"], false);
    EXPECT_EQ((*stats)["needsAnalysis"], true) << "\"system\" is not split into speakers yet";
    ASSERT_EQ((*stats)["speakers"].size(), 2u);
    EXPECT_EQ((*stats)["speakers"][0]["speakerKey"], "mic");
    // Speakers count on their own: mic 10 + 3 + 2 = 15 s, system 6 + 5 = 11 s, together more than
    // the 21 s of speech.
    EXPECT_DOUBLE_EQ((*stats)["speakers"][0]["talkSeconds"].get<double>(), 15);
    EXPECT_DOUBLE_EQ((*stats)["speakers"][1]["talkSeconds"].get<double>(), 11);
  }

  EXPECT_FALSE(call("talk_stats_meeting", {{"meetingId", "m1"}, {"minSilenceSecs", "5"}})) << "a text is no number";
  // A meeting id that is not stored is no error: with no lines there is no speaker either, so the
  // result is empty and legacy.
  auto unknown = call("talk_stats_meeting", {{"meetingId", "nope"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["segmentCount"], 0);
  EXPECT_EQ((*unknown)["legacy"], true);
  EXPECT_DOUBLE_EQ((*unknown)["lengthSeconds"].get<double>(), 0);
}

}  // namespace
}  // namespace tovrinax::talk_stats

/*
 * Exercises the steps shared by import and retranscription through their visible results: the
 * sizes and times of cut pieces, the text of the written transcript file, the payloads that reach
 * event listeners, and who has to wait for the speech-engine lock. Segments are built at 16
 * samples per millisecond, so the expected sample counts can be checked by hand. Tests that need
 * an App make their own headless one, so neither flags nor locks carry over from test to test.
 */
#include "audio/pipeline/common.hpp"

#include "audio/import_flags.hpp"
#include "testing/headless_app.hpp"
#include "testing/slowdown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using tovrinax::testing::read_file;
using tovrinax::testing::TempDir;
using namespace std::chrono_literals;

// The end time follows from the sample count: 400000 samples from 1000 ms end at 26000 ms. The
// default start is not 0, so a cut that forgot to carry the segment's own start into its pieces
// would show.
SpeechSegment segment_of(std::vector<float> samples, double start_ms = 1000.0) {
  double end_ms = start_ms + static_cast<double>(samples.size()) / 16.0;
  return SpeechSegment{std::move(samples), start_ms, end_ms, 0.9f};
}

// The pieces hold the segment's samples once each, in order, and their times follow them.
void expect_consistent_pieces(const SpeechSegment& segment, const std::vector<SpeechSegment>& pieces) {
  std::vector<float> joined;
  double at = segment.start_ms;
  for (const auto& piece : pieces) {
    // Each piece must begin exactly where the one before it ended, which rules out gaps and
    // overlaps in time.
    EXPECT_DOUBLE_EQ(piece.start_ms, at);
    EXPECT_NEAR(piece.end_ms - piece.start_ms, static_cast<double>(piece.samples.size()) / 16.0, 1e-6);
    joined.insert(joined.end(), piece.samples.begin(), piece.samples.end());
    at = piece.end_ms;
  }
  EXPECT_DOUBLE_EQ(at, segment.end_ms);
  // Comparing the joined samples catches lost, repeated or reordered audio that the times alone
  // would not reveal.
  EXPECT_EQ(joined, segment.samples);
}

TEST(SilenceSplit, cuts_at_the_first_quietest_window_near_the_target) {
  // A segment of exactly the maximum length is not cut; only a longer one is.
  auto exact = segment_of(std::vector<float>(400000, 0.5f));
  EXPECT_EQ(find_silence_split(exact, 400000).size(), 1u);

  auto silence = segment_of(std::vector<float>(480000, 0.0f));
  auto pieces = find_silence_split(silence, 400000);
  ASSERT_EQ(pieces.size(), 2u);
  // In pure silence all windows tie and the first wins. It starts 3 s (48000 samples) before the
  // target, at 352000, and the cut falls in the middle of its 1600 samples: 352000 + 800 = 352800.
  EXPECT_EQ(pieces[0].samples.size(), 352800u);
  EXPECT_EQ(pieces[1].samples.size(), 127200u);
  expect_consistent_pieces(silence, pieces);

  // Loud throughout but for a quiet stretch just before the segment's end, where no window may lie.
  std::vector<float> near_end(410000, 0.5f);
  // These 1500 zero samples are fewer than a window's 1600, so only a window cut short by the
  // segment's end could be wholly silent. The faint stretch of exactly one window at 380000 has to
  // win instead, which puts the cut at its middle, 380800.
  std::fill(near_end.begin() + 408500, near_end.end(), 0.0f);
  std::fill(near_end.begin() + 380000, near_end.begin() + 381600, 0.01f);
  auto near_end_segment = segment_of(near_end);
  auto cut = find_silence_split(near_end_segment, 400000);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].samples.size(), 380800u);
  expect_consistent_pieces(near_end_segment, cut);
}

TEST(SilenceSplit, a_level_up_to_002_is_quiet_and_anything_louder_ends_the_piece_a_second_late) {
  for (float level : {0.0199f, 0.0201f}) {
    auto segment = segment_of(std::vector<float>(480000, level));
    auto pieces = find_silence_split(segment, 400000);
    ASSERT_EQ(pieces.size(), 2u) << level;
    // The level is constant, so the threshold alone decides. At 0.0199 the first window counts as
    // quiet and the cut is at 352800; at 0.0201 it comes 16000 samples, one second, later, at
    // 368800.
    EXPECT_EQ(pieces[0].samples.size(), level <= 0.02f ? 352800u : 368800u) << level;
    expect_consistent_pieces(segment, pieces);
  }
  // Long speech without a pause is cut into pieces that still hold every sample once.
  auto long_speech = segment_of(std::vector<float>(1300000, 0.3f), 0.0);
  auto pieces = find_silence_split(long_speech, 400000);
  // With pieces of 368800 samples, as for the loud level above, three cuts take 1106400 and leave
  // 193600, which is under the maximum and becomes the fourth piece.
  EXPECT_EQ(pieces.size(), 4u);
  expect_consistent_pieces(long_speech, pieces);
}

TEST(TranscriptsFile, writes_sorted_segment_keys_and_nulls_for_missing_times) {
  TempDir dir;
  // The second row mixes absent times with a NaN end time. JSON has no NaN, so both kinds must
  // come out as null.
  std::vector<TranscriptSegment> rows{
      {"a1", "Hello", "09:15:02", 0.5, 2.25, 1.75, "speaker", std::nullopt},
      {"a2", "No times", "09:15:05", std::nullopt, std::nan(""), std::nullopt, std::nullopt, std::nullopt},
  };
  ASSERT_TRUE(write_transcripts_file(dir.path(), rows));
  // The pattern has to match the whole file, so an extra key would fail it: the first row's
  // "speaker" value must not be written. Only the time of writing is left open. The sequence_id
  // values are the rows' positions, counted from 0.
  EXPECT_THAT(read_file(dir / "transcripts.json"),
              MatchesRegex("\\{\n"
                           "  \"version\": \"1.0\",\n"
                           "  \"last_updated\": \"[0-9-]{10}T[0-9:]{8}(\\.[0-9]+)?\\+00:00\",\n"
                           "  \"total_segments\": 2,\n"
                           "  \"segments\": \\[\n"
                           "    \\{\n"
                           "      \"audio_end_time\": 2.25,\n"
                           "      \"audio_start_time\": 0.5,\n"
                           "      \"duration\": 1.75,\n"
                           "      \"id\": \"a1\",\n"
                           "      \"sequence_id\": 0,\n"
                           "      \"text\": \"Hello\",\n"
                           "      \"timestamp\": \"09:15:02\"\n"
                           "    \\},\n"
                           "    \\{\n"
                           "      \"audio_end_time\": null,\n"
                           "      \"audio_start_time\": null,\n"
                           "      \"duration\": null,\n"
                           "      \"id\": \"a2\",\n"
                           "      \"sequence_id\": 1,\n"
                           "      \"text\": \"No times\",\n"
                           "      \"timestamp\": \"09:15:05\"\n"
                           "    \\}\n"
                           "  \\]\n"
                           "\\}"));
  // A successful write leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(dir / ".transcripts.json.tmp"));

  // Writing again into the same folder replaces the earlier file, and no rows give an empty array
  // rather than null.
  ASSERT_TRUE(write_transcripts_file(dir.path(), {}));
  auto empty = parse_json(read_file(dir / "transcripts.json"));
  EXPECT_EQ(empty["total_segments"], 0);
  EXPECT_EQ(empty["segments"], Json::array());
  // A meeting folder that does not exist is reported as an error, not created.
  EXPECT_FALSE(write_transcripts_file(dir / "missing", rows));
}

TEST(ImportProgress, goes_to_the_batch_event_inside_a_batch_job) {
  auto app = testing::make_test_app();
  std::vector<std::pair<std::string, Json>> seen;
  // The listeners capture the name by value because the loop variable is gone by the time an event
  // arrives. The results are read without waiting, so listeners must have run before an emit
  // returns.
  for (EventName name :
       std::initializer_list<EventName>{"import-progress", "batch-import-file-progress", "retranscription-progress"})
    app->events().listen(name, [&seen, name](const Json& payload) { seen.emplace_back(name.str(), payload); });
  emit_import_progress(*app, "vad", 30, "Detecting speech segments... 10% (0 found)");
  // The event name is chosen at each emit from this App's flag, so setting it between two calls
  // redirects only the second.
  file_jobs(*app).IN_BATCH_IMPORT_JOB = true;
  emit_import_progress(*app, "vad", 31, "later");
  file_jobs(*app).IN_BATCH_IMPORT_JOB = false;
  emit_retranscription_progress(*app, {.meeting_id = "m1", .stage = "vad", .percentage = 20, .message = "text"});
  // Three emits give three events: inside a batch job the batch event replaces the plain one
  // instead of joining it.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, "import-progress");
  EXPECT_EQ(write_json(seen[0].second),
            R"j({"stage":"vad","progress_percentage":30,"message":"Detecting speech segments... 10% (0 found)"})j");
  EXPECT_EQ(seen[1].first, "batch-import-file-progress");
  EXPECT_EQ(write_json(seen[2].second),
            R"({"meeting_id":"m1","stage":"vad","progress_percentage":20,"message":"text"})");
}

TEST(SpeechEngineLock, a_second_holder_waits_and_the_guard_may_be_dropped_on_another_thread) {
  auto app = testing::make_test_app();
  auto first = std::make_unique<SpeechEngineGuard>(acquire_speech_engine_slot(*app));
  // The second request needs a thread of its own, since it blocks until the first guard is
  // dropped.
  auto second = std::async(std::launch::async,
                           [&app] { return std::make_unique<SpeechEngineGuard>(acquire_speech_engine_slot(*app)); });
  // A slow machine can only make this wait more likely to time out, so unlike the waits for
  // success it needs no scaling.
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  // Another App's lock is its own: free while this one's is held.
  auto other = testing::make_test_app();
  // The returned guard is a discarded temporary, so the lock is taken and released within this one
  // statement.
  auto other_holder = std::async(std::launch::async, [&other] { (void)acquire_speech_engine_slot(*other); });
  EXPECT_EQ(other_holder.wait_for(tovrinax::testing::scaled(5s)), std::future_status::ready);
  // The lock is a semaphore, which any thread may release; a mutex would have to be unlocked by
  // the thread that locked it. Joining makes sure the release has happened before the next wait
  // begins.
  std::thread([guard = std::move(first)]() mutable { guard.reset(); }).join();
  ASSERT_EQ(second.wait_for(tovrinax::testing::scaled(5s)), std::future_status::ready);
  // Drops the second guard while the App that owns the lock is still alive.
  second.get().reset();
}

}  // namespace
}  // namespace tovrinax::audio

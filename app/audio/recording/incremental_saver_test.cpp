/*
 * Runs a checkpoint writer on temporary meeting folders with FFmpeg at hand, then checks the files
 * it leaves, its counters, its log lines and its part.json. Most recordings are fed as one-second
 * blocks, so block counts read as seconds and a checkpoint is due at the thirtieth. Failures are
 * staged by hiding FFmpeg or by renaming, deleting or blocking folders. Where the order of audio
 * matters, quiet and loud stretches are recorded and their loudness is measured in the joined
 * file. The later tests take the free functions on their own: reading part.json, naming and
 * sorting checkpoints, choosing a recovery target, listing raw captures and joining files.
 */
#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/recording/incremental_saver.hpp"
#include "audio/recording/recording_saver.hpp"
#include "records/json.hpp"
#include "testing/audio_tools.hpp"
#include "testing/captured_log.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <fstream>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using testing::FfmpegRemoved;
using testing::probe;
using tovrinax::testing::CapturedLog;
using tovrinax::testing::read_file;
using tovrinax::testing::TempDir;

// At this rate a checkpoint is due at 30 * 48000 = 1440000 samples.
constexpr std::uint32_t rate = 48000;

// The saver refuses a meeting folder without ".checkpoints", so the constructor makes it. The
// members must stay in this order: each path is built from the one declared before it. The space
// in the folder name goes through to FFmpeg in the tests that encode.
struct MeetingFolder {
  TempDir dir;
  fs::path folder = dir / "Weekly sync";
  fs::path checkpoints = folder / ".checkpoints";
  MeetingFolder() { fs::create_directories(checkpoints); }
};

// Without arguments this is one second of silence at 48000 Hz. Tests at 8000 Hz pass their own
// rate as the count, so that a block stays one second long.
std::vector<float> block(std::size_t samples = rate, float value = 0.0f) { return std::vector<float>(samples, value); }

// Directory iteration has no fixed order, hence the sort. Since the listing leaves nothing out,
// comparing it with an exact list also proves that no spill file or join list stayed behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The root mean square of a stretch of a file, decoded to 16 kHz mono.
double level(const fs::path& file, double from, double to) {
  TempDir dir;
  // Decoding to one fixed rate lets the times below turn into sample positions whatever rate the
  // recording had.
  auto made = platform::run_process({FfmpegLocation().path().value(),
                                     {"-v", "error", "-i", file.string(), "-ac", "1", "-ar", "16000", "-c:a",
                                      "pcm_s16le", (dir / "decoded.wav").string()}});
  // ASSERT_TRUE returns without a value, which a function returning double cannot do, so this
  // check records the failure and goes on.
  EXPECT_TRUE(made && made->status.success());
  auto samples = testing::read_wav_samples(dir / "decoded.wav");
  double sum = 0;
  std::size_t count = 0;
  // The stretch is half open and cut at the end of the file: 31 to 99 s reads samples 496000 up
  // to, but not including, 1584000.
  for (auto i = static_cast<std::size_t>(from * 16000); i < static_cast<std::size_t>(to * 16000) && i < samples.size();
       ++i, ++count)
    sum += samples[i] * samples[i];
  // A stretch past the end gives 0, the same as silence. Tests that expect quiet therefore check
  // the duration of the file as well.
  return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

// Encodes a 440 Hz mono tone as a ready checkpoint; amplitude 0 makes it silent. It returns void
// because ASSERT_TRUE needs that, and a failed assertion leaves this helper but not the test that
// called it.
void write_checkpoint_file(const fs::path& path, double seconds, float amplitude) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = amplitude * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / rate);
  FfmpegLocation ffmpeg;
  ASSERT_TRUE(encode_samples_to_mp4(ffmpeg, samples, rate, 1, path));
}

TEST(IncrementalSaver, thirty_seconds_of_blocks_make_the_first_checkpoint_and_update_part_json) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  MeetingFolder meeting;
  CapturedLog log;
  auto saver = new_incremental_saver_for_new_meeting(ffmpeg_at, meeting.folder, rate).value();
  // 29 blocks are 1392000 samples, one block short of the 1440000 that make a checkpoint.
  for (int i = 0; i < 29; ++i) ASSERT_TRUE(saver.add_chunk(block()));
  EXPECT_EQ(saver.checkpoint_count(), 0u);
  EXPECT_FALSE(fs::exists(meeting.checkpoints / "audio_chunk_000.mp4"));
  // This block brings the total to exactly 1440000, which shows that reaching the limit is enough;
  // it need not be passed.
  ASSERT_TRUE(saver.add_chunk(block()));
  EXPECT_EQ(saver.checkpoint_count(), 1u);
  EXPECT_EQ(saver.pending_chunk_count(), 0u);
  // AAC works in whole frames, so the length can differ a little from 30 s; a frame of 1024
  // samples lasts about 0.02 s here.
  EXPECT_NEAR(probe(meeting.checkpoints / "audio_chunk_000.mp4").duration, 30.0, 0.05);
  // Read back from disk, not from the saver, to show that part.json is rewritten along with the
  // checkpoint.
  EXPECT_EQ(read_part_info(meeting.checkpoints)->samples_written, 1440000u);
  EXPECT_THAT(read_file(meeting.checkpoints / "part.json"), ::testing::HasSubstr("\"samplesWritten\": 1440000"));
  // The log gives the count after the write, so file 000 is reported as checkpoint 1.
  EXPECT_EQ(log.count("INFO", "app_lib::audio::incremental_saver", "Saved checkpoint 1: 30.00s of audio (1440000 samples)"),
            1u);
  EXPECT_EQ(names_in(meeting.checkpoints), (std::vector<std::string>{"audio_chunk_000.mp4", "part.json"}));
}

TEST(IncrementalSaver, the_block_that_reaches_thirty_seconds_goes_into_the_checkpoint_whole) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  MeetingFolder meeting;
  auto saver = new_incremental_saver_for_new_meeting(ffmpeg_at, meeting.folder, rate).value();
  // 1439000 samples are 1000 short of the limit. The next block of 48000 crosses it and is not
  // split: the checkpoint holds 1487000 samples and nothing is carried over.
  ASSERT_TRUE(saver.add_chunk(block(1439000)));
  ASSERT_TRUE(saver.add_chunk(block(48000)));
  EXPECT_EQ(saver.part_info().samples_written, 1487000u);
  // 1000 samples are far below the limit, so they wait until write_checkpoint is called directly.
  // The total then becomes 1487000 + 1000 = 1488000.
  ASSERT_TRUE(saver.add_chunk(block(1000)));
  ASSERT_TRUE(saver.write_checkpoint());  // what finalizing does with the rest
  EXPECT_EQ(saver.checkpoint_count(), 2u);
  EXPECT_EQ(read_part_info(meeting.checkpoints)->samples_written, 1488000u);
  EXPECT_EQ(saver.pending_chunk_count(), 1u);  // finalizing empties them itself
  // write_checkpoint leaves the audio pending, so a second call before this one would write the
  // same 1000 samples into another checkpoint.
  saver.clear_pending();
  EXPECT_EQ(saver.pending_sample_count(), 0u);

  CapturedLog log;
  // With nothing pending the call succeeds with a warning and the count stays as it was, so
  // finalizing need not treat an empty rest as an error.
  ASSERT_TRUE(saver.write_checkpoint());
  EXPECT_EQ(saver.checkpoint_count(), 2u);
  EXPECT_EQ(log.count("WARN", "app_lib::audio::incremental_saver", "Attempted to save empty checkpoint, skipping"), 1u);
}

TEST(IncrementalSaver, while_ffmpeg_is_missing_every_sample_is_kept_with_memory_bounded_and_written_once_it_is_back) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  MeetingFolder meeting;
  constexpr std::uint32_t low_rate = 8000;  // the rules are the same at any rate; encoding is quicker
  auto saver = new_incremental_saver_for_new_meeting(ffmpeg_at, meeting.folder, low_rate).value();
  std::vector<std::string> errors;
  {
    // FFmpeg cannot be found while this guard lives; the end of the inner block brings it back for
    // the second half of the test.
    FfmpegRemoved uninstalled;
    for (int i = 1; i <= 75; ++i) {
      auto added = saver.add_chunk(block(low_rate, 0.01f * static_cast<float>(i % 7)));
      // The block number is kept with the error, so the list shows when an encode was tried as
      // well as how it failed.
      if (!added) errors.push_back(std::to_string(i) + ": " + added.error());
      // The bound is one checkpoint of 240000 samples plus one block of 8000, however long the
      // failure lasts.
      EXPECT_LE(saver.pending_samples_in_memory(), saver.samples_per_checkpoint() + low_rate) << "block " << i;
    }
    EXPECT_EQ(saver.checkpoint_count(), 0u);
    EXPECT_EQ(saver.pending_sample_count(), 75u * low_rate);
    // The count covers blocks in the spill file as well as those in memory, so moving audio to
    // disk does not change it.
    EXPECT_EQ(saver.pending_chunk_count(), 75u);
    EXPECT_FALSE(fs::exists(meeting.checkpoints / "audio_chunk_000.mp4"));
    EXPECT_TRUE(fs::exists(meeting.checkpoints / "pending_audio.f32"));
  }
  // The encode is tried at 30 s of audio and then once per further 30 s, not at every block.
  const std::string missing = "FFmpeg not found. Please install FFmpeg to save recordings.";
  // 75 s of audio bring two tries, at 30 s and 60 s; the third is due at 90 s. Blocks between
  // tries answer success although the encoder is still missing.
  EXPECT_EQ(errors, (std::vector<std::string>{"30: " + missing, "60: " + missing}));

  // Block 90 brings the third try. It writes all that waited as one checkpoint of 720000 samples,
  // spilled audio first, and the spill file goes.
  for (int i = 76; i <= 90; ++i) ASSERT_TRUE(saver.add_chunk(block(low_rate)));
  EXPECT_EQ(saver.checkpoint_count(), 1u);
  EXPECT_EQ(saver.part_info().samples_written, 90u * low_rate);
  EXPECT_EQ(saver.pending_sample_count(), 0u);
  EXPECT_FALSE(fs::exists(meeting.checkpoints / "pending_audio.f32"));
  EXPECT_NEAR(probe(meeting.checkpoints / "audio_chunk_000.mp4").duration, 90.0, 0.05);

  // The next checkpoints follow at every 30 s again.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(saver.add_chunk(block(low_rate)));
  EXPECT_EQ(saver.checkpoint_count(), 2u);
}

// One second holds exactly 440 cycles, so blocks placed one after another form an unbroken tone.
std::vector<float> tone(std::uint32_t sample_rate, float amplitude) {
  std::vector<float> samples(sample_rate);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = amplitude * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / static_cast<float>(sample_rate));
  return samples;
}

// The meeting folder's disk pulled while recording: what the folder cannot take waits in a spare
// folder (memory never holds more than a checkpoint's worth), goes back once the folder returns,
// and the part's audio holds every second in the order it was recorded.
TEST(IncrementalSaver, audio_its_folder_cannot_take_waits_in_a_spare_folder_and_goes_back_in_order) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  MeetingFolder meeting;
  // A folder apart from the meeting's, so that it stays reachable while the meeting folder is
  // gone.
  TempDir data;
  constexpr std::uint32_t low_rate = 8000;
  auto saver = new_incremental_saver_for_new_meeting(ffmpeg_at, meeting.folder, low_rate).value();
  saver.set_spare_root(data / "held-audio");
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(saver.add_chunk(block(low_rate)));  // 0-30 s: quiet
  ASSERT_EQ(saver.checkpoint_count(), 1u);

  // Renaming makes the path vanish with the first checkpoint in it, and lets the same content come
  // back later.
  const auto unplugged = meeting.dir / "unplugged";
  fs::rename(meeting.folder, unplugged);
  // The encodes tried at 30 s and 60 s of pending audio fail, so the answers of add_chunk are not
  // asserted.
  for (int i = 0; i < 70; ++i) {  // 30-100 s: a tone
    (void)saver.add_chunk(tone(low_rate, 0.5f));
    EXPECT_LE(saver.pending_samples_in_memory(), saver.samples_per_checkpoint()) << "block " << i;
  }
  EXPECT_TRUE(saver.writing_failed());
  EXPECT_EQ(saver.pending_sample_count(), 70u * low_rate);
  // This is the saver's answer held by value, so the path can still be checked after the saver has
  // given the spare folder up.
  const auto place = saver.waiting_place();
  ASSERT_TRUE(place);
  EXPECT_EQ(place->parent_path(), data / "held-audio");
  EXPECT_FALSE(saver.audio_only_in_memory());
  // The record names the ".checkpoints" path although nothing exists there at this moment; it ties
  // the audio to its recording.
  EXPECT_EQ(parse_json(read_file(*place / "held.json"))["checkpoints"].get<std::string>(), meeting.checkpoints.string());
  // File and memory together must give 70 * 8000 = 560000 samples: fewer would mean lost audio,
  // more would mean audio held twice.
  EXPECT_EQ(fs::file_size(*place / "audio.f32") / sizeof(float) + saver.pending_samples_in_memory(), 70u * low_rate);

  fs::rename(unplugged, meeting.folder);
  // The next try is due at 90 s pending, which the twentieth of these blocks reaches. It writes 90
  // s as the second checkpoint; the last 10 s are left for finalizing, and 30 + 90 + 10 = 130.
  for (int i = 0; i < 30; ++i) (void)saver.add_chunk(block(low_rate));  // 100-130 s: quiet
  EXPECT_FALSE(saver.writing_failed());
  EXPECT_FALSE(fs::exists(*place)) << "the spare folder goes once its audio is back";
  auto output = finalize_incremental_saver(saver);
  ASSERT_TRUE(output) << output.error();
  // Each of the three checkpoints brings its own encoder padding; a lost or doubled second would not fit.
  EXPECT_NEAR(probe(*output).duration, 130.0, 0.5);
  // The measured stretches stay a second inside each change between quiet and tone, since encoder
  // padding moves the edges slightly. A sine of amplitude 0.5 has a root mean square of about
  // 0.35, well above the 0.2 asked for.
  EXPECT_LT(level(*output, 1, 29), 0.01);
  EXPECT_GT(level(*output, 31, 99), 0.2);
  EXPECT_LT(level(*output, 101, 129), 0.01);
}

// A spare place that refuses too (a file stands where its folder would be): memory keeps every
// sample, said as such; once a spare folder can be made the next try moves the audio there, and
// what memory still holds at an exit follows it.
TEST(IncrementalSaver, when_the_spare_place_refuses_too_memory_keeps_the_audio_until_a_place_takes_it) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  MeetingFolder meeting;
  TempDir data;
  constexpr std::uint32_t low_rate = 8000;
  auto saver = new_incremental_saver_for_new_meeting(ffmpeg_at, meeting.folder, low_rate).value();
  // A plain file on the path of the spare root makes it impossible to create a folder there.
  std::ofstream(data / "held-audio") << "not a folder";
  saver.set_spare_root(data / "held-audio");
  fs::remove_all(meeting.folder);
  for (int i = 0; i < 40; ++i) (void)saver.add_chunk(block(low_rate));
  EXPECT_TRUE(saver.audio_only_in_memory());
  EXPECT_FALSE(saver.waiting_place());
  // 320000 samples are more than the 240000 of a checkpoint: with no file to take the audio, the
  // memory bound gives way so that no sample is dropped.
  EXPECT_EQ(saver.pending_samples_in_memory(), 40u * low_rate);

  // With the way free, a single block is enough to move all 41 s out of memory. The move does not
  // wait for the next encode, which is due at 60 s.
  fs::remove(data / "held-audio");
  (void)saver.add_chunk(block(low_rate));
  EXPECT_FALSE(saver.audio_only_in_memory());
  ASSERT_TRUE(saver.waiting_place());
  EXPECT_EQ(saver.pending_samples_in_memory(), 0u);
  // Less than a checkpoint's worth stays in memory during normal adding, so these three blocks
  // reach the disk only when move_memory_to_disk is called.
  for (int i = 0; i < 3; ++i) (void)saver.add_chunk(block(low_rate));
  EXPECT_EQ(saver.pending_samples_in_memory(), 3u * low_rate);
  EXPECT_TRUE(saver.move_memory_to_disk());
  EXPECT_EQ(saver.pending_samples_in_memory(), 0u);
  // 41 + 3 blocks of 8000 samples at 4 bytes each make 1408000 bytes, which shows that the second
  // move appended to the file instead of replacing it.
  EXPECT_EQ(fs::file_size(*saver.waiting_place() / "audio.f32"), 44u * low_rate * sizeof(float));
  EXPECT_EQ(saver.pending_sample_count(), 44u * low_rate);
}

TEST(IncrementalSaver, a_file_left_by_a_failed_attempt_never_blocks_the_checkpoint) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  MeetingFolder meeting;
  auto saver = new_incremental_saver_for_new_meeting(ffmpeg_at, meeting.folder, 8000).value();
  // What an encode that died half-way (a full disk) leaves under the name of the next checkpoint.
  std::ofstream(meeting.checkpoints / "audio_chunk_000.mp4") << "half a file";
  // One block of 30 s reaches the limit by itself. No checkpoint has been counted yet, so the name
  // is still number 000 and the encode has to replace the broken file.
  ASSERT_TRUE(saver.add_chunk(block(8000 * 30)));
  EXPECT_EQ(saver.checkpoint_count(), 1u);
  EXPECT_NEAR(probe(meeting.checkpoints / "audio_chunk_000.mp4").duration, 30.0, 0.05);
}

TEST(IncrementalSaver, part_json_describes_a_new_meeting_and_a_continued_part) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  MeetingFolder meeting;
  auto saver = new_incremental_saver_for_new_meeting(ffmpeg_at, meeting.folder, rate).value();
  // The whole text is matched, so key order, indentation, "0.0" for a whole double and null for an
  // absent id are all fixed here. Only the start time is a pattern, because it is taken from the
  // clock.
  EXPECT_THAT(read_file(meeting.checkpoints / "part.json"),
              MatchesRegex("\\{\n"
                           "  \"version\": 1,\n"
                           "  \"partIndex\": 1,\n"
                           "  \"outputFile\": \"audio.mp4\",\n"
                           "  \"sourcesFile\": \"sources.m4a\",\n"
                           "  \"offsetSeconds\": 0.0,\n"
                           "  \"sequenceBase\": 0,\n"
                           "  \"resumeMeetingId\": null,\n"
                           "  \"origin\": \"record\",\n"
                           "  \"startedAt\": \"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}(\\.[0-9]+)?\\+00:00\",\n"
                           "  \"sampleRate\": 48000,\n"
                           "  \"samplesWritten\": 0\n"
                           "\\}"));

  // The values are origin, meeting id, offset in seconds, sequence base and part index. The folder
  // holds a part.json but no checkpoints, so there is nothing to join and the description is
  // replaced.
  auto continued = new_incremental_saver(ffmpeg_at, meeting.folder, rate, {"resume", "meeting-7", 1834.5, 212, 3}).value();
  auto part = read_part_info(meeting.checkpoints).value();
  EXPECT_EQ(part.part_index, 3u);
  EXPECT_EQ(part.output_file, "audio_part3.mp4");
  EXPECT_EQ(part.sources_file, "sources_part3.m4a");
  EXPECT_EQ(part.offset_seconds, 1834.5);
  EXPECT_EQ(part.sequence_base, 212u);
  EXPECT_EQ(part.resume_meeting_id, "meeting-7");
  EXPECT_EQ(part.origin, "resume");
  EXPECT_EQ(continued.part_info().output_file, "audio_part3.mp4");
}

TEST(IncrementalSaver, a_meeting_folder_without_checkpoints_folder_is_refused) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  TempDir dir;
  auto saver = new_incremental_saver_for_new_meeting(ffmpeg_at, dir / "gone", rate);
  // Reading error() from a result that holds a value is undefined, so the test must stop here if a
  // saver was made.
  ASSERT_FALSE(saver);
  EXPECT_EQ(saver.error(), "Checkpoints directory does not exist: " + (dir / "gone" / ".checkpoints").string());
}

TEST(IncrementalSaver, checkpoints_of_an_earlier_part_are_joined_in_number_order_before_the_new_part_starts) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  MeetingFolder meeting;
  // Part 2 ended without its finalizing: checkpoints 998 to 1000 and audio that never became one.
  write_checkpoint_file(meeting.checkpoints / "audio_chunk_998.mp4", 1.0, 0.0f);
  write_checkpoint_file(meeting.checkpoints / "audio_chunk_999.mp4", 1.0, 0.0f);
  // Sorted as text, 1000 would come before 998. Making this file the loud one lets the order be
  // heard in the joined audio.
  write_checkpoint_file(meeting.checkpoints / "audio_chunk_1000.mp4", 1.0, 0.5f);
  // Half a second of silence in the spill format, raw 4-byte floats. With three checkpoints of 1 s
  // it makes the 3.5 s expected below.
  std::vector<float> pending(rate / 2, 0.0f);
  std::ofstream(meeting.checkpoints / "pending_audio.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(pending.data()), static_cast<std::streamsize>(pending.size() * 4));
  auto earlier = part_output_file_names({"resume", "meeting-7", 60.0, 40, 2}, rate);
  // The description decides where the old checkpoints go: part 2 is joined into audio_part2.mp4
  // although the new saver is for part 3.
  ASSERT_TRUE(write_part_info(meeting.checkpoints, earlier));

  auto saver = new_incremental_saver(ffmpeg_at, meeting.folder, rate, {"resume", "meeting-7", 63.5, 80, 3});
  ASSERT_TRUE(saver) << saver.error();
  auto joined = meeting.folder / "audio_part2.mp4";
  EXPECT_NEAR(probe(joined).duration, 3.5, 0.1);
  // 1000 comes after 999, and the pending audio after 1000: loud from 2 s to 3 s only.
  EXPECT_LT(level(joined, 0.2, 1.8), 0.01);
  EXPECT_GT(level(joined, 2.2, 2.8), 0.2);
  EXPECT_LT(level(joined, 3.1, 3.4), 0.01);
  // Checkpoints, spill file and join list are gone; the part.json that remains is already that of
  // part 3.
  EXPECT_EQ(names_in(meeting.checkpoints), std::vector<std::string>{"part.json"});
  EXPECT_EQ(read_part_info(meeting.checkpoints)->output_file, "audio_part3.mp4");

  // A further 30 s must be written as number 000: the count starts anew and does not go on from
  // 1000.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(saver->add_chunk(block()));
  EXPECT_TRUE(fs::exists(meeting.checkpoints / "audio_chunk_000.mp4"));
}

TEST(IncrementalSaver, checkpoints_of_an_earlier_part_are_moved_aside_when_they_cannot_be_joined) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  MeetingFolder meeting;
  write_checkpoint_file(meeting.checkpoints / "audio_chunk_000.mp4", 0.5, 0.0f);
  ASSERT_TRUE(write_part_info(meeting.checkpoints, part_output_file_names({}, rate)));
  // Kept now, because the new saver writes its own part.json under the same name.
  std::string earlier_part = read_file(meeting.checkpoints / "part.json");
  // The first name for moving aside is taken, so the saver has to go on to number 2 and leave this
  // folder alone.
  fs::create_directories(meeting.folder / ".checkpoints-earlier-1");
  {
    FfmpegRemoved uninstalled;
    auto saver = new_incremental_saver(ffmpeg_at, meeting.folder, rate, {"resume", "m", 1.0, 1, 2});
    // A failed join does not stop the new recording; the old files are moved aside whole, with
    // their description.
    ASSERT_TRUE(saver) << saver.error();
  }
  auto aside = meeting.folder / ".checkpoints-earlier-2";
  EXPECT_EQ(names_in(aside), (std::vector<std::string>{"audio_chunk_000.mp4", "part.json"}));
  EXPECT_EQ(read_file(aside / "part.json"), earlier_part);
  EXPECT_EQ(names_in(meeting.checkpoints), std::vector<std::string>{"part.json"});
  EXPECT_FALSE(fs::exists(meeting.folder / "audio.mp4"));
}

TEST(IncrementalSaver, the_checkpoint_count_never_waits_for_a_busy_saver) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  MeetingFolder meeting;
  // The mutex makes the shared type immovable, so it is built in place and the saver is moved into
  // it.
  auto shared =
      std::make_shared<SharedIncrementalSaver>(new_incremental_saver_for_new_meeting(ffmpeg_at, meeting.folder, 8000).value());
  EXPECT_EQ(checkpoint_count_unless_busy(*shared), 0u);
  ASSERT_TRUE(shared->saver.add_chunk(block(8000 * 30)));
  EXPECT_EQ(checkpoint_count_unless_busy(*shared), 1u);
  {
    std::lock_guard busy(shared->mutex);
    EXPECT_EQ(checkpoint_count_unless_busy(*shared), 0u);
  }
}

TEST(PartInfo, reads_by_the_file_rules) {
  // The offset is written as 12, without a decimal point, so the first case also shows that a
  // whole number is read into a double.
  const std::string full = R"({"version":1,"partIndex":2,"outputFile":"audio_part2.mp4","sourcesFile":"sources_part2.m4a",)"
                           R"("offsetSeconds":12,"sequenceBase":5,"resumeMeetingId":"m1","origin":"resume",)"
                           R"("startedAt":"2026-03-04T09:15:02.250+00:00","sampleRate":48000,"samplesWritten":96000})";
  // Cuts one entry together with its comma, which keeps the rest valid JSON. If the entry is not
  // in the text, erase throws, so a mistyped case cannot pass unnoticed.
  auto without = [&](const std::string& key_and_value) {
    auto text = full;
    auto at = text.find(key_and_value);
    text.erase(at, key_and_value.size());
    return text;
  };
  // Unknown keys and trailing white space are accepted, and a missing optional id reads as none. A
  // missing required key, text after the object, a partIndex given first as a string and a byte
  // that is not UTF-8 each make the file unreadable.
  struct Case {
    std::string text;
    bool readable;
    std::optional<std::string> meeting_id;
  } cases[] = {
      {full, true, "m1"},
      {full + " \n\t\r", true, "m1"},
      {R"({"note":"kept for later",)" + full.substr(1), true, "m1"},
      {without(R"("resumeMeetingId":"m1",)"), true, std::nullopt},
      {without(R"("sampleRate":48000,)"), false, std::nullopt},
      {full + " x", false, std::nullopt},
      {without(R"("partIndex":2,)") + "", false, std::nullopt},
      {R"({"partIndex":"2",)" + full.substr(1), false, std::nullopt},
      {"\xff", false, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::ofstream(dir / "part.json") << c.text;
    auto part = read_part_info(dir.path());
    ASSERT_EQ(part.has_value(), c.readable) << c.text;
    if (part) {
      EXPECT_EQ(part->resume_meeting_id, c.meeting_id) << c.text;
    }
  }
  TempDir empty;
  // A missing part.json gives the same answer as an unreadable one: none.
  EXPECT_FALSE(read_part_info(empty.path()));
}

TEST(CheckpointFiles, are_named_and_ordered_by_their_number) {
  EXPECT_EQ(checkpoint_file_name(0), "audio_chunk_000.mp4");
  EXPECT_EQ(checkpoint_file_name(42), "audio_chunk_042.mp4");
  EXPECT_EQ(checkpoint_file_name(1000), "audio_chunk_1000.mp4");  // the 1001st checkpoint
  // The input is out of order on purpose and mixes 999 with 1000, which sorting by text would
  // swap. "audio_chunk_x.mp4" has the prefix but no number, so it is placed by name after the
  // numbered files.
  std::vector<fs::path> files{"/c/audio_chunk_1000.mp4", "/c/other.mp4", "/c/audio_chunk_999.mp4",
                              "/c/audio_chunk_001.mp4", "/c/audio_chunk_x.mp4", "/c/audio_chunk_1001.mp4"};
  sort_checkpoint_files(files);
  EXPECT_EQ(files, (std::vector<fs::path>{"/c/audio_chunk_001.mp4", "/c/audio_chunk_999.mp4",
                                          "/c/audio_chunk_1000.mp4", "/c/audio_chunk_1001.mp4",
                                          "/c/audio_chunk_x.mp4", "/c/other.mp4"}));
}

TEST(CheckpointFiles, only_lower_case_mp4_entries_count) {
  TempDir dir;
  for (const char* name : {"audio_chunk_000.mp4", "AUDIO_CHUNK_001.MP4", "part.json", "concat_list.txt"})
    std::ofstream(dir / name) << "x";
  auto entries = collect_mp4_entries(fs::directory_iterator(dir.path()));
  // The upper-case extension is passed over along with the other file types, leaving one entry of
  // four.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path().filename(), "audio_chunk_000.mp4");
}

TEST(RecoveryTarget, never_overwrites_and_stays_in_the_meeting_folder) {
  TempDir dir;
  EXPECT_EQ(choose_recovery_target(dir.path(), std::nullopt), dir / "audio.mp4");
  EXPECT_EQ(choose_recovery_target(dir.path(), "audio_part2.mp4"), dir / "audio_part2.mp4");
  std::ofstream(dir / "audio.mp4") << "first";
  std::ofstream(dir / "audio_recovered_1.mp4") << "second";
  // "audio.mp4" and the first recovered name are both taken, so the search ends at 2. Asking for
  // the taken name outright, as in the next check, gives the same answer.
  EXPECT_EQ(choose_recovery_target(dir.path(), std::nullopt), dir / "audio_recovered_2.mp4");
  EXPECT_EQ(choose_recovery_target(dir.path(), "audio.mp4"), dir / "audio_recovered_2.mp4");
  EXPECT_EQ(read_file(dir / "audio.mp4"), "first");
  EXPECT_EQ(read_file(dir / "audio_recovered_1.mp4"), "second");
  // A name taken from a damaged or planted part.json never leads out of the folder.
  for (std::string name : {"../elsewhere.mp4", "/tmp/x.mp4", "..", ""})
    EXPECT_EQ(choose_recovery_target(dir.path(), name).parent_path(), dir.path()) << name;
}

TEST(RecoveryResult, is_written_compact_with_its_keys_in_order) {
  AudioRecoveryResult none{"none", 0, 0.0, std::nullopt, "No checkpoints found", std::nullopt};
  EXPECT_EQ(write_json(to_json_value(none)),
            R"({"status":"none","chunk_count":0,"estimated_duration_seconds":0.0,"audio_file_path":null,)"
            R"("message":"No checkpoints found","part":null})");
  // The values are given by position, so they follow the order of the struct's fields; moving a
  // field there would shift them here.
  CheckpointPartInfo part{1, 1, "audio.mp4", "sources.m4a", 0.0, 0, std::nullopt, "record",
                          "2026-03-04T09:15:02+00:00", 48000, 96000};
  // JSON has no NaN, so the estimate is written as null. The keys of the result use underscores
  // while those of the part inside it are in camel case, and both spellings are fixed by the text
  // below.
  AudioRecoveryResult success{"success", 2, std::nan(""), "/m/audio.mp4", "Recovered", part};
  EXPECT_EQ(write_json(to_json_value(success)),
            R"({"status":"success","chunk_count":2,"estimated_duration_seconds":null,"audio_file_path":"/m/audio.mp4",)"
            R"("message":"Recovered","part":{"version":1,"partIndex":1,"outputFile":"audio.mp4",)"
            R"("sourcesFile":"sources.m4a","offsetSeconds":0.0,"sequenceBase":0,"resumeMeetingId":null,)"
            R"("origin":"record","startedAt":"2026-03-04T09:15:02+00:00","sampleRate":48000,"samplesWritten":96000}})");
}

TEST(SourcesRawParts, are_listed_by_part_number) {
  // The number may carry a plus sign or leading zeros. "part1" is refused because part 1 has the
  // name without a number, and 4294967296 because it is one more than 32 bits can hold. Case and
  // the leading dot count too.
  struct Case {
    std::string name;
    std::optional<std::uint32_t> part;
  } cases[] = {{".sources.raw", 1},       {".sources_part2.raw", 2},  {".sources_part+3.raw", 3},
               {".sources_part002.raw", 2}, {".sources_part1.raw", {}}, {".sources_part.raw", {}},
               {".sources_part4294967296.raw", {}}, {".sources_part2.RAW", {}}, {"sources_part2.raw", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_sources_raw_part(c.name), c.part) << c.name;

  TempDir dir;
  for (const char* name : {".sources.raw", ".sources_part3.raw", ".sources_part2.raw", "audio.mp4"})
    std::ofstream(dir / name) << "x";
  // A folder with a fitting name must not be listed, since the captures are files.
  fs::create_directories(dir / ".sources_part4.raw");
  EXPECT_EQ(list_sources_raw_parts(dir.path()),
            (std::vector<std::pair<std::uint32_t, fs::path>>{
                {1, dir / ".sources.raw"}, {2, dir / ".sources_part2.raw"}, {3, dir / ".sources_part3.raw"}}));
  // Part 2 is found although part 1 is absent: the listing does not count up from 1 and stop at
  // the first gap.
  TempDir only_second;
  std::ofstream(only_second / ".sources_part2.raw") << "x";
  EXPECT_EQ(list_sources_raw_parts(only_second.path()),
            (std::vector<std::pair<std::uint32_t, fs::path>>{{2, only_second / ".sources_part2.raw"}}));
}

// Each join and encode hands FFmpeg its paths so that no folder name is read as an option or as
// a line of the join list.
TEST(FfmpegPaths, joins_checkpoints_in_folders_named_like_options_and_with_line_breaks) {
  auto ffmpeg_at = std::make_shared<FfmpegLocation>();
  TempDir dir;
  // The first name looks like an option. The second has a line break and a quoted "file" line,
  // which would add an entry to the join list if written unescaped. The third starts like a
  // protocol prefix.
  for (std::string name : {"-y", "-i x\nfile '/etc/passwd'", "file:x"}) {
    auto folder = dir / name / ".checkpoints";
    fs::create_directories(folder);
    std::vector<fs::path> chunks;
    for (int i = 0; i < 2; ++i) {
      auto chunk = folder / fmt::format("audio_chunk_{:03}.mp4", i);
      std::vector<float> tone(48000, 0.1f);
      // The encode writes into the same awkward folder, so its handling of the output path is
      // tested before the join.
      ASSERT_TRUE(encode_samples_to_mp4(*ffmpeg_at, tone, 48000, 1, chunk));
      chunks.push_back(chunk);
    }
    auto output = dir / name / "audio.mp4";
    auto joined = join_mp4_files(*ffmpeg_at, chunks, folder, output);
    ASSERT_TRUE(joined) << name << ": " << joined.error().text;
    // Two chunks of 48000 samples at 48000 Hz make 2 s; a missing chunk or an extra entry in the
    // list would change that length.
    EXPECT_NEAR(probe(output).duration, 2.0, 0.2) << name;
  }
}

}  // namespace
}  // namespace tovrinax::audio

#include "audio/ffmpeg.hpp"
#include "audio/recording/checkpoint_recovery.hpp"
#include "testing/audio_tools.hpp"
#include "audio/encode.hpp"
#include "audio/meeting_files.hpp"
#include "audio/pipeline/pipeline.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording_parts.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/pipeline/sources_recorder.hpp"
#include "audio/recordings_folder.hpp"
#include "testing/headless_app.hpp"
#include "platform/process.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using tovrinax::testing::read_file;
using tovrinax::testing::TempDir;

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// One second at 48 kHz: a tone or silence.
void checkpoint(const fs::path& file, float amplitude) {
  std::vector<float> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = amplitude * static_cast<float>(std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / 48000));
  FfmpegLocation ffmpeg;
  auto encoded = encode_samples_to_mp4(ffmpeg, samples, 48000, 1, file);
  ASSERT_TRUE(encoded) << encoded.error();
}

// Mean square of the decoded file's samples in [from, to) seconds.
double loudness(const fs::path& file, double from, double to) {
  auto ffmpeg = platform::find_program_on_path("ffmpeg").value();
  auto decoded = platform::run_process({ffmpeg, {"-v", "error", "-i", file.string(), "-f", "s16le", "-ac", "1", "-ar",
                                                 "48000", "-"}});
  EXPECT_TRUE(decoded && decoded->status.success());
  const auto& bytes = decoded->out;
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = static_cast<std::size_t>(from * 48000) * 2;
       i + 1 < bytes.size() && i < static_cast<std::size_t>(to * 48000) * 2; i += 2, ++count) {
    auto value = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8));
    sum += (value / 32768.0) * (value / 32768.0);
  }
  return count ? sum / static_cast<double>(count) : 0;
}

TEST(CheckpointRecovery, checkpoints_are_joined_in_the_order_written_beside_an_existing_audio_file) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  auto folder = dir / "Team's sync";  // a quote in the path must survive the concat list
  auto checkpoints = folder / ".checkpoints";
  fs::create_directories(checkpoints);
  write(folder / "metadata.json", R"({"meeting_name": "Team's sync", "status": "recording"})");
  write(folder / "audio.mp4", "an earlier part's file");
  // By name "audio_chunk_1000" sorts before "audio_chunk_999"; it was written after it.
  checkpoint(checkpoints / "audio_chunk_999.mp4", 0.5f);
  checkpoint(checkpoints / "audio_chunk_1000.mp4", 0.0f);
  write(checkpoints / "notes.MP4", "not a checkpoint");
  CheckpointPartInfo part;
  part.output_file = "audio.mp4";
  part.offset_seconds = 60.0;
  part.sample_rate = 48000;
  part.samples_written = 96000;
  ASSERT_TRUE(write_part_info(checkpoints, part));

  EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, folder, std::nullopt), true);
  auto result = recover_audio_from_checkpoints(ffmpeg_at, folder, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "success") << result->message;
  EXPECT_EQ(result->chunk_count, 2u);
  EXPECT_NEAR(result->estimated_duration_seconds, 2.0, 0.1);
  EXPECT_EQ(result->audio_file_path, (folder / "audio_recovered_1.mp4").string());
  EXPECT_EQ(result->message, "Successfully recovered 2 audio chunks");
  ASSERT_TRUE(result->part);
  EXPECT_EQ(read_file(folder / "audio.mp4"), "an earlier part's file");
  EXPECT_FALSE(fs::exists(checkpoints / "concat_list.txt"));
  EXPECT_TRUE(fs::exists(checkpoints / "audio_chunk_999.mp4"));  // removed only by the cleanup

  auto recovered = folder / "audio_recovered_1.mp4";
  EXPECT_NEAR(testing::probe(recovered).duration, 2.0, 0.1);
  EXPECT_GT(loudness(recovered, 0.1, 0.9), 0.01);   // checkpoint 999 first
  EXPECT_LT(loudness(recovered, 1.1, 1.9), 1e-6);  // then 1000
  auto metadata = parse_json(read_file(folder / "metadata.json"));
  EXPECT_EQ(metadata["recovered"], Json(true));
  EXPECT_EQ(metadata["status"], Json("completed"));
  EXPECT_NEAR(metadata["duration_seconds"].get<double>(), 62.0, 0.1);
  // Written like every other writer of the file: keys sorted, two spaces of indentation.
  std::vector<std::string> keys;
  for (const auto& [key, value] : metadata.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"completed_at", "duration_seconds", "meeting_name", "recovered", "status"}));
  EXPECT_NE(read_file(folder / "metadata.json").find("\n  \"recovered\": true"), std::string::npos);
  // No line was heard before the crash: the folder still gets its (empty) transcript file.
  auto transcripts = parse_json(read_file(folder / "transcripts.json"));
  EXPECT_EQ(transcripts["segments"], Json::array());

  ASSERT_TRUE(cleanup_checkpoints(folder));
  EXPECT_FALSE(fs::exists(checkpoints));
  EXPECT_TRUE(cleanup_checkpoints(folder));  // nothing left to clean
}

// A recording killed during its stop: its record counted none of the last checkpoint's audio, and
// the stop may have joined the checkpoints into the part's file already. The recovery says as
// much audio as the files hold, and keeps a finished part's file instead of writing a second copy;
// a file the kill cut short is no finished one, and the join goes beside it.
TEST(CheckpointRecovery, a_stop_killed_midway_is_recovered_with_the_length_the_files_hold_and_no_second_copy) {
  FfmpegLocation ffmpeg_at;
  struct Case {
    std::string name;
    int joined_seconds;  // what the stop's join left in audio.mp4; 0: none
    std::string recovered;
  };
  for (const auto& [name, joined_seconds, recovered] :
       {Case{"no join yet", 0, "audio.mp4"}, Case{"joined", 2, "audio.mp4"}, Case{"join cut short", 1, "audio_recovered_1.mp4"}}) {
    SCOPED_TRACE(name);
    TempDir dir;
    auto folder = dir / "Killed while stopping";
    auto checkpoints = folder / ".checkpoints";
    write(folder / "metadata.json", R"({"status": "recording"})");
    fs::create_directories(checkpoints);
    checkpoint(checkpoints / "audio_chunk_000.mp4", 0.5f);
    checkpoint(checkpoints / "audio_chunk_001.mp4", 0.5f);
    CheckpointPartInfo part{.output_file = "audio.mp4", .sample_rate = 48000, .samples_written = 48000};
    ASSERT_TRUE(write_part_info(checkpoints, part));
    if (joined_seconds > 0) {
      std::vector<fs::path> joined{checkpoints / "audio_chunk_000.mp4", checkpoints / "audio_chunk_001.mp4"};
      joined.resize(static_cast<std::size_t>(joined_seconds));
      ASSERT_TRUE(join_mp4_files(ffmpeg_at, joined, dir.path(), folder / "audio.mp4"));
    }

    auto result = recover_audio_from_checkpoints(ffmpeg_at, folder, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->status, "success") << result->message;
    EXPECT_EQ(result->audio_file_path, (folder / recovered).string());
    EXPECT_NEAR(result->estimated_duration_seconds, 2.0, 0.1) << "not 30 s for each checkpoint, nor the 1 s the record counted";
    EXPECT_NEAR(parse_json(read_file(folder / "metadata.json"))["duration_seconds"].get<double>(), 2.0, 0.1);
    std::vector<std::string> audio;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".mp4") audio.push_back(entry.path().filename().string());
    std::sort(audio.begin(), audio.end());
    const std::vector<std::string> expected =
        joined_seconds == 1 ? std::vector<std::string>{"audio.mp4", "audio_recovered_1.mp4"} : std::vector<std::string>{"audio.mp4"};
    EXPECT_EQ(audio, expected);
  }
}

// A folder whose metadata is gone, its audio alone left: it is recovered as a new meeting's first
// part with the length its audio plays, and gets its metadata back from what the audio tells.
TEST(CheckpointRecovery, audio_without_metadata_is_recovered_with_what_it_tells) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  auto folder = dir / "Board call_2026-03-14_09-30";
  fs::create_directories(folder);
  checkpoint(folder / "recording.m4a", 0.3f);
  write(folder / "sources.m4a", "the side recording is no meeting's audio");
  EXPECT_EQ(audio_without_metadata(folder), folder / "recording.m4a");
  EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, folder, std::nullopt), true);

  auto result = recover_audio_from_checkpoints(ffmpeg_at, folder, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "success");
  EXPECT_EQ(result->audio_file_path, (folder / "recording.m4a").string());
  EXPECT_NEAR(result->estimated_duration_seconds, 1.0, 0.1);
  ASSERT_TRUE(result->part);
  EXPECT_EQ(result->part->part_index, 1u);
  auto metadata = parse_json(read_file(folder / "metadata.json"));
  EXPECT_EQ(metadata["audio_file"], "recording.m4a");
  EXPECT_EQ(metadata["status"], "completed");
  EXPECT_EQ(metadata["recovered"], true);
  EXPECT_NEAR(metadata["duration_seconds"].get<double>(), 1.0, 0.1);
  EXPECT_EQ(audio_without_metadata(folder), std::nullopt) << "with its metadata back it is a recording's folder as any";

  // Audio of another kind of folder (a watched folder's destination): not a recording's.
  auto other = dir / "Imported";
  write(other / "interview.m4a", "x");
  EXPECT_EQ(audio_without_metadata(other), std::nullopt);
  EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, other, std::nullopt), false);
}

TEST(CheckpointRecovery, cleanup_keeps_checkpoints_whose_audio_was_not_recovered) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  auto folder = dir / "Crashed";
  auto checkpoints = folder / ".checkpoints";
  fs::create_directories(checkpoints);
  checkpoint(checkpoints / "audio_chunk_000.mp4", 0.5f);
  for (std::string metadata : {R"({"status": "recording"})", R"({"recovered": true, "status": "recording"})", "not json"}) {
    write(folder / "metadata.json", metadata);
    auto cleaned = cleanup_checkpoints(folder);
    ASSERT_FALSE(cleaned) << metadata;
    EXPECT_EQ(cleaned.error(), "Checkpoints kept: their audio has not been recovered yet");
    EXPECT_TRUE(fs::exists(checkpoints / "audio_chunk_000.mp4")) << metadata;
  }
  write(folder / "metadata.json", R"({"status": "recording"})");
  {
    testing::FfmpegRemoved uninstalled;  // the join cannot run: the checkpoints are still the only copy
    EXPECT_FALSE(recover_audio_from_checkpoints(ffmpeg_at, folder, std::nullopt));
    EXPECT_FALSE(cleanup_checkpoints(folder));
  }
  auto recovered = recover_audio_from_checkpoints(ffmpeg_at, folder, std::nullopt);
  ASSERT_TRUE(recovered && recovered->status == "success");
  EXPECT_TRUE(cleanup_checkpoints(folder));
  EXPECT_FALSE(fs::exists(checkpoints));
}

// A checkpoint FFmpeg cannot read is a recovery that failed, in FFmpeg's words; a checkpoint that
// is gone before the join begins is an error of the command, and neither marks the metadata.
TEST(CheckpointRecovery, a_join_that_fails_in_ffmpeg_is_a_failed_recovery_and_one_that_cannot_begin_an_error) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  auto unreadable = dir / "Unreadable";
  write(unreadable / "metadata.json", R"({"status": "recording"})");
  write(unreadable / ".checkpoints" / "audio_chunk_000.mp4", "not audio");
  auto failed = recover_audio_from_checkpoints(ffmpeg_at, unreadable, std::nullopt);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->status, "failed");
  EXPECT_TRUE(failed->message.starts_with("FFmpeg failed: ")) << failed->message;
  EXPECT_GT(failed->message.size(), std::string_view("FFmpeg failed: ").size());
  EXPECT_EQ(read_file(unreadable / "metadata.json"), R"({"status": "recording"})");

  auto dangling = dir / "Dangling";
  write(dangling / "metadata.json", R"({"status": "recording"})");
  fs::create_directories(dangling / ".checkpoints");
  fs::create_symlink(dir / "nowhere.mp4", dangling / ".checkpoints" / "audio_chunk_000.mp4");
  auto refused = recover_audio_from_checkpoints(ffmpeg_at, dangling, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to canonicalize path: ")) << refused.error();
  EXPECT_EQ(read_file(dangling / "metadata.json"), R"({"status": "recording"})");
}

TEST(CheckpointRecovery, without_checkpoint_files_or_side_recording_the_status_is_none_and_nothing_is_marked) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  auto folder = dir / "Standup";
  write(folder / "metadata.json", R"({"status": "recording"})");
  auto result = recover_audio_from_checkpoints(ffmpeg_at, folder, std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, "none");
  EXPECT_EQ(result->message, "No audio checkpoints found");
  write(folder / ".sources.raw", "");  // a side recording that never got a frame adds nothing
  EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, folder, std::nullopt), false);

  write(folder / ".checkpoints" / "part.json", "{}");
  write(folder / ".checkpoints" / "audio_chunk_000.MP4", "capitals do not count");
  EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, folder, std::nullopt), false);
  result = recover_audio_from_checkpoints(ffmpeg_at, folder, std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, "none");
  EXPECT_EQ(result->message, "No audio checkpoint files found");
  EXPECT_EQ(result->part, std::nullopt);
  // Nothing was recovered, and the metadata does not claim otherwise.
  EXPECT_EQ(read_file(folder / "metadata.json"), R"({"status": "recording"})");
}

// A recording stopped in order leaves its audio whole and no checkpoints. While the lock of its
// run still names its folder, the folder is audio to recover with the part the lock and the
// metadata describe; without the lock (a later recording replaced it, or a save removed it) a new
// meeting's folder with its audio is audio to recover all the same, as its first part.
TEST(CheckpointRecovery, a_stopped_recording_no_page_saved_is_recovered_from_its_whole_audio) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  std::string old_data_home = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  auto app = tovrinax::testing::make_test_app();
  check_recording_lock_at_startup(*app);
  auto lock_path = recording_lock_path(*app);
  auto folder = dir / "Term drill";
  fs::create_directories(folder);
  checkpoint(folder / "audio_part2.mp4", 0.3);
  MeetingMetadata metadata{.created_at = "2026-12-01T09:00:00+00:00", .audio_file = "audio.mp4", .status = "completed"};
  metadata.parts.push_back({.part_index = 2, .audio_file = "audio_part2.mp4", .sources_file = "sources_part2.m4a",
                            .offset_seconds = 30.5, .duration_seconds = 1.0, .started_at = "2026-12-01T09:05:00+00:00",
                            .origin = "resume"});
  write(folder / "metadata.json", meeting_metadata_text(metadata));
  RecordingLock lock{.pid = 1, .app_version = "2.1.9", .started_at = "2026-12-01T09:05:00+00:00",
                     .last_alive = "2026-12-01T09:05:00+00:00", .stopped_at = "2026-12-01T09:05:01+00:00",
                     .folder = folder.string(), .part_index = 2, .resume_meeting_id = "meeting-earlier"};
  ASSERT_TRUE(write_recording_lock(*lock_path, lock));

  EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, folder, lock_path), true);
  auto result = recover_audio_from_checkpoints(ffmpeg_at, folder, lock_path);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "success");
  EXPECT_EQ(result->audio_file_path, (folder / "audio_part2.mp4").string());
  EXPECT_DOUBLE_EQ(result->estimated_duration_seconds, 1.0);
  ASSERT_TRUE(result->part);
  EXPECT_EQ(result->part->part_index, 2u);
  EXPECT_DOUBLE_EQ(result->part->offset_seconds, 30.5);
  EXPECT_EQ(result->part->resume_meeting_id, "meeting-earlier");
  EXPECT_EQ(result->part->origin, "resume");

  // The program ended after the stop had completed the part's metadata and before the lock said
  // stopped: the part is as whole as after a stop the lock noted.
  auto running = lock;
  running.stopped_at.reset();
  ASSERT_TRUE(write_recording_lock(*lock_path, running));
  EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, folder, lock_path), true);
  auto unmarked = recover_audio_from_checkpoints(ffmpeg_at, folder, lock_path);
  ASSERT_TRUE(unmarked) << unmarked.error();
  EXPECT_EQ(unmarked->audio_file_path, (folder / "audio_part2.mp4").string());
  ASSERT_TRUE(unmarked->part);
  EXPECT_EQ(unmarked->part->resume_meeting_id, "meeting-earlier");

  // A lock that names another folder, or a part still running there: its metadata says recording.
  auto other = lock;
  other.folder = (dir / "elsewhere").string();
  auto recording = metadata;
  recording.status = "recording";
  for (const auto& [left, text] : {std::pair{other, meeting_metadata_text(metadata)}, {running, meeting_metadata_text(recording)}}) {
    ASSERT_TRUE(write_recording_lock(*lock_path, left));
    write(folder / "metadata.json", text);
    EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, folder, lock_path), false);
    EXPECT_EQ(recover_audio_from_checkpoints(ffmpeg_at, folder, lock_path)->status, "none");
  }
  // A second part that began in a meeting's folder and ended before it rewrote the metadata: the
  // metadata completed is the first part's, whose audio is none of the second's.
  auto continued = dir / "Continued";
  fs::create_directories(continued);
  checkpoint(continued / "audio.mp4", 0.3);
  MeetingMetadata saved{.created_at = "2026-12-01T09:00:00+00:00", .duration_seconds = 1.0, .audio_file = "audio.mp4",
                        .status = "completed"};
  saved.parts.push_back({.part_index = 1, .audio_file = "audio.mp4", .duration_seconds = 1.0, .origin = "record"});
  write(continued / "metadata.json", meeting_metadata_text(saved));
  auto second = running;
  second.folder = continued.string();
  ASSERT_TRUE(write_recording_lock(*lock_path, second));
  EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, continued, lock_path), false);
  EXPECT_EQ(recover_audio_from_checkpoints(ffmpeg_at, continued, lock_path)->status, "none");
  write(folder / "metadata.json", meeting_metadata_text(metadata));
  fs::remove(*lock_path);
  EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, folder, lock_path), false) << "the folder's first part has no audio";
  checkpoint(folder / "audio.mp4", 0.3);
  MeetingMetadata first{.created_at = "2026-12-01T09:00:00+00:00", .duration_seconds = 1.0, .audio_file = "audio.mp4",
                        .status = "completed"};
  write(folder / "metadata.json", meeting_metadata_text(first));
  for (const auto& left : {std::optional(other), std::optional<RecordingLock>()}) {
    if (left) ASSERT_TRUE(write_recording_lock(*lock_path, *left));
    else fs::remove(*lock_path);
    EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, folder, lock_path), true);
    auto whole = recover_audio_from_checkpoints(ffmpeg_at, folder, lock_path);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->status, "success");
    EXPECT_EQ(whole->audio_file_path, (folder / "audio.mp4").string());
    ASSERT_TRUE(whole->part);
    EXPECT_EQ(whole->part->part_index, 1u);
    EXPECT_EQ(whole->part->resume_meeting_id, std::nullopt);
  }
  app.reset();
  if (old_data_home.empty()) ::unsetenv("XDG_DATA_HOME");
  else ::setenv("XDG_DATA_HOME", old_data_home.c_str(), 1);
}

// Killed before its first checkpoint, a recording's audio lies only in its side recording: a
// second of the microphone and a second of the system audio, mixed as the recording mixes them.
TEST(CheckpointRecovery, a_recording_killed_before_its_first_checkpoint_is_recovered_from_its_side_recording) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  auto folder = dir / "Early";
  write(folder / "metadata.json", R"({"status": "recording"})");
  CheckpointPartInfo part;
  part.output_file = "audio.mp4";
  part.sample_rate = 48000;
  fs::create_directories(folder / ".checkpoints");
  ASSERT_TRUE(write_part_info(folder / ".checkpoints", part));
  std::vector<float> tone(16000), silence(16000, 0.0f);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.4f * static_cast<float>(std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / 16000));
  std::vector<std::uint8_t> first, second;
  interleave_source_frames(tone, silence, first);   // the microphone speaks
  interleave_source_frames(silence, tone, second);  // then the computer
  first.insert(first.end(), second.begin(), second.end());
  first.push_back(0x7f);  // half a frame, cut off by the kill
  write(folder / ".sources.raw", std::string(first.begin(), first.end()));

  EXPECT_EQ(has_audio_checkpoints(ffmpeg_at, folder, std::nullopt), true);
  auto result = recover_audio_from_checkpoints(ffmpeg_at, folder, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->status, "success") << result->message;
  auto recovered = folder / "audio.mp4";
  EXPECT_NEAR(testing::probe(recovered).duration, 2.0, 0.1);
  EXPECT_GT(loudness(recovered, 0.2, 0.8), 0.02);
  EXPECT_GT(loudness(recovered, 1.2, 1.8), 0.02);
  EXPECT_NEAR(parse_json(read_file(folder / "metadata.json"))["duration_seconds"].get<double>(), 2.0, 0.1);
  EXPECT_TRUE(fs::exists(folder / "sources.m4a"));
  ASSERT_TRUE(cleanup_checkpoints(folder));
  // Once the part has its audio file, its track is no longer raw audio waiting to be joined: a
  // second recovery answers the joined file.
  EXPECT_FALSE(fs::exists(folder / sources_raw_file_name(1)));
  EXPECT_EQ(recover_audio_from_checkpoints(ffmpeg_at, folder, std::nullopt)->audio_file_path, recovered.string());
}

TEST(CheckpointRecovery, the_commands_take_the_pages_arguments) {
  TempDir dir;
  auto app = tovrinax::testing::make_test_app();
  register_checkpoint_commands(app->commands());
  saved_recordings_folder(*app)->set(dir.path());
  auto folder = dir / "Review";
  write(folder / ".checkpoints" / "part.json", "{}");
  EXPECT_EQ(*tovrinax::testing::call(*app, "has_audio_checkpoints", Json{{"meetingFolder", folder.string()}}),
            Json(false));
  auto recovered = tovrinax::testing::call(*app, "recover_audio_from_checkpoints",
                                           Json{{"meetingFolder", folder.string()}, {"sampleRate", 4000000000u}});
  ASSERT_TRUE(recovered);
  EXPECT_EQ((*recovered)["status"], Json("none"));
  EXPECT_FALSE(tovrinax::testing::call(*app, "recover_audio_from_checkpoints", Json{{"meetingFolder", folder.string()}}));
  EXPECT_EQ(*tovrinax::testing::call(*app, "cleanup_checkpoints", Json{{"meetingFolder", folder.string()}}),
            Json(nullptr));
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
}

// A recording process killed 45 s into its audio: the first 30 s come back from its checkpoint,
// the 15 s after it from the side recording, and every file it left can be read.
TEST(CheckpointRecovery, a_recording_killed_after_45_seconds_gives_back_all_45) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The recording: the pipeline (without voice detection) feeding the saver, 45 s of a tone
    // handed over in 10 ms buffers.
    auto state = new_recording_state();
    auto saver = std::make_shared<RecordingSaver>();
    saver->meeting_name = "Killed";
    saver->recordings_folder = dir.path();
    auto [speech_tx, speech_rx] = make_channel<SpeechChunk>();
    auto [mixed_tx, mixed_rx] = make_channel<std::vector<float>>();
    auto [sources_tx, sources_rx] = make_channel<SourceFrames>();
    EXPECT_TRUE(saver->start_accumulation(true, std::move(mixed_rx)));
    start_sources_recorder(*saver, std::move(sources_rx));
    mark_recording_started(*state);
    AudioPipelineHandle handle;
    if (!start_audio_pipeline(handle, {.recording_state = state,
                                       .speech_out = std::move(speech_tx),
                                       .mixed_out = std::move(mixed_tx),
                                       .sources_out = std::move(sources_tx),
                                       .switches = {false, false, false}}))
      ::_exit(2);
    std::vector<float> buffer(480);
    for (std::size_t b = 0; b < 4500; ++b) {
      for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265 * 440 * static_cast<double>(b * 480 + i) / 48000));
      (void)send_captured_audio(*state, CapturedAudio{buffer, 0.0, b, 48000, DeviceType::Microphone});
    }
    auto folder = saver->meeting_folder().value_or(dir.path());
    // The first checkpoint is whole once the part's record counts it (its file appears as soon as
    // the encoder starts, which on a busy machine may be seconds earlier).
    (void)tovrinax::testing::wait_until(
        [&] {
          auto info = read_part_info(folder / ".checkpoints");
          return info && info->samples_written > 0;
        },
        std::chrono::minutes(1));
    auto side_bytes = [&] {
      std::error_code error;
      auto size = fs::file_size(folder / ".sources.raw", error);
      return error ? 0 : size;
    };
    (void)tovrinax::testing::wait_until([&] { return side_bytes() >= 44 * sources_raw_bytes_per_second; }, std::chrono::minutes(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char byte = 1;
    (void)::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(dir.path())) folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 1u);
  auto folder = folders[0];
  for (const auto& entry : fs::directory_iterator(folder / ".checkpoints")) {
    if (entry.path().extension() == ".mp4") {
      EXPECT_GT(testing::probe(entry.path()).duration, 0.0) << entry.path();
    }
  }
  auto result = recover_audio_from_checkpoints(ffmpeg_at, folder, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->status, "success") << result->message;
  ASSERT_TRUE(result->audio_file_path);
  auto recovered = *result->audio_file_path;
  EXPECT_GE(testing::probe(recovered).duration, 44.0);
  EXPECT_LE(testing::probe(recovered).duration, 45.5);
  EXPECT_GT(loudness(recovered, 40.0, 43.0), 0.01);  // the tone goes on past the checkpoint
  auto metadata = parse_json(read_file(folder / "metadata.json"));
  EXPECT_EQ(metadata["recovered"], Json(true));
  EXPECT_EQ(metadata["status"], Json("completed"));
  EXPECT_TRUE(metadata["completed_at"].is_string());
  EXPECT_TRUE(fs::exists(folder / "sources.m4a"));  // the side recording became its track
  EXPECT_FALSE(fs::exists(folder / ".sources.raw"));
}

}  // namespace
}  // namespace tovrinax::audio

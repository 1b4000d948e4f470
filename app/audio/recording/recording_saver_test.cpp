#include "testing/audio_tools.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording_parts.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/pipeline/recording_state.hpp"
#include "core/events.hpp"
#include "whisper_engine/transcript_update.hpp"
#include "testing/headless_app.hpp"
#include "testing/captured_log.hpp"
#include "testing/running_recording.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::probe;
using tovrinax::testing::CapturedLog;
using tovrinax::testing::read_file;
using tovrinax::testing::TempDir;

constexpr std::size_t block_samples = 4800;  // 100 ms at 48 kHz, as the pipeline's windows

// A tone made by sox into a WAV file and read back: the recording's "microphone".
std::vector<float> wav_samples(const TempDir& dir, double seconds) {
  auto wav = dir / "input.wav";
  auto sox = platform::find_program_on_path("sox");
  EXPECT_TRUE(sox) << "sox is not installed";
  auto made = platform::run_process({*sox,
                                     {"-n", "-r", "48000", "-c", "1", "-b", "16", wav.string(), "synth",
                                      std::to_string(seconds), "sine", "440", "vol", "0.3"}});
  EXPECT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message);
  auto samples = testing::read_wav_samples(wav);
  fs::remove(wav);
  return samples;
}

TranscriptUpdate live_line(std::uint64_t sequence, const std::string& text, double start, double end) {
  return {.text = text,
          .timestamp = "00:00",
          .source = "Audio",
          .sequence_id = sequence,
          .chunk_start_time = start,
          .is_partial = false,
          .confidence = 0.9f,
          .audio_start_time = start,
          .audio_end_time = end,
          .duration = end - start,
          .speaker_key = std::nullopt};
}

// One recording into a temporary recordings folder, with the "recording-saved" events it sent.
struct Recording {
  TempDir dir;
  std::shared_ptr<RecordingSaver> saver = std::make_shared<RecordingSaver>();
  RecordingSession session;
  EventBus events;
  std::vector<Json> saved;

  explicit Recording(std::optional<std::string> name = "Bob's sync") {
    saver->meeting_name = std::move(name);
    saver->recordings_folder = dir.path();
    events.listen("recording-saved", [this](const Json& payload) { saved.push_back(payload); });
    session.set_transcript_saver(saver);
  }
  ~Recording() { saver->parts->clear_resume_session(); }

  // A live line as the session hands it on.
  void hear(const TranscriptUpdate& line) { session.keep_transcript_update(line); }

  // Starts the recording and feeds the samples as the pipeline would; the sender is dropped at the end.
  void record(bool auto_save, const std::vector<float>& samples) {
    auto [sender, receiver] = make_channel<std::vector<float>>();
    EXPECT_TRUE(saver->start_accumulation(auto_save, std::move(receiver)));
    for (std::size_t at = 0; at < samples.size(); at += block_samples) {
      auto end = std::min(samples.size(), at + block_samples);
      sender.send(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                     samples.begin() + static_cast<std::ptrdiff_t>(end)));
    }
  }

  fs::path folder() const { return saver->meeting_folder().value(); }
  std::expected<std::optional<std::string>, std::string> finalize(std::optional<double> duration = std::nullopt) {
    return finalize_recording_files(*saver, duration, events);
  }
};

TEST(RecordingSaver, sixty_five_seconds_from_a_wav_into_bobs_sync_become_one_audio_file) {
  Recording recording;
  recording.record(true, wav_samples(recording.dir, 65.0));
  auto folder = recording.folder();
  EXPECT_THAT(folder.filename().string(), ::testing::StartsWith("Bob's sync_"));
  recording.hear(live_line(1, "Hello Bob", 1.0, 2.5));

  auto result = recording.finalize(64.0);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(fs::path(**result), folder / "audio.mp4");
  EXPECT_NEAR(probe(folder / "audio.mp4").duration, 65.0, 0.2);
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));

  auto metadata = read_meeting_metadata(read_file(folder / "metadata.json")).value();
  EXPECT_EQ(metadata.status, "completed");
  EXPECT_EQ(metadata.duration_seconds, 65.0);  // counted from the samples written, not the caller's 64
  EXPECT_TRUE(metadata.completed_at && metadata.completed_at->ends_with("+00:00"));
  EXPECT_EQ(metadata.meeting_name, "Bob's sync");
  ASSERT_EQ(metadata.parts.size(), 1u);
  EXPECT_EQ(metadata.parts[0].part_index, 1u);
  EXPECT_EQ(metadata.parts[0].audio_file, "audio.mp4");
  EXPECT_EQ(metadata.parts[0].sources_file, std::nullopt);
  EXPECT_EQ(metadata.parts[0].duration_seconds, 65.0);
  EXPECT_EQ(metadata.parts[0].origin, "record");

  ASSERT_EQ(recording.saved.size(), 1u);
  EXPECT_EQ(write_json(recording.saved[0]),
            write_json(Json::object({{"audio_file", (folder / "audio.mp4").string()},
                                     {"meeting_folder", folder.string()},
                                     {"meeting_name", "Bob's sync"},
                                     {"part_index", 1},
                                     {"transcript_file", (folder / "transcripts.json").string()}})));
  EXPECT_THAT(read_file(folder / "transcripts.json"), HasSubstr("\"text\": \"Hello Bob\""));
  EXPECT_TRUE(recording.saver->live_segments().empty());
}

TEST(RecordingSaver, a_checkpoint_missing_at_the_stop_fails_and_keeps_the_checkpoints_for_recovery) {
  Recording recording;
  recording.record(true, wav_samples(recording.dir, 65.0));
  auto checkpoints = recording.folder() / ".checkpoints";
  // The second checkpoint is written once 60 s have reached the saver.
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return fs::exists(checkpoints / "audio_chunk_001.mp4"); }, std::chrono::seconds(30)));
  ASSERT_TRUE(fs::remove(checkpoints / "audio_chunk_001.mp4"));

  auto result = recording.finalize();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to finalize audio: Checkpoint file missing: " + (checkpoints / "audio_chunk_001.mp4").string());
  EXPECT_TRUE(fs::exists(checkpoints / "audio_chunk_000.mp4"));
  EXPECT_TRUE(fs::exists(checkpoints / "audio_chunk_002.mp4"));  // the last 5 s, written at the stop
  EXPECT_FALSE(fs::exists(recording.folder() / "audio.mp4"));
  EXPECT_EQ(read_meeting_metadata(read_file(recording.folder() / "metadata.json"))->status, "recording");
  EXPECT_TRUE(recording.saved.empty());
}

TEST(RecordingSaver, without_ffmpeg_at_the_stop_the_checkpoints_stay) {
  Recording recording;
  recording.record(true, std::vector<float>(30 * 48000, 0.1f));
  auto checkpoints = recording.folder() / ".checkpoints";
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return fs::exists(checkpoints / "audio_chunk_000.mp4"); }, std::chrono::seconds(30)));
  testing::FfmpegRemoved removed;
  auto result = recording.finalize();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to finalize audio: FFmpeg not found. Please install FFmpeg to finalize recordings.");
  EXPECT_TRUE(fs::exists(checkpoints / "audio_chunk_000.mp4"));
  EXPECT_TRUE(recording.saved.empty());
}

TEST(RecordingSaver, a_transcripts_only_recording_ends_completed_with_its_final_transcripts) {
  Recording recording;
  recording.record(false, std::vector<float>(48000, 0.1f));
  auto folder = recording.folder();
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
  recording.hear(live_line(4, "Only words", 3.0, 7.5));

  auto result = recording.finalize();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->has_value());
  auto metadata = read_meeting_metadata(read_file(folder / "metadata.json")).value();
  EXPECT_EQ(metadata.status, "completed");
  EXPECT_EQ(metadata.audio_file, "");
  EXPECT_EQ(metadata.duration_seconds, 7.5);  // from the last segment's end
  ASSERT_EQ(metadata.parts.size(), 1u);
  EXPECT_EQ(metadata.parts[0].audio_file, std::nullopt);
  EXPECT_THAT(read_file(folder / "transcripts.json"), HasSubstr("\"text\": \"Only words\""));
  EXPECT_TRUE(recording.saved.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// A stop right after the start, before the first block of audio: a complete short meeting
// without audio, no checkpoints folder waiting for audio that never comes.
TEST(RecordingSaver, a_recording_stopped_before_any_audio_ends_completed_without_audio) {
  Recording recording;
  recording.record(true, {});
  auto folder = recording.folder();
  auto result = recording.finalize();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->has_value());
  auto metadata = read_meeting_metadata(read_file(folder / "metadata.json")).value();
  EXPECT_EQ(metadata.status, "completed");
  EXPECT_NE(metadata.completed_at, std::nullopt);
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
  EXPECT_TRUE(fs::exists(folder / "transcripts.json"));
  EXPECT_TRUE(recording.saved.empty());
}

TEST(RecordingSaver, a_continued_part_replaces_its_earlier_entry_and_parts_stay_sorted_by_index) {
  TempDir meetings;
  auto folder = meetings / "Planning";
  fs::create_directories(folder);
  MeetingMetadata earlier;
  earlier.created_at = "2026-12-01T09:00:00+00:00";
  earlier.audio_file = "audio.mp4";
  earlier.status = "completed";
  earlier.parts = {PartEntry{3, "audio_part3.mp4", std::nullopt, 90.0, 1.0, "x", "resume", std::nullopt},
                   PartEntry{1, "audio.mp4", std::nullopt, 0.0, 60.0, "y", "record", std::nullopt}};
  ASSERT_TRUE(write_meeting_metadata(folder, earlier));
  std::ofstream(folder / "audio.mp4") << "part 1";
  Recording recording;
  recording.saver->parts->set_resume_session({"crash_resume", "m-3", 90.0, 0, 3}, folder);
  recording.record(false, {});
  recording.hear(live_line(1, "late", 95.0, 100.0));
  ASSERT_TRUE(recording.finalize());
  auto metadata = read_meeting_metadata(read_file(folder / "metadata.json")).value();
  ASSERT_EQ(metadata.parts.size(), 2u);
  EXPECT_EQ(metadata.parts[0].part_index, 1u);
  EXPECT_EQ(metadata.parts[1].part_index, 3u);
  EXPECT_EQ(metadata.parts[1].origin, "crash_resume");
  EXPECT_EQ(metadata.parts[1].duration_seconds, 10.0);  // the last segment's end minus the part's offset
  EXPECT_EQ(metadata.duration_seconds, 100.0);
  EXPECT_EQ(metadata.meeting_id, "m-3");
  EXPECT_TRUE(fs::exists(folder / "transcripts_part3.json"));
}

TEST(RecordingSaver, live_transcript_replaces_by_sequence_and_keeps_corrections) {
  Recording recording;
  recording.record(false, {});
  auto folder = recording.folder();
  recording.hear(live_line(1, "helo", 0.0, 1.0));
  recording.hear(live_line(2, "second", 1.0, 2.0));
  recording.hear(live_line(1, "hello", 0.0, 1.2));
  auto segments = recording.saver->live_segments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].text, "hello");
  EXPECT_EQ(segments[0].audio_end_time, 1.2);
  EXPECT_EQ(segments[0].id, "seg_1");
  EXPECT_EQ(segments[0].confidence, 0.9f);

  ASSERT_TRUE(recording.saver->correct_live_segment(1, "Hello!"));
  ASSERT_TRUE(recording.saver->correct_live_segment(1, "Hello!!"));
  EXPECT_EQ(recording.saver->live_segments()[0].original_text, "hello");
  recording.hear(live_line(1, "hallo", 0.0, 1.3));
  auto later = recording.saver->live_segments()[0];
  EXPECT_EQ(later.text, "Hello!!");
  EXPECT_EQ(later.original_text, "hallo");
  ASSERT_TRUE(recording.saver->correct_live_segment(1, "hallo"));
  EXPECT_EQ(recording.saver->live_segments()[0].original_text, std::nullopt);
  EXPECT_EQ(recording.saver->correct_live_segment(99, "x").error(), "Unknown transcript segment");

  auto file = parse_json(read_file(folder / "transcripts.json"));
  EXPECT_EQ(file["total_segments"], 2);
  EXPECT_EQ(file["segments"][0]["text"], "hallo");
  EXPECT_EQ(file["segments"][0]["confidence"].get<double>(), static_cast<double>(0.9f));

  auto with_speaker = live_line(4, "y", 3.0, 4.0);
  with_speaker.speaker_key = "speaker_2";
  with_speaker.timestamp = "12:34:56";
  recording.hear(with_speaker);
  segments = recording.saver->live_segments();
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[2].speaker_key, "speaker_2");
  EXPECT_EQ(segments[2].display_time, "12:34:56");
  EXPECT_EQ(segments[2].duration, 1.0);

  recording.session.set_transcript_saver(nullptr);
  recording.hear(live_line(5, "dropped", 4.0, 5.0));
  EXPECT_EQ(recording.saver->live_segments().size(), 3u);
}

TEST(RecordingSaver, without_a_meeting_name_transcripts_stay_in_memory) {
  Recording recording(std::nullopt);
  recording.record(true, std::vector<float>(4800, 0.0f));
  recording.hear(live_line(1, "kept", 0.0, 1.0));
  EXPECT_EQ(recording.saver->meeting_folder(), std::nullopt);
  EXPECT_EQ(recording.saver->live_segments().size(), 1u);
  EXPECT_TRUE(fs::is_empty(recording.dir.path()));
}

TEST(RecordingSaver, devices_are_written_into_the_metadata) {
  Recording recording;
  recording.record(false, {});
  recording.saver->set_recording_devices("USB Mic", std::nullopt);
  auto metadata = read_meeting_metadata(read_file(recording.folder() / "metadata.json")).value();
  EXPECT_EQ(metadata.devices, (DeviceInfo{"USB Mic", std::nullopt}));
  EXPECT_EQ(metadata.status, "recording");
}

// A recording switched to record-only midway says so in "metadata.json" through the device
// rewrite and the stop; one heard live throughout writes the file as before, without the key.
TEST(RecordingSaver, a_recording_not_transcribed_live_says_so_in_its_metadata_to_the_end) {
  for (bool switched : {false, true}) {
    Recording recording;
    recording.record(false, std::vector<float>(48000, 0.1f));
    auto folder = recording.folder();
    recording.hear(live_line(1, "before the switch", 0.0, 1.0));
    if (switched) recording.session.note_live_transcription_skipped();
    EXPECT_EQ(read_meeting_metadata(read_file(folder / "metadata.json"))->live_transcription_skipped, switched);
    recording.saver->set_recording_devices("USB Mic", std::nullopt);
    ASSERT_TRUE(recording.finalize());
    auto text = read_file(folder / "metadata.json");
    auto metadata = read_meeting_metadata(text).value();
    EXPECT_EQ(metadata.status, "completed");
    EXPECT_EQ(metadata.live_transcription_skipped, switched);
    EXPECT_EQ(text.find("live_transcription_skipped") != std::string::npos, switched) << text;
  }
}

// A data folder of its own, so the lock file of a continued part can be read.
struct LockedProgram {
  TempDir data;
  std::string old_data_home = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::shared_ptr<App> app;
  std::optional<tovrinax::testing::RunningRecording> recording;
  LockedProgram() {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    app = tovrinax::testing::make_test_app();
    check_recording_lock_at_startup(*app);
    recording.emplace(*app);
  }
  ~LockedProgram() {
    recording.reset();
    app.reset();
    if (old_data_home.empty())
      ::unsetenv("XDG_DATA_HOME");
    else
      ::setenv("XDG_DATA_HOME", old_data_home.c_str(), 1);
  }
};

TEST(RecordingSaver, continuing_a_meeting_records_part_two_beside_part_one) {
  LockedProgram program;
  Recording first;
  first.record(true, wav_samples(first.dir, 5.0));
  auto folder = first.folder();
  first.hear(live_line(3, "part one", 0.0, 4.0));
  ASSERT_TRUE(first.finalize());

  Recording second;
  second.saver->parts = recording_parts_handle(*program.app);
  recording_parts(*program.app).set_resume_session({"resume", "meeting-1", 5.0, 100, 2}, folder);
  second.record(true, wav_samples(second.dir, 3.0));
  EXPECT_EQ(second.folder(), folder);
  EXPECT_EQ(recording_parts(*program.app).part_offset_seconds(), 5.0);
  EXPECT_EQ(second.saver->current_part().sequence_base, 100u);
  create_recording_lock(*program.app);
  EXPECT_EQ(read_recording_lock(recording_lock_path(*program.app).value())->part_index, 2u);
  EXPECT_EQ(read_meeting_metadata(read_file(folder / "metadata.json"))->status, "recording");
  second.hear(live_line(100, "part two", 5.5, 7.0));
  {
    auto [sources, frames] = make_channel<SourceFrames>();
    start_sources_recorder(*second.saver, std::move(frames));
    sources.send({std::vector<float>(16000, 0.1f), std::vector<float>(16000, 0.1f)});
  }

  auto result = second.finalize();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(fs::path(result->value()), folder / "audio_part2.mp4");
  EXPECT_NEAR(probe(folder / "audio_part2.mp4").duration, 3.0, 0.2);
  EXPECT_THAT(read_file(folder / "transcripts_part2.json"), HasSubstr("part two"));
  EXPECT_THAT(read_file(folder / "transcripts.json"), HasSubstr("part one"));
  EXPECT_FALSE(fs::exists(folder / ".transcripts_part2.json.tmp"));
  auto metadata = read_meeting_metadata(read_file(folder / "metadata.json")).value();
  EXPECT_EQ(metadata.meeting_id, "meeting-1");
  EXPECT_EQ(metadata.duration_seconds, 8.0);
  ASSERT_EQ(metadata.parts.size(), 2u);
  EXPECT_EQ(metadata.parts[1].part_index, 2u);
  EXPECT_EQ(metadata.parts[1].audio_file, "audio_part2.mp4");
  EXPECT_EQ(metadata.parts[1].offset_seconds, 5.0);
  EXPECT_EQ(metadata.parts[1].duration_seconds, 3.0);
  EXPECT_EQ(metadata.parts[1].origin, "resume");
  EXPECT_EQ(metadata.parts[1].sources_file, "sources_part2.m4a");
  EXPECT_EQ(metadata.parts[0].sources_file, std::nullopt);
  EXPECT_NEAR(probe(folder / "sources_part2.m4a").duration, 1.0, 0.1);
  EXPECT_FALSE(fs::exists(folder / ".sources_part2.raw"));
  ASSERT_EQ(second.saved.size(), 1u);
  EXPECT_EQ(second.saved[0]["part_index"], 2);
  EXPECT_EQ(second.saved[0]["transcript_file"], (folder / "transcripts_part2.json").string());
}

TEST(RecordingSaver, a_continuation_with_broken_metadata_is_recorded_and_one_whose_folder_is_gone_is_refused) {
  TempDir meetings;
  auto folder = meetings / "Old meeting";
  fs::create_directories(folder);
  std::ofstream(folder / "metadata.json") << "{broken";
  {
    Recording recording;
    recording.saver->parts->set_resume_session({"crash_resume", "meeting-9", 30.0, 0, 3}, folder);
    recording.record(false, {});
    EXPECT_EQ(recording.folder(), folder);
    auto metadata = read_meeting_metadata(read_file(folder / "metadata.json")).value();
    EXPECT_EQ(metadata.status, "recording");
    EXPECT_EQ(metadata.meeting_id, "meeting-9");
    EXPECT_EQ(metadata.audio_file, "audio.mp4");
    EXPECT_EQ(recording.saver->current_part().part_index, 3u);
  }

  // A continuation whose meeting folder is gone is refused before anything is recorded.
  Recording recording;
  recording.saver->parts->set_resume_session({"resume", "meeting-9", 30.0, 0, 4}, meetings / "gone");
  auto [sender, receiver] = make_channel<std::vector<float>>();
  auto started = recording.saver->start_accumulation(false, std::move(receiver));
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error(), ::testing::HasSubstr("The folder of the meeting to continue is gone"));
  EXPECT_TRUE(fs::is_empty(recording.dir.path())) << "no new meeting instead";
  EXPECT_FALSE(fs::exists(meetings / "gone"));
}

TEST(RecordingSaver, the_side_recording_becomes_sources_m4a_or_goes_when_empty) {
  for (std::size_t frames : {std::size_t{32000}, std::size_t{0}}) {
    Recording recording;
    recording.record(true, std::vector<float>(48000, 0.05f));
    auto [sender, receiver] = make_channel<SourceFrames>();
    start_sources_recorder(*recording.saver, std::move(receiver));
    for (std::size_t at = 0; at < frames; at += 1600)
      sender.send({std::vector<float>(1600, 0.2f), std::vector<float>(1200, -0.2f)});
    { auto dropped = std::move(sender); }
    auto folder = recording.folder();
    ASSERT_TRUE(recording.finalize());
    EXPECT_FALSE(fs::exists(folder / ".sources.raw")) << frames;
    auto parts = read_meeting_metadata(read_file(folder / "metadata.json"))->parts;
    if (frames > 0) {
      auto track = probe(folder / "sources.m4a");
      EXPECT_EQ(track.channels, 2);
      EXPECT_EQ(track.sample_rate, 16000);
      EXPECT_NEAR(track.duration, 2.0, 0.1);
      EXPECT_EQ(parts.at(0).sources_file, "sources.m4a");
    } else {
      EXPECT_FALSE(fs::exists(folder / "sources.m4a"));
      EXPECT_EQ(parts.at(0).sources_file, std::nullopt);
    }
  }
}

TEST(RecordingSaver, every_mixed_block_sets_the_recording_level_whether_or_not_audio_is_saved) {
  struct Case {
    std::vector<float> block;
    float level;
  } cases[] = {{std::vector<float>(480, 0.5f), 0.5f},
               {std::vector<float>(480, 0.0f), 0.0f},
               {std::vector<float>(480, 1.5f), 1.0f},  // beyond full scale: exactly 1.0
               {{}, 1.0f}};                          // an empty block leaves the last level
  Recording recording(std::nullopt);
  EXPECT_EQ(recording.saver->level(), 0.0f);  // before the first block
  auto [sender, receiver] = make_channel<std::vector<float>>();
  EXPECT_TRUE(recording.saver->start_accumulation(false, std::move(receiver)));
  for (const auto& c : cases) {
    sender.send(c.block);
    (void)tovrinax::testing::wait_until([&] { return recording.saver->level() == c.level; }, std::chrono::seconds(5));
    EXPECT_FLOAT_EQ(recording.saver->level(), c.level);
  }
}

// A failed checkpoint says nothing of why (FFmpeg exits with a status, or its pipe breaks): its
// folder tells, so that the user hears the real cause and the later tries wait for it to go.
TEST(CheckpointTrouble, a_failed_checkpoint_is_told_by_what_its_folder_says) {
  constexpr std::uint32_t low_rate = 8000;  // the rules are the same at any rate; encoding is quicker
  struct Case {
    std::string name;
    std::function<void(const fs::path& meeting)> spoil;
    std::optional<FailureKind> trouble;
  };
  const std::vector<Case> cases = {
      {"nothing wrong", [](const fs::path&) {}, std::nullopt},
      {"the meeting's folder deleted", [](const fs::path& meeting) { fs::remove_all(meeting); }, FailureKind::folder_missing},
      {"a file in place of the checkpoints",
       [](const fs::path& meeting) {
         fs::remove_all(meeting / ".checkpoints");
         std::ofstream(meeting / ".checkpoints") << "x";
       },
       FailureKind::not_a_folder},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto meeting = dir / "Weekly sync";
    fs::create_directories(meeting / ".checkpoints");
    auto saver = new_incremental_saver_for_new_meeting(std::make_shared<FfmpegLocation>(), meeting, low_rate).value();
    c.spoil(meeting);
    for (int second = 0; second < 30; ++second) (void)saver.add_chunk(std::vector<float>(low_rate, 0.1f));
    EXPECT_EQ(saver.writing_failed(), c.trouble.has_value()) << c.name;
    EXPECT_EQ(checkpoint_trouble(saver), c.trouble) << c.name;
  }
  {
    // The folder takes the audio and FFmpeg is missing: that is what the user is told, not a fault.
    TempDir dir;
    fs::create_directories(dir / "Weekly sync" / ".checkpoints");
    auto saver = new_incremental_saver_for_new_meeting(std::make_shared<FfmpegLocation>(), dir / "Weekly sync", low_rate).value();
    testing::FfmpegRemoved removed;
    for (int second = 0; second < 30; ++second) (void)saver.add_chunk(std::vector<float>(low_rate, 0.1f));
    EXPECT_TRUE(saver.writing_failed());
    EXPECT_EQ(checkpoint_trouble(saver), std::nullopt);
    EXPECT_EQ(saving_trouble(saver), FailureKind::ffmpeg_missing);
  }

  // A disk with room for a small file, not for the checkpoint.
  TempDir disk;
  if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Unmount {
    const fs::path& path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  fs::create_directories(disk / "Full" / ".checkpoints");
  constexpr std::uint32_t rate = 48000;  // 30 s of it encode to far more than the disk holds
  auto saver = new_incremental_saver_for_new_meeting(std::make_shared<FfmpegLocation>(), disk / "Full", rate).value();
  for (int second = 0; second < 30; ++second) (void)saver.add_chunk(std::vector<float>(rate, 0.1f));
  EXPECT_TRUE(saver.writing_failed());
  EXPECT_EQ(checkpoint_trouble(saver), FailureKind::disk_full);
}

}  // namespace
}  // namespace tovrinax::audio

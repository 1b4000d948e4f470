/*
 * Checks how the parts of a meeting are kept, joined and moved: the prepared and active slots in
 * memory, the metadata of a recovered recording, the combined audio built from several part files,
 * and the copy of one meeting's files into another's folder. The audio tests run FFmpeg to make
 * their input and then probe or decode what was joined. The copy tests put short texts in place of
 * audio, since there only names, bytes and shifted numbers matter. Tests that write files do so in
 * temporary folders.
 */
#include "audio/combined_audio.hpp"
#include "audio/copy_into_meeting.hpp"
#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/recording_parts.hpp"
#include "records/json.hpp"
#include "testing/audio_tools.hpp"
#include "testing/computer_sleep.hpp"
#include "testing/headless_app.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::probe;
using tovrinax::testing::read_file;
using tovrinax::testing::TempDir;

// Replaces the whole file. Binary mode keeps line endings as given, and the temporary stream
// closes at the end of the statement, so the text is on disk before the next step reads it.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Writes a constant level of 0.1 as 48 kHz mono; 3.0 seconds make 144000 samples. A failed
// assertion leaves only this helper, so the calling test carries on.
void make_mp4(const fs::path& path, double seconds) {
  FfmpegLocation ffmpeg;
  ASSERT_TRUE(
      encode_samples_to_mp4(ffmpeg, std::vector<float>(static_cast<std::size_t>(seconds * 48000), 0.1f), 48000, 1, path));
}

// Makes a 300 Hz tone at 16 kHz, a form that differs from make_mp4's 48 kHz in both codec and
// sample rate.
void make_wav(const fs::path& path, double seconds) {
  auto made = platform::run_process({FfmpegLocation().path().value(),
                                     {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000", "-t",
                                      std::to_string(seconds), "-y", path.string()}});
  ASSERT_TRUE(made && made->status.success());
}

// Time is passed in as an argument, so the hour is tested at its edge without waiting.
TEST(PreparedResume, is_used_within_the_hour_once_and_replaced_by_a_newer_one) {
  RecordingParts parts;
  auto now = platform::ElapsedClock::now();
  parts.set_resume_session({"resume", "m-1", 10.0, 5, 2}, "/meetings/a");
  parts.set_resume_session({"resume", "m-2", 20.0, 6, 3}, "/meetings/b");
  // Looking at the continued meeting leaves the continuation for the start to take.
  EXPECT_EQ(parts.prepared_meeting_id(now + std::chrono::seconds(3599)), "m-2");
  // The clock is read again because `now` is older than the stored time: now + 3600 s could be an
  // age of just under 3600 s, which is cut to 3599 and still accepted.
  EXPECT_FALSE(parts.prepared_meeting_id(platform::ElapsedClock::now() + std::chrono::seconds(3600)));
  auto taken = parts.take_prepared_resume(now + std::chrono::seconds(3599));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->session.meeting_id, "m-2");
  EXPECT_EQ(taken->folder, "/meetings/b");
  // The take above emptied the slot, so neither a second take nor a look finds anything.
  EXPECT_FALSE(parts.take_prepared_resume());
  EXPECT_FALSE(parts.prepared_meeting_id());
  // Cancelling must also work when the slot is already empty.
  parts.cancel_resume_session();

  parts.set_resume_session({"resume", "m-3", 0.0, 0, 2}, "/meetings/c");
  EXPECT_FALSE(parts.take_prepared_resume(platform::ElapsedClock::now() + std::chrono::seconds(3600)));
  // At the present time this continuation would still be fresh; none is found because the refused
  // take removed it too.
  EXPECT_FALSE(parts.take_prepared_resume());
  parts.set_resume_session({"resume", "m-4", 0.0, 0, 2}, "/meetings/d");
  parts.cancel_resume_session();
  EXPECT_FALSE(parts.take_prepared_resume());
}

// "Continue this meeting" chosen in the evening does not make the next morning's recording a part of it.
TEST(PreparedResume, is_not_used_after_the_computer_slept_through_its_hour) {
  // The callback returns its three observations as one text, and the comparison is made outside
  // it.
  auto seen = tovrinax::testing::run_across_sleep(std::chrono::hours(10), [](const std::function<void()>& sleep) {
    RecordingParts parts;
    parts.set_resume_session({"resume", "m-1", 10.0, 5, 2}, "/meetings/a");
    // Looking does not empty the slot, so the same continuation can be looked at again after the
    // sleep. The take comes last because it would empty it.
    const bool before = parts.prepared_meeting_id().has_value();
    sleep();
    const bool shown = parts.prepared_meeting_id().has_value();
    const bool taken = parts.take_prepared_resume().has_value();
    return fmt::format("prepared before {}, shown after {}, taken after {}", before, shown, taken);
  });
  // An error from the sleep helper skips the test instead of failing it.
  if (!seen) GTEST_SKIP() << seen.error();
  EXPECT_EQ(*seen, "prepared before true, shown after false, taken after false");
}

TEST(RecordingParts, belong_to_their_app) {
  auto first = tovrinax::testing::make_test_app();
  auto second = tovrinax::testing::make_test_app();
  // Addresses are compared, since two equal but separate objects would lose what the other one was
  // told.
  EXPECT_EQ(&recording_parts(*first), recording_parts_handle(*first).get()) << "one object per app";

  recording_parts(*first).set_resume_session({"resume", "m-1", 10.0, 5, 2}, "/meetings/a");
  EXPECT_FALSE(recording_parts(*second).take_prepared_resume()) << "prepared in the other app";
  recording_parts(*first).activate_resume_session({"resume", "m-1", 10.0, 5, 2}, "/meetings/a");
  EXPECT_EQ(recording_parts(*second).part_offset_seconds(), 0.0);
  EXPECT_FALSE(recording_parts(*second).get_resume_session());
  // Clearing the second app's part must not reach the first one, whose offset of 10.0 and folder
  // are checked below.
  recording_parts(*second).clear_resume_session();

  auto taken = recording_parts(*first).take_prepared_resume();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->session.meeting_id, "m-1");
  EXPECT_EQ(recording_parts(*first).part_offset_seconds(), 10.0);
  EXPECT_EQ(recording_parts(*first).get_resume_session()->folder, "/meetings/a");
}

TEST(MarkMetadataRecovered, completes_the_file_and_keeps_other_keys_sorted) {
  TempDir dir;
  // The keys are not in byte order, and the old duration of 5.0 must be replaced, not added to:
  // 600 + 90 = 690.
  write_text(dir / "metadata.json", R"({"version":"1.0","status":"recording","zeta":1,"duration_seconds":5.0})");
  ASSERT_TRUE(mark_metadata_recovered(dir.path(), 600.0, 90.0));
  // The completion time is the moment of the call, so it is read from the result and put into the
  // expected text.
  auto completed = parse_json(read_file(dir / "metadata.json"))["completed_at"].get<std::string>();
  EXPECT_THAT(completed, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T.*\\+00:00"));
  EXPECT_EQ(read_file(dir / "metadata.json"),
            "{\n  \"completed_at\": \"" + completed +
                "\",\n  \"duration_seconds\": 690.0,\n  \"recovered\": true,\n  \"status\": \"completed\",\n"
                "  \"version\": \"1.0\",\n  \"zeta\": 1\n}");
  // A duration of 0 is not above 0, so the 690.0 from the first call stays although the offset is
  // given again.
  ASSERT_TRUE(mark_metadata_recovered(dir.path(), 600.0, 0.0));
  EXPECT_THAT(read_file(dir / "metadata.json"), HasSubstr("\"duration_seconds\": 690.0"));

  write_text(dir / "metadata.json", "[1,2]");
  // An array is valid JSON but has no keys to set: the call succeeds and leaves the file's bytes
  // alone.
  EXPECT_TRUE(mark_metadata_recovered(dir.path(), 0.0, 10.0));
  EXPECT_EQ(read_file(dir / "metadata.json"), "[1,2]");
  write_text(dir / "metadata.json", "{");
  // Text that does not parse is an error, unlike the array above.
  EXPECT_FALSE(mark_metadata_recovered(dir.path(), 0.0, 10.0));
}

TEST(CombinedAudio, two_mp4_parts_join_by_stream_copy_and_stay_current_until_a_part_changes) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  auto folder = dir / "Bob's sync";
  // The apostrophe and the space must survive FFmpeg's concat list, where a single quote is part
  // of the syntax.
  fs::create_directory(folder);
  make_mp4(folder / "audio.mp4", 3.0);
  make_mp4(folder / "audio_part2.mp4", 2.0);
  // Two audio parts are joined, while the single sources file needs no joining and so gets no
  // index entry.
  ASSERT_TRUE(build_full_audio_files(ffmpeg_at, folder, {"audio.mp4", "audio_part2.mp4"}, {"sources.m4a"}));
  // AAC stores whole frames of 1024 samples, about 21 ms at 48 kHz, so lengths are compared with a
  // tolerance.
  EXPECT_NEAR(probe(folder / "audio_full.mp4").duration, 5.0, 0.2);
  EXPECT_FALSE(fs::exists(folder / "audio_full.concat.txt"));
  EXPECT_FALSE(fs::exists(folder / "audio_full.building.m4a"));
  auto index = read_full_audio_index(folder);
  ASSERT_TRUE(index.audio);
  EXPECT_EQ(index.audio->files, (std::vector<std::string>{"audio.mp4", "audio_part2.mp4"}));
  EXPECT_FALSE(index.sources);
  EXPECT_EQ(index.audio->signature, part_files_signature(folder, {"audio.mp4", "audio_part2.mp4"}));
  // Each part adds its name and two numbers, and the parts are separated by a bar; a change in any
  // of them makes the signature differ.
  EXPECT_THAT(index.audio->signature,
              ::testing::MatchesRegex("audio\\.mp4:[0-9]+:[0-9]+\\|audio_part2\\.mp4:[0-9]+:[0-9]+"));
  EXPECT_EQ(find_existing_part_audio(folder, "audio_full.mp4", index.audio), folder / "audio_full.mp4");

  // Only the modification time moves, by an hour. The content is the same, yet the combined file
  // no longer counts as current.
  fs::last_write_time(folder / "audio_part2.mp4",
                      fs::last_write_time(folder / "audio_part2.mp4") + std::chrono::hours(1));
  EXPECT_EQ(find_existing_part_audio(folder, "audio_full.mp4", index.audio), std::nullopt);
  // This entry's signature matches the file on disk, but it names a single part, and that is not
  // accepted as a combined file.
  FullEntry single{{"audio.mp4"}, *part_files_signature(folder, {"audio.mp4"})};
  EXPECT_EQ(find_existing_part_audio(folder, "audio_full.mp4", single), std::nullopt);

  // With one part left there is nothing to join, so the build removes the earlier combined file
  // and its index entry.
  ASSERT_TRUE(build_full_audio_files(ffmpeg_at, folder, {"audio.mp4"}, {}));
  EXPECT_FALSE(fs::exists(folder / "audio_full.mp4"));
  EXPECT_FALSE(read_full_audio_index(folder).audio);
}

TEST(CombinedAudio, an_mp4_and_a_wav_part_are_joined_by_encoding_again) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  make_mp4(dir / "audio.mp4", 2.0);
  make_wav(dir / "audio_part2.wav", 1.5);
  // AAC and PCM cannot share one copied stream, so the join has to encode: 2.0 s and 1.5 s become
  // 3.5 s of AAC.
  ASSERT_TRUE(build_full_audio_files(ffmpeg_at, dir.path(), {"audio.mp4", "audio_part2.wav"}, {}));
  auto joined = probe(dir / "audio_full.mp4");
  EXPECT_EQ(joined.codec, "aac");
  EXPECT_NEAR(joined.duration, 3.5, 0.2);
}

// Parts of one meeting need not share their form: a part imported or merged at 44.1 kHz stereo
// beside one recorded at 48 kHz mono. The stream copy took the first part's form for both, so the
// combined file lasted 3 s instead of 5 and the second part did not decode.
TEST(CombinedAudio, parts_of_other_sample_rates_or_channels_are_joined_whole) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  make_mp4(dir / "audio.mp4", 3.0);
  // The second part differs from the first in sample rate, 44.1 against 48 kHz, and in channels,
  // two against one, while the codec is AAC in both.
  auto made = platform::run_process({ffmpeg_at.path().value(),
                                     {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2",
                                      "-ac", "2", "-c:a", "aac", "-y", (dir / "audio_part2.m4a").string()}});
  ASSERT_TRUE(made && made->status.success());
  ASSERT_TRUE(build_full_audio_files(ffmpeg_at, dir.path(), {"audio.mp4", "audio_part2.m4a"}, {}));
  EXPECT_NEAR(probe(dir / "audio_full.mp4").duration, 5.0, 0.2);
  // The null output writes no file but still decodes the audio. The error text is checked as well
  // as the exit status, because FFmpeg can report a broken packet and still end with success.
  auto decoded = platform::run_process(
      {ffmpeg_at.path().value(), {"-v", "error", "-i", (dir / "audio_full.mp4").string(), "-f", "null", "-"}});
  ASSERT_TRUE(decoded && decoded->status.success());
  EXPECT_EQ(decoded->err, "") << "the combined file decodes without errors";
}

// Parts imported from files of two sound tracks, each file's second (in stereo, silent) marked as
// its default: the combined audio is the first track of each, the one the part's lines were heard
// from, whether the parts are copied together (two MP4 files of one form) or encoded again (an MP4
// and a Matroska file). The copy took the default track of the first part for the whole meeting.
TEST(CombinedAudio, parts_of_two_sound_tracks_are_joined_from_the_track_their_lines_were_heard_from) {
  FfmpegLocation ffmpeg_at;
  auto ffmpeg = ffmpeg_at.path().value();
  // Track 0 is a tone of 2 s; track 1 is endless stereo silence, cut to the tone's length by
  // -shortest. With no track named, FFmpeg prefers the one marked default, so a join that does not
  // choose track 0 comes out silent.
  auto two_tracks = [&](const fs::path& file, const std::string& codec) {
    auto made = platform::run_process(
        {ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-f", "lavfi", "-i",
                  "anullsrc=r=48000:cl=stereo", "-map", "0:a", "-map", "1:a", "-c:a", codec, "-disposition:a:0", "0",
                  "-disposition:a:1", "default", "-shortest", "-y", file.string()}});
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message);
  };
  // The first part is an MP4 file in both rounds; only the second part's container changes, which
  // covers both ways of joining.
  for (const std::string second : {"audio_part2.mp4", "audio_part2.mkv"}) {
    SCOPED_TRACE(second);
    TempDir dir;
    two_tracks(dir / "audio.mp4", "aac");
    two_tracks(dir / second, "aac");
    ASSERT_TRUE(build_full_audio_files(ffmpeg_at, dir.path(), {"audio.mp4", second}, {}));
    // Converted to 16 kHz mono, so that one second is exactly 16000 samples in the loop below.
    auto heard = platform::run_process({ffmpeg, {"-v", "error", "-i", (dir / "audio_full.mp4").string(), "-ac", "1", "-ar",
                                                 "16000", "-y", (dir / "heard.wav").string()}});
    ASSERT_TRUE(heard && heard->status.success());
    auto samples = testing::read_wav_samples(dir / "heard.wav");
    // Two parts of 2 s each. The length alone would not show the wrong track, since the silent one
    // is just as long.
    ASSERT_NEAR(static_cast<double>(samples.size()) / 16000.0, 4.0, 0.2);
    // The tone's level (its RMS, full scale 1, is 0.125 × √½) in each second of the whole.
    for (std::size_t second_start = 0; second_start + 16000 <= samples.size(); second_start += 16000) {
      double sum = 0;
      for (std::size_t k = second_start; k < second_start + 16000; ++k) sum += samples[k] * samples[k];
      // The tone's level is about 0.088 and silence is 0, so 0.05 separates them. Checking second
      // by second catches a single silent part, which an average over the whole could hide.
      EXPECT_GT(std::sqrt(sum / 16000.0), 0.05) << "silence in second " << second_start / 16000;
    }
  }
}

TEST(CombinedAudio, a_failed_join_leaves_the_index_and_no_building_file) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  make_mp4(dir / "audio.mp4", 1.0);
  // The name ends in .wav but the content is plain text, so FFmpeg fails on the second input.
  write_text(dir / "audio_part2.wav", "not audio");
  auto built = build_full_audio_files(ffmpeg_at, dir.path(), {"audio.mp4", "audio_part2.wav"}, {});
  ASSERT_FALSE(built);
  EXPECT_THAT(built.error(), ::testing::StartsWith("FFmpeg concat failed: "));
  // Neither the half-built file nor an index may remain, or a later lookup could take the failed
  // join for a finished one.
  EXPECT_FALSE(fs::exists(dir / "audio_full.building.m4a"));
  EXPECT_FALSE(fs::exists(dir / ".full.json"));
}

// Builds a part row in which only the number, files, offset and duration vary. The fixed start
// time of 09:00 comes back as the first value of each expected CopiedPart.
RecordingPartRow row(std::int64_t part, std::optional<std::string> audio, std::optional<std::string> sources,
                     double offset, double duration) {
  return RecordingPartRow{"src",
                          part,
                          std::move(audio),
                          std::move(sources),
                          offset,
                          duration,
                          "2026-12-01T09:00:00+00:00",
                          "record",
                          std::nullopt,
                          "2026-12-01T10:00:00+00:00"};
}

// Two empty meeting folders side by side. `dir` must stay declared first, because both paths are
// initialised from it, and the constructor body creates them after that.
struct MergeFolders {
  TempDir dir;
  fs::path target = dir / "Primary";
  fs::path source = dir / "Secondary";
  MergeFolders() {
    fs::create_directories(target);
    fs::create_directories(source);
  }
};

TEST(CopyIntoMeeting, parts_become_the_targets_next_parts_with_moved_times_and_numbers) {
  MergeFolders m;
  write_text(m.source / "audio.mp4", "A1");
  write_text(m.source / "sources.m4a", "S1");
  // The extension is in capitals here and comes out in lower case, as audio_part4.m4a.
  write_text(m.source / "recording.M4A", "A2");
  // Three segments for three treatments: an ordinary number with both times, a negative number
  // with its own id, and a number that is not whole and has no times.
  write_text(
      m.source / "transcripts.json",
      R"({"version":"1.0","segments":[{"text":"a","sequence_id":7,"id":"seg_7","audio_start_time":12,"audio_end_time":15.5},)"
      R"({"text":"b","sequence_id":-1,"id":"keep","audio_start_time":1},{"sequence_id":3.5,"id":"keep2"}]})");
  // A transcript that does not parse is left out: the copy still succeeds, and no
  // transcripts_part4.json appears.
  write_text(m.source / "transcripts_part2.json", "not json");
  // One usable line ending in CRLF, an empty line and a broken one. Only the first reaches the
  // target, with a plain line feed.
  write_text(m.source / "translations.jsonl",
             "{\"sequenceIds\":[4,\"x\",5],\"audioStart\":1,\"audioEnd\":2.5,\"text\":\"t\"}\r\n\nbroken\n");
  // There is no line break at the end, so the merge has to add one or its first line would run
  // into this one.
  write_text(m.target / "translations.jsonl", "{\"text\":\"old\"}");

  // Part 1 becomes 3 and part 2 becomes 4; their starts move by 600 s, from 0 to 600 and from 60
  // to 660.
  auto result = copy_recording_into_meeting(InterfaceLanguage::zh_tw,
      m.target, m.source, {row(1, "audio.mp4", "sources.m4a", 0, 60), row(2, "recording.M4A", std::nullopt, 60, 30)},
      {.first_part_index = 3, .offset = 600.0, .sequence_offset = 1000});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->parts.size(), 2u);
  EXPECT_EQ(result->parts[0],
            (CopiedPart{"2026-12-01T09:00:00+00:00", "audio_part3.mp4", "sources_part3.m4a", 3, 600.0, 60.0}));
  EXPECT_EQ(result->parts[1],
            (CopiedPart{"2026-12-01T09:00:00+00:00", "audio_part4.m4a", std::nullopt, 4, 660.0, 30.0}));
  ASSERT_TRUE(result->translations_backup);
  EXPECT_THAT(*result->translations_backup, ::testing::MatchesRegex("\\.translations\\.before-merge-[0-9]+\\.jsonl"));
  // The list follows the order of creation. translations.jsonl is not in it because the target
  // already had that file; its backup is listed instead.
  EXPECT_EQ(result->files_created,
            (std::vector<std::string>{"audio_part3.mp4", "sources_part3.m4a", "transcripts_part3.json",
                                      "audio_part4.m4a", *result->translations_backup}));
  EXPECT_EQ(read_file(m.target / "audio_part3.mp4"), "A1");
  EXPECT_EQ(read_file(m.target / "audio_part4.m4a"), "A2");
  EXPECT_FALSE(fs::exists(m.target / "transcripts_part4.json"));

  auto transcript = parse_json(read_file(m.target / "transcripts_part3.json"));
  // 12 + 600 = 612 and 15.5 + 600 = 615.5; the number 7 + 1000 = 1007 is carried into the id as
  // well.
  EXPECT_EQ(write_json(transcript["segments"][0]),
            R"({"audio_end_time":615.5,"audio_start_time":612.0,"id":"seg_1007","sequence_id":1007,"text":"a"})");
  // A negative number and its id stay as they are, but the time still moves, from 1 to 601.
  EXPECT_EQ(write_json(transcript["segments"][1]),
            R"({"audio_start_time":601.0,"id":"keep","sequence_id":-1,"text":"b"})");
  EXPECT_EQ(write_json(transcript["segments"][2]), R"({"id":"keep2","sequence_id":3.5})");
  // Within sequenceIds the numbers 4 and 5 become 1004 and 1005, while the text "x" keeps its
  // place unchanged.
  EXPECT_EQ(read_file(m.target / "translations.jsonl"),
            "{\"text\":\"old\"}\n{\"audioEnd\":602.5,\"audioStart\":601.0,\"sequenceIds\":[1004,\"x\",1005],\"text\":"
            "\"t\"}\n");
  // The backup holds the exact earlier bytes, still without a line break at the end.
  EXPECT_EQ(read_file(m.target / *result->translations_backup), "{\"text\":\"old\"}");
}

// The second and third meetings of one merge are copied within the same second, and a merge cut
// off by a kill leaves its backup behind: an earlier backup is never the one this copy fails on or
// writes over, or the undo of either merge would give the translations back wrongly.
TEST(CopyIntoMeeting, a_backup_of_the_translations_left_by_an_earlier_merge_keeps_its_content) {
  MergeFolders m;
  write_text(m.source / "translations.jsonl", "{\"sequenceIds\":[1],\"text\":\"new\"}\n");
  write_text(m.target / "translations.jsonl", "{\"text\":\"a and b\"}\n");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<std::string> earlier;
  // Backup names contain a time in seconds, so the names for the next 60 seconds are taken in
  // advance; the copy meets one whichever of those seconds it runs in.
  for (auto second = now; second < now + 60; ++second) {
    // The name ending in -2 is taken too, so a single further try is not enough to find a free
    // one.
    for (const auto& name : {fmt::format(".translations.before-merge-{}.jsonl", second),
                             fmt::format(".translations.before-merge-{}-2.jsonl", second)}) {
      write_text(m.target / name, "earlier backup " + name);
      earlier.push_back(name);
    }
  }

  // No part rows are given, so the translations are the only thing to merge and the backup is the
  // only file created.
  auto result = copy_recording_into_meeting(InterfaceLanguage::zh_tw, m.target, m.source, {}, {.first_part_index = 3});
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->translations_backup);
  EXPECT_THAT(*result->translations_backup, ::testing::MatchesRegex("\\.translations\\.before-merge-[0-9-]+\\.jsonl"));
  EXPECT_EQ(std::count(earlier.begin(), earlier.end(), *result->translations_backup), 0);
  EXPECT_EQ(result->files_created, std::vector<std::string>{*result->translations_backup});
  EXPECT_EQ(read_file(m.target / *result->translations_backup), "{\"text\":\"a and b\"}\n");
  // Each earlier backup holds its own name as content, so a swapped or overwritten file would show
  // up.
  for (const auto& name : earlier) EXPECT_EQ(read_file(m.target / name), "earlier backup " + name);
  EXPECT_EQ(read_file(m.target / "translations.jsonl"),
            "{\"text\":\"a and b\"}\n{\"sequenceIds\":[1],\"text\":\"new\"}\n");
}

TEST(CopyIntoMeeting, without_a_source_folder_or_translations_nothing_is_touched) {
  MergeFolders m;
  // With no source folder the row's files cannot be copied. The part is still returned with its
  // place, 5 + 100 = 105, but without file names.
  auto result =
      copy_recording_into_meeting(InterfaceLanguage::zh_tw, m.target, std::nullopt, {row(1, "audio.mp4", "sources.m4a", 5, 10)},
                                  {.first_part_index = 1, .offset = 100.0});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->parts[0], (CopiedPart{"2026-12-01T09:00:00+00:00", std::nullopt, std::nullopt, 1, 105.0, 10.0}));
  EXPECT_TRUE(result->files_created.empty());
  EXPECT_TRUE(fs::is_empty(m.target));

  write_text(m.source / "translations.jsonl", "{\"sequenceIds\":[1]}\n");
  auto created = copy_recording_into_meeting(InterfaceLanguage::zh_tw, m.target, m.source, {}, {.first_part_index = 2}).value();
  // The target had no translations before, so the file counts as created and there is nothing to
  // back up.
  EXPECT_EQ(created.files_created, (std::vector<std::string>{"translations.jsonl"}));
  EXPECT_FALSE(created.translations_backup);
}

TEST(CopyIntoMeeting, never_overwrites_a_target_file_and_rolls_back_everything_it_made) {
  MergeFolders m;
  write_text(m.source / "audio.mp4", "A1");
  write_text(m.source / "audio2.mp4", "A2");
  // The second row would become audio_part3.mp4, which exists. The first row is copied before
  // that, so the failure has something to roll back.
  write_text(m.target / "audio_part3.mp4", "the primary's own part");
  auto result = copy_recording_into_meeting(InterfaceLanguage::zh_tw,
      m.target, m.source, {row(1, "audio2.mp4", std::nullopt, 0, 1), row(2, "audio.mp4", std::nullopt, 1, 1)},
      {.first_part_index = 2});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ::testing::StartsWith("複製錄音檔失敗（磁碟空間不足？）："));
  EXPECT_EQ(read_file(m.target / "audio_part3.mp4"), "the primary's own part");
  EXPECT_FALSE(fs::exists(m.target / "audio_part2.mp4"));  // made by this call, rolled back

  // A failed merged write puts the target's translations back from the backup.
  MergeFolders t;
  write_text(t.source / "translations.jsonl", "{\"sequenceIds\":[1]}\n");
  write_text(t.target / "translations.jsonl", "{\"text\":\"old\"}\n");
  // A folder under the temporary file's name makes the write fail even for root, whom file
  // permissions would not stop.
  fs::create_directory(t.target / ".translations.jsonl.tmp");  // the temporary file cannot be written
  auto failed = copy_recording_into_meeting(InterfaceLanguage::zh_tw, t.target, t.source, {}, {.first_part_index = 2});
  ASSERT_FALSE(failed);
  EXPECT_EQ(read_file(t.target / "translations.jsonl"), "{\"text\":\"old\"}\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(t.target)) left.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  // The blocking folder was there before the call and stays; the backup is gone again.
  EXPECT_EQ(left, (std::vector<std::string>{".translations.jsonl.tmp", "translations.jsonl"}));
}

// The first meeting's folder on a disk that fills up while the second meeting's transcript is
// written into it, or its translations are appended to the first meeting's: the merge says so in
// the interface language, with the full disk to look at, and the folder is as it was, without the
// part of a file written before the disk was full. It said only the system's English "No space
// left on device" and left that part behind, so the disk stayed full.
TEST(CopyIntoMeeting, a_disk_filled_by_the_copy_is_told_in_the_interface_language_and_left_as_it_was) {
  // The disk fills while the second meeting's transcript or translations are written, or while
  // the first meeting's translations (40 KB of the 64 KB) are copied to their backup.
  struct Case {
    // Names the case in the failure messages.
    const char* filling;
    std::vector<RecordingPartRow> parts;
    // Length of the text in the target's own translations, which take up room on the small disk
    // before the copy starts.
    std::size_t own_chars;
    // Length of the text the source brings in.
    std::size_t added_chars;
  };
  // The disk holds 65536 bytes. In the first two cases 20000 + 60000 is too much; in the third
  // 40000 fits once, but not a second time as its backup.
  for (const auto& c : std::vector<Case>{{"the transcript", {row(1, std::nullopt, std::nullopt, 0, 1)}, 20000, 60000},
                                         {"the translations", {}, 20000, 60000},
                                         {"the backup of the translations", {}, 40000, 10}}) {
    MergeFolders m;
    if (::mount("tmpfs", m.target.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    // Declared after the folders and so destroyed before them, which takes the disk off the target
    // first, also when an assertion ends the test early. MNT_DETACH lets the unmount go through
    // even while a file on it is open.
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{m.target};
    const std::string own = "{\"text\":\"" + std::string(c.own_chars, 'a') + "\"}\n";
    const std::string added(c.added_chars, 'b');
    write_text(m.target / "translations.jsonl", own);
    // A case without rows puts its added text into the translations, the case with a row into that
    // part's transcript.
    if (c.parts.empty())
      write_text(m.source / "translations.jsonl", "{\"sequenceIds\":[1],\"text\":\"" + added + "\"}\n");
    else
      write_text(m.source / "transcripts.json", "{\"segments\":[{\"sequence_id\":1,\"text\":\"" + added + "\"}]}");

    auto failed = copy_recording_into_meeting(InterfaceLanguage::ja, m.target, m.source, c.parts, {.first_part_index = 2});
    ASSERT_FALSE(failed) << c.filling;
    EXPECT_THAT(failed.error(), ::testing::StartsWith("録音をコピーできませんでした（ディスクがいっぱいではありませんか？）："))
        << c.filling;
    // The target's own translations must be whole again, although the disk was full when they had
    // to be kept or put back.
    EXPECT_EQ(read_file(m.target / "translations.jsonl"), own) << c.filling;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(m.target)) left.push_back(entry.path().filename().string());
    // One name left means that no backup, temporary file or partly written transcript still takes
    // up room.
    EXPECT_EQ(left, std::vector<std::string>{"translations.jsonl"}) << c.filling;
  }
}
}  // namespace
}  // namespace tovrinax::audio

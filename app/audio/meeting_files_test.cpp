#include "audio/meeting_files.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using tovrinax::testing::read_file;
using tovrinax::testing::TempDir;

TranscriptSegment segment(std::uint64_t sequence, std::string text) {
  return TranscriptSegment{"seg_" + std::to_string(sequence),
                           std::move(text),
                           12.0,
                           15.5,
                           3.5,
                           "00:12",
                           0.5f,
                           sequence,
                           std::nullopt,
                           std::nullopt};
}

TEST(TranscriptFile, bytes_have_sorted_keys_widened_confidence_and_no_final_line_feed) {
  auto corrected = segment(8, "Hello world");
  corrected.confidence = 0.9f;
  corrected.speaker_key = "speaker_1";
  corrected.original_text = "Hello word";
  auto unsure = segment(9, "Hm");
  unsure.confidence = std::numeric_limits<float>::quiet_NaN();
  unsure.audio_end_time = std::numeric_limits<double>::infinity();

  struct Case {
    std::vector<TranscriptSegment> segments;
    std::string expected;
  };
  const std::string stamp = "2026-12-17T08:00:00.250+00:00";
  std::vector<Case> cases{
      {{},
       "{\n  \"last_updated\": \"2026-12-17T08:00:00.250+00:00\",\n  \"segments\": [],\n  \"total_segments\": 0,\n"
       "  \"version\": \"1.0\"\n}"},
      {{segment(7, "Bob's sync")},
       "{\n  \"last_updated\": \"2026-12-17T08:00:00.250+00:00\",\n  \"segments\": [\n    {\n"
       "      \"audio_end_time\": 15.5,\n      \"audio_start_time\": 12.0,\n      \"confidence\": 0.5,\n"
       "      \"display_time\": \"00:12\",\n      \"duration\": 3.5,\n      \"id\": \"seg_7\",\n"
       "      \"sequence_id\": 7,\n      \"speaker_key\": null,\n      \"text\": \"Bob's sync\"\n    }\n  ],\n"
       "  \"total_segments\": 1,\n  \"version\": \"1.0\"\n}"},
      {{corrected, unsure},
       "{\n  \"last_updated\": \"2026-12-17T08:00:00.250+00:00\",\n  \"segments\": [\n    {\n"
       "      \"audio_end_time\": 15.5,\n      \"audio_start_time\": 12.0,\n      \"confidence\": 0.8999999761581421,\n"
       "      \"display_time\": \"00:12\",\n      \"duration\": 3.5,\n      \"id\": \"seg_8\",\n"
       "      \"original_text\": \"Hello word\",\n      \"sequence_id\": 8,\n      \"speaker_key\": \"speaker_1\",\n"
       "      \"text\": \"Hello world\"\n    },\n    {\n      \"audio_end_time\": null,\n"
       "      \"audio_start_time\": 12.0,\n      \"confidence\": null,\n      \"display_time\": \"00:12\",\n"
       "      \"duration\": 3.5,\n      \"id\": \"seg_9\",\n      \"sequence_id\": 9,\n      \"speaker_key\": null,\n"
       "      \"text\": \"Hm\"\n    }\n  ],\n  \"total_segments\": 2,\n  \"version\": \"1.0\"\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript_file_text(c.segments, stamp), c.expected);
}

// What the writer wrote reads back; a segment without text is left out, and a file that is not a
// transcript file gives nothing (a crash may leave one half written).
TEST(TranscriptFile, reads_back_what_it_wrote_and_skips_what_is_no_segment) {
  auto corrected = segment(8, "Hello world");
  corrected.confidence = 0.5f;
  corrected.speaker_key = "mic";
  corrected.original_text = "Hello word";
  auto text = transcript_file_text({segment(7, "Bob's sync"), corrected}, "2026-12-17T08:00:00+00:00");
  EXPECT_EQ(read_transcript_file_text(text), (std::vector<TranscriptSegment>{segment(7, "Bob's sync"), corrected}));
  auto odd = read_transcript_file_text(R"({"segments":[{"id":"seg_1"},{"text":"kept","audio_start_time":"x","sequence_id":-2},4]})");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].text, "kept");
  EXPECT_EQ(odd[0].audio_start_time, 0.0);
  EXPECT_EQ(odd[0].sequence_id, 0u);
  for (auto broken : {"", "{\"segments\": [", "[]", R"({"segments":{}})"}) EXPECT_TRUE(read_transcript_file_text(broken).empty()) << broken;
}

TEST(PartFileNames, follow_the_part_index) {
  struct Case {
    std::uint32_t part;
    std::string transcript, audio, sources, raw;
  };
  std::vector<Case> cases{
      {0, "transcripts.json", "audio.mp4", "sources.m4a", ".sources.raw"},
      {1, "transcripts.json", "audio.mp4", "sources.m4a", ".sources.raw"},
      {2, "transcripts_part2.json", "audio_part2.mp4", "sources_part2.m4a", ".sources_part2.raw"},
      {13, "transcripts_part13.json", "audio_part13.mp4", "sources_part13.m4a", ".sources_part13.raw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transcript_file_name(c.part), c.transcript) << c.part;
    EXPECT_EQ(part_audio_file_name(c.part), c.audio) << c.part;
    EXPECT_EQ(part_sources_file_name(c.part), c.sources) << c.part;
    EXPECT_EQ(sources_raw_file_name(c.part), c.raw) << c.part;
  }
}

TEST(PartFileNames, audio_listing_skips_combined_files_folders_and_other_files) {
  TempDir dir;
  for (const char* name : {"Audio.MP3", "audio_full.mp4", "sources_full.m4a", "notes.txt", "voice.opus", "noext"})
    std::ofstream(dir / name) << "x";
  fs::create_directory(dir / "x.wav");
  fs::directory_iterator listing(dir.path());
  std::vector<std::string> found;
  while (auto next = next_audio_file_in_folder(listing)) found.push_back(next->filename().string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Audio.MP3", "voice.opus"}));
}

MeetingMetadata fresh_metadata() {
  MeetingMetadata metadata;
  metadata.meeting_name = "Bob's sync";
  metadata.created_at = "2026-12-17T08:00:00+00:00";
  metadata.audio_file = "audio.mp4";
  return metadata;
}

TEST(MeetingMetadataFile, a_new_recording_writes_every_key_in_declaration_order_and_no_parts) {
  TempDir dir;
  ASSERT_TRUE(write_meeting_metadata(dir.path(), fresh_metadata()));
  EXPECT_EQ(read_file(dir / "metadata.json"),
            "{\n  \"version\": \"1.0\",\n  \"meeting_id\": null,\n  \"meeting_name\": \"Bob's sync\",\n"
            "  \"created_at\": \"2026-12-17T08:00:00+00:00\",\n  \"completed_at\": null,\n"
            "  \"duration_seconds\": null,\n  \"devices\": {\n    \"microphone\": null,\n"
            "    \"system_audio\": null\n  },\n  \"audio_file\": \"audio.mp4\",\n"
            "  \"transcript_file\": \"transcripts.json\",\n  \"sample_rate\": 48000,\n  \"status\": \"recording\"\n}");
  EXPECT_FALSE(fs::exists(dir / ".metadata.json.tmp"));
}

TEST(MeetingMetadataFile, round_trips_parts_devices_and_non_finite_durations) {
  auto metadata = fresh_metadata();
  metadata.meeting_id = "m-1";
  metadata.status = "completed";
  metadata.completed_at = "2026-12-17T09:00:00.5+00:00";
  metadata.duration_seconds = 150.0;
  metadata.devices = DeviceInfo{"Mic", std::nullopt};
  metadata.parts = {
      PartEntry{1, "audio.mp4", std::nullopt, 0.0, 120.0, "2026-12-17T08:00:00+00:00", "record", std::nullopt},
      PartEntry{2, "audio_part2.mp4", "sources_part2.m4a", 120.0, 30.0, "2026-12-17T08:30:00+00:00", "resume", "m-0"}};
  auto text = meeting_metadata_text(metadata);
  EXPECT_THAT(text,
              ::testing::HasSubstr("\"part_index\": 2,\n      \"audio_file\": \"audio_part2.mp4\",\n"
                                   "      \"sources_file\": \"sources_part2.m4a\",\n      \"offset_seconds\": 120.0,"));
  EXPECT_THAT(text, ::testing::HasSubstr("\"sources_file\": null"));
  EXPECT_EQ(read_meeting_metadata(text).value(), metadata);

  metadata.duration_seconds = std::numeric_limits<double>::quiet_NaN();
  metadata.parts[0].duration_seconds = std::numeric_limits<double>::infinity();
  text = meeting_metadata_text(metadata);
  EXPECT_THAT(text, ::testing::HasSubstr("\"duration_seconds\": null,\n  \"devices\""));
  EXPECT_THAT(text, ::testing::HasSubstr("\"duration_seconds\": null,\n      \"started_at\""));
}

TEST(MeetingMetadataFile, a_rewrite_keeps_the_keys_other_parts_of_the_program_keep_in_the_file) {
  // The summary settings write a meeting's summary languages into the file; the recorder rewrites
  // it when the meeting is continued and when each part ends.
  auto metadata = fresh_metadata();
  metadata.status = "completed";
  struct Case {
    std::string before;
    std::string kept;  // what follows the recorder's own keys
  };
  const std::vector<Case> cases{
      {R"({"status":"recording","summary_language":"fr","detected_summary_language":"en","parts":[1]})",
       ",\n  \"summary_language\": \"fr\",\n  \"detected_summary_language\": \"en\"\n}"},
      {"{broken", "\n}"},
      {R"(["summary_language"])", "\n}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::ofstream(dir / "metadata.json") << c.before;
    ASSERT_TRUE(write_meeting_metadata(dir.path(), metadata));
    auto text = read_file(dir / "metadata.json");
    auto read = read_meeting_metadata(text);
    ASSERT_TRUE(read) << read.error();
    // The recorder's keys are its own ("parts" among them, left out when it has none).
    EXPECT_EQ(*read, metadata) << c.before;
    EXPECT_EQ(text, "{" + meeting_metadata_text(metadata).substr(1, meeting_metadata_text(metadata).size() - 3) + c.kept)
        << c.before;
  }
}

TEST(MeetingMetadataFile, reader_defaults_and_errors) {
  const std::string minimal =
      R"({"status":"recording","version":"1.0","created_at":"2026-12-17T08:00:00+00:00","devices":{},)"
      R"("audio_file":"","transcript_file":"transcripts.json","sample_rate":48000)";
  auto read = read_meeting_metadata(minimal + "}");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->meeting_id, std::nullopt);
  EXPECT_EQ(read->meeting_name, std::nullopt);
  EXPECT_EQ(read->completed_at, std::nullopt);
  EXPECT_EQ(read->duration_seconds, std::nullopt);
  EXPECT_EQ(read->devices, DeviceInfo{});
  EXPECT_TRUE(read->parts.empty());
  EXPECT_TRUE(read_meeting_metadata(minimal + R"(,"recovered":true,"meeting_id":null})"));

  struct Case {
    std::string text;
    std::string error;
  };
  std::vector<Case> cases{
      {R"({"version":"1.0","created_at":"x","devices":{},"audio_file":"","transcript_file":"t","sample_rate":1})",
       "missing field `status`"},
      {minimal + R"(,"sample_rate":1})", "duplicate field `sample_rate`"},
      {R"({"version":"1.0","created_at":"x","devices":{},"audio_file":"","transcript_file":"t","sample_rate":1.5,"status":"s"})",
       "invalid type"},
      {R"({"version":"1.0","created_at":"x","devices":{},"audio_file":"","transcript_file":"t","sample_rate":-1,"status":"s"})",
       "invalid value"},
      {minimal + R"(,"parts":[{"part_index":1,"offset_seconds":0,"duration_seconds":1,"started_at":"x"}]})",
       "missing field `origin`"},
      {minimal + "} x", ""},
      {"\"metadata\"", "struct MeetingMetadata"},
  };
  for (const auto& c : cases) {
    auto failed = read_meeting_metadata(c.text);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_THAT(failed.error(), ::testing::HasSubstr(c.error)) << c.text;
  }

  auto from_array = read_meeting_metadata(
      R"(["1.0",null,"n","2026-12-17T08:00:00+00:00",null,null,{},"audio.mp4","transcripts.json",48000,"completed"])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->meeting_name, "n");
}

TEST(MeetingMetadataFile, time_stamps_end_in_a_numeric_offset) {
  auto stamp = now_rfc3339();
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  EXPECT_EQ(stamp.find('Z'), std::string::npos);
}

TEST(RecordingPartsList, serializes_rows_in_order_with_nulls) {
  EXPECT_EQ(write_json(to_json_value(std::vector<RecordingPartRow>{})), "[]");
  RecordingPartRow row{"m-1",
                       2,
                       "audio_part2.mp4",
                       std::nullopt,
                       120.0,
                       std::numeric_limits<double>::quiet_NaN(),
                       "2026-12-17T08:30:00+00:00",
                       "resume",
                       std::nullopt,
                       "2026-12-17T09:00:00+00:00"};
  EXPECT_EQ(write_json(to_json_value(std::vector<RecordingPartRow>{row})),
            R"([{"meetingId":"m-1","partIndex":2,"audioFile":"audio_part2.mp4","sourcesFile":null,)"
            R"("offsetSeconds":120.0,"durationSeconds":null,"startedAt":"2026-12-17T08:30:00+00:00",)"
            R"("origin":"resume","sourceMeetingId":null,"createdAt":"2026-12-17T09:00:00+00:00"}])");
}

TEST(RecordingRootCandidates, an_ascii_working_folder_is_preferred_and_created) {
  using tovrinax::testing::ScopedEnv;
  TempDir dir;
  auto plain_temp = dir / "tmp";
  fs::create_directory(plain_temp);
  {
    ScopedEnv temp("TMPDIR", plain_temp.string());
    ScopedEnv data("PROGRAMDATA", std::nullopt);
    EXPECT_EQ(list_recording_root_candidates(false), plain_temp / "tovrinax-tmp");
    EXPECT_EQ(list_recording_root_candidates(true), plain_temp / "tovrinax-rc-tmp");
    EXPECT_TRUE(fs::is_directory(plain_temp / "tovrinax-tmp"));
  }
  auto accented = dir / std::string("Jos\xc3\xa9");  // a user name with an accented letter
  fs::create_directory(accented);
  ScopedEnv temp("TMPDIR", accented.string());
  {
    ScopedEnv data("PROGRAMDATA", (dir / "ProgramData").string());
    EXPECT_EQ(list_recording_root_candidates(false), dir / "ProgramData" / "Tovrinax" / "tmp");
    EXPECT_TRUE(fs::is_directory(dir / "ProgramData" / "Tovrinax" / "tmp"));
    EXPECT_FALSE(fs::exists(accented / "tovrinax-tmp"));
  }
  ScopedEnv data("PROGRAMDATA", std::nullopt);
  EXPECT_EQ(list_recording_root_candidates(false), accented);
}

TEST(FullAudioIndexFile, reads_back_what_it_wrote_and_treats_broken_files_as_empty) {
  TempDir dir;
  EXPECT_EQ(read_full_audio_index(dir.path()), FullAudioIndex{});
  FullAudioIndex index{FullEntry{{"audio.mp4", "audio_part2.mp4"}, "audio.mp4:1:2|audio_part2.mp4:3:4"}, std::nullopt};
  ASSERT_TRUE(write_full_audio_index(dir.path(), index));
  EXPECT_EQ(read_file(dir / ".full.json"),
            "{\n  \"audio\": {\n    \"files\": [\n      \"audio.mp4\",\n      \"audio_part2.mp4\"\n    ],\n"
            "    \"signature\": \"audio.mp4:1:2|audio_part2.mp4:3:4\"\n  },\n  \"sources\": null\n}");
  EXPECT_EQ(read_full_audio_index(dir.path()), index);

  std::ofstream(dir / ".full.json", std::ios::trunc) << R"({"sources":{"files":["sources.m4a"],"signature":"s"}})";
  auto only_sources = read_full_audio_index(dir.path());
  EXPECT_FALSE(only_sources.audio);
  ASSERT_TRUE(only_sources.sources);
  std::ofstream(dir / ".full.json", std::ios::trunc) << R"({"audio":null} trailing)";
  EXPECT_EQ(read_full_audio_index(dir.path()), FullAudioIndex{});
}

}  // namespace
}  // namespace tovrinax::audio

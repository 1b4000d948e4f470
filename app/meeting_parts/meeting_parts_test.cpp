/*
 * Tests the continuation of meetings, largely through the app's commands on a fresh database with
 * real files in a temporary folder. The fixture sets up the database and the commands, and its
 * helper gives a test a recorded meeting with one line and real, placeholder or no audio. The
 * longer tests follow the order check, prepare, record (here by writing the part's files) and
 * append, then wait for the combined audio made in the background. Others call the functions
 * directly where a small pool, a killed process or the planning alone matters. Two further groups
 * need no database: cutting a clip and the file check before a continuation starts.
 */
#include "audio/audio_clip.hpp"
#include "audio/ffmpeg.hpp"
#include "testing/audio_tools.hpp"
#include "audio/combined_audio.hpp"
#include "audio/encode.hpp"
#include "audio/recording_parts.hpp"
#include "audio/recording/recording_events.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/pipeline/recording_state.hpp"
#include "testing/library_app.hpp"
#include "meeting_parts/continue.hpp"
#include "meeting_parts/register.hpp"
#include "testing/running_recording.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace tovrinax::meeting_parts {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using audio::testing::probe;
using tovrinax::testing::TempDir;

// The temporary stream closes at the end of the statement, so the file is complete when the
// function returns.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// A file that cannot be opened reads as an empty string, so a missing file shows up only in what
// the caller does with the text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A real AAC recording of `seconds` made from a generated tone.
void make_mp4(const fs::path& path, double seconds) {
  // One channel at 48000 samples a second: 3 seconds are 144000 samples.
  std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
  // A step of 0.05 radians a sample is a tone near 382 Hz, at a fifth of full scale.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  audio::FfmpegLocation ffmpeg;
  // A failed ASSERT leaves only this helper: the test is marked as failed but goes on without the
  // file.
  ASSERT_TRUE(audio::encode_samples_to_mp4(ffmpeg, samples, 48000, 1, path));
}

// The lines share the id "seg", which works because the append stores each under an id of its own.
// `original` stays null unless a test wants a corrected line, and the times are meeting time, so
// callers add the part's offset themselves.
Json line(const std::string& text, double start, double end, Json original = nullptr) {
  return Json{{"id", "seg"},           {"text", text},          {"timestamp", "00:01"},
              {"audio_start_time", start}, {"audio_end_time", end}, {"duration", end - start},
              {"speaker_key", "mic"},  {"original_text", original}};
}

// Keeps one app, database and temporary folder for each test. The helpers reach the tables behind
// the commands, so a test can set up a state directly and read what a command stored.
class MeetingParts : public database::testing::AppWithDataFolder {
 protected:
  MeetingParts() {
    auto created = call("initialize_fresh_database");
    // ASSERT macros return from their function and cannot be used in a constructor, so the failure
    // is recorded this way.
    if (!created) ADD_FAILURE() << created.error();
    register_meeting_parts(*app_);
  }

  database::ConnectionPool& pool() { return *app_->state().try_get<database::AppState>()->db_manager->pool(); }
  // Takes a connection for this call alone and gives it back, so none stays held while a command
  // runs.
  void exec(const std::string& sql) {
    auto connection = pool().acquire();
    connection->execute_script(sql);
  }
  // Needs a query that yields a row, as COUNT(*) does even for an empty table: the result of the
  // step is not looked at.
  std::int64_t count(const std::string& sql) {
    auto connection = pool().acquire();
    auto row = connection->query(sql);
    row.step();
    return row.get<std::int64_t>(0);
  }

  // `placeholder` is a short text under the audio's name, enough where only the presence of the
  // file counts and quicker than encoding. `none` writes no file although the metadata still names
  // one.
  enum class Audio { none, placeholder, real };

  // A meeting recorded here once: its folder with "metadata.json", its audio and one timed line.
  fs::path recorded_meeting(const std::string& id, double seconds, Audio audio = Audio::real) {
    auto folder = dir_ / id;
    fs::create_directories(folder);
    write_text(folder / "metadata.json", R"({"version":"1.0","audio_file":"audio.mp4","status":"completed"})");
    if (audio == Audio::real) make_mp4(folder / "audio.mp4", seconds);
    if (audio == Audio::placeholder) write_text(folder / "audio.mp4", "not measured here");
    // The id and the path become part of the statement's text, so neither may contain a single
    // quote.
    exec(fmt::format("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES ('{}', 'Weekly', "
                     "'2026-12-01T09:00:00+00:00', '2026-12-01T09:00:00+00:00', '{}')",
                     id, folder.string()));
    // The line spans the whole recording and gets no part number, as the lines of a first
    // recording have none.
    exec(fmt::format("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
                     "VALUES ('{0}-t1', '{0}', 'hello', '00:00', 0, {1})",
                     id, seconds));
    return folder;
  }

  // Folder, origin and start time are left out, so the append falls back to the meeting's own
  // folder, to "resume" and to the time of the append.
  Json append_args(const std::string& id, std::uint32_t part, double offset, Json lines) {
    return Json{{"meetingId", id}, {"transcripts", std::move(lines)}, {"partIndex", part}, {"offsetSeconds", offset}};
  }

  TempDir dir_;
};

TEST_F(MeetingParts, a_continued_meeting_gets_part_2_behind_part_1_with_its_lines_summary_and_combined_audio) {
  // The line and the audio both last 3 seconds at first; the test shortens the line below so that
  // the two lengths can be told apart.
  auto folder = recorded_meeting("m1", 3.0);
  // The spaces around the JSON show that the summary is kept as text: parsed and written again,
  // they would be gone.
  exec("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('m1', 'completed', "
       "'2026-12-01', '2026-12-01', ' {\"markdown\":\"old\"} ')");

  // The last line heard ends a while before the recording did: the length is the audio's, where
  // the next part starts, not the transcript's.
  exec("UPDATE transcripts SET audio_end_time = 1.2 WHERE meeting_id = 'm1'");
  auto check = call("recording_resume_check", {{"meetingId", "m1"}});
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ((*check)["ok"], true);
  EXPECT_EQ((*check)["parts"], 1);
  // AAC holds whole frames of 1024 samples, about 21 ms at 48000 Hz, so an encoded length is
  // compared with a tolerance. The line's end at 1.2 would fall far outside it.
  EXPECT_NEAR((*check)["durationSeconds"].get<double>(), 3.0, 0.1);

  auto prepared = call("recording_resume_prepare", {{"meetingId", "m1"}, {"origin", "crash_resume "}});
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ((*prepared)["partIndex"], 2);
  EXPECT_NEAR((*prepared)["offsetSeconds"].get<double>(), 3.0, 0.1) << "part 1 measured by FFmpeg";
  // Compared exactly: the length the check shows and the start of the prepared part have to be the
  // same number, however it was measured.
  EXPECT_DOUBLE_EQ((*prepared)["offsetSeconds"].get<double>(), (*check)["durationSeconds"].get<double>());
  EXPECT_EQ((*prepared)["title"], "Weekly");
  // The test takes the prepared part in place of a recording, which shows that the command left it
  // ready and for which folder.
  auto taken = audio::recording_parts(*app_).take_prepared_resume();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->session.origin, "resume") << "only the exact word crash_resume is kept";
  EXPECT_EQ(taken->folder, folder);

  // The recording of part 2 writes its own files; the pages hand over the lines in meeting time.
  make_mp4(folder / "audio_part2.mp4", 2.0);
  double offset = (*prepared)["offsetSeconds"];
  // The three lines cover the cases of an original text: "agan" differs and gets an edit row,
  // "same" equals its text and the last is blank, so neither of those gets one.
  auto appended = call("api_append_recording_part",
                       append_args("m1", 2, offset,
                                   Json::array({line("again", offset + 0.2, offset + 1.0, "agan"),
                                                line("same", offset + 1.0, offset + 1.5, "same"),
                                                line("blank", offset + 1.5, offset + 1.9, "  ")})));
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ(appended->dump(), R"({"meeting_id":"m1","part_index":2,"status":"success"})");

  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm1' AND part_index = 2"), 3);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM transcripts WHERE part_index = 2 AND audio_start_time >= {}", offset)), 3)
      << "times are stored as given, already in meeting time";
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_edits WHERE meeting_id = 'm1' AND original_text = 'agan' AND "
                  "source = 'user'"),
            1);
  // Counted without a condition, so a row left by one of the other two lines would show.
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_edits"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_prior_summaries WHERE meeting_id = 'm1' AND reason = 'resume' AND "
                  "summary_json = ' {\"markdown\":\"old\"} ' AND source_meeting_id IS NULL"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_dirty WHERE meeting_id = 'm1'"), 1);

  auto parts = call("recording_parts_list", {{"meetingId", "m1"}});
  ASSERT_TRUE(parts) << parts.error();
  ASSERT_EQ(parts->size(), 2u);
  // The meeting was set up without any part row: this one was seeded when the part was prepared,
  // and "record" marks the first recording.
  EXPECT_EQ((*parts)[0]["origin"], "record");
  EXPECT_EQ((*parts)[0]["audioFile"], "audio.mp4");
  EXPECT_EQ((*parts)[1]["audioFile"], "audio_part2.mp4");
  EXPECT_EQ((*parts)[1]["origin"], "resume");
  EXPECT_NEAR((*parts)[1]["durationSeconds"].get<double>(), 2.0, 0.1);
  EXPECT_EQ((*parts)[1]["startedAt"], (*parts)[1]["createdAt"]) << "no start time given: the time of the append";

  // The folder's parts list and combined audio follow in the background.
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return audio::read_full_audio_index(folder).audio.has_value(); },
                                            std::chrono::seconds(30)));
  auto metadata = parse_json(read_text(folder / "metadata.json"));
  EXPECT_EQ(metadata["meeting_id"], "m1");
  EXPECT_EQ(metadata["status"], "completed") << "other members stay";
  ASSERT_EQ(metadata["parts"].size(), 2u);
  EXPECT_NEAR(metadata["duration_seconds"].get<double>(), offset + 2.0, 0.1);
  auto full = audio::find_meeting_audio_file(folder);
  ASSERT_EQ(full, folder / "audio_full.mp4");
  // 3 seconds and 2 seconds joined; the wider tolerance leaves room for the frame rounding of both
  // files and of the join.
  EXPECT_NEAR(probe(*full).duration, 5.0, 0.3);
  // A part file changed since the join: playback falls back to the folder's own audio.
  std::ofstream(folder / "audio_part2.mp4", std::ios::binary | std::ios::app) << "x";
  EXPECT_EQ(audio::find_meeting_audio_file(folder), folder / "audio.mp4");

  // A second part while the summary is unchanged keeps no second prior summary.
  auto again = call("api_append_recording_part", append_args("m1", 3, offset + 2.0, Json::array()));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_prior_summaries"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_parts WHERE part_index = 3 AND duration_seconds = 0 AND audio_file IS NULL"), 1);
  auto prior = call("meeting_prior_summaries", {{"meetingId", "m1"}});
  ASSERT_TRUE(prior) << prior.error();
  ASSERT_EQ(prior->size(), 1u);
  EXPECT_EQ((*prior)[0]["reason"], "resume");
  EXPECT_EQ((*prior)[0]["sourceTitle"], nullptr);
}

// A continued part stopped while the disk was full is appended with the lines alone (its audio
// waits in memory); once space returns the audio reaches the folder as "audio_part2.mp4". The part
// kept no audio and the length of its lines, so the meeting played 1.8 s of silence for the 4 s
// recorded and the next part would have started inside it.
TEST_F(MeetingParts, the_audio_of_a_part_that_reaches_the_folder_after_its_append_becomes_the_parts_audio) {
  auto folder = recorded_meeting("m1", 3.0);
  // There is no "audio_part2.mp4" yet, so the length comes from the line: 4.8 less the offset of
  // 3.0 is 1.8 s.
  auto appended =
      call("api_append_recording_part", append_args("m1", 2, 3.0, Json::array({line("held", 3.2, 4.8)})));
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_parts WHERE part_index = 2 AND audio_file IS NULL"), 1);

  make_mp4(folder / "audio_part2.mp4", 4.0);
  make_mp4(folder / "sources_part2.m4a", 4.0);
  // No command is called for the late audio: the event alone has to bring it into the row.
  app_->events().emit<"recording-saved">(audio::RecordingSaved{.audio_file = (folder / "audio_part2.mp4").string(),
                                                               .meeting_folder = folder.string(),
                                                               .part_index = 2});
  // One UPDATE sets the file, the length and the sources file, so once the file name shows, the
  // other two can be read without a further wait.
  ASSERT_TRUE(tovrinax::testing::wait_until(
      [&] { return count("SELECT COUNT(*) FROM recording_parts WHERE part_index = 2 AND audio_file = 'audio_part2.mp4'") == 1; },
      std::chrono::seconds(30)));
  auto parts = call("recording_parts_list", {{"meetingId", "m1"}});
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_NEAR((*parts)[1]["durationSeconds"].get<double>(), 4.0, 0.1);
  EXPECT_EQ((*parts)[1]["sourcesFile"], "sources_part2.m4a");
  auto check = call("recording_resume_check", {{"meetingId", "m1"}});
  ASSERT_TRUE(check) << check.error();
  // 3 and 4 seconds of audio make 7; with the length of the lines it would still be 4.8.
  EXPECT_NEAR((*check)["durationSeconds"].get<double>(), 7.0, 0.2) << "the next part starts after the audio";
  EXPECT_TRUE(tovrinax::testing::wait_until(
      [&] {
        // A join made before the audio arrived would bear the same name but last about 4.8 s, so
        // the length is part of the condition.
        auto full = audio::find_meeting_audio_file(folder);
        return full == folder / "audio_full.mp4" && std::abs(probe(*full).duration - 7.0) < 0.3;
      },
      std::chrono::seconds(30)));
  EXPECT_NEAR(parse_json(read_text(folder / "metadata.json"))["duration_seconds"].get<double>(), 7.0, 0.2);

  // A part that already names its audio is left as it is.
  exec("UPDATE recording_parts SET duration_seconds = 3.5 WHERE part_index = 2");
  audio::FfmpegLocation ffmpeg_at;
  EXPECT_EQ(take_late_part_audio(ffmpeg_at, pool(), folder, 2), std::nullopt);
  // The stored 3.5 differs from the file's 4 seconds on purpose: a second measurement would have
  // replaced it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_parts WHERE part_index = 2 AND duration_seconds = 3.5"), 1);
  // Nor is a part not appended yet: its append measures the file itself.
  make_mp4(folder / "audio_part3.mp4", 1.0);
  EXPECT_EQ(take_late_part_audio(ffmpeg_at, pool(), folder, 3), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_parts WHERE part_index = 3"), 0);
}

// A meeting recorded with audio saving off, continued with it on: part 1 is silence in the
// combined audio, so part 2's recording plays, and plays at the time of its lines.
TEST_F(MeetingParts, a_meeting_saved_without_audio_and_continued_with_it_plays_the_new_part_at_its_time) {
  auto folder = recorded_meeting("m1", 3.0, Audio::none);
  // The helper's metadata names "audio.mp4"; with no such file the check would answer "partFiles",
  // so it is written again without that member.
  write_text(folder / "metadata.json", R"({"version":"1.0","status":"completed"})");
  auto check = call("recording_resume_check", {{"meetingId", "m1"}});
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ((*check)["ok"], true);
  // Taken from the stored end of the line and not from a measured file, so it can be compared
  // exactly.
  EXPECT_DOUBLE_EQ((*check)["durationSeconds"].get<double>(), 3.0) << "the end of its last line";
  auto prepared = call("recording_resume_prepare", {{"meetingId", "m1"}});
  ASSERT_TRUE(prepared) << prepared.error();
  double offset = (*prepared)["offsetSeconds"];
  make_mp4(folder / "audio_part2.mp4", 2.0);
  auto appended =
      call("api_append_recording_part", append_args("m1", 2, offset, Json::array({line("later", offset + 0.5, offset + 1.5)})));
  ASSERT_TRUE(appended) << appended.error();

  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return audio::read_full_audio_index(folder).audio.has_value(); },
                                            std::chrono::seconds(30)));
  auto full = audio::find_meeting_audio_file(folder);
  ASSERT_EQ(full, folder / "audio_full.mp4");
  EXPECT_NEAR(probe(*full).duration, offset + 2.0, 0.3);
  // The silence comes first and carries its length in its name; these 3 seconds put part 2 at its
  // offset.
  EXPECT_EQ(audio::read_full_audio_index(folder).audio->files,
            (std::vector<std::string>{audio::silence_part_name(3.0), "audio_part2.mp4"}));
  // A part file changed since the join: the combined audio is no longer taken.
  std::ofstream(folder / "audio_part2.mp4", std::ios::binary | std::ios::app) << "x";
  EXPECT_NE(audio::find_meeting_audio_file(folder), folder / "audio_full.mp4");
}

TEST_F(MeetingParts, the_check_names_why_a_meeting_cannot_be_continued) {
  recorded_meeting("ok", 1.0, Audio::placeholder);
  auto trashed = recorded_meeting("trashed", 1.0, Audio::placeholder);
  // Two reasons apply to this meeting, the trash and a folder that does not exist; the trash has
  // to be the one named.
  exec("UPDATE meetings SET deleted_at = '2026-12-02T00:00:00+00:00', folder_path = '/gone' WHERE id = 'trashed'");
  recorded_meeting("nofolder", 1.0, Audio::placeholder);
  exec("UPDATE meetings SET folder_path = NULL WHERE id = 'nofolder'");
  auto imported = recorded_meeting("imported", 1.0, Audio::placeholder);
  // Replaces the metadata with one that names a source, which alone makes the meeting an import;
  // its audio file is still there.
  write_text(imported / "metadata.json", R"({"source":"zoom_0.mp4"})");
  auto lost = recorded_meeting("lost", 1.0, Audio::placeholder);
  // The meeting has no part rows and its metadata still names the file, so this takes the metadata
  // branch of the missing-file rule.
  fs::remove(lost / "audio.mp4");
  auto parted = recorded_meeting("parted", 1.0, Audio::placeholder);
  // Part 2 names no audio, which is not the same as a missing file, and the metadata removed below
  // is not needed once there are rows. The next part starts at 600 + 300 = 900.
  exec("INSERT INTO recording_parts VALUES ('parted', 1, 'audio.mp4', NULL, 0, 600, 's', 'record', NULL, 'c'), "
       "('parted', 2, NULL, NULL, 600, 300, 's', 'resume', NULL, 'c')");
  fs::remove(parted / "metadata.json");
  auto lost_part = recorded_meeting("lostpart", 1.0, Audio::placeholder);
  // The file of part 1 is there and that of part 2 was never written: one missing file among the
  // rows is enough to refuse.
  exec("INSERT INTO recording_parts VALUES ('lostpart', 1, 'audio.mp4', NULL, 0, 1, 's', 'record', NULL, 'c'), "
       "('lostpart', 2, 'audio_part2.mp4', NULL, 1, 1, 's', 'resume', NULL, 'c')");
  // Part 2 of this meeting was cut off by a crash and waits for its recovery: continuing it now
  // recorded a new part 2 over the cut-off one's files, and its audio was gone.
  auto cut_off = recorded_meeting("cutoff", 1.0, Audio::placeholder);
  fs::create_directories(cut_off / ".checkpoints");
  // The part info is what the check has to find: the meeting has no row for part 2, and its first
  // part is in order.
  ASSERT_TRUE(audio::write_part_info(cut_off / ".checkpoints",
                                     {.part_index = 2, .output_file = "audio_part2.mp4", .offset_seconds = 1.0,
                                      .resume_meeting_id = "cutoff", .origin = "resume", .started_at = "s"}));

  // `reason` is Json and not a string so that null, for a meeting that can be continued, compares
  // directly with the answer.
  struct Case {
    std::string meeting;
    Json reason;
    double duration;
    int parts;
  };
  // The placeholder of "ok" holds no audio to measure, so its length of 1.0 is the end of its
  // line. Refusals are expected with a length and a count of 0.
  for (const auto& c : std::vector<Case>{{"ok", nullptr, 1.0, 1},
                                         {"absent", "missing", 0, 0},
                                         {"trashed", "trash", 0, 0},
                                         {"nofolder", "noFolder", 0, 0},
                                         {"imported", "notLocal", 0, 0},
                                         {"lost", "partFiles", 0, 0},
                                         {"lostpart", "partFiles", 0, 0},
                                         {"cutoff", "unsavedPart", 0, 0},
                                         {"parted", nullptr, 900.0, 2}}) {
    auto check = call("recording_resume_check", {{"meetingId", c.meeting}});
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ((*check)["ok"], c.reason.is_null()) << c.meeting;
    EXPECT_EQ((*check)["reason"], c.reason) << c.meeting;
    EXPECT_DOUBLE_EQ((*check)["durationSeconds"].get<double>(), c.duration) << c.meeting;
    EXPECT_EQ((*check)["parts"], c.parts) << c.meeting;
    // The preparation has to refuse the same meetings as the check, with the same reason behind
    // its key.
    if (!c.reason.is_null()) {
      auto prepared = call("recording_resume_prepare", {{"meetingId", c.meeting}});
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error(), "resume.unavailable." + c.reason.get<std::string>());
    }
  }
  EXPECT_FALSE(audio::recording_parts(*app_).take_prepared_resume()) << "nothing prepared by a refusal";

  // "parted" passes the other checks, so the running recording is the only reason left to refuse
  // it.
  tovrinax::testing::RunningRecording recording(*app_);
  auto busy = call("recording_resume_prepare", {{"meetingId", "parted"}});
  // Ended before the assertion, so that a failure there does not skip it.
  recording.end();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "resume.unavailable.recording");

  auto prepared = call("recording_resume_prepare", {{"meetingId", "parted"}, {"origin", "crash_resume"}});
  ASSERT_TRUE(prepared) << prepared.error();
  // Two rows are stored, so the next part is 3 and begins at their end, 900.
  EXPECT_EQ((*prepared)["partIndex"], 3);
  EXPECT_DOUBLE_EQ((*prepared)["offsetSeconds"].get<double>(), 900.0);
  auto taken = audio::recording_parts(*app_).take_prepared_resume();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->session.origin, "crash_resume");
  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_parts WHERE meeting_id = 'parted'"), 2) << "no part seeded twice";
  // The prepared part was taken above; a cancel after that is no error and answers null.
  EXPECT_EQ(call("recording_resume_cancel")->dump(), "null");
}

// A pool with one connection left answers the check, also where it looks for a cut-off part in
// the library and where it measures a meeting's first part, instead of waiting on itself.
TEST_F(MeetingParts, the_check_answers_from_a_pool_with_one_connection_left) {
  recorded_meeting("ok", 1.0, Audio::placeholder);
  auto cut_off = recorded_meeting("cutoff", 1.0, Audio::placeholder);
  fs::create_directories(cut_off / ".checkpoints");
  ASSERT_TRUE(audio::write_part_info(cut_off / ".checkpoints",
                                     {.part_index = 2, .output_file = "audio_part2.mp4", .offset_seconds = 1.0,
                                      .resume_meeting_id = "cutoff", .origin = "resume", .started_at = "s"}));
  // The pool's wait for a connection fails the check at once were it to take a second one.
  auto one_left = database::ConnectionPool::create(
      {.path = pool().path(), .max_connections = 1, .acquire_timeout = std::chrono::milliseconds(200)});
  audio::FfmpegLocation ffmpeg;
  // The meetings leave the check at different points: "cutoff" at the search for a cut-off part,
  // "ok" after the length of its first part. Each of these steps needs the pool's only connection,
  // so the check may not hold it by then.
  for (auto [meeting, ok, reason] : {std::tuple{"cutoff", false, "unsavedPart"}, {"ok", true, ""}}) {
    ResumeCheck check;
    ASSERT_NO_THROW(check = check_resume(ffmpeg, *one_left, meeting, false, std::nullopt)) << meeting;
    EXPECT_EQ(check.ok, ok) << meeting;
    EXPECT_EQ(check.reason.value_or(""), reason) << meeting;
  }
  one_left->close();
}

TEST_F(MeetingParts, sequence_numbers_continue_behind_the_largest_in_the_folders_transcripts) {
  auto folder = recorded_meeting("m", 1.0, Audio::none);
  // The largest number is in the first file: the 7 of a later part must not win over it, and the
  // broken file of part 3 is passed over.
  write_text(folder / "transcripts.json", R"({"segments":[{"sequence_id":0},{"sequence_id":41}]})");
  write_text(folder / "transcripts_part2.json", R"({"segments":[{"sequence_id":7}]})");
  write_text(folder / "transcripts_part3.json", "{not json");
  EXPECT_EQ(max_transcript_sequence_id(folder), 41u);
  EXPECT_EQ(max_transcript_sequence_id(dir_ / "nothing"), std::nullopt);
  // No number and the number 0 are different answers: 41 continues with 42, and by the same step 0
  // would continue with 1, while a folder without numbers starts at 0.
  EXPECT_EQ(plan_next_part({}, 41, "m", "resume").sequence_base, 42u);
  EXPECT_EQ(plan_next_part({}, std::nullopt, "m", "resume").sequence_base, 0u);
}

TEST_F(MeetingParts, a_refused_or_failed_append_leaves_the_meeting_as_it_was) {
  recorded_meeting("m", 1.0, Audio::none);
  exec("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('m', 'completed', "
       "'2026-12-01', '2026-12-01', 'sum')");
  // The first line carries a correction, so it writes an edit row before the second line is
  // reached.
  auto lines = Json::array({line("a", 1.0, 2.0, "b"), line("c", 2.0, 3.0)});

  // Part number 1 is refused although the meeting exists; the number is tested before the meeting
  // is looked up.
  auto low = call("api_append_recording_part", append_args("m", 1, 1.0, lines));
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error(), "part_index must be 2 or more");
  auto absent = call("api_append_recording_part", append_args("nobody", 2, 1.0, lines));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "找不到要接續的會議");
  // The refusal is text for the reader in the interface language, so the same request is made once
  // in each language.
  set_interface_language(*app_, InterfaceLanguage::en);
  EXPECT_EQ(call("api_append_recording_part", append_args("nobody", 2, 1.0, lines)).error(),
            "The meeting to continue could not be found");
  set_interface_language(*app_, InterfaceLanguage::zh_tw);
  // A line with an id and a text alone is no complete segment and is refused when the arguments
  // are read, before the append itself starts.
  auto broken = call("api_append_recording_part", append_args("m", 2, 1.0, Json::array({Json{{"id", "x"}, {"text", "y"}}})));
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), ::testing::StartsWith("Invalid transcript data format: "));

  // A statement that fails in the middle takes the whole part back.
  exec("CREATE TRIGGER fail_second AFTER INSERT ON transcripts WHEN NEW.transcript = 'c' BEGIN SELECT RAISE(ABORT, "
       "'disk full'); END;");
  // When "c" fails, the part row, the line "a" and its edit row are already written, so the
  // rollback has something to take back.
  auto failed = call("api_append_recording_part", append_args("m", 2, 1.0, lines));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("disk full"));
  exec("DROP TRIGGER fail_second");

  // The one line left is the line the meeting was set up with.
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_parts WHERE part_index >= 2"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_edits"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_prior_summaries"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_parts WHERE part_index = 1 AND duration_seconds = 1"), 1)
      << "part 1, seeded before the failure from the last line's end, is right and stays";
}

// A meeting moved to the trash while a part of it was recorded takes the part and stays in the
// trash, to come back whole with the meeting: the stop was refused with the bare key
// "resume.unavailable.trash" on the page, and the recording was saved nowhere.
TEST_F(MeetingParts, a_meeting_trashed_while_a_part_was_recorded_takes_the_part) {
  auto folder = recorded_meeting("m1", 3.0);
  make_mp4(folder / "audio_part2.mp4", 2.0);
  exec("UPDATE meetings SET deleted_at = '2026-12-02T00:00:00+00:00' WHERE id = 'm1'");
  auto appended = call("api_append_recording_part", append_args("m1", 2, 3.0, Json::array({line("later", 3.5, 4.5)})));
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm1' AND part_index = 2"), 1);
  // The file name in the row shows that the folder was looked at as for any other meeting, and not
  // only the lines stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_parts WHERE meeting_id = 'm1' AND part_index = 2 AND "
                  "audio_file = 'audio_part2.mp4'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = 'm1' AND deleted_at IS NOT NULL"), 1);
}

// The append's transaction killed at a random moment: the meeting is as before or has the whole part.
TEST_F(MeetingParts, a_kill_during_the_append_leaves_no_half_part) {
  audio::FfmpegLocation ffmpeg_at;
  recorded_meeting("m", 1.0, Audio::none);
  // Part 1 gets its row beforehand, so the child finds it there and spends its time in the
  // transaction under test, not in the seeding.
  ensure_first_recording_part(ffmpeg_at, pool(), "m", std::nullopt);
  AppendRequest request{"m", {}, std::nullopt, 2, 1.0, std::nullopt, std::nullopt};
  // Enough lines to make the transaction long, so that a kill can land inside it. Each has an
  // original that differs from its text and so writes an edit row as well.
  constexpr int lines = 20000;
  for (int i = 0; i < lines; ++i)
    request.segments.push_back(TranscriptSegment{"s", fmt::format("line {}", i), "00:01", 1.0 + i, 1.5 + i, 0.5,
                                                 "mic", "orig"});
  auto database = pool().path();
  int whole = 0, none = 0;
  // From a moment when the child has hardly begun to one where it may have finished. No outcome is
  // tied to a delay, since the speed differs between machines.
  for (int delay_ms : {5, 40, 120, 400, 1500}) {
    // Takes back what the round before may have committed; part 1 and its line stay.
    exec("DELETE FROM transcripts WHERE part_index = 2; DELETE FROM recording_parts WHERE part_index = 2; "
         "DELETE FROM transcript_edits");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child opens a pool of its own, because an SQLite connection must not be carried across
      // a fork.
      auto own = database::ConnectionPool::create({.path = database});
      append_recording_part(ffmpeg_at, *own, request);
      // Ends the child without destructors or exit handlers, which would otherwise work on the
      // fixture and the temporary folder it shares with the parent.
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // SIGKILL cannot be caught, so no rollback code runs in the child: the database has to come
    // back whole from what SQLite left on disk.
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped its file locks are gone too, so the queries below do not meet a
    // writer still at work.
    waitpid(child, &status, 0);
    auto connection = pool().acquire();
    auto integrity = connection->query("PRAGMA integrity_check");
    ASSERT_TRUE(integrity.step());
    EXPECT_EQ(integrity.get<std::string>(0), "ok");
    auto part_rows = count("SELECT COUNT(*) FROM recording_parts WHERE part_index = 2");
    auto line_rows = count("SELECT COUNT(*) FROM transcripts WHERE part_index = 2");
    auto edit_rows = count("SELECT COUNT(*) FROM transcript_edits");
    // The part row tells which of the two outcomes is expected: without it no line and no edit may
    // be there, with it all 20000 of both.
    if (part_rows == 0) {
      ++none;
      EXPECT_EQ(line_rows, 0) << delay_ms;
      EXPECT_EQ(edit_rows, 0) << delay_ms;
    } else {
      ++whole;
      EXPECT_EQ(line_rows, lines) << delay_ms;
      EXPECT_EQ(edit_rows, lines) << delay_ms;
    }
    // The line of the first recording has no part number and has to outlast each round.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm' AND part_index IS NULL"), 1);
  }
  // Only `none` is required to occur: on a slow machine no round may reach the commit, and the
  // test still shows what it should.
  EXPECT_GT(none, 0) << "some kill landed before the commit";
}

TEST(AudioClip, a_clip_of_one_to_six_seconds_is_five_seconds_of_aac) {
  audio::FfmpegLocation ffmpeg_at;
  TempDir dir;
  make_mp4(dir / "audio_part2.mp4", 8.0);
  auto clip = dir / "clips" / "clip.m4a";
  // The bounds are milliseconds, so 1000 to 6000 is 5 seconds. The "clips" folder does not exist
  // yet and has to be made by the cut.
  ASSERT_TRUE(audio::cut_audio_clip(ffmpeg_at, dir / "audio_part2.mp4", clip, 1000, 6000));
  auto probed = probe(clip);
  EXPECT_EQ(probed.codec, "aac");
  EXPECT_NEAR(probed.duration, 5.0, 0.1);
  // The clip is built under another name first; nothing of that may stay beside the finished file.
  EXPECT_FALSE(fs::exists(dir / "clips" / "clip.building.m4a"));

  // Uses the path of the clip just made, so a failed cut that touched its target would show in the
  // length below.
  auto failed = audio::cut_audio_clip(ffmpeg_at, dir / "missing.mp4", clip, 0, 1500);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("missing.mp4"));
  EXPECT_NEAR(probe(clip).duration, 5.0, 0.1) << "the earlier clip is replaced only by a successful cut";
  // A stretch past the end of the audio (a line of a part the audio does not reach): FFmpeg
  // succeeded with a file of no sample, which was kept as a ready clip that played nothing.
  auto past_end = audio::cut_audio_clip(ffmpeg_at, dir / "audio_part2.mp4", clip, 9000, 11000);
  // The audio lasts 8 seconds and the stretch begins at 9, so there is no sample to cut.
  ASSERT_FALSE(past_end);
  EXPECT_THAT(past_end.error(), HasSubstr("past the end"));
  EXPECT_NEAR(probe(clip).duration, 5.0, 0.1);
  EXPECT_FALSE(fs::exists(dir / "clips" / "clip.building.m4a"));
  EXPECT_EQ(audio::clip_seconds_argument(12345), "12.345");
  // The three digits behind the point stay for zero too.
  EXPECT_EQ(audio::clip_seconds_argument(0), "0.000");
}

TEST(ContinuationStart, is_refused_when_the_folder_or_a_listed_part_file_is_gone) {
  TempDir dir;
  // The number is that of the part about to be recorded. The answer is a text that names what is
  // gone, or an empty string when nothing is.
  EXPECT_THAT(audio::continuation_files_missing(dir / "gone", 2), HasSubstr("is gone"));
  write_text(dir / "metadata.json",
             R"({"version":"1.0","created_at":"c","audio_file":"audio.mp4","parts":[)"
             R"({"part_index":1,"audio_file":"audio.mp4","offset_seconds":0,"duration_seconds":1,"started_at":"s","origin":"record"},)"
             R"({"part_index":2,"audio_file":"audio_part2.mp4","offset_seconds":1,"duration_seconds":1,"started_at":"s","origin":"resume"}]})");
  write_text(dir / "audio.mp4", "x");
  // Part 3 needs the files of parts 1 and 2; the first was just written, so the answer names the
  // second.
  EXPECT_THAT(audio::continuation_files_missing(dir.path(), 3), HasSubstr("audio_part2.mp4"));
  // Only the parts before the new one are needed: part 2 may be recorded although its own listed
  // file is gone.
  EXPECT_EQ(audio::continuation_files_missing(dir.path(), 2), "") << "part 2 recorded again after a crash";
  write_text(dir / "audio_part2.mp4", "x");
  EXPECT_EQ(audio::continuation_files_missing(dir.path(), 3), "");
}

}  // namespace
}  // namespace tovrinax::meeting_parts

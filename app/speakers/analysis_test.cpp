// Speaker analysis of whole meetings: the real kestrune on the synthetic models and the espeak
// meeting of its fixtures (a male and a female voice taking turns, told apart by the fixtures'
// voice-pair embedder), and the stand-in helper for a request that never ends.
#include "audio/decode/decoder.hpp"
#include "audio/ffmpeg.hpp"
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "models/models_path.hpp"
#include "platform/process.hpp"
#include "speakers/analysis_job.hpp"
#include "speakers/register.hpp"
#include "testing/headless_app.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

namespace tovrinax::speakers {
namespace {

namespace fs = std::filesystem;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

const fs::path fixtures = KESTRUNE_FIXTURES_DIR;

class Analysis : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& spec : SPEAKER_MODELS) fs::create_directories(models_ / std::string(spec.folder));
    fs::copy_file(fixtures / "segmentation.onnx", models_ / std::string(SPEAKER_MODELS[0].folder) / "model.onnx");
    fs::copy_file(fixtures / "voices_embedding.onnx", models_ / std::string(SPEAKER_MODELS[1].folder) / "model.onnx");
    models::set_current_models_root(*app_, models_.path());
    app_->state().manage(std::make_shared<database::AppState>(database::AppState{manager_}));
    app_->state().manage(sherpa_);
    app_->state().manage(state_);
    register_speaker_commands(app_->commands());
    for (EventName event :
         std::initializer_list<EventName>{"diarization-complete", "diarization-failed", "diarization-progress", "people-changed"})
      app_->events().listen(event, [this, event](const Json& payload) {
        std::lock_guard lock(events_mutex_);
        events_.push_back({{"event", event.str()}, {"payload", payload}});
      });
  }
  void TearDown() override {
    manager_->cleanup_database();
    app_->runtime().stop();
  }

  // A meeting whose folder holds the espeak meeting as its mixed audio, with one line over each
  // turn but the first two, and one line spanning the change from the first voice to the second.
  void meeting(const std::string& id) {
    fs::path folder = data_ / id;
    fs::create_directories(folder);
    fs::copy_file(fixtures / "meeting.wav", folder / "audio.wav");
    auto connection = manager_->pool()->acquire();
    connection->execute(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES (?, 't', 'c', 'u', ?)", id,
        folder.string());
    struct Line {
      const char* id;
      const char* text;
      double start, end;
    };
    for (const Line& line : {Line{"l1", "Good morning everyone", 1.0, 2.3},
                             Line{"span", "thank you for joining the planning meeting today let us look at the budget",
                                  2.3, 8.3},
                             Line{"l3", "and decide", 8.3, 9.6},
                             Line{"l4", "Let us look at the budget for the next quarter", 10.7, 14.6},
                             Line{"l5", "and decide who does what", 15.7, 19.5}})
      connection->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration, "
          "speaker) VALUES (?, ?, ?, 'now', ?, ?, ?, 'system')",
          id + "-" + line.id, id, line.text, line.start, line.end, line.end - line.start);
  }
  // id suffix | text | start | end | speaker | split_from set, by time.
  std::vector<std::string> lines(const std::string& meeting) {
    auto connection = manager_->pool()->acquire();
    auto rows = connection->query(
        "SELECT id, transcript, audio_start_time, audio_end_time, speaker, split_from FROM transcripts "
        "WHERE meeting_id = ? ORDER BY audio_start_time",
        meeting);
    std::vector<std::string> out;
    while (rows.step())
      out.push_back(fmt::format("{}|{}|{}|{}|{}", rows.get<std::string>(1), rows.get<double>(2), rows.get<double>(3),
                                rows.get<std::string>(4),
                                rows.get<std::optional<std::string>>(5).value_or("-")));
    return out;
  }
  std::string speaker_of(const std::string& line_id) {
    auto connection = manager_->pool()->acquire();
    auto row = connection->query("SELECT speaker FROM transcripts WHERE id = ?", line_id);
    return row.step() ? row.get<std::string>(0) : "missing";
  }
  std::vector<Json> events(const std::string& name) {
    std::lock_guard lock(events_mutex_);
    std::vector<Json> found;
    for (const auto& event : events_)
      if (event["event"] == name) found.push_back(event["payload"]);
    return found;
  }
  CommandResult call(std::string name, Json args) { return tovrinax::testing::call(*app_, std::move(name), std::move(args)); }

  TempDir data_;
  TempDir models_;
  ScopedEnv data_home_{"XDG_DATA_HOME", (data_ / "home").string()};
  std::shared_ptr<App> app_ = tovrinax::testing::make_test_app();
  std::shared_ptr<database::DatabaseManager> manager_ =
      database::create_database_manager(data_ / "meeting_minutes.sqlite", data_ / "none.db");
  std::optional<ScopedEnv> helper_env_;
  std::shared_ptr<sherpa::SherpaManager> sherpa_ = sherpa::SherpaManager::create(*app_);
  std::shared_ptr<DiarizationState> state_ = std::make_shared<DiarizationState>();
  std::mutex events_mutex_;
  std::vector<Json> events_;
};

TEST_F(Analysis, two_voices_are_told_apart_learned_recognised_and_the_analysis_undone) {
  ScopedEnv helper(sherpa::helper_path_variable, std::string(KESTRUNE_BINARY));
  meeting("m");
  auto before = lines("m");
  auto summary = call("diarization_run", {{"meetingId", "m"}});
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ((*summary)["num_clusters"], 2);
  auto complete = events("diarization-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["meetingId"], "m");
  EXPECT_EQ(complete[0]["summary"], *summary);
  EXPECT_EQ(events("diarization-progress").front()["stage"], "audio");
  EXPECT_TRUE(events("people-changed").empty()) << "speakers without a name are no people";

  // The first voice's lines share one key, the second's the other; the spanning line was cut.
  std::string first = speaker_of("m-l1"), second = speaker_of("m-l3");
  EXPECT_EQ(std::set<std::string>({first, second}), (std::set<std::string>{"system:1", "system:2"}));
  EXPECT_EQ(speaker_of("m-l4"), first);
  EXPECT_EQ(speaker_of("m-l5"), second);
  EXPECT_EQ(speaker_of("m-span"), first);
  auto after = lines("m");
  ASSERT_EQ(after.size(), 6u);
  EXPECT_TRUE(after[2].ends_with("|" + second + "|m-span")) << after[2];
  std::string span_text = after[1].substr(0, after[1].find('|')) + after[2].substr(0, after[2].find('|'));
  EXPECT_EQ(span_text, "thank you for joining the planning meeting today let us look at the budget");

  // Naming the first voice learns it; the next meeting with the same voice is named after it.
  auto learned = call("speaker_rename_learn",
                      {{"meetingId", "m"}, {"speakerKey", first}, {"displayName", "Alice"}, {"force", false}});
  ASSERT_TRUE(learned) << learned.error();
  EXPECT_EQ((*learned)["kind"], "learned");
  meeting("n");
  auto second_summary = call("diarization_run", {{"meetingId", "n"}});
  ASSERT_TRUE(second_summary) << second_summary.error();
  EXPECT_EQ((*second_summary)["auto_named"], 1);
  // Named, and named again after the known voice: every open window reads the people again.
  EXPECT_EQ(events("people-changed").size(), 2u);
  {
    auto connection = manager_->pool()->acquire();
    auto row = connection->query("SELECT display_name, match_state FROM speakers WHERE meeting_id = 'n' AND speaker_key = ?",
                                 speaker_of("n-l1"));
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.get<std::string>(0), "Alice");
    EXPECT_EQ(row.get<std::string>(1), "auto");
  }
  auto listed = call("voiceprint_list", Json::object());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["name"], "Alice");

  ASSERT_TRUE(call("diarization_reset", {{"meetingId", "m"}}));
  EXPECT_EQ(lines("m"), before);
  EXPECT_EQ(events("people-changed").size(), 3u) << "the analysis undone takes its speakers' names along";
}

// Enrolment from a file through the real kestrune: the espeak meeting is long enough and makes a
// person, the same again under the name in other letter case joins that person; a sentence of 3.8 s is refused with its
// length written as the interface language writes decimals, and adds no sample.
TEST_F(Analysis, enrolment_learns_a_long_recording_and_refuses_a_short_one_in_the_interface_language) {
  ScopedEnv helper(sherpa::helper_path_variable, std::string(KESTRUNE_BINARY));
  auto first = call("voiceprint_enroll", {{"name", " Alice "}, {"audioPath", (fixtures / "meeting.wav").string()}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["kind"], "learned");
  EXPECT_EQ((*first)["personName"], "Alice");
  EXPECT_EQ((*first)["samples"], 1);
  auto second = call("voiceprint_enroll", {{"name", "alice"}, {"audioPath", (fixtures / "meeting.wav").string()}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["personId"], (*first)["personId"]);
  EXPECT_EQ((*second)["personName"], "Alice");
  EXPECT_EQ((*second)["samples"], 2);
  EXPECT_EQ(events("people-changed").size(), 2u) << "every open window hears of each voice enrolled";
  for (auto [language, seconds] : {std::pair{InterfaceLanguage::en, "3.8"}, std::pair{InterfaceLanguage::de, "3,8"},
                                   std::pair{InterfaceLanguage::fr, "3,8"}}) {
    set_interface_language(*app_, language);
    auto refused = call("voiceprint_enroll", {{"name", "Bob"}, {"audioPath", (fixtures / "male_1.wav").string()}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), lookup_message(language, "speakers.tooShort", {{"seconds", seconds}, {"least", "5"}}));
  }
  auto listed = call("voiceprint_list", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["name"], "Alice");
  EXPECT_EQ((*listed)[0]["sampleCount"], 2);
  EXPECT_EQ(events("people-changed").size(), 2u) << "a refused enrolment changes no one";
}

// A recording of two sound tracks, the second a short sentence in stereo marked as the file's
// default: the voice is learned from the first track, the one an import of the file hears, where
// FFmpeg by itself took the second and refused it as too short.
TEST_F(Analysis, enrolment_from_a_file_of_two_sound_tracks_hears_the_track_an_import_hears) {
  ScopedEnv helper(sherpa::helper_path_variable, std::string(KESTRUNE_BINARY));
  audio::FfmpegLocation ffmpeg_at;
  auto ffmpeg = ffmpeg_at.path();
  ASSERT_TRUE(ffmpeg);
  TempDir folder;
  const fs::path file = folder / "interview.mkv";
  auto made = platform::run_process(
      {.program = *ffmpeg,
       .arguments = {"-v", "error", "-i", (fixtures / "meeting.wav").string(), "-i", (fixtures / "male_1.wav").string(), "-map",
                     "0:a", "-map", "1:a", "-ac:a:1", "2", "-c:a", "flac", "-disposition:a:0", "0", "-disposition:a:1", "default",
                     file.string()}});
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message);
  auto learned = call("voiceprint_enroll", {{"name", "Alice"}, {"audioPath", file.string()}});
  ASSERT_TRUE(learned) << learned.error();
  EXPECT_EQ((*learned)["kind"], "learned");
  EXPECT_EQ((*learned)["samples"], 1);
}

// A speech helper that ends at once: the enrolment says so in the interface language, as an
// analysis does, and stores nothing.
TEST_F(Analysis, an_enrolment_whose_helper_ends_says_so_in_the_interface_language) {
  TempDir helper_files;
  fs::path ending = helper_files / "kestrune";
  {
    std::ofstream script(ending);
    script << "#!/bin/sh\nexit 3\n";
  }
  fs::permissions(ending, fs::perms::owner_all);
  ScopedEnv helper(sherpa::helper_path_variable, ending.string());
  set_interface_language(*app_, InterfaceLanguage::de);
  auto refused = call("voiceprint_enroll", {{"name", "Alice"}, {"audioPath", (fixtures / "meeting.wav").string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), lookup_message(InterfaceLanguage::de, "speakers.helperCrashed"));
  EXPECT_EQ(call("voiceprint_list", Json::object()).value(), Json::array());
}

TEST_F(Analysis, a_helper_that_never_answers_is_cancelled_at_the_time_limit_and_nothing_changes) {
  TempDir helper_files;
  ScopedEnv helper(sherpa::helper_path_variable, std::string(KESTRUNE_STAND_IN));
  ScopedEnv diarize("KESTRUNE_STAND_IN_DIARIZE", "hang");
  ScopedEnv requests("KESTRUNE_STAND_IN_REQUESTS", (helper_files / "requests").string());
  meeting("m");
  auto before = lines("m");
  AnalysisServices services{*app_, manager_->pool(), sherpa_, state_,
                            {.base = std::chrono::milliseconds(1000), .seconds_per_audio_second = 0,
                             .progress_grace = std::chrono::milliseconds(500)}};
  ASSERT_TRUE(try_begin_job(*state_, "m"));
  auto result = run_diarization_job(services, "m");
  EXPECT_EQ(result.error(), app_text(*app_, timed_out_key));
  auto failed = events("diarization-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], (Json{{"meetingId", "m"}, {"code", "error"}, {"message", app_text(*app_, timed_out_key)}}));
  EXPECT_EQ(events("diarization-progress").back()["stage"], "diarizing");
  EXPECT_FALSE(is_meeting_being_diarized(*state_, "m"));

  std::ifstream in(helper_files / "requests");
  std::vector<Json> sent;
  for (std::string line; std::getline(in, line);) sent.push_back(Json::parse(line));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["method"], "diarize");
  EXPECT_EQ(sent[1]["method"], "cancel");
  EXPECT_EQ(sent[1]["params"]["target"], sent[0]["id"]);
  EXPECT_EQ(lines("m"), before);
}

// An import keeps its file under the file's own extension, as written ("audio.mkv" from a video,
// "audio.WMA"): that audio, which the meeting plays, is what an analysis reads.
TEST(AnalysisInput, the_audio_an_import_kept_of_any_kind_is_prepared_for_the_analysis) {
  audio::FfmpegLocation ffmpeg_at;
  auto ffmpeg = ffmpeg_at.path();
  ASSERT_TRUE(ffmpeg);
  struct Kept {
    std::string name, format;
  };
  for (const auto& [name, format] : {Kept{"audio.mkv", "matroska"}, Kept{"audio.webm", "webm"}, Kept{"audio.wma", "asf"},
                                     Kept{"audio.MP4", "mp4"}}) {
    SCOPED_TRACE(name);
    TempDir folder, scratch;
    auto made = platform::run_process({.program = *ffmpeg,
                                       .arguments = {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-f",
                                                     format, (folder / name).string()}});
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message);
    auto prepared = prepare_analysis_audio(InterfaceLanguage::en, ffmpeg_at, scratch.path(), folder.path(), std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->channel, SourceChannel::mixed);
    EXPECT_TRUE(fs::is_regular_file(prepared->path));
  }
}

// A file of two sound tracks, the second marked as the default: the analysis hears the track the
// import decoded, whose lines it places, where FFmpeg's own choice took the default one.
TEST(AnalysisInput, a_file_of_two_sound_tracks_is_analysed_on_the_track_the_import_decodes) {
  audio::FfmpegLocation ffmpeg_at;
  auto ffmpeg = ffmpeg_at.path();
  ASSERT_TRUE(ffmpeg);
  TempDir folder, scratch;
  const fs::path file = folder / "audio.mkv";
  auto made = platform::run_process(
      {.program = *ffmpeg,
       .arguments = {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-f", "lavfi", "-i",
                     "sine=frequency=1200:duration=3", "-map", "0:a", "-map", "1:a", "-c:a", "flac", "-disposition:a:0", "0",
                     "-disposition:a:1", "default", file.string()}});
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().message);
  // Sign changes a second: twice the tone's frequency.
  auto crossings_per_second = [](const std::vector<float>& samples) {
    std::size_t changes = 0;
    for (std::size_t k = 1; k < samples.size(); ++k) changes += (samples[k - 1] < 0) != (samples[k] < 0);
    return static_cast<double>(changes) * 16000.0 / static_cast<double>(samples.size());
  };
  auto decoded = audio::decode_audio_file(file);
  ASSERT_TRUE(decoded) << decoded.error();
  auto prepared = prepare_analysis_audio(InterfaceLanguage::en, ffmpeg_at, scratch.path(), folder.path(), std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error();
  auto wav = tovrinax::testing::read_file(prepared->path);
  ASSERT_GT(wav.size(), 44u);
  std::vector<float> heard((wav.size() - 44) / 2);
  for (std::size_t k = 0; k < heard.size(); ++k) {
    std::int16_t value;
    std::memcpy(&value, wav.data() + 44 + 2 * k, 2);
    heard[k] = value;
  }
  EXPECT_NEAR(crossings_per_second(decoded->samples), 600.0, 60.0);
  EXPECT_NEAR(crossings_per_second(heard), 600.0, 60.0);
}

// The user stops the job, then switches the interface language before it ends: the end is a
// cancellation, said in the new language, whether the stop came before the helper was asked or
// while the helper ignored it (the stand-in answers a cancel with "not found" and runs on until the
// time limit).
TEST_F(Analysis, a_stopped_job_ends_as_cancelled_in_the_language_shown_at_its_end) {
  ScopedEnv helper(sherpa::helper_path_variable, std::string(KESTRUNE_STAND_IN));
  ScopedEnv diarize("KESTRUNE_STAND_IN_DIARIZE", "hang");
  auto stop_and_switch = [this](const std::string& meeting_id) {
    ASSERT_TRUE(call("diarization_cancel", {{"meetingId", meeting_id}}));
    set_interface_language(*app_, InterfaceLanguage::fr);
  };
  std::optional<std::string> stop_at_helper;
  app_->events().listen("diarization-progress", [&](const Json& payload) {
    if (stop_at_helper && payload["meetingId"] == *stop_at_helper && payload["stage"] == "diarizing") {
      stop_and_switch(*stop_at_helper);
      stop_at_helper.reset();
    }
  });
  AnalysisServices services{*app_, manager_->pool(), sherpa_, state_,
                            {.base = std::chrono::milliseconds(1000), .seconds_per_audio_second = 0,
                             .progress_grace = std::chrono::milliseconds(200)}};
  for (bool before_helper : {true, false}) {
    std::string id = before_helper ? "before" : "during";
    SCOPED_TRACE(id);
    set_interface_language(*app_, InterfaceLanguage::en);
    meeting(id);
    auto before = lines(id);
    ASSERT_TRUE(try_begin_job(*state_, id));
    if (before_helper) stop_and_switch(id);
    else stop_at_helper = id;
    auto result = run_diarization_job(services, id);
    const std::string cancelled = lookup_message(InterfaceLanguage::fr, cancelled_key);
    EXPECT_EQ(result.error(), cancelled);
    EXPECT_EQ(events("diarization-failed").back(), (Json{{"meetingId", id}, {"code", "cancelled"}, {"message", cancelled}}));
    EXPECT_FALSE(is_meeting_being_diarized(*state_, id));
    EXPECT_EQ(lines(id), before);
  }
  EXPECT_EQ(events("diarization-failed").size(), 2u);
}

}  // namespace
}  // namespace tovrinax::speakers

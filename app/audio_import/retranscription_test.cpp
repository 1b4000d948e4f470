#include "audio_import/import.hpp"
#include "audio_import/register.hpp"
#include "audio_import/retranscription.hpp"
#include "audio_import/speech_run.hpp"

#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/import_flags.hpp"
#include "audio/pipeline/recording_state.hpp"
#include "audio/pipeline/vad.hpp"
#include "calendar/service.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "database/library_index.hpp"
#include "database/settings_repository.hpp"
#include "records/json.hpp"
#include "testing/audio_tools.hpp"
#include "testing/library_app.hpp"
#include "testing/running_recording.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"
#include "testing/whisper_model_file.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"
#include "whisper_engine/engine_start.hpp"
#include "whisper_engine/text_filters.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace tovrinax::audio_import {
namespace {
namespace fs = std::filesystem;
using tovrinax::testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}
void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path, std::ios::binary) << text; }

TEST(RetranscriptionAudioChoice, PrefersCombinedThenFixedNamesThenAnyAudio) {
  struct Case {
    std::vector<std::string> files;
    std::string chosen;  // empty: none
  };
  const std::vector<Case> cases{
      {{"audio.wav", "audio.mp4"}, "audio.mp4"},
      {{"audio.mkv", "recording.mp4"}, "recording.mp4"},
      {{"notes.txt", "TALK.MP3"}, "TALK.MP3"},
      {{"notes.txt"}, ""},
  };
  for (const auto& c : cases) {
    TempDir folder;
    for (const auto& name : c.files) touch(folder / name);
    auto found = find_retranscription_audio(folder.path());
    if (c.chosen.empty()) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), fmt::format("No audio file found in: {}", folder.path().string()));
    } else {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->filename(), c.chosen);
    }
  }
  EXPECT_FALSE(find_retranscription_audio("/no/such/folder"));
}

TEST(RetranscriptionMetadata, CreatedWhenMissingAndUpdatedInPlaceOtherwise) {
  TempDir folder;
  ASSERT_TRUE(update_metadata_after_retranscription(folder.path(), "meeting-1", 12.5, "audio.wav"));
  auto created = parse_json(read_text(folder / "metadata.json"));
  EXPECT_EQ(created["source"], "retranscription");
  EXPECT_EQ(created["audio_file"], "audio.wav");
  EXPECT_EQ(created["duration_seconds"], 12.5);
  EXPECT_EQ(created["created_at"], created["completed_at"]);
  EXPECT_EQ(created["created_at"], created["retranscribed_at"]);

  touch(folder / "metadata.json",
        R"({"version":"1.0","meeting_id":"m","created_at":"2026-01-01T00:00:00+00:00","audio_file":"audio.mp4",)"
        R"("detected_summary_language":"fr","status":"recording","nested":{"b":1,"a":2},)"
        R"("live_transcription_skipped":true})");
  ASSERT_TRUE(update_metadata_after_retranscription(folder.path(), "m", std::nan(""), "audio.wav"));
  auto updated = parse_json(read_text(folder / "metadata.json"));
  EXPECT_FALSE(updated.contains("detected_summary_language"));
  EXPECT_FALSE(updated.contains("live_transcription_skipped")) << "the meeting is transcribed now";
  EXPECT_EQ(updated["audio_file"], "audio.mp4");
  EXPECT_EQ(updated["created_at"], "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(updated["status"], "completed");
  EXPECT_TRUE(updated["duration_seconds"].is_null());
  std::vector<std::string> keys;
  for (auto it = updated.begin(); it != updated.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(updated["nested"].begin().key(), "a");

  // Not an object: written back as it was; not JSON: refused, the file untouched.
  touch(folder / "metadata.json", "[1, 2]");
  ASSERT_TRUE(update_metadata_after_retranscription(folder.path(), "m", 1, "a.wav"));
  EXPECT_EQ(parse_json(read_text(folder / "metadata.json")), parse_json("[1,2]"));
  touch(folder / "metadata.json", "{broken");
  EXPECT_FALSE(update_metadata_after_retranscription(folder.path(), "m", 1, "a.wav"));
  EXPECT_EQ(read_text(folder / "metadata.json"), "{broken");
}

TEST(ImportFiles, CopyNameAndMetadata) {
  for (auto [source, name] : {std::pair{"/x/talk.M4A", "audio.M4A"}, std::pair{"/x/recording", "audio.mp4"},
                              std::pair{"/x/.hidden", "audio.mp4"}, std::pair{"/x/a.tar.mp3", "audio.mp3"}})
    EXPECT_EQ(audio_copy_name(source), name) << source;

  TempDir folder;
  ASSERT_TRUE(write_import_metadata(folder.path(), {.meeting_id = "meeting-9",
                                                    .title = "Budget",
                                                    .duration_seconds = 40.25,
                                                    .audio_file = "audio.mp3",
                                                    .source = "import"}));
  auto metadata = parse_json(read_text(folder / "metadata.json"));
  std::vector<std::string> keys;
  for (auto it = metadata.begin(); it != metadata.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"audio_file", "completed_at", "created_at", "duration_seconds", "meeting_id",
                                            "meeting_name", "source", "status", "transcript_file", "version"}));
  EXPECT_EQ(metadata["meeting_name"], "Budget");
  EXPECT_EQ(metadata["created_at"], metadata["completed_at"]);
  EXPECT_FALSE(fs::exists(folder / ".metadata.json.tmp"));
}

// A recovered recording: the kept lines end with the microphone's line at 4.69 s, its last speech
// at 4.29 s (the detector's 400 ms pad after it); on the mixed track the other speaker's "Thanks"
// begins at 4.41 s, inside the pad, in a piece the mixed track's detection began at 4.25 s.
TEST(RecoveredTail, BeginsWhereTheLastKeptLinesSpeechEnds) {
  auto at = [](double ms) { return static_cast<std::size_t>(ms * 16); };
  auto piece = [&](double from, double to) { return SpeechPiece{at(from), at(to), from, to}; };
  auto tail = pieces_after_kept_lines({piece(0, 4200), piece(4250, 8320), piece(9000, 14000)}, 4.69);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].start_ms, 4290);
  EXPECT_EQ(tail[0].first, at(4290));
  EXPECT_LE(tail[0].first, at(4410)) << "the next speaker's first word is cut";
  EXPECT_EQ(tail[0].last, at(8320));
  EXPECT_EQ(tail[1].start_ms, 9000);
  EXPECT_EQ(tail[1].first, at(9000));

  // Kept lines that end within the first 400 ms leave the whole audio.
  tail = pieces_after_kept_lines({piece(100, 2000)}, 0.3);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].first, at(100));

  // The microphone heard on its own: the piece of the kept line's words ends inside the live
  // line's pad and holds nothing new (on the mixed track its last 310 ms stay, which whisper hears
  // as "Thank you."); the next piece, which the file's detection begins before the line's end, is
  // cut there.
  const std::vector<SpeechPiece> own{piece(1000, 4600), piece(4650, 8000)};
  tail = pieces_after_kept_lines(own, 4.69, true);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].start_ms, 4690);
  EXPECT_EQ(tail[0].first, at(4690));
  EXPECT_EQ(pieces_after_kept_lines(own, 4.69).size(), 2u);
}

// Two sources heard apart, the computer's sound also reaching the microphone through the room.
TEST(EchoedLines, TheMicrophonesLineThatRepeatsTheComputersSoundAtTheSameTimeGoes) {
  auto line = [](std::string text, double from, double to, std::string key) {
    return TranscribedLine{std::move(text), from * 1000, to * 1000, std::move(key)};
  };
  std::vector<TranscribedLine> lines{
      line("The draft is ready, but the legal team has not read it.", 10, 14, "system"),
      line("the draft is ready but the legal team has not read it", 10.2, 14.1, "mic"),
      line("Please remind them today.", 15, 16.5, "mic"),
      line("Sure, I will call them after lunch.", 40, 42, "mic"),  // said again much later: no echo
      line("We spent sixty percent of the budget.", 50, 53, "mic"),
  };
  const std::vector<TranscribedLine> kept{line("Sure, I will call them after lunch.", 17, 19, "system"),
                                          line("We spent sixty percent of the budget.", 51, 53, "system")};
  drop_echoed_lines(lines, kept);
  std::vector<std::string> left;
  for (const auto& each : lines) left.push_back(each.text + " / " + each.speaker_key.value_or("-"));
  EXPECT_EQ(left, (std::vector<std::string>{"The draft is ready, but the legal team has not read it. / system",
                                            "Please remind them today. / mic", "Sure, I will call them after lunch. / mic"}));
}

TEST(RecoveredTail, TheFirstNewLineLosesOnlyTheWordsTheKeptLineEndsWith) {
  struct Case {
    const char* what;
    const char* kept;
    double first_start;
    const char* first_text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"the last word heard again", "Thank you for joining the planning meeting.", 4.29, "meeting. Thanks for having me.",
       {"Thanks for having me.", "Then we move it."}},
      {"two words of speech that never paused", "we keep talking about the plan", 4.29, "The plan, for the next quarter",
       {"for the next quarter", "Then we move it."}},
      {"no word repeated", "the planning meeting.", 4.29, "Thanks for having me.", {"Thanks for having me.", "Then we move it."}},
      {"a line after the kept ones", "the planning meeting.", 4.69, "Meeting again at noon.",
       {"Meeting again at noon.", "Then we move it."}},
      {"a line of nothing but the repeated word", "the planning meeting.", 4.29, "Meeting.", {"Then we move it."}},
      {"no kept text", "", 4.29, "meeting. Thanks.", {"meeting. Thanks.", "Then we move it."}},
  };
  for (const auto& c : cases) {
    std::vector<TranscriptSegment> rows(2);
    rows[0].text = c.first_text;
    rows[0].audio_start_time = c.first_start;
    rows[1].text = "Then we move it.";
    rows[1].audio_start_time = 9.0;
    drop_words_heard_twice(c.kept, 4.69, rows);
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back(row.text);
    EXPECT_EQ(texts, c.expected) << c.what;
  }
}

TEST(ImportRunState, OneClaimAtATimeAndAStopBeforeTheRunBeginsCounts) {
  auto app = tovrinax::testing::make_test_app();
  audio::FileJobs& jobs = audio::file_jobs(*app);
  auto first = take_import_claim(*app);
  ASSERT_TRUE(first);
  EXPECT_TRUE(jobs.IMPORT_IN_PROGRESS.load());
  EXPECT_FALSE(take_import_claim(*app));
  jobs.IMPORT_CANCEL_REQUESTED.store(true);  // a cancel right after the start answered
  {
    RunClaim moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(jobs.IMPORT_IN_PROGRESS.load());  // the moved-from claim let nothing go
  }
  EXPECT_FALSE(jobs.IMPORT_IN_PROGRESS.load());
  EXPECT_TRUE(jobs.IMPORT_CANCEL_REQUESTED.load());
  auto next = take_import_claim(*app);
  ASSERT_TRUE(next);
  EXPECT_FALSE(jobs.IMPORT_CANCEL_REQUESTED.load());  // a new run forgets the old stop
}

// Before the library is open an import or a retranscription is refused in the interface language,
// rather than answered "started" and then failing in the background with an English text.
TEST(FileJobStarts, AreRefusedWhileTheLibraryIsNotOpen) {
  auto app = tovrinax::testing::make_test_app();
  register_audio_import(*app);
  const std::vector<std::pair<std::string, Json>> starts = {
      {"start_import_audio_command", Json{{"sourcePath", "/nowhere/meeting.wav"}, {"title", "Weekly"}}},
      {"start_retranscription_command", Json{{"meetingId", "m1"}, {"meetingFolderPath", "/nowhere"}}},
  };
  for (const auto& [command, args] : starts) {
    auto answer = tovrinax::testing::call(*app, command, args);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), app_text(*app, "db.notReady")) << command;
  }
  audio::FileJobs& jobs = audio::file_jobs(*app);
  EXPECT_FALSE(jobs.IMPORT_IN_PROGRESS.load());
  EXPECT_FALSE(jobs.RETRANSCRIPTION_IN_PROGRESS.load());
  app->runtime().stop();
}

// Keeps every thread of an App's blocking pool busy until released, so that no task spawned there
// meanwhile begins. The test app's pool has four threads.
class BusyBlockingPool {
 public:
  explicit BusyBlockingPool(App& app, int threads = 4) {
    for (int i = 0; i < threads; ++i)
      app.runtime().spawn_blocking([opened = opened_, busy = busy_] {
        ++*busy;
        opened.wait();
      });
    all_held_ = tovrinax::testing::wait_until([this, threads] { return busy_->load() == threads; });
  }
  BusyBlockingPool(const BusyBlockingPool&) = delete;
  BusyBlockingPool& operator=(const BusyBlockingPool&) = delete;
  ~BusyBlockingPool() { release(); }
  bool all_held() const { return all_held_; }
  void release() {
    if (!std::exchange(released_, true)) open_.set_value();
  }

 private:
  std::promise<void> open_;
  std::shared_future<void> opened_ = open_.get_future().share();
  std::shared_ptr<std::atomic<int>> busy_ = std::make_shared<std::atomic<int>>(0);
  bool all_held_ = false;
  bool released_ = false;
};

class RetranscriptionBatch : public database::testing::AppWithDataFolder {
 protected:
  RetranscriptionBatch() {
    EXPECT_TRUE(call("initialize_fresh_database"));
    register_audio_import(*app_);
    // The events are kept where a late one still finds them after the fixture is gone.
    app_->events().listen("retranscription-batch-updated", [seen = seen_](const Json& payload) {
      std::lock_guard guard(seen->lock);
      seen->updates.push_back(payload);
    });
  }
  std::vector<Json> updates() {
    std::lock_guard guard(seen_->lock);
    return seen_->updates;
  }
  // Whether the batch told its end: its state says it no longer runs a moment before it says so.
  ::testing::AssertionResult batch_ended() {
    return tovrinax::testing::wait_until([this] {
      auto seen = updates();
      return !seen.empty() && !seen.back()["running"].get<bool>();
    });
  }
  void add_meeting(const std::string& id, const std::string& title, const std::optional<std::string>& folder) {
    auto state = app_->state().try_get<database::AppState>();
    auto connection = state->db_manager->pool()->acquire();
    connection->execute("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES (?, ?, 'c', 'u', ?)",
                        id, title, folder);
  }
  // The state a glossary pass leaves: the meeting was corrected with the project's glossary.
  void add_glossary_state(const std::string& meeting_id) {
    auto connection = app_->state().try_get<database::AppState>()->db_manager->pool()->acquire();
    connection->execute("INSERT INTO glossary_meeting_state (meeting_id, project_id, fingerprint, replace_count, "
                        "llm_status, updated_at) VALUES (?, 'p1', '0123456789abcdef', 2, 'done', 'u')",
                        meeting_id);
  }
  bool has_glossary_state(const std::string& meeting_id) {
    auto connection = app_->state().try_get<database::AppState>()->db_manager->pool()->acquire();
    auto row = connection->query("SELECT 1 FROM glossary_meeting_state WHERE meeting_id = ?", meeting_id);
    return row.step();
  }
  // A run's transcript of one line, said for a second from `start`.
  static std::vector<TranscriptSegment> one_new_line(std::string text, double start = 0.0) {
    return {{.id = "n1", .text = std::move(text), .timestamp = "2026-12-18T09:00:00+00:00", .audio_start_time = start,
             .audio_end_time = start + 1.0, .duration = 1.0}};
  }
  struct Seen {
    std::mutex lock;
    std::vector<Json> updates;
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

// A watched folder's and the phone's imports name no engine: they run on the one the user chose.
TEST_F(RetranscriptionBatch, AnImportThatNamesNoEngineRunsOnTheChosenOne) {
  auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
  database::save_transcript_settings(*pool, "sherpa", "firered2-ctc-fp32");
  EXPECT_TRUE(runs_on_speech_helper(*app_, std::nullopt));
  EXPECT_FALSE(runs_on_speech_helper(*app_, std::string("localWhisper"))) << "a request's own choice wins";
  database::save_transcript_settings(*pool, "localWhisper", "large-v3-turbo");
  EXPECT_FALSE(runs_on_speech_helper(*app_, std::nullopt));
  EXPECT_TRUE(runs_on_speech_helper(*app_, std::string("sherpa")));
}

TEST_F(RetranscriptionBatch, RefusalsAndMeetingsWithoutARecording) {
  EXPECT_EQ(call("retranscribe_batch_start", Json{{"meetingIds", Json::array()}}).error(), "no meetings");
  audio::file_jobs(*app_).RETRANSCRIPTION_IN_PROGRESS.store(true);
  // A retranscription running is refused in the interface language with its kind, which the
  // dialog reads to say why whatever the language.
  const InterfaceLanguage language = interface_language(*app_);
  set_interface_language(*app_, InterfaceLanguage::de);
  EXPECT_EQ(write_json(call_answer(call("retranscribe_batch_start", Json{{"meetingIds", {"a"}}}))),
            R"({"ok":false,"error":"Es läuft bereits eine Neutranskription. Versuchen Sie es erneut, wenn sie fertig ist.",)"
            R"("kind":"retranscriptionRunning"})");
  set_interface_language(*app_, language);
  audio::file_jobs(*app_).RETRANSCRIPTION_IN_PROGRESS.store(false);

  TempDir gone;
  add_meeting("no-folder", "No folder", std::nullopt);
  add_meeting("deleted", "Deleted folder", (gone / "missing").string());
  auto first = call("retranscribe_batch_start", Json{{"meetingIds", {"unknown", "no-folder", "deleted"}}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(batch_ended());
  auto status = *call("retranscribe_batch_status");
  EXPECT_FALSE(status["running"].get<bool>());
  ASSERT_EQ(status["items"].size(), 3u);
  const std::vector<std::string> titles{"", "No folder", "Deleted folder"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(status["items"][i]["title"], titles[i]);
    EXPECT_EQ(status["items"][i]["status"], "skipped");
    EXPECT_EQ(status["items"][i]["error"], "no_recording");
  }
  // The start's event and the end's, nothing for the skipped items.
  auto seen = updates();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0]["running"].get<bool>());
  EXPECT_FALSE(seen[1]["running"].get<bool>());
}

// A meeting saved without audio and continued with a second part: its combined audio is out of
// date (the join after the part was appended had not happened). The retranscription hears the
// meeting whole, the part at its own time, never the part file alone with its times from 0; when
// the parts cannot be joined it is refused, in the interface language.
TEST_F(RetranscriptionBatch, AMeetingInPartsIsHeardThroughItsCombinedAudioBuiltAgain) {
  TempDir folder;
  add_meeting("m1", "Parts", folder.path().string());
  std::vector<float> tone(2 * 48000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  audio::FfmpegLocation ffmpeg;
  ASSERT_TRUE(audio::encode_samples_to_mp4(ffmpeg, tone, 48000, 1, folder / "audio_part2.mp4"));
  {
    auto connection = app_->state().try_get<database::AppState>()->db_manager->pool()->acquire();
    connection->execute_script(
        "INSERT INTO recording_parts (meeting_id, part_index, audio_file, sources_file, offset_seconds, duration_seconds, "
        "started_at, origin, created_at) VALUES "
        "('m1', 1, NULL, NULL, 0, 3, 's', 'recording', 'c'), ('m1', 2, 'audio_part2.mp4', NULL, 3, 2, 's', 'resume', 'c')");
  }
  ASSERT_EQ(find_retranscription_audio(folder.path())->filename(), "audio_part2.mp4") << "the folder alone offers the part";

  auto chosen = retranscription_audio(*app_, "m1", folder.path());
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, folder / "audio_full.mp4");
  EXPECT_NEAR(audio::testing::probe(*chosen).duration, 5.0, 0.3) << "the silent first part keeps the second at 3 s";

  fs::remove(folder / "audio_part2.mp4");
  fs::copy_file(*chosen, folder / "audio_part9.mp4");
  set_interface_language(*app_, InterfaceLanguage::es);
  auto refused = retranscription_audio(*app_, "m1", folder.path());
  ASSERT_FALSE(refused) << refused->string();
  EXPECT_EQ(refused.error(), lookup_message(InterfaceLanguage::es, "retranscription.partsNotJoined"));
}

TEST_F(RetranscriptionBatch, AMeetingWithoutAudioFailsInTheInterfaceLanguageAndTheBatchGoesOn) {
  TempDir first, second;
  add_meeting("m1", "One", first.path().string());
  add_meeting("m2", "Two", second.path().string());
  set_interface_language(*app_, InterfaceLanguage::es);
  ASSERT_TRUE(call("retranscribe_batch_start", Json{{"meetingIds", {"m1", "m2"}}}));
  ASSERT_TRUE(batch_ended());
  auto status = *call("retranscribe_batch_status");
  ASSERT_EQ(status["items"].size(), 2u);
  EXPECT_EQ(status["items"][0]["status"], "failed");
  EXPECT_EQ(status["items"][0]["error"], fmt::format("No se encontró ningún archivo de audio en: {}", first.path().string()));
  EXPECT_EQ(status["items"][1]["status"], "failed");
  EXPECT_FALSE(audio::file_jobs(*app_).RETRANSCRIPTION_IN_PROGRESS.load());
  EXPECT_EQ(call("cancel_retranscription_command").error(), "No hay ninguna retranscripción en curso");
}

// A failed meeting's error is kept by its words and read in the interface language in force when
// the batch is read or told: a user who changes it after the batch ends, or while it runs, reads
// the failures of the meetings done before in the new one, as the batch dialog lists them.
TEST_F(RetranscriptionBatch, AFailedMeetingsErrorReadsInTheLanguageInForceWhenTheBatchIsRead) {
  TempDir folder;
  add_meeting("m1", "One", folder.path().string());
  set_interface_language(*app_, InterfaceLanguage::es);
  ASSERT_TRUE(call("retranscribe_batch_start", Json{{"meetingIds", {"m1", "unknown"}}}));
  ASSERT_TRUE(batch_ended());
  for (auto shown_in : {InterfaceLanguage::de, InterfaceLanguage::ja, InterfaceLanguage::es}) {
    SCOPED_TRACE(static_cast<int>(shown_in));
    set_interface_language(*app_, shown_in);
    const auto no_audio = lookup_message(shown_in, "retranscription.noAudio", {}, {{"folder", folder.path().string()}});
    for (const auto& state : {*call("retranscribe_batch_status"), *call("retranscribe_batch_cancel"), updates().back()}) {
      ASSERT_EQ(state["items"].size(), 2u);
      EXPECT_EQ(state["items"][0]["status"], "failed");
      EXPECT_EQ(state["items"][0]["error"], no_audio);
      EXPECT_EQ(state["items"][1]["error"], "no_recording");
    }
  }
}

// The new lines meet a transcript index out of step with the old ones (left so by an import of an
// earlier version): the run is refused as the library's failure, in the interface language, with
// the meeting's lines and its glossary state as they were and the indexes set aside; the builder
// fills the new indexes, and the lines tried again are stored, the glossary state with the old
// lines gone.
TEST_F(RetranscriptionBatch, NewLinesThatMeetAnIndexOutOfStepAreStoredWhenTriedAgain) {
  add_meeting("m1", "Review", std::nullopt);
  auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
  add_glossary_state("m1");
  auto lines = [&] {
    auto connection = pool->acquire();
    auto row = connection->query("SELECT transcript FROM transcripts WHERE meeting_id = 'm1' ORDER BY transcript");
    std::vector<std::string> texts;
    while (row.step()) texts.push_back(row.get<std::string>(0));
    return texts;
  };
  {
    auto connection = pool->acquire();
    connection->execute_script(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'm1', 'an old guess', ''),"
        "('t2', 'm1', '★ Decision: ship it', ''), ('t3', 'm1', 'another old guess', '');"
        // Lines changed behind the trigram index's back: it holds the words of the lines before.
        "DROP TRIGGER transcript_trigrams_upd;"
        "UPDATE transcripts SET transcript = 'words the index never had' WHERE id IN ('t1', 't3')");
  }
  const auto rows = one_new_line("the new line");
  set_interface_language(*app_, InterfaceLanguage::de);
  auto refused = store_retranscribed_rows(*app_, "m1", rows, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), failure_text(InterfaceLanguage::de, FailureKind::library_failed));
  EXPECT_EQ(lines(), (std::vector<std::string>{"words the index never had", "words the index never had",
                                               "★ Decision: ship it"}));
  EXPECT_TRUE(tovrinax::testing::wait_until([&] {
    auto connection = pool->acquire();
    return database::text_indexes_complete(*connection);
  }));
  EXPECT_TRUE(has_glossary_state("m1"));
  auto stored = store_retranscribed_rows(*app_, "m1", rows, false);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(lines(), (std::vector<std::string>{"the new line", "★ Decision: ship it"}));
  EXPECT_FALSE(has_glossary_state("m1"));
}

// The glossary's corrections and the texts from before an edit name the lines they changed: those
// of the replaced lines go with them (an edit left behind would keep the meeting out of the
// cleanup as edited by the user), while a kept marker line and a line waiting in the transcript's
// trash keep theirs, and so does another meeting.
TEST_F(RetranscriptionBatch, TheCorrectionsAndEditsOfReplacedLinesGoWithThem) {
  add_meeting("m1", "Review", std::nullopt);
  add_meeting("m2", "Other", std::nullopt);
  auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
  {
    auto connection = pool->acquire();
    connection->execute_script(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'm1', 'Acme ships', ''),"
        "('t2', 'm1', '★ Acme decides', ''), ('o1', 'm2', 'Acme elsewhere', '');"
        "INSERT INTO transcript_trash (transcript_id, meeting_id, row_json, text, deleted_at) "
        "VALUES ('t3', 'm1', '{}', 'Acme trashed', 'd');"
        "INSERT INTO transcript_corrections (meeting_id, transcript_id, project_id, original, corrected, kind, created_at) "
        "VALUES ('m1', 't1', 'p1', 'Akme', 'Acme', 'replace', 'c'), ('m1', 't2', 'p1', 'Akme', 'Acme', 'replace', 'c'),"
        "('m1', 't3', 'p1', 'Akme', 'Acme', 'llm', 'c'), ('m2', 'o1', 'p1', 'Akme', 'Acme', 'replace', 'c');"
        "INSERT INTO transcript_edits (transcript_id, meeting_id, original_text, source, edited_at) "
        "VALUES ('t1', 'm1', 'Akme ships', 'user', 'e'), ('t2', 'm1', '★ Akme decides', 'glossary', 'e'),"
        "('t3', 'm1', 'Akme trashed', 'user', 'e'), ('o1', 'm2', 'Akme elsewhere', 'user', 'e')");
  }
  const auto rows = one_new_line("Akme ships");
  auto stored = store_retranscribed_rows(*app_, "m1", rows, false);
  ASSERT_TRUE(stored) << stored.error();
  auto connection = pool->acquire();
  for (const char* table : {"transcript_corrections", "transcript_edits"}) {
    SCOPED_TRACE(table);
    auto left = connection->query(fmt::format("SELECT transcript_id FROM {} ORDER BY transcript_id", table));
    std::vector<std::string> ids;
    while (left.step()) ids.push_back(left.get<std::string>(0));
    EXPECT_EQ(ids, (std::vector<std::string>{"o1", "t2", "t3"}));
  }
}

// Lines added after the kept ones were never corrected either: the meeting's glossary state goes
// with them, and only that meeting's.
TEST_F(RetranscriptionBatch, LinesAddedToAMeetingEndItsGlossaryState) {
  add_meeting("m1", "Review", std::nullopt);
  add_meeting("m2", "Other", std::nullopt);
  add_glossary_state("m1");
  add_glossary_state("m2");
  const auto rows = one_new_line("a line heard later", 5.0);
  auto stored = store_retranscribed_rows(*app_, "m1", rows, true);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_FALSE(has_glossary_state("m1"));
  EXPECT_TRUE(has_glossary_state("m2"));
}

TEST_F(RetranscriptionBatch, TheRunningFlagIsFreeWhenTheFinalEventArrives) {
  // A page that starts the next run on the final event must not be told one is still running.
  std::vector<std::pair<std::string, bool>> seen;
  for (EventName event : std::initializer_list<EventName>{"import-error", "retranscription-error"})
    app_->events().listen(event, [&seen, event, &jobs = audio::file_jobs(*app_)](const Json&) {
      seen.emplace_back(event.str(), event.view().starts_with("import") ? jobs.IMPORT_IN_PROGRESS.load()
                                                                        : jobs.RETRANSCRIPTION_IN_PROGRESS.load());
    });
  TempDir folder;
  ImportRequest import;
  import.source_path = (folder / "missing.mp3").string();
  import.title = "Gone";
  auto claim = take_import_claim(*app_);
  ASSERT_TRUE(claim);
  EXPECT_FALSE(run_claimed_import_job(*app_, import, std::move(*claim)));
  add_meeting("m1", "One", folder.path().string());
  EXPECT_FALSE(run_retranscription(*app_, RetranscriptionRequest{"m1", folder.path().string(), {}, {}, {}}));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"import-error", false}, {"retranscription-error", false}}));
}

TEST_F(RetranscriptionBatch, OfTwoQuickStartsOnlyTheOneAnsweredStartedRuns) {
  TempDir folder;  // holds no audio: the run that goes ahead ends with "retranscription-error"
  add_meeting("m1", "One", folder.path().string());
  std::mutex lock;
  std::vector<Json> errors;
  app_->events().listen("retranscription-error", [&](const Json& payload) {
    std::lock_guard guard(lock);
    errors.push_back(payload);
  });
  auto error_count = [&] {
    std::lock_guard guard(lock);
    return errors.size();
  };

  // Neither start's run can begin before both starts are answered.
  BusyBlockingPool busy(*app_);
  ASSERT_TRUE(busy.all_held());

  const Json start{{"meetingId", "m1"}, {"meetingFolderPath", folder.path().string()}};
  auto first = call("start_retranscription_command", start);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["message"], "Retranscription started");
  auto second = call("start_retranscription_command", start);
  ASSERT_FALSE(second);
  EXPECT_EQ(write_json(call_answer(second)),
            write_json(Json{{"ok", false},
                            {"error", failure_sentence(interface_language(*app_), FailureKind::retranscription_running)},
                            {"kind", "retranscriptionRunning"}}));
  EXPECT_EQ(*call("is_retranscription_in_progress_command"), Json(true));

  busy.release();
  ASSERT_TRUE(tovrinax::testing::wait_until([&] { return error_count() == 1; }));
  EXPECT_TRUE(tovrinax::testing::wait_until(
      [&] { return !audio::file_jobs(*app_).RETRANSCRIPTION_IN_PROGRESS.load(); }));
  std::lock_guard guard(lock);
  EXPECT_EQ(errors[0]["error"], app_text(*app_, "retranscription.noAudio", {{"folder", folder.path().string()}}));
}

TEST_F(RetranscriptionBatch, EachAppHasABatchOfItsOwn) {
  TempDir folder;
  add_meeting("m1", "One", folder.path().string());
  BusyBlockingPool busy(*app_);  // this App's batch stays at its start until released
  ASSERT_TRUE(busy.all_held());
  ASSERT_TRUE(call("retranscribe_batch_start", Json{{"meetingIds", {"m1"}}}));

  auto other = tovrinax::testing::make_test_app();
  register_audio_import(*other);
  auto status = tovrinax::testing::call(*other, "retranscribe_batch_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, parse_json(R"({"running":false,"items":[]})"));
  // The other App has no database: its start fails for that, not for this App's batch.
  EXPECT_EQ(tovrinax::testing::call(*other, "retranscribe_batch_start", Json{{"meetingIds", {"m1"}}}).error(),
            app_text(*other, "db.notReady"));
  ASSERT_TRUE(tovrinax::testing::call(*other, "retranscribe_batch_cancel"));  // leaves this App's batch alone
  other->runtime().stop();

  busy.release();
  ASSERT_TRUE(batch_ended());
  auto mine = *call("retranscribe_batch_status");
  ASSERT_EQ(mine["items"].size(), 1u);
  EXPECT_EQ(mine["items"][0]["status"], "failed");
  EXPECT_EQ(mine["items"][0]["error"], app_text(*app_, "retranscription.noAudio", {{"folder", folder.path().string()}}));
}

TEST_F(RetranscriptionBatch, TheCalendarInviteesAreHeardDuringTheRunOnly) {
  TempDir folder;
  touch(folder / "audio.wav", "not audio");  // found, then refused by the decoder
  add_meeting("m1", "Weekly", folder.path().string());
  // The run loads its model before it decodes: a model of the stand-in library to load.
  tovrinax::testing::ScopedEnv library{"TOVRINAX_WHISPER_DIR",
                                       (std::filesystem::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "1.9.3").string()};
  TempDir models;
  whisper::test_files::write_model(models.path() / "whisper.cpp" / "ggml-tiny.bin", 66 * whisper::test_files::mib);
  ASSERT_TRUE(whisper::whisper_init(*whisper::whisper_engine_slot(*app_), models.path(), whisper::default_machine_services()));
  const RetranscriptionRequest request{"m1", folder.path().string(), {}, "tiny", "localWhisper"};
  calendar::CalendarEventItem event;
  event.uid = "event-1";
  event.start = "2026-12-18T09:00:00Z";
  event.title = "Weekly";
  event.attendees = {"Ada Lovelace (host)", "grace@example.org", "Grace Hopper"};
  auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
  ASSERT_TRUE(calendar::upsert_meeting_calendar_link(*pool, "m1", event, true));

  // What recognition would be told while the run decodes.
  std::vector<std::vector<std::string>> heard;
  auto hints = whisper::recognition_hints(*app_);
  app_->events().listen("retranscription-progress", [&heard, hints](const Json&) {
    auto hint = hints->current_asr_glossary_hint();
    heard.push_back(hint ? hint->terms : std::vector<std::string>{});
  });
  const std::vector<std::string> invitees{"Ada Lovelace", "Grace Hopper"};
  hints->set_known_participant_names(std::nullopt);
  EXPECT_FALSE(run_retranscription(*app_, request));
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), invitees);
  EXPECT_EQ(hints->current_asr_glossary_hint(), nullptr);  // cleared when the run ended

  // A recording keeps its own names: the run leaves them alone.
  heard.clear();
  hints->set_known_participant_names(std::vector<std::string>{"Recording Person"});
  tovrinax::testing::RunningRecording recording(*app_);
  EXPECT_FALSE(run_retranscription(*app_, request));
  recording.end();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), std::vector<std::string>{"Recording Person"});
  EXPECT_EQ(hints->current_asr_glossary_hint()->terms, std::vector<std::string>{"Recording Person"});
  hints->set_known_participant_names(std::nullopt);

  // A language the model cannot hear ends the run before any name is set.
  heard.clear();
  EXPECT_FALSE(run_retranscription(*app_, RetranscriptionRequest{"m1", folder.path().string(), "ja", "firered2-ctc-fp32", "sherpa"}));
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(hints->current_asr_glossary_hint(), nullptr);
}

// A run asking for another whisper model than the one a recording transcribes with is refused
// before it reads the recording, however long that would take: no progress, the model in use
// named and still loaded. A whisper model that an earlier run left loaded beside a recording heard
// by the speech helper is no recording's: the run loads its own, where it was refused for it.
TEST_F(RetranscriptionBatch, AnotherModelThanTheRecordingsIsRefusedBeforeTheDecode) {
  TempDir folder;
  touch(folder / "audio.wav", "not audio");
  add_meeting("m1", "Weekly", folder.path().string());
  tovrinax::testing::ScopedEnv library{"TOVRINAX_WHISPER_DIR",
                                       (std::filesystem::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "1.9.3").string()};
  TempDir models;
  whisper::test_files::write_model(models.path() / "whisper.cpp" / "ggml-tiny.bin", 66 * whisper::test_files::mib);
  whisper::test_files::write_model(models.path() / "whisper.cpp" / "ggml-base.bin", 128 * whisper::test_files::mib);
  ASSERT_TRUE(whisper::whisper_init(*whisper::whisper_engine_slot(*app_), models.path(), whisper::default_machine_services()));
  auto engine = whisper::current_whisper_engine(*app_);
  ASSERT_TRUE(whisper::discover_whisper_models(*engine));
  set_interface_language(*app_, InterfaceLanguage::de);
  auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
  const std::string refusal =
      lookup_message(InterfaceLanguage::de, "asr.modelInUseByRecording", {{"model", "tiny"}, {"chosen", "base"}});

  struct Case {
    const char* provider;
    const char* model;
    bool refused;
  } cases[] = {{"localWhisper", "tiny", true}, {"sherpa", "sensevoice-int8", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    database::save_transcript_settings(*pool, c.provider, c.model);
    ASSERT_TRUE(whisper::load_whisper_model(*engine, "tiny"));
    std::vector<std::string> stages;
    auto listening = app_->events().listen("retranscription-progress", [&stages](const Json& payload) {
      stages.push_back(payload["stage"].get<std::string>());
    });
    tovrinax::testing::RunningRecording recording(*app_);
    auto run = run_retranscription(*app_, RetranscriptionRequest{"m1", folder.path().string(), {}, "base", "localWhisper"});
    app_->events().unlisten(listening);
    if (c.refused) {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error(), refusal);
      EXPECT_EQ(stages, std::vector<std::string>{});
      EXPECT_EQ(whisper::current_whisper_model_name(*engine), "tiny");
    } else {
      EXPECT_NE(run ? std::string() : run.error(), refusal);
      EXPECT_EQ(whisper::current_whisper_model_name(*engine), "base");
    }
  }
}

}  // namespace
}  // namespace tovrinax::audio_import

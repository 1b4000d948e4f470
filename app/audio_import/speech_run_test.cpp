#include "audio_import/speech_run.hpp"

#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_preferences.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/onnx_runtime.hpp"
#include "testing/fake_audio_host.hpp"
#include "testing/headless_app.hpp"
#include "testing/migrated_library.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/whisper_model_file.hpp"
#include "testing/write_between.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"
#include "whisper_engine/engine_start.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrinax::audio_import {
namespace {

TEST(ModelLanguageCheck, EachEngineHearsItsOwnLanguages) {
  using Text = std::optional<std::string>;
  struct Case {
    Text provider, model, language;
    bool heard;
  };
  const Text none;
  const std::vector<Case> cases{
      // no language, or automatic detection: every model
      {"sherpa", "firered2-ctc-fp32", none, true},
      {"sherpa", "firered2-ctc-fp32", "", true},
      {"sherpa", "firered2-ctc-fp32", "auto-translate", true},
      {"sherpa", "firered2-ctc-fp32", "AUTO", false},  // the prefix is compared as written
      // Taiwanese: only the Breeze 26 models, whatever the engine
      {"whisper", "breeze-asr-26-q5_0", "NAN-tw", true},
      {"whisper", "large-v3-turbo", "nan-TW", false},
      {"whisper", none, "nan-TW", false},
      // the helper's models: SenseVoice without a model named, FireRed its three
      {"sherpa", none, "ja", true},
      {"sherpa", "", "de", false},
      {"sherpa", "sensevoice-int8", "YUE", true},
      {"sherpa", "sensevoice-int8", "fr", false},
      {"sherpa", "firered2-aed-int8", "zh-tw", true},
      {"sherpa", "firered2-aed-int8", "ja", false},
      {"sherpa", "firered2-aed-int8", "zh-TW-x", false},  // whole codes only
      {"sherpa", "qwen3-asr-int8", "de", true},
      {"sherpa", "short", "de", true},
      // Breeze under any engine; other whisper models hear everything
      {"whisper", "breeze-asr-25-q5_0", "en", true},
      {"whisper", "breeze-asr-25-q5_0", "ja", false},
      {none, "breeze-asr-25", "ko", false},
      {"whisper", "large-v3-turbo", "ja", true},
      {"whisper", "breeze", "ja", true},  // too short to name a Breeze model
      {"parakeet", "sensevoice-int8", "fr", true},  // SenseVoice's list only counts for the helper
  };
  for (const auto& c : cases)
    EXPECT_EQ(model_supports_language(c.provider, c.model, c.language), c.heard)
        << c.provider.value_or("-") << " / " << c.model.value_or("-") << " / " << c.language.value_or("-");
}

// A failed speech detection says why in the user's language: the kind of failure the detector's
// words tell, never those words.
TEST(SpeechDetectionFailure, IsSaidByTheKindItsWordsTell) {
  const std::vector<std::pair<std::string, FailureKind>> cases{
      {"Failed to keep the decoded audio: No space left on device (os error 28)", FailureKind::disk_full},
      {"the sources' windows differ in length", FailureKind::unexpected},
  };
  for (const auto& [error, kind] : cases) {
    for (auto language : {InterfaceLanguage::de, InterfaceLanguage::zh_tw}) {
      const auto said = speech_detection_failure(language, "test", error);
      EXPECT_EQ(said, lookup_message(language, "import.vadFailed", {{"error", failure_sentence(language, kind)}}));
      EXPECT_EQ(said.find(error), std::string::npos) << said;
    }
  }
}

TEST(EngineRun, AFailureThrownByTheWorkComesBackAsItsErrorText) {
  auto app = tovrinax::testing::make_test_app();
  auto result = run_with_engine<int>(*app, EngineChoice{"whisper", "large-v3-turbo", false}, std::nullopt,
                                     []() -> std::expected<int, std::string> {
                                       throw std::runtime_error("Failed to write transcripts.json: disk full");
                                     });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to write transcripts.json: disk full");
}

// The rows of a run are written after the run has read the meeting's old ones; another part of the
// program (the search index, a classification) writes just after that read: the rows still go in,
// after the other write, instead of failing at once on what was read.
// A run that asks for another whisper model than the one a running recording transcribes with is
// refused, in the user's language with the way on, and the recording keeps its model: loading the
// run's model under it lost the recording's lines while the models changed and heard the rest
// with the run's model. Without a recording the run loads the model it asks for.
TEST(EngineRun, AnotherWhisperModelIsNotLoadedUnderARunningRecording) {
  namespace fs = std::filesystem;
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  tovrinax::testing::ScopedEnv library{"TOVRINAX_WHISPER_DIR",
                                       (fs::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "1.9.3").string()};
  tovrinax::testing::TempDir data, recordings, models;
  tovrinax::testing::ScopedEnv data_home{"XDG_DATA_HOME", data.path().string()};
  using whisper::test_files::mib;
  whisper::test_files::write_model(models.path() / "whisper.cpp" / "ggml-tiny.bin", 66 * mib);
  whisper::test_files::write_model(models.path() / "whisper.cpp" / "ggml-base.bin", 128 * mib);

  auto app = tovrinax::testing::make_test_app();
  set_interface_language(*app, InterfaceLanguage::fr);
  audio::check_recording_lock_at_startup(*app);
  auto host = std::make_shared<tovrinax::testing::FakeAudioHost>();
  platform::AudioHostDevices devices;
  devices.inputs.push_back(tovrinax::testing::fake_device("Desk Mic", false));
  devices.default_input = devices.inputs.back();
  host->set_devices(devices);
  app->state().manage<platform::AudioHost>(host);
  auto services = std::make_shared<audio::RecordingServices>();
  services->load_recording_preferences = [&](App&) -> std::expected<audio::RecordingPreferences, std::string> {
    auto record = audio::recording_preferences_to_value(audio::default_recording_preferences(false)).value();
    record.update(Json{{"record_only", false}, {"save_folder", recordings.path().string()}});
    return read_value<audio::RecordingPreferences>(record);
  };
  // The recording transcribes with the model already loaded.
  services->init_local_transcription_engine = [](App&) { return std::expected<void, std::string>(); };
  app->state().manage(std::move(services));
  audio::register_recording_commands(app->commands());
  auto made = whisper::whisper_init(*whisper::whisper_engine_slot(*app), models.path(), whisper::default_machine_services());
  ASSERT_TRUE(made) << made.error();
  auto engine = whisper::current_whisper_engine(*app);
  ASSERT_TRUE(whisper::discover_whisper_models(*engine));
  ASSERT_TRUE(whisper::load_whisper_model(*engine, "tiny"));
  const RunTexts texts{"app_lib::audio::import", "import.cancelled", "Failed to load model '{}': {}",
                       "Failed to query config: {}", "Model discovery error (continuing): {}", false};

  auto started = tovrinax::testing::call(*app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Weekly"}});
  ASSERT_TRUE(started) << started.error();
  auto refused = SpeechRun::prepare(*app, false, "base", texts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), lookup_message(InterfaceLanguage::fr, "asr.modelInUseByRecording",
                                            {{"model", "tiny"}, {"chosen", "base"}}));
  EXPECT_EQ(whisper::current_whisper_model_name(*engine), "tiny");
  // The model the recording uses serves the run as it is.
  EXPECT_TRUE(SpeechRun::prepare(*app, false, "tiny", texts));
  ASSERT_EQ(tovrinax::testing::call(*app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "stopped");

  ASSERT_TRUE(whisper::load_whisper_model(*engine, "tiny"));
  EXPECT_TRUE(SpeechRun::prepare(*app, false, "base", texts));
  EXPECT_EQ(whisper::current_whisper_model_name(*engine), "base");
}

TEST(TranscriptRows, AWriteOfAnotherConnectionAfterTheRunsReadIsWaitedFor) {
  testing::MigratedLibrary library;
  library.run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 'M', 'c', 'u'), ('other', 'O', 'c', 'u')");
  testing::WriteBetweenReadAndWrite other(library.pool, "UPDATE meetings SET title = 'Renamed' WHERE id = 'other'");
  std::vector<TranscriptSegment> rows{{.id = "t1", .text = "Hello", .timestamp = "2026-01-01T00:00:00Z",
                                       .audio_start_time = 0.0, .audio_end_time = 1.0, .duration = 1.0}};
  auto stored = store_transcript_rows(library.pool, "m", rows, [](database::Connection& db) -> std::expected<void, std::string> {
    db.query("SELECT count(*) FROM transcripts WHERE meeting_id = 'm'").step();
    return {};
  });
  ASSERT_TRUE(other.came());
  EXPECT_EQ(other.failure(), "");
  ASSERT_TRUE(stored) << stored.error();
  other.finish();
  EXPECT_EQ(library.rows("SELECT transcript FROM transcripts WHERE meeting_id = 'm'"), "Hello");
  EXPECT_EQ(library.rows("SELECT title FROM meetings WHERE id = 'other'"), "Renamed");
}

// Another program holds the library's write lock past the wait: the rows fail with the library's
// sentence in the user's language alone, with no English head before it, and nothing is written.
TEST(TranscriptRows, ALibraryHeldPastTheWaitIsToldInTheUsersSentenceAlone) {
  testing::MigratedLibrary library;
  const std::string sentence = "Die Bibliothek wird von einem anderen Programm verwendet.";
  database::PoolOptions options{.path = library.folder / "meeting_minutes.sqlite"};
  options.connection.busy_timeout = std::chrono::milliseconds(50);
  options.connection.busy_message = [&](std::string_view, std::chrono::milliseconds) { return sentence; };
  auto waiting = database::ConnectionPool::create(std::move(options));
  auto holder = library.pool.acquire();
  database::Transaction held(*holder, database::Transaction::Begin::immediate);
  std::vector<TranscriptSegment> rows{{.id = "t1", .text = "Hello", .timestamp = "2026-01-01T00:00:00Z",
                                       .audio_start_time = 0.0, .audio_end_time = 1.0, .duration = 1.0}};
  auto stored = store_transcript_rows(*waiting, "m", rows, [](database::Connection& db) {
    return statement_step("Failed to create meeting", [&] {
      db.execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 'M', 'c', 'u')");
    });
  });
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), sentence);
  held.commit();
  EXPECT_EQ(library.rows("SELECT count(*) FROM meetings WHERE id = 'm'"), "0");
}

}  // namespace
}  // namespace tovrinax::audio_import

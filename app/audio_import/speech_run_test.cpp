#include "audio_import/speech_run.hpp"

#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_preferences.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/onnx_runtime.hpp"
#include "database/settings_repository.hpp"
#include "models/models_path.hpp"
#include "sherpa_engine/catalog.hpp"
#include "testing/captured_log.hpp"
#include "testing/fake_audio_host.hpp"
#include "testing/headless_app.hpp"
#include "testing/library_app.hpp"
#include "testing/migrated_library.hpp"
#include "testing/running_recording.hpp"
#include "testing/scoped_env.hpp"
#include "testing/speech_helper_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"
#include "testing/whisper_model_file.hpp"
#include "testing/write_between.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"
#include "transcription/engine.hpp"
#include "transcription/sherpa_provider.hpp"
#include "whisper_engine/engine_start.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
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
const RunTexts import_run_texts{"app_lib::audio::import", "import.cancelled", "Failed to load model '{}': {}",
                                "Failed to query config: {}", "Model discovery error (continuing): {}", false};

// A program with the whisper engine on "tiny" of two models, whose recordings start as the
// recording command starts them and are heard with the model already loaded.
class WhisperRunBesideARecording : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
    ASSERT_TRUE(runtime) << runtime.error();
    using whisper::test_files::mib;
    whisper::test_files::write_model(models_.path() / "whisper.cpp" / "ggml-tiny.bin", 66 * mib);
    whisper::test_files::write_model(models_.path() / "whisper.cpp" / "ggml-base.bin", 128 * mib);

    app_ = tovrinax::testing::make_test_app();
    set_interface_language(*app_, InterfaceLanguage::fr);
    audio::check_recording_lock_at_startup(*app_);
    auto host = std::make_shared<tovrinax::testing::FakeAudioHost>();
    platform::AudioHostDevices devices;
    devices.inputs.push_back(tovrinax::testing::fake_device("Desk Mic", false));
    devices.default_input = devices.inputs.back();
    host->set_devices(devices);
    app_->state().manage<platform::AudioHost>(host);
    auto services = std::make_shared<audio::RecordingServices>();
    services->load_recording_preferences = [this](App&) -> std::expected<audio::RecordingPreferences, std::string> {
      auto record = audio::recording_preferences_to_value(audio::default_recording_preferences(false)).value();
      record.update(Json{{"record_only", false}, {"save_folder", recordings_.path().string()}});
      return read_value<audio::RecordingPreferences>(record);
    };
    services->init_local_transcription_engine = [this](App&) {
      if (on_engine_start_) on_engine_start_();
      return std::expected<void, std::string>();
    };
    app_->state().manage(std::move(services));
    audio::register_recording_commands(app_->commands());
    auto made = whisper::whisper_init(*whisper::whisper_engine_slot(*app_), models_.path(), whisper::default_machine_services());
    ASSERT_TRUE(made) << made.error();
    engine_ = whisper::current_whisper_engine(*app_);
    ASSERT_TRUE(whisper::discover_whisper_models(*engine_));
    ASSERT_TRUE(whisper::load_whisper_model(*engine_, "tiny"));
  }
  CommandResult start_recording() {
    return tovrinax::testing::call(*app_, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Weekly"}});
  }
  CommandResult stop_recording() {
    return tovrinax::testing::call(*app_, "stop_recording", Json{{"args", {{"save_path", ""}}}});
  }
  std::string refusal(const std::string& current, const std::string& chosen) const {
    return lookup_message(InterfaceLanguage::fr, "asr.modelInUseByRecording", {{"model", current}, {"chosen", chosen}});
  }

  tovrinax::testing::CapturedLog log_;
  tovrinax::testing::ScopedEnv library_{"TOVRINAX_WHISPER_DIR",
                                        (std::filesystem::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "1.9.3").string()};
  tovrinax::testing::TempDir data_, recordings_, models_;
  tovrinax::testing::ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().string()};
  std::shared_ptr<App> app_;
  whisper::EngineHandle engine_;
  // Runs inside the recording's start, where the start has checked that nothing records and is
  // about to ready its speech engine.
  std::function<void()> on_engine_start_;
};

// A run that asks for another whisper model than the one a running recording transcribes with is
// refused, in the user's language with the way on, and the recording keeps its model: loading the
// run's model under it lost the recording's lines while the models changed and heard the rest
// with the run's model. Without a recording the run loads the model it asks for.
TEST_F(WhisperRunBesideARecording, AnotherWhisperModelIsNotLoadedUnderARunningRecording) {
  auto started = start_recording();
  ASSERT_TRUE(started) << started.error();
  auto refused = SpeechRun::prepare(*app_, false, "base", import_run_texts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), refusal("tiny", "base"));
  EXPECT_EQ(whisper::current_whisper_model_name(*engine_), "tiny");
  // The model the recording uses serves the run as it is.
  EXPECT_TRUE(SpeechRun::prepare(*app_, false, "tiny", import_run_texts));
  ASSERT_EQ(stop_recording().value(), "stopped");

  ASSERT_TRUE(whisper::load_whisper_model(*engine_, "tiny"));
  EXPECT_TRUE(SpeechRun::prepare(*app_, false, "base", import_run_texts));
  EXPECT_EQ(whisper::current_whisper_model_name(*engine_), "base");
}

// A run that starts while a recording starts: the recording's start has found no file job and
// readies its engine, the run asks for another model. The run's check of the recording and its
// load wait for the start, then refuse, and the recording keeps the model it started with; the
// run's load slipped in between and changed the model under the new recording.
TEST_F(WhisperRunBesideARecording, ARunStartedDuringARecordingsStartWaitsForItAndIsRefused) {
  std::future<std::expected<SpeechRun, std::string>> run;
  on_engine_start_ = [&] {
    run = std::async(std::launch::async, [&] { return SpeechRun::prepare(*app_, false, "base", import_run_texts); });
    // The run waits for the speech engine, or it went past its check of the recording to its load.
    EXPECT_TRUE(tovrinax::testing::wait_until([&] {
      auto text = log_.text();
      return text.find("Waiting for the speech engine") != std::string::npos ||
             text.find("Loading Whisper model 'base'") != std::string::npos;
    }));
  };
  auto started = start_recording();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(run.valid());
  auto refused = run.get();
  ASSERT_FALSE(refused) << "the run loaded its model while the recording started";
  EXPECT_EQ(refused.error(), refusal("tiny", "base"));
  EXPECT_EQ(whisper::current_whisper_model_name(*engine_), "tiny");
  ASSERT_EQ(stop_recording().value(), "stopped");
}

// A piece that fails, or that a stop aborts, ends a run long after it began: it is told in the
// interface language of that moment, which the user may have changed while the file was heard,
// as a run begun in that language tells it.
TEST_F(WhisperRunBesideARecording, APiecesFailureOrStopIsToldInTheLanguageOfTheMomentItComes) {
  tovrinax::testing::ScopedEnv failing{"WHISPER_STAND_IN_FAIL", "7"};
  const std::vector<float> samples(16'000, 0.01f);
  const std::atomic<bool> going{false}, stopped{true};
  for (auto [started_in, told_in] : {std::pair{InterfaceLanguage::fr, InterfaceLanguage::de},
                                     std::pair{InterfaceLanguage::en, InterfaceLanguage::ja},
                                     std::pair{InterfaceLanguage::ko, InterfaceLanguage::en}}) {
    SCOPED_TRACE(fmt::format("{} then {}", static_cast<int>(started_in), static_cast<int>(told_in)));
    set_interface_language(*app_, told_in);
    auto begun_then = SpeechRun::prepare(*app_, false, "tiny", import_run_texts);
    ASSERT_TRUE(begun_then) << begun_then.error();
    auto failure = begun_then->transcribe(samples, std::nullopt, 75.0, going);
    ASSERT_FALSE(failure);
    ASSERT_NE(failure.error().find("01:15"), std::string::npos) << failure.error();

    set_interface_language(*app_, started_in);
    auto run = SpeechRun::prepare(*app_, false, "tiny", import_run_texts);
    ASSERT_TRUE(run) << run.error();
    set_interface_language(*app_, told_in);
    auto failed = run->transcribe(samples, std::nullopt, 75.0, going);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), failure.error());
    auto stop = run->transcribe(samples, std::nullopt, 75.0, stopped);
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error(), lookup_message(told_in, "import.cancelled"));
  }
}

// A program with a library and the speech helper (the stand-in) beside two helper models.
class HelperRunBesideARecording : public database::testing::AppWithDataFolder {
 protected:
  HelperRunBesideARecording() {
    EXPECT_TRUE(call("initialize_fresh_database"));
    app_->state().manage(sherpa::SherpaManager::create(*app_));
    models::set_current_models_root(*app_, models_.path());
    for (const char* id : {"sensevoice-int8", "qwen3-asr-int8"})
      sherpa::testing::install_placeholder_model(models_.path(), *sherpa::find_sherpa_asr_model(id));
  }
  ~HelperRunBesideARecording() override { transcription::unload_sherpa_asr_model(*app_); }
  void choose(std::string_view provider, std::string_view model) {
    database::save_transcript_settings(*app_->state().try_get<database::AppState>()->db_manager->pool(), provider, model);
  }
  // A run's two steps, with nothing between them: the choice of the model and its load.
  std::expected<SpeechRun, std::string> run_with(const std::string& model) {
    auto run = SpeechRun::prepare(*app_, true, model, import_run_texts);
    if (run) TRY(run->load(*app_));
    return run;
  }
  // The helper's sensevoice chosen for recordings, and what a recording's start reads of it.
  whisper::EngineStartServices heard_by_sensevoice() {
    choose("sherpa", "sensevoice-int8");
    whisper::EngineStartServices services;
    services.load_transcript_config = [] {
      return std::optional(whisper::TranscriptSettings{"sherpa", "sensevoice-int8"});
    };
    return services;
  }
  std::optional<std::string> loaded() {
    auto held = transcription::loaded_sherpa_provider(*app_);
    return held ? std::optional(held->model_id()) : std::nullopt;
  }

  tovrinax::testing::TempDir models_;
  tovrinax::testing::ScopedEnv helper_{sherpa::helper_path_variable, KESTRUNE_STAND_IN};
  tovrinax::testing::ScopedEnv hello_{"KESTRUNE_STAND_IN_HELLO", "ok"};
};

// A recording heard by whisper holds no helper model: a helper run beside it loads the model it
// asks for, also when an earlier run of the same recording left another one loaded, where that
// model was taken for the recording's and the run refused for it.
TEST_F(HelperRunBesideARecording, ARecordingHeardByWhisperLeavesTheHelperModelsFree) {
  choose("localWhisper", "base");
  tovrinax::testing::RunningRecording recording(*app_);
  auto first = run_with("sensevoice-int8");
  ASSERT_TRUE(first) << first.error();
  auto second = run_with("qwen3-asr-int8");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(loaded(), "qwen3-asr-int8");
}

// The engine a recording hears with is the one it started with: the settings changed to whisper
// during a recording heard by the helper leave the recording's helper model the recording's.
TEST_F(HelperRunBesideARecording, ASettingChangedDuringTheRecordingLeavesItsModelTheRecordings) {
  choose("sherpa", "sensevoice-int8");
  ASSERT_TRUE(run_with("sensevoice-int8"));  // as the recording's start loads it
  tovrinax::testing::RunningRecording recording(*app_);
  audio::recording_session(*app_).live_engine = audio::RecordingSession::LiveEngine::helper;  // as its transcription starts
  choose("localWhisper", "base");
  EXPECT_FALSE(run_with("qwen3-asr-int8")) << "the run replaced the recording's helper model";
  EXPECT_EQ(loaded(), "sensevoice-int8");
}

// A recording heard by the helper keeps its model: a run asking for another is refused in the
// interface language, naming both models as the settings do, and the recording's stays loaded.
TEST_F(HelperRunBesideARecording, ARecordingHeardByTheHelperKeepsItsModelAndTheRefusalNamesBoth) {
  set_interface_language(*app_, InterfaceLanguage::fr);
  choose("sherpa", "sensevoice-int8");
  ASSERT_TRUE(run_with("sensevoice-int8"));  // as the recording's start loads it
  tovrinax::testing::RunningRecording recording(*app_);
  auto refused = run_with("qwen3-asr-int8");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), lookup_message(InterfaceLanguage::fr, "asr.modelInUseByRecording",
                                            {{"model", "Oreille d'ostrel · multilingue (rapide)"},
                                             {"chosen", "Oreille d'ostrel · multilingue (léger)"}}));
  EXPECT_EQ(loaded(), "sensevoice-int8");
  EXPECT_TRUE(run_with("sensevoice-int8")) << "the recording's own model serves the run";
}

// The helper holds none of a run's model while the run decodes its file: the model is loaded by
// the run's second step. A recording started in between is heard with the run's model all the
// same, and the run then finds it loaded; once the run is over, a recording loads its own.
TEST_F(HelperRunBesideARecording, TheRunsModelIsLoadedAfterTheDecodeAndARecordingBetweenTakesIt) {
  choose("sherpa", "sensevoice-int8");
  auto run = SpeechRun::prepare(*app_, true, "qwen3-asr-int8", import_run_texts);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(loaded(), std::nullopt) << "the model was loaded before the decode";

  tovrinax::testing::RunningRecording recording(*app_);
  auto recordings = transcription::recording_sherpa_provider(*app_, [] { return false; }, "sensevoice-int8",
                                                              transcription::RecordingStep::check);
  ASSERT_TRUE(recordings) << recordings.error();
  EXPECT_TRUE(recordings->file_jobs);
  EXPECT_EQ(recordings->provider->model_id(), "qwen3-asr-int8");
  audio::recording_session(*app_).live_engine = audio::RecordingSession::LiveEngine::helper;
  auto loaded_now = run->load(*app_);
  ASSERT_TRUE(loaded_now) << loaded_now.error();
  EXPECT_EQ(loaded(), "qwen3-asr-int8");
  recording.end();

  run = std::unexpected(std::string("over"));
  auto own = transcription::recording_sherpa_provider(*app_, [] { return false; }, "sensevoice-int8",
                                                              transcription::RecordingStep::check);
  ASSERT_TRUE(own) << own.error();
  EXPECT_FALSE(own->file_jobs);
  EXPECT_EQ(own->provider->model_id(), "sensevoice-int8");
}

// A recording started while a run decodes loads the run's model for itself; when that model will
// not load, the recording is heard with its own, and the run ends with the load's error, the one it
// gets loading the model alone, not with a refusal for the recording. Across two runs in a row:
// the next run's claim is its own and carries no earlier failure.
TEST_F(HelperRunBesideARecording, ARunWhoseModelWouldNotLoadForTheRecordingIsToldTheLoadsError) {
  const std::string broken_folder(sherpa::find_sherpa_asr_model("qwen3-asr-int8")->folder);
  tovrinax::testing::ScopedEnv broken{"KESTRUNE_STAND_IN_ASR_LOAD", "error-for:" + broken_folder};
  set_interface_language(*app_, InterfaceLanguage::fr);
  auto services = heard_by_sensevoice();

  auto run = SpeechRun::prepare(*app_, true, "qwen3-asr-int8", import_run_texts);
  ASSERT_TRUE(run) << run.error();
  std::optional<tovrinax::testing::RunningRecording> recording(std::in_place, *app_);
  auto started = transcription::initialize_transcription_engine(*app_, services);  // as the recording's start does
  ASSERT_TRUE(started) << started.error();
  ASSERT_NE(started->provider, nullptr);
  EXPECT_EQ(loaded(), "sensevoice-int8");
  audio::recording_session(*app_).live_engine = audio::RecordingSession::LiveEngine::helper;
  auto loaded_now = run->load(*app_);
  ASSERT_FALSE(loaded_now) << "the run loaded a model that does not load";
  EXPECT_EQ(loaded(), "sensevoice-int8") << "the recording's model was replaced";

  // A second run of the same model, started while the recording runs, is refused for it at once.
  auto again = SpeechRun::prepare(*app_, true, "qwen3-asr-int8", import_run_texts);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), lookup_message(InterfaceLanguage::fr, "asr.modelInUseByRecording",
                                          {{"model", transcription::helper_model_name(InterfaceLanguage::fr, "sensevoice-int8")},
                                           {"chosen", transcription::helper_model_name(InterfaceLanguage::fr, "qwen3-asr-int8")}}));
  recording.reset();
  run = std::unexpected(std::string("over"));
  auto alone = run_with("qwen3-asr-int8");
  ASSERT_FALSE(alone);
  EXPECT_EQ(loaded_now.error(), alone.error());
  EXPECT_NE(loaded_now.error(), again.error());
}

// What two recordings in a row, started while runs decode their files, leave the runs: a run is
// told why its model would not load only while the load that took its place holds the helper. A
// later recording heard with another run's model displaced it, and the refusal names that model;
// two runs of the broken model are each told the failure.
TEST_F(HelperRunBesideARecording, ARunIsToldTheFailureOfTheLoadThatDisplacedItNotAnEarlierOne) {
  sherpa::testing::install_placeholder_model(models_.path(), *sherpa::find_sherpa_asr_model("firered2-ctc-int8"));
  const std::string broken_folder(sherpa::find_sherpa_asr_model("qwen3-asr-int8")->folder);
  tovrinax::testing::ScopedEnv broken{"KESTRUNE_STAND_IN_ASR_LOAD", "error-for:" + broken_folder};
  set_interface_language(*app_, InterfaceLanguage::en);
  auto services = heard_by_sensevoice();
  auto start_recording = [&] {
    auto recording = std::make_unique<tovrinax::testing::RunningRecording>(*app_);
    auto started = transcription::initialize_transcription_engine(*app_, services);  // as the recording's start does
    EXPECT_TRUE(started) << started.error();
    audio::recording_session(*app_).live_engine = audio::RecordingSession::LiveEngine::helper;
    return recording;
  };

  auto first = SpeechRun::prepare(*app_, true, "qwen3-asr-int8", import_run_texts);
  auto second = SpeechRun::prepare(*app_, true, "qwen3-asr-int8", import_run_texts);
  ASSERT_TRUE(first && second);
  auto recording = start_recording();
  EXPECT_EQ(loaded(), "sensevoice-int8");
  auto second_told = second->load(*app_);  // while the recording whose load displaced it runs
  ASSERT_FALSE(second_told);
  recording.reset();
  audio::recording_session(*app_).live_engine = audio::RecordingSession::LiveEngine::none;

  // A third run chose a model that loads; the next recording is heard with it.
  auto third = SpeechRun::prepare(*app_, true, "firered2-ctc-int8", import_run_texts);
  ASSERT_TRUE(third) << third.error();
  recording = start_recording();
  EXPECT_EQ(loaded(), "firered2-ctc-int8");
  auto first_told = first->load(*app_);
  ASSERT_FALSE(first_told) << "the run replaced the recording's model";
  EXPECT_EQ(first_told.error(),
            lookup_message(InterfaceLanguage::en, "asr.modelInUseByRecording",
                           {{"model", transcription::helper_model_name(InterfaceLanguage::en, "firered2-ctc-int8")},
                            {"chosen", transcription::helper_model_name(InterfaceLanguage::en, "qwen3-asr-int8")}}));
  ASSERT_TRUE(third->load(*app_));
  recording.reset();
  first = second = third = std::unexpected(std::string("over"));

  auto alone = run_with("qwen3-asr-int8");
  ASSERT_FALSE(alone);
  EXPECT_EQ(second_told.error(), alone.error()) << "the run was not told why its model would not load";
}

// The failure a run is told is worded when the run is told it, in the interface language of that
// moment: a user who changed it since the recording started reads the run's end in the new one.
TEST_F(HelperRunBesideARecording, ARunsModelFailureIsToldInTheLanguageOfTheMomentItEnds) {
  const std::string broken_folder(sherpa::find_sherpa_asr_model("qwen3-asr-int8")->folder);
  tovrinax::testing::ScopedEnv broken{"KESTRUNE_STAND_IN_ASR_LOAD", "error-for:" + broken_folder};
  auto services = heard_by_sensevoice();
  for (auto [started_in, told_in] : {std::pair{InterfaceLanguage::fr, InterfaceLanguage::de},
                                     std::pair{InterfaceLanguage::en, InterfaceLanguage::ja},
                                     std::pair{InterfaceLanguage::ja, InterfaceLanguage::ko}}) {
    SCOPED_TRACE(fmt::format("{} then {}", static_cast<int>(started_in), static_cast<int>(told_in)));
    set_interface_language(*app_, started_in);
    auto run = SpeechRun::prepare(*app_, true, "qwen3-asr-int8", import_run_texts);
    ASSERT_TRUE(run) << run.error();
    std::optional<tovrinax::testing::RunningRecording> recording(std::in_place, *app_);
    ASSERT_TRUE(transcription::initialize_transcription_engine(*app_, services));
    audio::recording_session(*app_).live_engine = audio::RecordingSession::LiveEngine::helper;
    set_interface_language(*app_, told_in);
    auto told = run->load(*app_);
    ASSERT_FALSE(told);
    recording.reset();
    audio::recording_session(*app_).live_engine = audio::RecordingSession::LiveEngine::none;
    run = std::unexpected(std::string("over"));
    auto alone = run_with("qwen3-asr-int8");
    ASSERT_FALSE(alone);
    EXPECT_EQ(told.error(), alone.error());
  }
}

// A run that decodes its file while a recording heard with another helper model starts is refused
// when it comes to load its own, and the refusal is worded then: a user who changed the interface
// language since the run began reads it in the new one.
TEST_F(HelperRunBesideARecording, ARefusalForARecordingIsToldInTheLanguageOfTheMomentItComes) {
  choose("sherpa", "sensevoice-int8");
  for (auto [started_in, told_in] : {std::pair{InterfaceLanguage::fr, InterfaceLanguage::de},
                                     std::pair{InterfaceLanguage::en, InterfaceLanguage::ja},
                                     std::pair{InterfaceLanguage::ko, InterfaceLanguage::en}}) {
    SCOPED_TRACE(fmt::format("{} then {}", static_cast<int>(started_in), static_cast<int>(told_in)));
    set_interface_language(*app_, started_in);
    ASSERT_TRUE(run_with("sensevoice-int8"));  // left loaded by an earlier run
    auto run = SpeechRun::prepare(*app_, true, "qwen3-asr-int8", import_run_texts);
    ASSERT_TRUE(run) << run.error();
    std::optional<tovrinax::testing::RunningRecording> recording(std::in_place, *app_);
    audio::recording_session(*app_).live_engine = audio::RecordingSession::LiveEngine::helper;
    set_interface_language(*app_, told_in);
    auto told = run->load(*app_);
    ASSERT_FALSE(told) << "the run replaced the recording's model";
    EXPECT_EQ(told.error(),
              lookup_message(told_in, "asr.modelInUseByRecording",
                             {{"model", transcription::helper_model_name(told_in, "sensevoice-int8")},
                              {"chosen", transcription::helper_model_name(told_in, "qwen3-asr-int8")}}));
    EXPECT_EQ(loaded(), "sensevoice-int8");
    recording.reset();
    audio::recording_session(*app_).live_engine = audio::RecordingSession::LiveEngine::none;
    run = std::unexpected(std::string("over"));
  }
}

// The helper's piece that fails ends a run long after it began, as does a piece asked of a run
// whose model was never loaded: each is told in the interface language of that moment, whole, and
// so a batch job that keeps the failure by its words finds them and shows them in the language in
// force when the page reads the job, where a text half in the run's first language was kept as it
// came and read so ever after.
TEST_F(HelperRunBesideARecording, APiecesFailureIsToldInTheLanguageOfTheMomentItComes) {
  tovrinax::testing::ScopedEnv busy{"KESTRUNE_STAND_IN_ASR_SCRIPT", "busy,busy,busy"};
  const std::vector<float> samples(16'000, 0.01f);
  const std::atomic<bool> going{false};
  struct Case {
    InterfaceLanguage started_in, told_in, shown_in;
  };
  for (auto [started_in, told_in, shown_in] : {Case{InterfaceLanguage::fr, InterfaceLanguage::de, InterfaceLanguage::en},
                                               Case{InterfaceLanguage::en, InterfaceLanguage::ja, InterfaceLanguage::zh_tw},
                                               Case{InterfaceLanguage::ko, InterfaceLanguage::en, InterfaceLanguage::hi}}) {
    SCOPED_TRACE(fmt::format("{} then {}", static_cast<int>(started_in), static_cast<int>(told_in)));
    auto piece_failure = [](InterfaceLanguage language) {
      return lookup_message(language, "asr.helperSegmentFailed",
                            {{"time", "01:15"}, {"error", lookup_message(language, "asr.pieceRefused")}});
    };
    set_interface_language(*app_, started_in);
    auto run = run_with("sensevoice-int8");
    ASSERT_TRUE(run) << run.error();
    auto unloaded = SpeechRun::prepare(*app_, true, "sensevoice-int8", import_run_texts);
    ASSERT_TRUE(unloaded) << unloaded.error();
    set_interface_language(*app_, told_in);
    auto failed = run->transcribe(samples, std::nullopt, 75.0, going);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), piece_failure(told_in));
    auto kept = stored_form_of(told_in, failed.error());
    ASSERT_TRUE(kept) << "the failure was kept as it came";
    EXPECT_EQ(render_stored_message(shown_in, *kept), piece_failure(shown_in));
    auto not_ready = unloaded->transcribe(samples, std::nullopt, 75.0, going);
    ASSERT_FALSE(not_ready);
    EXPECT_EQ(not_ready.error(), lookup_message(told_in, "asr.engineNotReady"));
  }
}

// A recording's start checks its model and then starts its engine with it: a model a run chose
// that would not load at the check is not tried again by the engine start, where each try takes
// the recording's model out of the helper and loads it again.
TEST_F(HelperRunBesideARecording, ARecordingsStartTriesTheModelARunChoseOnce) {
  const std::string broken_folder(sherpa::find_sherpa_asr_model("qwen3-asr-int8")->folder);
  tovrinax::testing::ScopedEnv broken{"KESTRUNE_STAND_IN_ASR_LOAD", "error-for:" + broken_folder};
  tovrinax::testing::TempDir logs;
  const auto requests = logs.path() / "requests.jsonl";
  tovrinax::testing::ScopedEnv requests_file{"KESTRUNE_STAND_IN_REQUESTS", requests.string()};
  auto services = heard_by_sensevoice();
  auto run = SpeechRun::prepare(*app_, true, "qwen3-asr-int8", import_run_texts);
  ASSERT_TRUE(run) << run.error();
  tovrinax::testing::RunningRecording recording(*app_);
  for (int step = 0; step < 2; ++step) {  // the start's check, then its engine start
    auto started = transcription::initialize_transcription_engine(*app_, services);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->provider->model_id(), "sensevoice-int8");
  }
  auto loads = [&](std::string_view folder) {
    std::ifstream in(requests);
    int count = 0;
    for (std::string line; std::getline(in, line);)
      count += line.find("\"asr.load\"") != std::string::npos && line.find(folder) != std::string::npos;
    return count;
  };
  EXPECT_EQ(loads(broken_folder), 1);
  EXPECT_EQ(loads(sherpa::find_sherpa_asr_model("sensevoice-int8")->folder), 1);
}

// A model a run chose that a recording could not have is tried again by the next recording's start:
// once whole again, it loads, the recording is heard with it and the run transcribes with it, told
// no failure of the earlier recording.
TEST_F(HelperRunBesideARecording, TheNextRecordingsStartTriesTheRunsModelAgain) {
  choose("sherpa", "sensevoice-int8");
  const auto& chosen = *sherpa::find_sherpa_asr_model("qwen3-asr-int8");
  auto run = SpeechRun::prepare(*app_, true, "qwen3-asr-int8", import_run_texts);
  ASSERT_TRUE(run) << run.error();
  std::filesystem::remove_all(models_.path() / std::string(chosen.folder));
  auto start = [&] {
    return transcription::recording_sherpa_provider(*app_, [] { return false; }, "sensevoice-int8",
                                                    transcription::RecordingStep::check);
  };
  {
    tovrinax::testing::RunningRecording recording(*app_);
    auto first = start();
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->file_jobs);
    EXPECT_EQ(first->provider->model_id(), "sensevoice-int8");
  }
  sherpa::testing::install_placeholder_model(models_.path(), chosen);
  tovrinax::testing::RunningRecording recording(*app_);
  auto second = start();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->file_jobs);
  EXPECT_EQ(second->provider->model_id(), "qwen3-asr-int8");
  audio::recording_session(*app_).live_engine = audio::RecordingSession::LiveEngine::helper;
  auto loaded_now = run->load(*app_);
  EXPECT_TRUE(loaded_now) << loaded_now.error();
  EXPECT_EQ(loaded(), "qwen3-asr-int8");
}

// A model that cannot be had is told by the run's first step, before any decode: not downloaded,
// unknown, or without the helper program to load it.
TEST_F(HelperRunBesideARecording, AModelThatCannotBeHadIsToldBeforeTheDecode) {
  set_interface_language(*app_, InterfaceLanguage::de);
  auto missing = SpeechRun::prepare(*app_, true, "firered2-ctc-fp32", import_run_texts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), lookup_message(InterfaceLanguage::de, "asr.notDownloaded",
                                            {{"model", transcription::helper_model_name(InterfaceLanguage::de, "firered2-ctc-fp32")}}));
  EXPECT_FALSE(SpeechRun::prepare(*app_, true, "no-such-model", import_run_texts));
  {
    tovrinax::testing::TempDir nowhere;
    tovrinax::testing::ScopedEnv no_helper{sherpa::helper_path_variable, (nowhere.path() / "kestrune").string()};
    auto unstartable = SpeechRun::prepare(*app_, true, "sensevoice-int8", import_run_texts);
    ASSERT_FALSE(unstartable);
    EXPECT_EQ(unstartable.error(), lookup_message(InterfaceLanguage::de, "asr.helperNotStarted"));
  }
  EXPECT_EQ(loaded(), std::nullopt);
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

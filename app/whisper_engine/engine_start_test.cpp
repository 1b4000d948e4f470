#include "whisper_engine/engine_start.hpp"

#include "testing/captured_log.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/whisper_model_file.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace tovrinax::whisper;
using tovrinax::testing::CapturedLog;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;
using tovrinax::InterfaceLanguage;
using tovrinax::lookup_message;

namespace {

using tovrinax::whisper::test_files::mib;
constexpr std::string_view target = "app_lib::audio::transcription::engine";

using test_files::write_model;

class EngineStartTest : public ::testing::Test {
 protected:
  EngineStartTest() { no_gpu.has_nvidia_gpu = [] { return false; }; }
  EngineStartServices services(std::expected<std::optional<TranscriptSettings>, std::string> config) {
    return {[config] { return config; },
            [this](const std::string& id) -> std::expected<void, std::string> {
              sherpa_models.push_back(id);
              return sherpa_result;
            },
            [this] { return std::optional<fs::path>(models.path()); },
            no_gpu,
            slot};
  }
  EngineHandle current_whisper_engine() { return slot->current(); }
  static std::optional<TranscriptSettings> whisper(std::string model) {
    return TranscriptSettings{"localWhisper", std::move(model)};
  }

  MachineServices no_gpu = default_machine_services();
  std::shared_ptr<WhisperEngineSlot> slot = std::make_shared<WhisperEngineSlot>();
  TempDir models;
  CapturedLog log;
  ScopedEnv library{"TOVRINAX_WHISPER_DIR", (fs::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "1.9.3").string()};
  std::vector<std::string> sherpa_models;
  std::expected<void, std::string> sherpa_result;
};

TEST_F(EngineStartTest, HelperProviderByDefaultAndOnConfigurationErrors) {
  ASSERT_TRUE(init_local_transcription_engine(services(std::optional<TranscriptSettings>())));
  ASSERT_TRUE(init_local_transcription_engine(services(std::unexpected(std::string("database is locked")))));
  EXPECT_EQ(sherpa_models, (std::vector<std::string>{"sensevoice-int8", "sensevoice-int8"}));
  EXPECT_EQ(log.count("WARN", target, "⚠️ Failed to get transcript config: database is locked, defaulting to SenseVoice"), 1u);
  sherpa_result = std::unexpected(std::string("Transcription engine failed: helper returned no handle"));
  EXPECT_EQ(init_local_transcription_engine(services(TranscriptSettings{"sherpa", "zipformer"})).error(),
            "Transcription engine failed: helper returned no handle");
  EXPECT_EQ(current_whisper_engine(), nullptr);
}

// A transcription service an earlier version kept in the settings (or a name not spelled exactly)
// does not run here: the user reads, in the interface language, to choose a speech model where the
// settings page offers them, never the stored names.
TEST_F(EngineStartTest, UnsupportedProvidersAreRefusedByExactName) {
  for (auto [provider, language] : {std::pair{"LocalWhisper", InterfaceLanguage::ja}, {"deepgram", InterfaceLanguage::de},
                                    {"openai", InterfaceLanguage::zh_cn}}) {
    SCOPED_TRACE(provider);
    auto start = services(TranscriptSettings{provider, "tiny"});
    start.language = [language] { return language; };
    auto refused = init_local_transcription_engine(start);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), lookup_message(language, "asr.engineNotLocal"));
    for (const char* name : {provider, "localWhisper", "sherpa"}) EXPECT_EQ(refused.error().find(name), std::string::npos);
  }
  EXPECT_EQ(current_whisper_engine(), nullptr);
  EXPECT_TRUE(sherpa_models.empty());
}

TEST_F(EngineStartTest, WhisperModelChoice) {
  EXPECT_EQ(init_local_transcription_engine(services(whisper("tiny"))).error(),
            "No speech models are available. Please download a model to enable transcription.");
  ASSERT_NE(current_whisper_engine(), nullptr);  // the engine created stays

  write_model(models / "whisper.cpp" / "ggml-base.bin", 128 * mib);
  write_model(models / "whisper.cpp" / "ggml-small.bin", 420 * mib);
  // Configured but missing: the first Available model in catalogue order.
  ASSERT_TRUE(init_local_transcription_engine(services(whisper("tiny"))));
  EXPECT_EQ(current_whisper_model_name(*current_whisper_engine()), "base");
  EXPECT_EQ(log.count("WARN", target, "Configured model 'tiny' not found, falling back to first available: base"), 1u);
  // Already loaded: kept, whatever the configuration names.
  ASSERT_TRUE(init_local_transcription_engine(services(whisper("small"))));
  EXPECT_EQ(current_whisper_model_name(*current_whisper_engine()), "base");
  EXPECT_EQ(log.count("INFO", target, "Model already loaded: base"), 1u);

  unload_whisper_model(*current_whisper_engine());
  ASSERT_TRUE(init_local_transcription_engine(services(whisper("small"))));
  EXPECT_EQ(current_whisper_model_name(*current_whisper_engine()), "small");
  unload_whisper_model(*current_whisper_engine());
  ASSERT_TRUE(init_local_transcription_engine(services(whisper(""))));
  EXPECT_EQ(current_whisper_model_name(*current_whisper_engine()), "base");
  EXPECT_EQ(log.count("INFO", target, "✅ Whisper model validation successful: base is ready"), 3u);
}

// Without whisper.cpp no download helps: the start says so, with the steps that do.
TEST_F(EngineStartTest, AModelThatFailsToLoadNamesIt) {
  std::ofstream(models / "ggml-base.bin").close();
  write_model(models / "whisper.cpp" / "ggml-base.bin", 128 * mib);
  ScopedEnv no_library("TOVRINAX_WHISPER_DIR", (models / "nowhere").string());
  auto in_korean = services(whisper("base"));
  in_korean.language = [] { return InterfaceLanguage::ko; };
  auto started = init_local_transcription_engine(in_korean);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "음성 모델 “base”을(를) 이 컴퓨터의 프로세서에서 실행할 수 없습니다. Mirola의 음성 인식 라이브러리를 불러오지 못했습니다. "
            "Mirola를 다시 설치하거나 설정 → 녹음 및 받아쓰기에서 다른 종류의 음성 모델(SenseVoice 등)을 선택하세요.");
  // The engine's own words are for the log.
  EXPECT_EQ(log.count("WARN", "app_lib::whisper_engine::whisper_engine", "Failed to load model base: whisper.cpp unavailable: "), 1u);
}

// The recording's own engine start: a loaded model is kept unless the configuration names another
// whisper model; otherwise the configured model, or the first available one when it is not found.
TEST_F(EngineStartTest, RecordingEngineKeepsOrReplacesTheLoadedModel) {
  write_model(models / "whisper.cpp" / "ggml-base.bin", 128 * mib);
  write_model(models / "whisper.cpp" / "ggml-small.bin", 420 * mib);
  write_model(models / "whisper.cpp" / "ggml-medium.bin", 1460 * mib);

  // No engine yet and an empty model name: nothing matches, the first available one is loaded.
  auto started = prepare_whisper_engine(services(whisper("")));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, current_whisper_engine());
  EXPECT_EQ(current_whisper_model_name(**started), "base");
  EXPECT_EQ(log.count("WARN", target, "Model '' not found, falling back to available model: 'base'"), 1u);
  EXPECT_NE(log.text().find("Model '' not found in discovered models. Available models: [\"tiny\", \"base\", "
                           "\"small\", \"medium\", "),
            std::string::npos)
      << log.text();

  struct Case {
    std::expected<std::optional<TranscriptSettings>, std::string> config;
    std::string expected;
  };
  const Case kept[] = {
      {whisper(""), "base"},
      {whisper("base"), "base"},
      {TranscriptSettings{"openai", "whisper-1"}, "base"},
      {std::unexpected(std::string("database is locked")), "base"},
  };
  for (const Case& c : kept) {
    auto again = prepare_whisper_engine(services(c.config));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *started);
    EXPECT_EQ(current_whisper_model_name(**again), c.expected);
  }
  EXPECT_EQ(log.count("INFO", target, "Loading model: base"), 0u);  // nothing was loaded again

  // Another whisper model configured: the loaded one is unloaded and the configured one loaded.
  ASSERT_TRUE(prepare_whisper_engine(services(whisper("medium"))));
  EXPECT_EQ(current_whisper_model_name(*current_whisper_engine()), "medium");
  EXPECT_EQ(log.count("INFO", target, "📉 Unloaded incorrect model 'base'"), 1u);

  // A model unloaded on the way stays unloaded when the configured one cannot be used.
  auto refused = prepare_whisper_engine(services(whisper("tiny")));
  EXPECT_EQ(refused.error(), "Model 'tiny' is not downloaded. Please download it first from the settings.");
  EXPECT_FALSE(is_whisper_model_loaded(*current_whisper_engine()));

  // With no model loaded, a provider other than the local whisper one is a fault of the caller.
  EXPECT_EQ(prepare_whisper_engine(services(TranscriptSettings{"openai", "whisper-1"})).error(),
            "Cannot initialize the speech engine: Config uses 'openai' provider. This is a bug in the transcription "
            "task initialization.");
  // A failed reading falls back to "small".
  ASSERT_TRUE(prepare_whisper_engine(services(std::unexpected(std::string("database is locked")))));
  EXPECT_EQ(current_whisper_model_name(*current_whisper_engine()), "small");
}

// A recording started while a file job transcribes with the loaded model is heard with that model,
// and told so; once no file job uses it, the configured model replaces it again.
TEST_F(EngineStartTest, RecordingEngineKeepsTheModelAFileJobTranscribesWith) {
  write_model(models / "whisper.cpp" / "ggml-base.bin", 128 * mib);
  write_model(models / "whisper.cpp" / "ggml-medium.bin", 1460 * mib);
  ASSERT_TRUE(prepare_whisper_engine(services(whisper("base"))));
  bool file_job = true;
  std::vector<std::pair<std::string, std::string>> told;
  auto recording = services(whisper("medium"));
  recording.loaded_model_in_use = [&] { return file_job; };
  recording.tell_model_kept = [&](const std::string& kept, const std::string& configured) { told.emplace_back(kept, configured); };

  auto kept = prepare_whisper_engine(recording);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(current_whisper_model_name(**kept), "base");
  EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{{"base", "medium"}}));
  EXPECT_EQ(log.count("INFO", target, "📉 Unloaded incorrect model 'base'"), 0u);

  file_job = false;
  ASSERT_TRUE(prepare_whisper_engine(recording));
  EXPECT_EQ(current_whisper_model_name(*current_whisper_engine()), "medium");
  EXPECT_EQ(told.size(), 1u);
}

// A start that no model can serve says so in the interface language.
TEST_F(EngineStartTest, RefusalsAreWordedInTheInterfaceLanguage) {
  auto in_german = [&](std::optional<TranscriptSettings> config) {
    auto started = services(std::move(config));
    started.language = [] { return InterfaceLanguage::de; };
    return started;
  };
  const auto de = InterfaceLanguage::de;
  EXPECT_EQ(init_local_transcription_engine(in_german(whisper("tiny"))).error(), lookup_message(de, "asr.noSpeechModels"));
  EXPECT_EQ(prepare_whisper_engine(in_german(whisper("huge"))).error(),
            lookup_message(de, "asr.whisperNoneOther", {{"model", "huge"}}));
  write_model(models / "whisper.cpp" / "ggml-base.bin", 128 * mib);
  EXPECT_EQ(prepare_whisper_engine(in_german(whisper("tiny"))).error(),
            lookup_message(de, "asr.whisperNotDownloaded", {{"model", "tiny"}}));
}

TEST_F(EngineStartTest, RecordingEngineRefusesModelsThatCannotBeUsed) {
  auto none = prepare_whisper_engine(services(whisper("huge")));
  EXPECT_EQ(none.error(),
            "Model 'huge' is not supported and no other models are available. Please download a model from the settings.");
  // A partly downloaded file: no fallback is tried even though another model is available.
  write_model(models / "whisper.cpp" / "ggml-base.bin", 128 * mib);
  write_model(models / "whisper.cpp" / "ggml-small.bin", 10 * mib);
  auto cut = prepare_whisper_engine(services(whisper("small")));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Model 'small' ")) << cut.error();
  EXPECT_FALSE(is_whisper_model_loaded(*current_whisper_engine()));

  ScopedEnv no_library("TOVRINAX_WHISPER_DIR", (models / "nowhere").string());
  auto failed = prepare_whisper_engine(services(whisper("base")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), lookup_message(InterfaceLanguage::en, "asr.whisperUnavailable", {{"model", "base"}}));
  // The model taken in place of an unknown one is the one named.
  auto fallback = prepare_whisper_engine(services(whisper("large-v2")));
  ASSERT_FALSE(fallback);
  EXPECT_EQ(fallback.error(), lookup_message(InterfaceLanguage::en, "asr.whisperUnavailable", {{"model", "base"}}));
}

}  // namespace

#include "whisper_engine/engine_start.hpp"

#include "testing/captured_log.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace tovrinax::whisper;
using tovrinax::testing::CapturedLog;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

namespace {

constexpr std::uint64_t mib = 1048576;
constexpr std::string_view target = "app_lib::audio::transcription::engine";

void write_model(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto i32 = [&](std::int32_t value) { out.write(reinterpret_cast<const char*>(&value), 4); };
  out.write("lmgg", 4);
  for (std::int32_t value : {51865, 1500, 64, 1, 1, 448, 64, 1, 1, 80, 1}) i32(value);
  i32(80);
  i32(201);
  std::string filters(80 * 201 * 4, '\0');
  out.write(filters.data(), static_cast<std::streamsize>(filters.size()));
  i32(0);
  out.close();
  fs::resize_file(path, size);
}

class EngineStartTest : public ::testing::Test {
 protected:
  EngineStartTest() {
    MachineServices services = default_machine_services();
    services.has_nvidia_gpu = [] { return false; };
    set_machine_services(services);
    std::lock_guard lock(whisper_engine_slot_lock());
    whisper_engine_slot().reset();
  }
  ~EngineStartTest() override {
    std::lock_guard lock(whisper_engine_slot_lock());
    whisper_engine_slot().reset();
  }
  EngineStartServices services(std::expected<std::optional<TranscriptSettings>, std::string> config) {
    return {[config] { return config; },
            [this](const std::string& id) -> std::expected<void, std::string> {
              sherpa_models.push_back(id);
              return sherpa_result;
            },
            [this] { return std::optional<fs::path>(models.path()); }};
  }
  static std::optional<TranscriptSettings> whisper(std::string model) {
    return TranscriptSettings{"localWhisper", std::move(model)};
  }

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

TEST_F(EngineStartTest, UnsupportedProvidersAreRefusedByExactName) {
  EXPECT_EQ(init_local_transcription_engine(services(TranscriptSettings{"LocalWhisper", "tiny"})).error(),
            "Provider 'LocalWhisper' is not supported for local transcription. Please select 'localWhisper' or 'sherpa'.");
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

TEST_F(EngineStartTest, AModelThatFailsToLoadNamesIt) {
  std::ofstream(models / "ggml-base.bin").close();
  write_model(models / "whisper.cpp" / "ggml-base.bin", 128 * mib);
  ScopedEnv no_library("TOVRINAX_WHISPER_DIR", (models / "nowhere").string());
  auto started = init_local_transcription_engine(services(whisper("base")));
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Failed to load model base: Failed to load model base: whisper.cpp unavailable: "))
      << started.error();
}

}  // namespace

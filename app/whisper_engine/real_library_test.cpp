// The engine on the whisper.cpp library built with the program, with scripted model files: the
// decoder emits a known script whatever the audio, so the words that come back are known.
#include "whisper_engine/whisper_engine.hpp"

#include "platform/process.hpp"
#include "scripted_model.hpp"
#include "testing/captured_log.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "whisper_engine/whisper_library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;
using namespace tovrinax::whisper;
using tovrinax::testing::CapturedLog;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;
using tovrinax::testing::read_file;

namespace {

// Speech of espeak-ng as 16 kHz mono float samples.
std::vector<float> spoken(const std::string& text, const TempDir& dir) {
  fs::path wav = dir / "speech.wav", raw = dir / "speech.raw";
  auto said = tovrinax::platform::run_program_on_path("espeak-ng", {"-w", wav.string(), text});
  EXPECT_TRUE(said && said->status.success());
  auto converted = tovrinax::platform::run_program_on_path(
      "sox", {wav.string(), "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", raw.string()});
  EXPECT_TRUE(converted && converted->status.success());
  std::string bytes = read_file(raw);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

MachineServices processor_only() {
  MachineServices services;
  services.performance_tier = [] { return std::string("Medium"); };
  services.gpu_type = [] { return std::string("None"); };
  services.cpu_cores = [] { return 4u; };
  services.has_nvidia_gpu = [] { return false; };
  services.query_nvidia_gpu = [](std::uint32_t) { return std::optional<std::string>(); };
  services.pick_gpu_index = [](std::string_view, std::uint64_t) { return std::optional<std::uint32_t>(); };
  return services;
}

class RealWhisperTest : public ::testing::Test {
 protected:
  RealWhisperTest() {
    set_machine_services(processor_only());
    ASR_FORCE_CPU = false;
    engine = new_whisper_engine(models.path()).value();
  }
  // A scripted model with the real tiny model's dimensions (and so its size) as ggml-tiny.bin.
  void place_tiny(const std::string& script, const std::string& language = "en") {
    auto written = tovrinax::testing::write_scripted_whisper_model(models / "whisper.cpp" / "ggml-tiny.bin", script,
                                                                   language, tovrinax::testing::tiny_model_shape);
    ASSERT_TRUE(written) << written.error();
    discover_whisper_models(*engine);
    auto loaded = load_whisper_model(*engine, "tiny");
    ASSERT_TRUE(loaded) << loaded.error().full();
  }

  TempDir models;
  TempDir work;
  CapturedLog log{true};
  ScopedEnv library{"TOVRINAX_WHISPER_DIR", TOVRINAX_WHISPER_CPP_DIR};
  ScopedEnv helper{"TOVRINAX_OSSORY_CUDA", std::nullopt};
  EngineHandle engine;
};

TEST_F(RealWhisperTest, SpeechBecomesTheScriptedWords) {
  place_tiny("[0.00] Hello from the meeting. [1.40] [1.60] We ship on Friday. [3.00]");
  EXPECT_EQ(read_whisper_engine_state(), (EngineState{"cpu", std::nullopt, "no_nvidia", "tiny"}));
  std::vector<float> samples = spoken("hello from the meeting, we ship on friday", work);
  ASSERT_GT(samples.size(), 16000u);
  auto chunk = transcribe_chunk(*engine, samples, "en");
  ASSERT_TRUE(chunk) << chunk.error().full();
  EXPECT_EQ(chunk->text, "Hello from the meeting. We ship on Friday.");
  EXPECT_GT(chunk->confidence, 0.9f);
  // The library's version and processor features reach the log.
  EXPECT_GE(log.count("INFO", "app_lib::whisper_engine::whisper_engine", "whisper.cpp 1.9.1 loaded from " +
                                                                          std::string(TOVRINAX_WHISPER_CPP_DIR)),
            1u);
}

TEST_F(RealWhisperTest, DetectedLanguageAndFiltersOnTheRealOutput) {
  // Language detection follows the model: this one answers German.
  place_tiny("[0.00] Guten Morgen zusammen. [2.00]", "de");
  std::vector<float> samples = spoken("guten morgen zusammen", work);
  auto chunk = transcribe_chunk(*engine, samples, std::nullopt);
  ASSERT_TRUE(chunk) << chunk.error().full();
  EXPECT_EQ(chunk->text, "Guten Morgen zusammen.");

  // A known filler line the library returns for noise is filtered out.
  place_tiny("[0.00] Thanks for watching! [1.00]");
  auto filler = transcribe_chunk(*engine, std::vector<float>(16000 * 2, 0.0f), "en");
  ASSERT_TRUE(filler) << filler.error().full();
  EXPECT_EQ(filler->text, "");
}

TEST_F(RealWhisperTest, CancelStopsARunOfManyWindows) {
  place_tiny("[0.00] one two three [1.00]");
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  // Ten minutes of audio: twenty windows, far more than the run gets through before the cancel.
  auto chunk = transcribe_chunk(*engine, std::vector<float>(16000 * 600, 0.01f), "en", &cancel);
  canceller.join();
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().message, "Transcription cancelled");
  // The engine stays usable after a cancelled run.
  auto again = transcribe_chunk(*engine, std::vector<float>(16000 * 2, 0.01f), "en");
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(again->text, "one two three");
}

}  // namespace

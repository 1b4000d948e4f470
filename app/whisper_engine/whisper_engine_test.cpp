#include "whisper_engine/whisper_engine.hpp"

#include "core/app.hpp"
#include "platform/process.hpp"
#include "records/record.hpp"
#include "scripted_model.hpp"
#include "testing/audio_tools.hpp"
#include "testing/captured_log.hpp"
#include "testing/headless_app.hpp"
#include "testing/scoped_env.hpp"
#include "testing/real_models.hpp"
#include "testing/temp_dir.hpp"
#include "testing/slowdown.hpp"
#include "testing/whisper_model_file.hpp"
#include "whisper_engine/text_filters.hpp"
#include "whisper_engine/transcript_update.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tovrinax::whisper;
using tovrinax::Json;
using tovrinax::testing::CapturedLog;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;
using tovrinax::testing::read_file;

namespace {

using tovrinax::whisper::test_files::mib;

fs::path stand_in_dir() { return fs::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "1.9.3"; }

using tovrinax::whisper::test_files::write_model;

// A refusal as the engine words it for the user, in the engines' interface language here.
std::string told(std::string_view key, const std::string& model) {
  return tovrinax::lookup_message(tovrinax::InterfaceLanguage::zh_tw, key, {{"model", model}});
}
std::string unknown_model(const std::string& name) {
  return tovrinax::lookup_message(tovrinax::InterfaceLanguage::zh_tw, "asr.unknownModel", {{"id", name}});
}

void write_bytes(const fs::path& path, std::string_view head, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  fs::resize_file(path, size);  // A file at rest, as one placed a while ago: a file still being written is not judged yet.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

std::size_t count_lines(const fs::path& file, std::string_view prefix) {
  std::istringstream lines(read_file(file));
  std::size_t found = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix)) ++found;
  return found;
}

std::string last_line(const fs::path& file, std::string_view prefix) {
  std::istringstream lines(read_file(file));
  std::string last;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix)) last = line;
  return last;
}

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

MachineServices machine(bool nvidia, std::shared_ptr<WhisperEngineStatus> status = nullptr) {
  MachineServices services;
  services.engine_status = std::move(status);
  services.performance_tier = [] { return std::string("Medium"); };
  services.gpu_type = [] { return std::string("None"); };
  services.cpu_cores = [] { return 4u; };
  services.has_nvidia_gpu = [nvidia] { return nvidia; };
  services.query_nvidia_gpu = [](std::uint32_t) { return std::optional<std::string>("Stand-in RTX"); };
  services.pick_gpu_index = [](std::string_view, std::uint64_t) { return std::optional<std::uint32_t>(); };
  return services;
}

// On the whisper.cpp library built with the program. A test that loads a model gives it a scripted
// model file: its decoder emits a known script whatever the audio, so the words that come back are known.
class WhisperEngineTest : public ::testing::Test {
 protected:
  WhisperEngineTest() {
    engine = new_whisper_engine(models.path(), machine(false, status)).value();
    // The tests' files are written just before they are looked at: none is taken for a copy under way.
    engine->growth.set_settling(std::chrono::seconds(0));
  }
  fs::path model_path(const std::string& file) { return models / "whisper.cpp" / file; }
  // A scripted model in the smallest shape as `file`, padded to `at_least` bytes (by default the size
  // of the real tiny model's file).
  void place_scripted(const std::string& file, const std::string& script, const std::string& language = "en",
                      std::uint64_t at_least = tovrinax::testing::tiny_sized_shape.at_least_bytes) {
    tovrinax::testing::ScriptedModelShape shape = tovrinax::testing::tiny_sized_shape;
    shape.at_least_bytes = at_least;
    auto written = tovrinax::testing::write_scripted_whisper_model(model_path(file), script, language, shape);
    ASSERT_TRUE(written) << written.error();
  }
  // A real model that scripts/test-models fetches (`id`) as ggml-NAME.bin, loaded; the reason to
  // skip where it was not fetched.
  std::optional<std::string> load_real(std::string_view id, const std::string& name) {
    auto file = tovrinax::testing::real_model(id);
    if (!file) return file.error();
    fs::create_directories(model_path("ggml-" + name + ".bin").parent_path());
    fs::copy_file(*file, model_path("ggml-" + name + ".bin"));
    (void)discover_whisper_models(*engine);
    auto loaded = load_whisper_model(*engine, name);
    EXPECT_TRUE(loaded) << loaded.error().full();
    return std::nullopt;
  }
  // A scripted ggml-tiny.bin, loaded in place of the model loaded before.
  void place_tiny(const std::string& script, const std::string& language = "en") {
    if (is_whisper_model_loaded(*engine)) {
      ASSERT_TRUE(unload_whisper_model(*engine));
    }
    place_scripted("ggml-tiny.bin", script, language);
    discover_whisper_models(*engine);
    auto loaded = load_whisper_model(*engine, "tiny");
    ASSERT_TRUE(loaded) << loaded.error().full();
  }

  TempDir models;
  TempDir work;
  CapturedLog log{true};
  ScopedEnv library{"TOVRINAX_WHISPER_DIR", TOVRINAX_WHISPER_CPP_DIR};
  ScopedEnv helper{"TOVRINAX_OSSORY_CUDA", std::nullopt};
  std::shared_ptr<WhisperEngineStatus> status = std::make_shared<WhisperEngineStatus>();
  EngineHandle engine;
};

// On the stand-in library, which records every call with its parameters and plays what it is told
// to; each test says what it needs of it.
class WhisperEngineStandInTest : public WhisperEngineTest {
 protected:
  ScopedEnv stand_in{"TOVRINAX_WHISPER_DIR", stand_in_dir().string()};
  ScopedEnv calls{"WHISPER_STAND_IN_CALLS", (work / "calls.txt").string()};
  ScopedEnv script{"WHISPER_STAND_IN_SCRIPT", std::nullopt};
  ScopedEnv step{"WHISPER_STAND_IN_STEP_MS", std::nullopt};
};

const WhisperModelInfo& info(const std::vector<WhisperModelInfo>& list, std::string_view name) {
  for (const auto& entry : list)
    if (entry.name == name) return entry;
  throw std::runtime_error("no such model");
}

TEST_F(WhisperEngineTest, DiscoveryTellsFilesApartBySizeAndHeader) {
  struct Case {
    const char* name;
    std::string head;  // empty: no file at all
    std::uint64_t size;
    Json status;
    const char* warning;
  };
  const std::uint64_t minimum = 66 * mib;  // tiny: size_mb 74, minimum 66 MiB
  const Case cases[] = {
      {"no file", "", 0, "Missing", nullptr},
      {"under 1 MiB", "lmgg", 500'000, "Missing", nullptr},
      {"1.5 MiB", "lmgg", 1'572'864, Json::parse(R"({"Corrupted":{"file_size":1572864,"expected_min_size":69206016}})"),
       "Model file ggml-tiny.bin exists but is corrupted (1 MB, expected ~74 MB)"},
      {"exactly the minimum, GGUF", "GGUF", minimum, "Available", nullptr},
      {"one byte less", "GGUF", minimum - 1,
       Json::parse(R"({"Corrupted":{"file_size":69206015,"expected_min_size":69206016}})"), nullptr},
      {"zeros", std::string(4, '\0'), minimum,
       Json::parse(R"({"Corrupted":{"file_size":69206016,"expected_min_size":69206016,"problem":"not_a_model"}})"),
       "Model file ggml-tiny.bin has correct size but appears corrupted (failed validation)"},
      {"FUGG", "FUGG", minimum, "Available", nullptr},
      {"a legacy header of zeros", "lmgg", minimum,
       Json::parse(R"({"Corrupted":{"file_size":69206016,"expected_min_size":69206016,"problem":"bad_header"}})"),
       "Model file ggml-tiny.bin has correct size but appears corrupted (failed validation): Failed to read model file header: hyper-parameters out of range"},
      {"a whole legacy model", "whole", minimum, "Available", nullptr},
      // Another, smaller model under tiny's name (a quantized one): it ends with its last tensor,
      // so no copy stopped early.
      {"a whole model smaller than tiny's", "scripted", 20 * mib,
       Json::parse(R"({"Corrupted":{"file_size":20971520,"expected_min_size":69206016,"problem":"other_model"}})"),
       "Model file ggml-tiny.bin is a whole model of 20 MB, smaller than tiny's ~74 MB: another model under its name"},
  };
  for (const Case& c : cases) {
    fs::remove_all(models / "whisper.cpp");
    if (c.head == "scripted") place_scripted("ggml-tiny.bin", "[0.00] Hello. [1.00]", "en", c.size);
    else if (c.head == "whole") write_model(model_path("ggml-tiny.bin"), c.size);
    else if (!c.head.empty()) write_bytes(model_path("ggml-tiny.bin"), c.head, c.size);
    auto found = discover_whisper_models(*engine);
    ASSERT_TRUE(found) << c.name;
    ASSERT_EQ(found->size(), 17u);
    EXPECT_EQ(status_to_json(info(*found, "tiny").status), c.status) << c.name;
    EXPECT_EQ(info(*found, "tiny").path, model_path("ggml-tiny.bin")) << c.name;
    if (c.warning) {
      EXPECT_GE(log.count("WARN", "app_lib::whisper_engine::whisper_engine", c.warning), 1u) << c.name;
    }
  }
  EXPECT_EQ(info(*discover_whisper_models(*engine), "base").path, model_path("ggml-base.bin"));
}

// A model copied into the folder by hand grows for a while: until it rests it is being copied,
// neither damaged nor offered for deletion, and once it rests short it is.
TEST_F(WhisperEngineTest, AFileStillBeingWrittenIsNotJudgedUntilItRests) {
  engine->growth.set_settling(std::chrono::seconds(10));
  const auto path = model_path("ggml-tiny.bin");
  write_bytes(path, "lmgg", 20 * mib);
  for (auto written : {std::chrono::seconds(0), std::chrono::seconds(-3)}) {
    fs::last_write_time(path, fs::file_time_type::clock::now() + written);
    auto found = discover_whisper_models(*engine).value();
    EXPECT_EQ(status_to_json(info(found, "tiny").status), Json::parse(R"({"Copying":{"file_size":20971520}})")) << written.count();
    EXPECT_EQ(log.count("WARN", "app_lib::whisper_engine::whisper_engine", "corrupted"), 0u);
    EXPECT_GE(log.count("INFO", "app_lib::whisper_engine::whisper_engine", "Model file ggml-tiny.bin is still being written"), 1u);
  }
  EXPECT_EQ(load_whisper_model(*engine, "tiny").error().message, "模型「tiny」還在複製到模型資料夾。請等複製完成。");
  engine->growth.set_settling(std::chrono::seconds(0));  // a minute later, unchanged since
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  EXPECT_EQ(status_to_json(info(discover_whisper_models(*engine).value(), "tiny").status),
            Json::parse(R"({"Corrupted":{"file_size":20971520,"expected_min_size":69206016}})"));
  // A complete file is ready at once, however new.
  engine->growth.set_settling(std::chrono::seconds(10));
  write_model(path, 66 * mib);
  fs::last_write_time(path, fs::file_time_type::clock::now());
  EXPECT_EQ(status_to_json(info(discover_whisper_models(*engine).value(), "tiny").status), "Available");
}

// A copy cut short anywhere is told at listing, before any load: the tensors are counted and each
// must lie whole inside the file, though a cut at 99 % passes the size check.
TEST_F(WhisperEngineTest, ARealModelCutAtTenFiftyOrNinetyNinePercentIsListedAsCut) {
  auto real = tovrinax::testing::real_model("whisper-tiny");
  if (!real) GTEST_SKIP() << real.error();
  const auto path = model_path("ggml-tiny.bin");
  fs::create_directories(path.parent_path());
  fs::copy_file(*real, path);
  const auto size = fs::file_size(path);
  EXPECT_EQ(status_to_json(info(discover_whisper_models(*engine).value(), "tiny").status), "Available");
  for (unsigned percent : {99u, 50u, 10u}) {
    fs::resize_file(path, size * percent / 100);
    auto status = status_to_json(info(discover_whisper_models(*engine).value(), "tiny").status);
    ASSERT_TRUE(status.contains("Corrupted")) << percent << " %: " << status.dump();
    EXPECT_EQ(status["Corrupted"].value("problem", ""), percent == 99 ? "cut" : "") << percent
        << " %: a file under the size check's floor is told by its size";
    EXPECT_EQ(status["Corrupted"]["file_size"], size * percent / 100);
  }
}

// The library reads on after the last tensor as long as another tensor's 12-byte header is there
// to read, and refuses what it reads there; fewer bytes end its reading as the file's end would. A
// model that the list calls ready loads; one that the library would refuse is listed damaged.
TEST_F(WhisperEngineTest, BytesAfterTheLastTensorAreListedAsTheLibraryTakesThem) {
  const auto path = model_path("ggml-tiny.bin");
  for (std::uint64_t extra : {0ull, 11ull, 12ull, 4096ull}) {
    if (is_whisper_model_loaded(*engine)) {
      ASSERT_TRUE(unload_whisper_model(*engine));
    }
    place_scripted("ggml-tiny.bin", "[0.00] Hello. [1.00]");
    fs::resize_file(path, fs::file_size(path) + extra);
    auto status = status_to_json(info(discover_whisper_models(*engine).value(), "tiny").status);
    auto loaded = load_whisper_model(*engine, "tiny");
    if (extra < 12) {
      EXPECT_EQ(status, "Available") << extra;
      EXPECT_TRUE(loaded) << extra << ": " << (loaded ? "" : loaded.error().full());
    } else {
      ASSERT_FALSE(loaded) << extra;
      EXPECT_EQ(loaded.error().message, told("asr.whisperDamaged", "tiny")) << extra;
      ASSERT_TRUE(status.contains("Corrupted")) << extra << ": " << status.dump();
      EXPECT_EQ(status["Corrupted"].value("problem", ""), "bad_header") << extra;
    }
  }
}

TEST_F(WhisperEngineTest, AFileDirectlyInTheModelsFolderIsFound) {
  write_model(models / "ggml-base.bin", 128 * mib);
  auto found = discover_whisper_models(*engine).value();
  EXPECT_EQ(info(found, "base").path, models / "ggml-base.bin");
  EXPECT_EQ(status_to_json(info(found, "base").status), "Available");
  EXPECT_EQ(tovrinax::write_json(tovrinax::to_json_value(model_entry(tovrinax::InterfaceLanguage::zh_tw, info(found, "base")))).substr(0, 8), R"({"name":)");
}

TEST(WhisperModelHeader, ErrorTexts) {
  TempDir dir;
  write_bytes(dir / "zeros.bin", std::string(4, '\0'), 16);
  write_bytes(dir / "short.bin", "gg", 2);
  EXPECT_EQ(validate_whisper_model_file(dir / "zeros.bin").error(),
            "Invalid model file: missing GGML/GGUF magic number. Found: [0, 0, 0, 0]");
  EXPECT_TRUE(validate_whisper_model_file(dir / "short.bin").error().starts_with("Failed to read model file header: "));
  EXPECT_EQ(validate_whisper_model_file(dir / "none.bin").error(), "Failed to open model file: No such file or directory");
}

TEST(WhisperModelHeader, FilesThatWouldEndTheProcessInsideTheLibraryAreRefusedFirst) {
  TempDir dir;
  write_model(dir / "good.bin", 66 * mib);
  EXPECT_TRUE(check_whisper_model_before_load(dir / "good.bin"));
  // Cut inside the hyper-parameters, inside the mel filters and inside the vocabulary.
  for (std::uint64_t cut : {20ull, 1000ull, 4 + 44 + 8 + 80 * 201 * 4 + 6ull}) {
    write_model(dir / "cut.bin", 66 * mib);
    fs::resize_file(dir / "cut.bin", cut);
    EXPECT_EQ(check_whisper_model_before_load(dir / "cut.bin").error(),
              "Failed to read model file header: the file ends inside its header")
        << cut;
  }
  write_bytes(dir / "empty-header.bin", "lmgg", 66 * mib);
  EXPECT_EQ(check_whisper_model_before_load(dir / "empty-header.bin").error(),
            "Failed to read model file header: hyper-parameters out of range");
}

// Writes `value` over the 4 bytes at `offset` of a model file.
void patch_i32(const fs::path& path, std::uint64_t offset, std::int32_t value) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(&value), 4);
}

// Headers whisper.cpp takes but then asserts on, at load or at the first transcription: a weight
// type it does not know or cannot run (f32), heads that do not divide the state, a state that does not fit the weight
// type's blocks, a vocabulary size whose special tokens lie outside it, a mel filter bank of
// another shape, a vocabulary without the single-space token.
TEST(WhisperModelHeader, HeadersTheLibraryWouldAssertOnAreRefused) {
  constexpr std::uint64_t hparam = 4, filters = 48, space_token = 48 + 8 + 80 * 201 * 4 + 4 + 10 + 4;
  struct Case {
    std::vector<std::pair<std::uint64_t, std::int32_t>> patches;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {{}, ""},
      {{{hparam + 40, 99}}, "unknown weight type 99"},
      {{{hparam + 40, -1}}, "unknown weight type -1"},
      {{{hparam + 40, 4}}, "unknown weight type 4"},
      {{{hparam + 40, 2007}}, ""},  // q8_0 with a quantization version
      {{{hparam + 40, 0}}, "all-f32 weights, which the library cannot run"},
      {{{hparam + 40, 2000}}, "all-f32 weights, which the library cannot run"},
      {{{hparam + 40, 12}}, "the state size does not fit the weight type's blocks"},  // k-quant, state 64
      {{{hparam + 12, 7}}, "the attention heads do not divide the state size"},
      {{{hparam + 28, 3}}, "the attention heads do not divide the state size"},
      {{{hparam + 8, 384}, {hparam + 24, 384}, {hparam + 12, 6}, {hparam + 28, 6}}, ""},
      {{{hparam + 0, 1000}}, "hyper-parameters out of range"},
      {{{hparam + 0, 51864}}, ""},
      {{{hparam + 0, 51867}}, "hyper-parameters out of range"},
      {{{hparam + 36, 40}}, "mel filters out of range"},
      {{{filters + 4, 257}}, "mel filters out of range"},
      {{{space_token - 3, 'x' << 24}}, "the vocabulary has no single-space token"},  // its one byte
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_model(dir / "model.bin", 66 * mib);
    for (auto [offset, value] : c.patches) patch_i32(dir / "model.bin", offset, value);
    auto checked = check_whisper_model_before_load(dir / "model.bin");
    std::string answer = checked ? std::string() : checked.error();
    EXPECT_EQ(answer, c.reason.empty() ? "" : "Failed to read model file header: " + c.reason);
  }
}

// On the stand-in: its call record shows that no load reached the library.
TEST_F(WhisperEngineStandInTest, RefusedModelsNeverReachTheLibrary) {
  write_bytes(model_path("ggml-tiny.bin"), std::string(4, '\0'), 66 * mib);  // wrong magic
  write_model(model_path("ggml-base.bin"), 20 * mib);                        // under 90 % of 142 MB
  write_bytes(model_path("ggml-small.bin"), "lmgg", 420 * mib);              // header cut to nothing
  EXPECT_EQ(load_whisper_model(*engine, "tiny").error().message, unknown_model("tiny"));  // no discovery yet
  discover_whisper_models(*engine);
  EXPECT_EQ(load_whisper_model(*engine, "tiny").error().message, told("asr.whisperDamaged", "tiny"));
  EXPECT_EQ(load_whisper_model(*engine, "base").error().message, told("asr.whisperDamaged", "base"));
  EXPECT_EQ(load_whisper_model(*engine, "medium").error().message, told("asr.whisperNotDownloaded", "medium"));
  EXPECT_EQ(load_whisper_model(*engine, "small").error().message, told("asr.whisperDamaged", "small"))
      << "its header is read at listing";
  EXPECT_EQ(load_whisper_model(*engine, "nope").error().message, unknown_model("nope"));
  EXPECT_EQ(count_lines(work / "calls.txt", "load "), 0u);
  EXPECT_FALSE(is_whisper_model_loaded(*engine));
}

// On the stand-in: it records the exact load and run parameters, and its segments have the
// lengths the confidence is checked against.
TEST_F(WhisperEngineStandInTest, SpeechBecomesTranscriptUpdatesWithTheElevenKeys) {
  write_model(model_path("ggml-tiny.bin"), 66 * mib);
  ScopedEnv script_set("WHISPER_STAND_IN_SCRIPT", "Hello from the meeting.|We ship on Friday.");
  discover_whisper_models(*engine);
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  EXPECT_EQ(current_whisper_model_name(*engine), "tiny");
  EXPECT_EQ(last_line(work / "calls.txt", "load "),
            "load path=" + model_path("ggml-tiny.bin").string() + " use_gpu=0 flash_attn=0 dtw=0");
  EXPECT_EQ(status->read(), (EngineState{"cpu", std::nullopt, "no_nvidia", "tiny"}));

  std::vector<float> samples = spoken("hello from the meeting, we ship on friday", work);
  ASSERT_GT(samples.size(), 16000u);
  auto chunk = transcribe_chunk(*engine, samples, "en");
  ASSERT_TRUE(chunk) << chunk.error().full();
  EXPECT_EQ(chunk->text, "Hello from the meeting. We ship on Friday.");
  // (0.23 + 0.1 + 0.18 + 0.1) / 2: confidence follows the segments' lengths.
  EXPECT_FLOAT_EQ(chunk->confidence, (0.33f + 0.28f) / 2);

  // The parameters whisper.cpp was given.
  std::string run = last_line(work / "calls.txt", "full ");
  for (std::string_view part :
       {"strategy=1 ", "beam=2 ", "patience=1.00 ", "language=en ", "translate=0 ", "prompt_tokens=0 ", "no_timestamps=0 ",
        "single_segment=0 ", "token_timestamps=1 ", "max_len=200 ", "suppress_blank=1 ", "suppress_nst=1 ",
        "temperature=0.20 ", "max_initial_ts=1.00 ", "entropy=2.40 ", "logprob=-1.00 ", "no_speech=0.55 ", "print=0000 "})
    EXPECT_NE(run.find(part), std::string::npos) << part << " in " << run;
  // A run no caller counted takes the usual threads, fewer when the machine has fewer free.
  auto counted = run.find(" threads=");
  ASSERT_NE(counted, std::string::npos) << run;
  const int threads = std::atoi(run.c_str() + counted + 9);
  EXPECT_TRUE(threads >= 1 && threads <= inference_thread_count()) << run;

  double duration = static_cast<double>(samples.size()) / 16000.0;
  tovrinax::TranscriptUpdate update{chunk->text, "08:15:00", "Audio", 7, 12.5, false, chunk->confidence, 12.5,
                                    12.5 + duration, duration, "mic"};
  Json json = tovrinax::to_json_value(update);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "timestamp", "source", "sequence_id", "chunk_start_time",
                                            "is_partial", "confidence", "audio_start_time", "audio_end_time",
                                            "duration", "speaker_key"}));
  EXPECT_EQ(tovrinax::read_value<tovrinax::TranscriptUpdate>(json).text, chunk->text);
}

// On the stand-in: it records the language, prompt, translation and temperature each run got.
TEST_F(WhisperEngineStandInTest, LanguagePromptAndFiltersReachTheRun) {
  write_model(model_path("ggml-tiny.bin"), 66 * mib);
  discover_whisper_models(*engine);
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  std::vector<float> second(16000, 0.0f);
  second[10] = std::nanf("");  // replaced before the run
  {
    ScopedEnv filler("WHISPER_STAND_IN_SCRIPT", "Thanks for watching!");
    auto chunk = transcribe_chunk(*engine, second, std::nullopt);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->text, "");
    EXPECT_NE(last_line(work / "calls.txt", "full ").find("language=auto "), std::string::npos);
  }
  {
    // A filler phrase said inside a sentence keeps the run's text; the filler heard alone as a
    // segment of it goes.
    ScopedEnv said("WHISPER_STAND_IN_SCRIPT", "We ship on Friday.|There was laughter at the demo.|Thanks for watching!");
    auto chunk = transcribe_chunk(*engine, second, "en");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(segment_texts(chunk->segments), (std::vector<std::string>{"We ship on Friday.", "There was laughter at the demo."}));
  }
  {
    ScopedEnv echo("WHISPER_STAND_IN_SCRIPT", std::string(taiwanese_transcript_sentence) + "|今天開會");
    auto chunk = transcribe_chunk(*engine, second, "zh-TW");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->text, "今天開會");  // the prompt's echo is stripped
    std::string run = last_line(work / "calls.txt", "full ");
    EXPECT_NE(run.find("language=zh "), std::string::npos) << run;
    EXPECT_EQ(run.find("prompt_tokens=0 "), std::string::npos) << run;
  }
  // Languages the library knows in no form are never handed to it: it would decode with its
  // start token in the language's place.
  for (auto [chosen, asked] : {std::pair{"de", "de"}, std::pair{"german", "german"}, std::pair{"zh-CN", "zh"},
                               std::pair{"PT_br", "pt"}, std::pair{"Auto", "auto"}, std::pair{"xx-YY", "auto"}}) {
    ASSERT_TRUE(transcribe_chunk(*engine, second, chosen));
    std::string run = last_line(work / "calls.txt", "full ");
    EXPECT_NE(run.find(std::string("language=") + asked + " "), std::string::npos) << chosen << ": " << run;
  }
  {
    auto chunk = transcribe_chunk_parallel(*engine, second, "auto-translate");
    ASSERT_TRUE(chunk);
    std::string run = last_line(work / "calls.txt", "full ");
    EXPECT_NE(run.find("translate=1 "), std::string::npos) << run;
    EXPECT_NE(run.find("temperature=0.30 "), std::string::npos) << run;
  }
  EXPECT_EQ(std::get<std::shared_ptr<WhisperContext>>(engine->model_slot).use_count(), 1);
}

// The calls of the library that make and free states and contexts, in order, each state and
// context numbered from 1 as it first appears (the library numbers them for the whole process).
std::vector<std::string> state_calls(const fs::path& file) {
  std::istringstream lines(read_file(file));
  std::map<std::string, int> states, contexts;
  auto renumber = [](std::map<std::string, int>& seen, const std::string& number) {
    return std::to_string(seen.emplace(number, static_cast<int>(seen.size()) + 1).first->second);
  };
  std::vector<std::string> found;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string call, number, of;
    words >> call >> number >> of;
    if (call == "init_state")
      found.push_back("init_state " + renumber(states, number) + " context=" + renumber(contexts, of.substr(8)));
    else if (call == "free_state")
      found.push_back("free_state " + renumber(states, number));
    else if (call == "free_context")
      found.push_back("free_context " + renumber(contexts, number));
  }
  return found;
}

// Runs that ask for the kept state share one while their model stays loaded, and it is freed
// before the model; other runs make and free their own; where the library frees the state itself
// as it fails, it is not freed again.
TEST_F(WhisperEngineStandInTest, RunsOneAfterAnotherShareTheModelsKeptState) {
  write_model(model_path("ggml-tiny.bin"), 66 * mib);
  write_model(model_path("ggml-base.bin"), 142 * mib);
  discover_whisper_models(*engine);
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  const std::vector<float> second(16000, 0.2f);
  const fs::path calls_file = work / "calls.txt";
  for (int run = 0; run < 3; ++run) ASSERT_TRUE(transcribe_chunk(*engine, second, "en", nullptr, 1, true));
  ASSERT_TRUE(transcribe_chunk(*engine, second, "en"));
  EXPECT_EQ(state_calls(calls_file),
            (std::vector<std::string>{"init_state 1 context=1", "init_state 2 context=1", "free_state 2"}));

  ASSERT_TRUE(load_whisper_model(*engine, "base"));
  ASSERT_TRUE(transcribe_chunk(*engine, second, "en", nullptr, 1, true));
  {
    ScopedEnv failing("WHISPER_STAND_IN_FAIL", "-7");
    EXPECT_EQ(transcribe_chunk(*engine, second, "en", nullptr, 1, true).error().message,
              "whisper_full failed with code -7");
    EXPECT_FALSE(transcribe_chunk(*engine, second, "en"));
  }
  ASSERT_TRUE(transcribe_chunk(*engine, second, "en", nullptr, 1, true));
  ASSERT_TRUE(unload_whisper_model(*engine));
  EXPECT_EQ(state_calls(calls_file),
            (std::vector<std::string>{"init_state 1 context=1", "init_state 2 context=1", "free_state 2", "free_state 1",
                                      "free_context 1", "init_state 3 context=2", "free_state 3",
                                      "init_state 4 context=2", "free_state 4", "init_state 5 context=2",
                                      "free_state 5", "free_context 2"}));
}

// Runs at once that ask for a kept state keep two at most, one for each source the live
// recogniser hears side by side: of three at once the third frees its own, and the next three at
// once make one state beside the two kept.
TEST_F(WhisperEngineStandInTest, RunsAtOnceKeepTwoStatesAtMost) {
  write_model(model_path("ggml-tiny.bin"), 66 * mib);
  discover_whisper_models(*engine);
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  ScopedEnv slow("WHISPER_STAND_IN_STEP_MS", "500");  // two seconds a run: the three overlap
  const std::vector<float> second(16000, 0.2f);
  const auto three_at_once = [&] {
    std::vector<std::thread> runs;
    for (int run = 0; run < 3; ++run)
      runs.emplace_back([&] { EXPECT_TRUE(transcribe_chunk(*engine, second, "en", nullptr, 1, true)); });
    for (std::thread& run : runs) run.join();
  };
  const auto count = [&](std::string_view call) {
    auto calls = state_calls(work / "calls.txt");
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(call); });
  };
  three_at_once();
  EXPECT_EQ(count("init_state"), 3);
  EXPECT_EQ(count("free_state"), 1);
  three_at_once();
  EXPECT_EQ(count("init_state"), 4);
  EXPECT_EQ(count("free_state"), 2);
  ASSERT_TRUE(unload_whisper_model(*engine));
  EXPECT_EQ(count("free_state"), 4);
}

// On the stand-in: it records the thread count the run got.
TEST_F(WhisperEngineStandInTest, ThreadCountIsNeverBelowOne) {
  write_model(model_path("ggml-tiny.bin"), 66 * mib);
  auto context = load_cpu_context(model_path("ggml-tiny.bin"));
  ASSERT_TRUE(context);
  // The stand-in ends the process on fewer than one thread, as whisper.cpp does.
  auto texts = run_whisper_full(**context, WhisperJob{}, std::vector<float>(32000, 0.0f), {.threads = 0});
  ASSERT_TRUE(texts);
  EXPECT_NE(last_line(work / "calls.txt", "full ").find("threads=1 "), std::string::npos);
}

// The stand-in, like whisper.cpp, crashes on a run over no samples, and a model whose heads do not
// divide its state crashes at its first run: neither may reach it. On the stand-in: its call record
// shows which runs and loads reached the library.
TEST_F(WhisperEngineStandInTest, ShortAudioAndBrokenShapesNeverReachTheLibrary) {
  write_model(model_path("ggml-tiny.bin"), 66 * mib);
  discover_whisper_models(*engine);
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  for (std::size_t count : {0u, 1u, 1599u}) {
    std::vector<float> samples(count, 0.1f);
    EXPECT_EQ(transcribe_chunk_parallel(*engine, samples, "en").error().message,
              "Audio too short: " + std::to_string(count) + " samples (minimum 1600)");
    EXPECT_EQ(transcribe_chunk(*engine, samples, "en").error().message,
              "Audio too short: " + std::to_string(count) + " samples (minimum 1600)");
  }
  auto context = load_cpu_context(model_path("ggml-tiny.bin"));
  ASSERT_TRUE(context);
  EXPECT_FALSE(run_whisper_full(**context, WhisperJob{}, {}, {.threads = 1}));
  EXPECT_EQ(count_lines(work / "calls.txt", "full "), 0u);
  EXPECT_TRUE(transcribe_chunk_parallel(*engine, std::vector<float>(1600, 0.1f), "en"));
  EXPECT_EQ(count_lines(work / "calls.txt", "full "), 1u);

  write_model(model_path("ggml-base.bin"), 130 * mib);
  patch_i32(model_path("ggml-base.bin"), 4 + 12, 7);  // 7 audio heads for a state of 64
  discover_whisper_models(*engine);
  EXPECT_EQ(load_whisper_model(*engine, "base").error().message, told("asr.whisperDamaged", "base"));
  EXPECT_EQ(count_lines(work / "calls.txt", "load "), 2u);  // the tiny model, twice
}

std::uint64_t resident_mib() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / mib;
}

// The freed blocks of an unloaded model lie below memory still in use, where the allocator would
// keep them for good.
// On the stand-in: it holds a loaded model in many small heap blocks on request.
TEST_F(WhisperEngineStandInTest, UnloadingAModelHandsItsMemoryBack) {
  ScopedEnv weights{"WHISPER_STAND_IN_MODEL_MB", "128"};
  write_model(model_path("ggml-tiny.bin"), 66 * mib);
  discover_whisper_models(*engine);
  std::uint64_t before = resident_mib();
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  EXPECT_GT(resident_mib(), before + 100);
  ASSERT_TRUE(unload_whisper_model(*engine));
  EXPECT_LT(resident_mib(), before + 40);
}

// A machine as the thread counts see it, and the count it should give.
struct ThreadCountCase {
  std::optional<unsigned> physical;
  unsigned logical;
  std::optional<unsigned> affinity;
  int expected;
};

TEST(SpeechThreadCount, OneLessThanTheCoresBetweenTwoAndEightWithinTheAffinityMask) {
  const ThreadCountCase cases[] = {
      {4, 8, std::nullopt, 3},  {2, 4, std::nullopt, 2}, {1, 1, std::nullopt, 2}, {16, 32, std::nullopt, 8},
      {16, 32, 0, 8},           {4, 8, 1, 1},
      // Held to fewer processors than the machine leaves it, it takes them all.
      {15, 15, 7, 7}, {15, 15, 4, 4}, {16, 32, 3, 3}, {16, 32, 2, 2}, {16, 32, 12, 8}, {4, 8, 3, 3}, {4, 8, 4, 3},
      // Without a physical count half the logical processors count; none reported counts as 4.
      {std::nullopt, 12, std::nullopt, 5}, {std::nullopt, 0, std::nullopt, 2}, {std::nullopt, 1, std::nullopt, 2},
  };
  for (const ThreadCountCase& c : cases)
    EXPECT_EQ(speech_thread_count(c.physical, c.logical, c.affinity), c.expected)
        << c.physical.value_or(0) << " cores, " << c.logical << " logical, affinity " << c.affinity.value_or(0);
}

// The parallel processor's teams together take every core, none left over, and no more threads
// than processors they can get.
TEST(ParallelSpeechThreadCount, EveryCoreWithinTheAffinityMask) {
  const ThreadCountCase cases[] = {
      {4, 8, std::nullopt, 4},  {16, 32, std::nullopt, 16}, {1, 1, std::nullopt, 1}, {16, 32, 0, 16},
      {15, 15, 7, 7},           {16, 32, 3, 3},             {4, 8, 6, 4},
      {std::nullopt, 12, std::nullopt, 6}, {std::nullopt, 0, std::nullopt, 2}, {std::nullopt, 1, std::nullopt, 1},
  };
  for (const ThreadCountCase& c : cases)
    EXPECT_EQ(parallel_speech_thread_count(c.physical, c.logical, c.affinity), c.expected)
        << c.physical.value_or(0) << " cores, " << c.logical << " logical, affinity " << c.affinity.value_or(0);
}

// On the stand-in: its steps take as long as the test asks, and it records the abort callback.
TEST_F(WhisperEngineStandInTest, CancelStopsASlowRunAtTheNextStep) {
  write_model(model_path("ggml-tiny.bin"), 66 * mib);
  discover_whisper_models(*engine);
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  // 40 steps of 250 ms for each of two windows: 20 s when nothing stops it.
  ScopedEnv slow("WHISPER_STAND_IN_STEP_MS", "250");
  ScopedEnv steps("WHISPER_STAND_IN_STEPS", "40");
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto chunk = transcribe_chunk(*engine, std::vector<float>(16000 * 40, 0.0f), "en", &cancel);
  auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().message, "Transcription cancelled");
  EXPECT_NE(last_line(work / "calls.txt", "full ").find("abort=1 "), std::string::npos);
  // Well before the 20 s of a run nobody stops, however busy the machine.
  EXPECT_LT(took, std::min<std::chrono::milliseconds>(tovrinax::testing::scaled(std::chrono::seconds(5)), std::chrono::seconds(15)));
}

TEST_F(WhisperEngineTest, LoadingAnotherModelUnloadsTheFirst) {
  place_scripted("ggml-tiny.bin", "[0.00] one two [1.00]");
  place_scripted("ggml-base.bin", "[0.00] three four [1.00]", "en", 127 * mib);  // the minimum of base
  discover_whisper_models(*engine);
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  EXPECT_EQ(log.count("INFO", "app_lib::whisper_engine::whisper_engine", "Model tiny is already loaded, skipping reload"), 1u);
  ASSERT_TRUE(load_whisper_model(*engine, "base"));
  EXPECT_EQ(log.count("INFO", "app_lib::whisper_engine::whisper_engine", "Unloading current model 'tiny' before loading 'base'"), 1u);
  EXPECT_EQ(log.count("INFO", "app_lib::whisper_engine::whisper_engine", "📉Whisper model unloaded"), 1u);
  EXPECT_EQ(current_whisper_model_name(*engine), "base");
  auto heard = transcribe_chunk(*engine, std::vector<float>(16000, 0.0f), "en");
  ASSERT_TRUE(heard) << heard.error().full();
  EXPECT_EQ(heard->text, "three four");  // the second model answers
}

// The first tensor named with `prefix` renamed to `other` (as long), in place.
void rename_first_tensor(const fs::path& file, std::string_view prefix, std::string_view other) {
  std::string bytes = read_file(file);
  std::size_t at = bytes.find(prefix);
  ASSERT_NE(at, std::string::npos);
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(other.data(), static_cast<std::streamsize>(other.size()));
}

// A model file that breaks after it was listed (a download cut short, a copy over it) fails to
// load and leaves the model loaded before it loaded and current: the next recording or import
// hears with it, where the engine was left without a model. The user reads that the model could
// not be loaded and to download it again, in the interface language.
TEST_F(WhisperEngineTest, AModelThatFailsToLoadLeavesTheOneLoadedBefore) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::size_t unloads;  // the model loaded before is freed only for a file whose header reads right
  };
  const std::vector<Case> cases = {
      {"header cut to its magic", [](const fs::path& file) { write_bytes(file, "lmgg", 66 * mib); }, 0},
      {"cut in half", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }, 0},
      // Whole to the byte, which the library reads to the end before it refuses the tensor.
      {"a tensor the library does not know", [](const fs::path& file) { rename_first_tensor(file, "encoder.", "xncoder."); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unload_whisper_model(*engine);
    place_scripted("ggml-tiny.bin", "[0.00] one two [1.00]");
    place_scripted("ggml-base.bin", "[0.00] three four [1.00]", "en", 127 * mib);
    discover_whisper_models(*engine);
    ASSERT_TRUE(load_whisper_model(*engine, "base"));
    const std::size_t unloaded = log.count("INFO", "app_lib::whisper_engine::whisper_engine", "📉Whisper model unloaded");
    c.damage(model_path("ggml-tiny.bin"));
    auto failed = load_whisper_model(*engine, "tiny");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("Failed to load model tiny: ")) << failed.error().message;
    EXPECT_EQ(model_load_failure(tovrinax::InterfaceLanguage::de, "tiny", failed.error()),
              tovrinax::lookup_message(tovrinax::InterfaceLanguage::de, "asr.whisperLoadFailed", {{"model", "tiny"}}));
    EXPECT_EQ(log.count("INFO", "app_lib::whisper_engine::whisper_engine", "📉Whisper model unloaded") - unloaded, c.unloads);
    EXPECT_EQ(current_whisper_model_name(*engine), "base");
    auto heard = transcribe_chunk(*engine, std::vector<float>(16000, 0.0f), "en");
    ASSERT_TRUE(heard) << heard.error().full();
    EXPECT_EQ(heard->text, "three four");
  }
}

TEST_F(WhisperEngineTest, EngineStateReasons) {
  place_scripted("ggml-tiny.bin", "[0.00] one two [1.00]");
  write_bytes(work / "ossory-cuda", "#!/bin/sh\nexit 1\n", 17);
  discover_whisper_models(*engine);
  struct Case {
    bool nvidia;
    bool force_cpu;
    bool helper;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {false, false, false, "no_nvidia"},
      {true, false, false, "pack_missing"},
      {true, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    unload_whisper_model(*engine);
    // The engine takes the App's services; the choice changed after that still counts at the load.
    auto app = tovrinax::testing::make_test_app();
    app->state().manage(std::make_shared<MachineServices>(machine(c.nvidia)));
    engine->machine = machine_services_of(*app);
    speech_device_choice(*app).ASR_FORCE_CPU = c.force_cpu;
    ScopedEnv helper_path("TOVRINAX_OSSORY_CUDA", c.helper ? std::optional<std::string>((work / "ossory-cuda").string()) : std::nullopt);
    ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
    EXPECT_EQ(engine->machine.engine_status->read(), (EngineState{"cpu", std::nullopt, c.reason, "tiny"}));
    EXPECT_EQ(tovrinax::write_json(to_json(engine->machine.engine_status->read())).substr(0, 29), R"({"device":"cpu","gpuName":nul)");
  }
}

TEST_F(WhisperEngineTest, WithoutTheLibraryTheEngineIsUnavailableWithTheLoadersReason) {
  TempDir empty;
  ScopedEnv no_library("TOVRINAX_WHISPER_DIR", empty.path().string());
  write_model(model_path("ggml-tiny.bin"), 66 * mib);
  auto found = discover_whisper_models(*engine);  // model files are still listed
  ASSERT_TRUE(found);
  EXPECT_EQ(status_to_json(info(*found, "tiny").status), "Available");
  auto loaded = load_whisper_model(*engine, "tiny");
  ASSERT_FALSE(loaded);
  std::string reason = (empty.path() / "libggml-base.so.0").string() + ": cannot open shared object file: No such file or directory";
  // The user reads that the model cannot run here and what to do; the loader's reason is logged.
  EXPECT_EQ(loaded.error().message, told("asr.whisperUnavailable", "tiny"));
  EXPECT_EQ(log.count("WARN", "app_lib::whisper_engine::whisper_engine", "Failed to load model tiny: whisper.cpp unavailable: " + reason), 1u);
  EXPECT_EQ(status->read(), (EngineState{"not_loaded", std::nullopt, "whisper_unavailable", reason}));
  EXPECT_GE(log.count("WARN", "app_lib::whisper_engine::whisper_engine", "whisper.cpp unavailable: "), 1u);
  EXPECT_FALSE(is_whisper_model_loaded(*engine));
}

TEST(WhisperLanguage, OptionsAndPrompt) {
  struct Case {
    std::optional<std::string> language;
    LanguageOption option;
  };
  const Case cases[] = {
      {std::nullopt, {std::nullopt, false}}, {"auto-translate", {std::nullopt, true}}, {"auto", {std::nullopt, false}},
      {"zh-TW", {"zh", false}},              {"zh_tw", {"zh", false}},                 {"NAN-TW", {"zh", false}},
      {"en", {"en", false}},                 {"Auto", {"Auto", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(whisper_language_option(c.language), c.option) << c.language.value_or("none");

  WhisperEngine engine;
  EXPECT_EQ(build_whisper_prompt(engine, "en"), std::nullopt) << "an engine without hints";
  auto hints = std::make_shared<RecognitionHints>();
  engine.machine.hints = hints;
  EXPECT_EQ(build_whisper_prompt(engine, "en"), std::nullopt);
  EXPECT_EQ(build_whisper_prompt(engine, "zh-tw"), std::string(taiwanese_transcript_sentence));
  hints->set_active_glossary(std::make_shared<ActiveGlossary>(ActiveGlossary{"g", {"Mirola"}}));
  EXPECT_EQ(build_whisper_prompt(engine, "zh-tw"), std::string(taiwanese_transcript_sentence) + "詞彙：Mirola。");
  EXPECT_EQ(build_whisper_prompt(engine, "en"), "Glossary: Mirola.");
  engine.current_model = "breeze-asr-25-q5_0";
  EXPECT_EQ(build_whisper_prompt(engine, "en"), "詞彙：Mirola。");
  EXPECT_TRUE(is_breeze_model_loaded(engine));
  engine.current_model = "Breeze-asr-25-q5_0";
  EXPECT_FALSE(is_breeze_model_loaded(engine));
}

TEST_F(WhisperEngineTest, SpeechBecomesTheScriptedWords) {
  place_tiny("[0.00] Hello from the meeting. [1.40] [1.60] We ship on Friday. [3.00]");
  EXPECT_EQ(status->read(), (EngineState{"cpu", std::nullopt, "no_nvidia", "tiny"}));
  std::vector<float> samples = spoken("hello from the meeting, we ship on friday", work);
  ASSERT_GT(samples.size(), 16000u);
  auto chunk = transcribe_chunk(*engine, samples, "en");
  ASSERT_TRUE(chunk) << chunk.error().full();
  EXPECT_EQ(chunk->text, "Hello from the meeting. We ship on Friday.");
  // Each sentence with the times its timestamp tokens give it, the last kept within the audio.
  ASSERT_EQ(segment_texts(chunk->segments), (std::vector<std::string>{"Hello from the meeting.", "We ship on Friday."}));
  const double length_ms = static_cast<double>(samples.size()) / 16.0;
  EXPECT_EQ(chunk->segments[0].start_ms, 0.0);
  EXPECT_EQ(chunk->segments[0].end_ms, 1400.0);
  EXPECT_GE(chunk->segments[1].start_ms.value_or(-1), 1400.0);
  EXPECT_LT(chunk->segments[1].start_ms.value_or(-1), 1700.0);
  EXPECT_EQ(chunk->segments[1].end_ms, std::min(3000.0, length_ms));
  EXPECT_GT(chunk->confidence, 0.0f);
  EXPECT_LE(chunk->confidence, 1.0f);
  // The library's version and processor features reach the log.
  EXPECT_GE(log.count("INFO", "app_lib::whisper_engine::whisper_engine", "whisper.cpp 1.9.1 loaded from " +
                                                                          std::string(TOVRINAX_WHISPER_CPP_DIR)),
            1u);
}

// An English-only model (a ".en" file brought under a catalogue name) hears every language as
// English: a Spanish meeting became English sentences never said, kept as the Spanish meeting's
// transcript. A run in a language other than English is refused with the sentence that says so;
// English, and no language at all, are heard.
TEST_F(WhisperEngineTest, AnEnglishOnlyModelRefusesARunInAnotherLanguage) {
  tovrinax::testing::ScriptedModelShape shape = tovrinax::testing::tiny_sized_shape;
  shape.vocabulary = 51864;
  auto written = tovrinax::testing::write_scripted_whisper_model(model_path("ggml-tiny.bin"), "[0.00] We ship on Friday. [2.00]",
                                                                 "en", shape);
  ASSERT_TRUE(written) << written.error();
  discover_whisper_models(*engine);
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  const std::vector<float> samples(16000 * 3, 0.0f);
  const std::string refused = tovrinax::lookup_message(tovrinax::InterfaceLanguage::zh_tw, "asr.language");
  for (const char* language : {"es", "de", "zh-TW", "ES"}) {
    auto chunk = transcribe_chunk(*engine, samples, std::string(language));
    ASSERT_FALSE(chunk) << language << ": " << chunk->text;
    EXPECT_EQ(chunk.error().message, refused) << language;
    EXPECT_TRUE(chunk.error().told) << language;
  }
  for (std::optional<std::string> language : {std::optional<std::string>("en"), std::optional<std::string>("en-GB"),
                                               std::optional<std::string>("auto"), std::optional<std::string>()}) {
    auto chunk = transcribe_chunk(*engine, samples, language);
    ASSERT_TRUE(chunk) << language.value_or("none") << ": " << chunk.error().full();
    EXPECT_EQ(chunk->text, "We ship on Friday.") << language.value_or("none");
  }
  // A multilingual model takes the same languages.
  place_tiny("[0.00] Enviamos el viernes. [2.00]", "es");
  auto spanish = transcribe_chunk(*engine, samples, std::string("es"));
  ASSERT_TRUE(spanish) << spanish.error().full();
  EXPECT_EQ(spanish->text, "Enviamos el viernes.");
}

// A models folder whose name is not UTF-8 (a Latin-1 "Données" from an older disk): the library is
// given the folder's own bytes, so the model listed as ready loads and hears, where a name with
// U+FFFD in the place of the byte opened no file.
TEST_F(WhisperEngineTest, AModelInAFolderWhoseNameIsNotUtf8Loads) {
  const fs::path folder = models / std::string("Donn\xe9" "es");
  engine = new_whisper_engine(folder, machine(false, status)).value();
  engine->growth.set_settling(std::chrono::seconds(0));
  auto written = tovrinax::testing::write_scripted_whisper_model(folder / "whisper.cpp" / "ggml-tiny.bin",
                                                                 "[0.00] Bonjour à tous. [2.00]", "fr",
                                                                 tovrinax::testing::tiny_sized_shape);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(status_to_json(info(discover_whisper_models(*engine).value(), "tiny").status), "Available");
  auto loaded = load_whisper_model(*engine, "tiny");
  ASSERT_TRUE(loaded) << loaded.error().full();
  auto chunk = transcribe_chunk(*engine, std::vector<float>(16000 * 3, 0.0f), std::string("fr"));
  ASSERT_TRUE(chunk) << chunk.error().full();
  EXPECT_EQ(chunk->text, "Bonjour à tous.");
}

// A full stop after a title or inside a number ends no sentence: the segment is cut after its real
// ends only.
TEST_F(WhisperEngineTest, ASegmentIsCutAfterItsSentencesNotAfterTitlesOrDecimalPoints) {
  place_tiny("[0.00] Mr. Hoffmann and Mrs. Alvarez paid $768.00 for the tickets. Dr. Chen said \"fine.\" Then we left. [3.00]");
  std::vector<float> samples = spoken("mister hoffmann and missus alvarez paid the tickets, doctor chen said fine, then we left", work);
  auto chunk = transcribe_chunk(*engine, samples, "en");
  ASSERT_TRUE(chunk) << chunk.error().full();
  ASSERT_EQ(chunk->segments.size(), 1u);
  EXPECT_EQ(segment_texts(chunk->segments[0].sentences),
            (std::vector<std::string>{"Mr. Hoffmann and Mrs. Alvarez paid $768.00 for the tickets.", "Dr. Chen said \"fine.\"",
                                      "Then we left."}));
}

// A small model may write a byte of a character without the rest (tiny heard Portuguese as "me",
// a lone 0xAA, "ar"): no character was said there, and the line showed U+FFFD in its place. The
// stray bytes are left out of the text and its sentences; whole characters stay.
TEST_F(WhisperEngineTest, ABytePieceOfACharacterTheModelWritesAloneIsLeftOut) {
  place_tiny("[0.00] N\xC3\xA3o me\xAA" "ar hoje. Depois \xC3vamos. [3.00]", "pt");
  std::vector<float> samples = spoken("nao mear hoje, depois vamos", work);
  auto chunk = transcribe_chunk(*engine, samples, "pt");
  ASSERT_TRUE(chunk) << chunk.error().full();
  EXPECT_EQ(chunk->text, "N\xC3\xA3o mear hoje. Depois vamos.");
  ASSERT_EQ(chunk->segments.size(), 1u);
  EXPECT_EQ(segment_texts(chunk->segments[0].sentences), (std::vector<std::string>{"N\xC3\xA3o mear hoje.", "Depois vamos."}));
}

// Chunks one after another on the model's kept state hear what a state of their own hears, whatever
// the chunk before them was (its length, its language setting).
TEST_F(WhisperEngineTest, ChunksOnTheKeptStateHearWhatAFreshStateHears) {
  place_tiny("[0.00] Hello from the meeting. [1.40] [1.60] We ship on Friday. [3.00]");
  const std::vector<float> samples = spoken("hello from the meeting, we ship on friday", work);
  const std::vector<float> start(samples.begin(), samples.begin() + std::min<std::size_t>(samples.size(), 12000));
  const std::pair<const std::vector<float>*, std::optional<std::string>> runs[] = {
      {&samples, "en"}, {&start, "en"}, {&samples, std::nullopt}, {&start, std::nullopt}, {&samples, "en"}};
  for (const auto& [audio, language] : runs) {
    auto fresh = transcribe_chunk(*engine, *audio, language);
    auto kept = transcribe_chunk(*engine, *audio, language, nullptr, std::nullopt, true);
    ASSERT_TRUE(fresh && kept) << (fresh ? kept.error().full() : fresh.error().full());
    EXPECT_EQ(kept->text, fresh->text) << audio->size() << " samples, " << language.value_or("auto");
    EXPECT_FLOAT_EQ(kept->confidence, fresh->confidence);
  }
}

// Pieces heard in one run on the real library: each gets the sentence its words' times fall in,
// with times of its own, and a piece's filler is cleaned as a chunk's alone would be.
TEST_F(WhisperEngineTest, PiecesHeardTogetherGetTheirOwnSentences) {
  place_tiny("[0.00] Hello from the meeting. [1.40] [2.00] We ship on Friday. [3.20] [3.60] Thanks for watching! [4.40]");
  // 1.5 s, the gap to 2.0 s, 1.5 s to 3.5 s, the gap, 1 s to 5.0 s.
  const std::vector<float> first(24000, 0.01f), second(24000, 0.01f), third(16000, 0.01f);
  const std::span<const float> pieces[] = {first, second, third};
  auto heard = transcribe_pieces_together(*engine, pieces, "en");
  ASSERT_EQ(heard.size(), 3u);
  ASSERT_TRUE(heard[0] && heard[1] && heard[2]) << (heard[0] ? heard[1] ? heard[2] : heard[1] : heard[0]).error().full();
  EXPECT_EQ(heard[0]->text, "Hello from the meeting.");
  EXPECT_EQ(heard[1]->text, "We ship on Friday.");
  EXPECT_EQ(heard[2]->text, "");
  EXPECT_TRUE(heard[2]->segments.empty());
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(segment_texts(heard[i]->segments), std::vector<std::string>{heard[i]->text});
    EXPECT_GE(heard[i]->segments[0].start_ms.value_or(-1), 0.0);
    EXPECT_LE(heard[i]->segments[0].end_ms.value_or(2000), 1500.0);
    // As confident as the sentence heard alone: one segment of its length.
    EXPECT_FLOAT_EQ(heard[i]->confidence, static_cast<float>(heard[i]->text.size()) / 100.0f + 0.1f);
  }
}

// The run's language reaches the words shared out between pieces: in Czech, a piece that ends in
// "14." before the next piece's "dubna." has not ended its sentence, and the date stays whole; in
// English the full stop after the number ends it.
TEST_F(WhisperEngineTest, PiecesHeardTogetherKeepADateWholeInALanguageThatWritesOrdinalsWithAFullStop) {
  place_tiny("[0.00] Porada bude 14. [1.40] [2.00] dubna. Dobře. [3.20]", "cs");
  const std::vector<float> first(24000, 0.01f), second(24000, 0.01f);
  const std::span<const float> pieces[] = {first, second};
  const std::pair<const char*, std::vector<std::string>> runs[] = {
      {"cs", {"Porada bude 14. dubna.", "Dobře."}},
      {"en", {"Porada bude 14.", "dubna. Dobře."}},
  };
  for (const auto& [language, texts] : runs) {
    auto heard = transcribe_pieces_together(*engine, pieces, language);
    ASSERT_EQ(heard.size(), 2u);
    ASSERT_TRUE(heard[0] && heard[1]) << (heard[0] ? heard[1] : heard[0]).error().full();
    EXPECT_EQ((std::vector<std::string>{heard[0]->text, heard[1]->text}), texts) << language;
  }
}

// A model that ends a window after its first sentence, as the base model did after "Thank you for
// doing that.": the pieces it skipped are heard again, so each has its words.
TEST_F(WhisperEngineTest, PiecesAModelSkippedAreHeardAgain) {
  place_tiny("[0.00] Hello from the meeting. [1.40]");
  const std::vector<float> piece(32000, 0.01f);
  const std::span<const float> pieces[] = {piece, piece, piece};
  auto heard = transcribe_pieces_together(*engine, pieces, "en");
  ASSERT_EQ(heard.size(), 3u);
  for (const auto& one : heard) {
    ASSERT_TRUE(one) << one.error().full();
    EXPECT_EQ(one->text, "Hello from the meeting.");
  }
}

// Lines said by one of piper's voices (scripts/test-models), each as 16 kHz samples; none when the
// voice is missing.
std::vector<std::vector<float>> said_by(std::string_view voice, const std::vector<std::string>& lines, const fs::path& dir) {
  auto model = tovrinax::testing::real_model(voice);
  if (!model) return {};
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  const fs::path folder = dir / std::string(voice);
  auto spoken = tovrinax::platform::run_process({TOVRINAX_SPEAK, {model->string(), folder.string()}}, {.input = input});
  EXPECT_TRUE(spoken && spoken->status.success()) << (spoken ? spoken->err : "speak did not start");
  std::vector<std::vector<float>> out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    out.push_back(tovrinax::audio::testing::read_wav_samples(folder / (std::to_string(i) + ".wav")));
  return out;
}

// A text's words in lower case, without punctuation: "Sure." and "Sure," are one word.
std::vector<std::string> plain_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    std::string plain;
    for (char c : word)
      if (std::isalnum(static_cast<unsigned char>(c))) plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!plain.empty()) words.push_back(plain);
  }
  return words;
}

// Turns that open with a short word ("Good.", "Sure,", "Perfect.") said by two of piper's voices,
// each as a live chunk whose speech the detector began 50 or 100 ms before its first word, heard
// two by two on the real tiny model as a worker behind hears them: the words at the cut are the
// ones each chunk has alone. The model's times leave out most of the silence between two chunks, and the
// opening word of the second was placed in the quiet end of the first, whose line it ended.
TEST_F(WhisperEngineTest, ChunksHeardTogetherOnTheRealModelKeepTheWordsEachHasAlone) {
  for (std::string_view voice : {"voice-ljspeech", "voice-john"})
    if (auto file = tovrinax::testing::real_model(voice); !file) GTEST_SKIP() << file.error();
  if (auto missing = load_real("whisper-tiny", "tiny")) GTEST_SKIP() << *missing;
  ASSERT_TRUE(is_whisper_model_loaded(*engine));
  const std::vector<std::string> turns = {
      "Look, the deadline is Friday.", "Good. What about the testing plan for next week?",
      "Sure. The numbers look strong this time.", "Thanks. That helps a lot.", "Wait, the file is still missing.",
      "Fine, then we order them on Monday.", "Perfect. Then we are done for today."};
  std::vector<std::string> even, odd;
  for (std::size_t i = 0; i < turns.size(); ++i) (i % 2 ? odd : even).push_back(turns[i]);
  const auto first_voice = said_by("voice-ljspeech", even, work.path());
  const auto second_voice = said_by("voice-john", odd, work.path());
  ASSERT_EQ(first_voice.size() + second_voice.size(), turns.size());
  for (std::size_t lead : {800u, 1600u}) {
    // The turn after `lead` samples of silence, with the 400 ms the detector keeps after speech.
    std::vector<std::vector<float>> chunks;
    std::vector<std::string> alone;
    for (std::size_t i = 0; i < turns.size(); ++i) {
      const auto& speech = i % 2 ? second_voice[i / 2] : first_voice[i / 2];
      std::vector<float> chunk(lead, 0.0f);
      chunk.insert(chunk.end(), speech.begin(), speech.end());
      chunk.insert(chunk.end(), 6400, 0.0f);
      auto heard = transcribe_chunk(*engine, chunk, "en", nullptr, 2, true);
      ASSERT_TRUE(heard) << heard.error().full();
      chunks.push_back(std::move(chunk));
      alone.push_back(heard->text);
    }
    for (std::size_t first = 0; first + 1 < chunks.size(); ++first) {
      const std::span<const float> pieces[] = {chunks[first], chunks[first + 1]};
      auto heard = transcribe_pieces_together(*engine, pieces, "en", 2, true);
      ASSERT_EQ(heard.size(), 2u);
      // The words at the cut: the first chunk's last, the second's first (the model may hear a
      // word inside a chunk otherwise beside its neighbour, which is no fault of the cut).
      for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(heard[i]) << heard[i].error().full();
        const auto together = plain_words(heard[i]->text), own = plain_words(alone[first + i]);
        ASSERT_FALSE(own.empty()) << alone[first + i];
        const std::string at_cut = together.empty() ? std::string() : (i == 0 ? together.back() : together.front());
        EXPECT_EQ(at_cut, i == 0 ? own.back() : own.front())
            << "\"" << turns[first + i] << "\" after " << lead / 16 << " ms, heard with \""
            << turns[first + 1 - i] << "\" as \"" << heard[i]->text << "\", alone as \"" << alone[first + i] << "\"";
      }
    }
  }
}

// A chunk where a second voice, across the room under a tenth of the first's level, answers
// after a short pause, heard with the chunk after it on the real base model (the tiny one does not
// hear so quiet a voice): the quiet answer stays the first chunk's last words, where it was
// moved to the next chunk's line.
TEST_F(WhisperEngineTest, AQuietAnswerInAChunkHeardTogetherStaysInIt) {
  for (std::string_view voice : {"voice-ljspeech", "voice-cori", "voice-john"})
    if (auto file = tovrinax::testing::real_model(voice); !file) GTEST_SKIP() << file.error();
  if (auto missing = load_real("whisper-base", "base")) GTEST_SKIP() << *missing;
  ASSERT_TRUE(is_whisper_model_loaded(*engine));
  const auto near = said_by("voice-ljspeech", {"Look, the deadline is Friday."}, work.path());
  const auto far = said_by("voice-cori", {"Okay, I will send the report tomorrow."}, work.path());
  const auto next = said_by("voice-john", {"Good. What about the testing plan for next week?"}, work.path());
  ASSERT_EQ(near.size() + far.size() + next.size(), 3u);
  std::vector<float> first(1600, 0.0f), second(1600, 0.0f);
  first.insert(first.end(), near[0].begin(), near[0].end());
  first.insert(first.end(), 3200, 0.0f);
  // The far voice's loudest under a tenth of the near one's.
  float near_loudest = 0, far_loudest = 0;
  for (float s : near[0]) near_loudest = std::max(near_loudest, std::abs(s));
  for (float s : far[0]) far_loudest = std::max(far_loudest, std::abs(s));
  const float scale = near_loudest / far_loudest / 11;
  for (float s : far[0]) first.push_back(s * scale);
  first.insert(first.end(), 6400, 0.0f);
  second.insert(second.end(), next[0].begin(), next[0].end());
  second.insert(second.end(), 6400, 0.0f);
  auto alone = transcribe_chunk(*engine, first, "en", nullptr, 2, true);
  ASSERT_TRUE(alone) << alone.error().full();
  const auto own = plain_words(alone->text);
  ASSERT_FALSE(own.empty());
  ASSERT_EQ(own.back(), "tomorrow") << alone->text;
  const std::span<const float> pieces[] = {first, second};
  auto heard = transcribe_pieces_together(*engine, pieces, "en", 2, true);
  ASSERT_EQ(heard.size(), 2u);
  ASSERT_TRUE(heard[0] && heard[1]);
  const auto together = plain_words(heard[0]->text), after = plain_words(heard[1]->text);
  EXPECT_FALSE(together.empty() || together.back() != "tomorrow") << heard[0]->text << " | " << heard[1]->text;
  EXPECT_FALSE(after.empty() || after.front() != "good") << heard[0]->text << " | " << heard[1]->text;
}

TEST(PiecesHeardTogether, ARunHearsThePiecesUpToWhereItsLastSegmentEnds) {
  // Pieces from 0 to 4000, 4500 to 6000 and 6500 to 10000 ms.
  const PieceSpan spans[] = {{0, 4000}, {4500, 6000}, {6500, 10000}};
  struct Case {
    std::optional<double> last_end;
    std::size_t heard;
  };
  const Case cases[] = {
      {std::nullopt, 0},
      {2400, 0},     // stopped inside the first piece
      {2600, 1},     // within 1.5 s of its end: the rest is the chunk's quiet end
      {4700, 2},     // the short second piece counts as soon as the run reached into it
      {8400, 2},
      {8600, 3},
      {10000, 3},
  };
  for (const Case& c : cases) {
    std::vector<HeardSegment> segments{{"earlier", 0.0, 1000.0}, {"no times", std::nullopt, std::nullopt}};
    if (c.last_end) segments.push_back({"last", *c.last_end - 100, *c.last_end});
    EXPECT_EQ(pieces_heard(segments, spans), c.heard) << c.last_end.value_or(-1);
  }
}

// A segment split alone between two pieces: the piece it goes to, and how it is kept there.
struct SplitCase {
  const char* what;
  HeardSegment segment;
  std::size_t piece;
  HeardSegment kept;
};
void expect_split(std::span<const PieceSpan> spans, std::span<const double> sound_ends, std::span<const SplitCase> cases) {
  for (const SplitCase& c : cases) {
    auto split = split_by_piece({c.segment}, spans, sound_ends);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[c.piece], std::vector<HeardSegment>{c.kept}) << c.what;
    EXPECT_TRUE(split[1 - c.piece].empty()) << c.what;
  }
}

TEST(PiecesHeardTogether, EachSegmentGoesToThePieceItsTimesLieIn) {
  const std::vector<float> a(16000, 0.5f), b(32000, 0.25f);
  const std::span<const float> pieces[] = {a, b};
  JoinedPieces joined = join_pieces(pieces);
  ASSERT_EQ(joined.samples.size(), 16000u + piece_gap_samples + 32000u);
  EXPECT_EQ(joined.samples[15999], 0.5f);
  EXPECT_EQ(joined.samples[16000], 0.0f);  // the gap is silence
  EXPECT_EQ(joined.samples[16000 + piece_gap_samples], 0.25f);
  // The first piece from 0 to 1000 ms, the second from 1500 to 3500 ms.
  ASSERT_EQ(joined.spans, (std::vector<PieceSpan>{{0.0, 1000.0}, {1500.0, 3500.0}}));

  const SplitCase cases[] = {
      {"inside the first", {"a", 100.0, 900.0}, 0, {"a", 100.0, 900.0}},
      {"inside the second, in its own times", {"b", 1600.0, 3000.0}, 1, {"b", 100.0, 1500.0}},
      {"across the gap, mostly in the second", {"c", 900.0, 2000.0}, 1, {"c", 0.0, 500.0}},
      {"across the gap, as much in each", {"d", 800.0, 1700.0}, 0, {"d", 800.0, 1000.0}},
      {"in the gap, nearer the first", {"e", 1050.0, 1200.0}, 0, {"e", 1000.0, 1000.0}},
      {"in the gap, nearer the second", {"f", 1300.0, 1450.0}, 1, {"f", 0.0, 0.0}},
      {"past the end", {"g", 3400.0, 3900.0}, 1, {"g", 1900.0, 2000.0}},
  };
  expect_split(joined.spans, {}, cases);

  // Segments without times (the GPU helper's) go with the one before them, the first to the first
  // piece: none is dropped, and the order holds.
  auto split = split_by_piece({{"x", std::nullopt, std::nullopt}, {"y", 1600.0, 1700.0}, {"z", std::nullopt, std::nullopt}},
                              joined.spans);
  EXPECT_EQ(split[0], (std::vector<HeardSegment>{{"x", std::nullopt, std::nullopt}}));
  EXPECT_EQ(split[1], (std::vector<HeardSegment>{{"y", 100.0, 200.0}, {"z", std::nullopt, std::nullopt}}));
}

// A piece's sound ends at its last 10-ms frame that stands out from its background (a murmur as
// its background, under a tenth of its loudest sample, does not); a segment that begins after
// that, in the piece's quiet end, is the next piece's.
TEST(PiecesHeardTogether, ASegmentBeginningInAPiecesQuietEndGoesToTheNextPiece) {
  // Speech to 600 ms, then a murmur below a tenth of it to 1000 ms; then 2 s of speech.
  std::vector<float> a(9600, 0.5f), b(32000, 0.25f);
  a.insert(a.end(), 6400, 0.04f);
  const std::span<const float> pieces[] = {a, b};
  JoinedPieces joined = join_pieces(pieces);
  EXPECT_EQ(joined.sound_ends_ms, (std::vector<double>{600.0, 3500.0}));
  EXPECT_EQ(sound_end_ms(std::vector<float>(1600, 0.0f)), 0.0);
  std::vector<float> click(1600, 0.0f);
  click[805] = -0.3f;  // in the sixth frame
  EXPECT_EQ(sound_end_ms(click), 60.0);

  const SplitCase cases[] = {
      {"the first piece's last word, to after its sound", {"Friday.", 300.0, 700.0}, 0, {"Friday.", 300.0, 700.0}},
      {"begun where its sound ends", {"Good.", 600.0, 950.0}, 1, {"Good.", 0.0, 0.0}},
      {"begun in the quiet end, reaching into the gap", {"Sure.", 800.0, 1300.0}, 1, {"Sure.", 0.0, 0.0}},
      {"the last piece keeps its quiet end", {"Bye.", 3400.0, 3500.0}, 1, {"Bye.", 1900.0, 2000.0}},
  };
  expect_split(joined.spans, joined.sound_ends_ms, cases);
}

// A second voice farther from the microphone, or a word said softly, is a piece's sound although
// it stays under a tenth of the loudest: its words stay the piece's. Only what does not stand out
// from the piece's background is its quiet end.
TEST(PiecesHeardTogether, AQuieterVoiceInAPieceKeepsItsWords) {
  // One voice to 600 ms; one across the room, at a sixteenth of its level, to 1400 ms; the
  // detector's silence to 1800 ms. Then 1 s of the next piece.
  std::vector<float> a(9600, 0.5f), b(16000, 0.25f);
  a.insert(a.end(), 12800, 0.03f);
  a.insert(a.end(), 6400, 0.0f);
  // The same over a noisy room's background: what stands out from it is still sound.
  std::vector<float> noisy(a);
  for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] += (i % 2 ? 0.004f : -0.004f);
  for (const auto* first : {&a, &noisy}) {
    const std::span<const float> pieces[] = {*first, b};
    JoinedPieces joined = join_pieces(pieces);
    ASSERT_EQ(joined.sound_ends_ms.size(), 2u);
    EXPECT_EQ(joined.sound_ends_ms[0], 1400.0) << (first == &a ? "silent background" : "noisy background");
    const SplitCase cases[] = {
        {"the quieter voice's words", {"Okay.", 900.0, 1350.0}, 0, {"Okay.", 900.0, 1350.0}},
        {"begun in the silence after it", {"Good.", 1500.0, 1750.0}, 1, {"Good.", 0.0, 0.0}},
    };
    expect_split(joined.spans, joined.sound_ends_ms, cases);
  }
}

TEST(PiecesHeardTogether, ASentenceCutByTheWordsTimesIsMadeWhole) {
  auto words = [](std::string_view text) {
    std::vector<HeardSegment> out;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = std::min(text.find(' ', at), text.size());
      out.push_back({std::string(text.substr(at, end - at)), 0.0, 0.0});
      at = end + 1;
    }
    return out;
  };
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;
    const char* language = "";
  };
  const Case cases[] = {
      // A sentence goes where most of its words are: a new sentence's first word placed in the
      // piece before it, a sentence's last words placed in the piece after it.
      {{"Yes. Good", "when can it ship?"}, {"Yes.", "Good when can it ship?"}},
      {{"Fine. Thanks for", "watching! Next."}, {"Fine. Thanks for watching!", "Next."}},
      {{"the best result we had this", "year. The one problem was the login."}, {"the best result we had this year.", "The one problem was the login."}},
      // As many on each side: the words before go on.
      {{"Yes. Good", "morning. Hello."}, {"Yes.", "Good morning. Hello."}},
      // Quotes and full-width stops end a sentence too.
      {{"He said \"go.\" And", "then left."}, {"He said \"go.\"", "And then left."}},
      {{"\u597d\u3002 \u6211\u5011", "\u958b\u59cb\u3002 \u597d\u3002"}, {"\u597d\u3002", "\u6211\u5011 \u958b\u59cb\u3002 \u597d\u3002"}},
      // More than three words either way, no stop at all, a piece ending its sentence, or
      // nothing to join: as they were.
      {{"Yes. We will ship it", "on the next Friday. Then."}, {"Yes. We will ship it", "on the next Friday. Then."}},
      {{"and then we", "go home and rest"}, {"and then we", "go home and rest"}},
      {{"We ship it.", "On Friday."}, {"We ship it.", "On Friday."}},
      {{"Yes. And", ""}, {"Yes. And", ""}},
      {{"Yes. And", "", "so on."}, {"Yes. And", "", "so on."}},
      // The next piece keeps a word of its own.
      {{"we had this", "year."}, {"we had this", "year."}},
      // In German and the other languages that write an ordinal number with a full stop, a piece
      // ending in "14." has not ended its sentence, nor has one whose last words follow "3.";
      // in English, or with no language named, the full stop after a number ends it.
      {{"Die Inventur ist am 14.", "April. Gut."}, {"Die Inventur ist am 14. April.", "Gut."}, "de"},
      {{"Ja. Am 14.", "April treffen wir uns. Gut."}, {"Ja.", "Am 14. April treffen wir uns. Gut."}, "de-AT"},
      {{"Wir sehen uns am 3. Juni", "wieder. Danke."}, {"Wir sehen uns am 3. Juni wieder.", "Danke."}, "da"},
      {{"Die Inventur ist am 14.", "April. Gut."}, {"Die Inventur ist am 14.", "April. Gut."}},
      {{"The answer is 12.", "Next item."}, {"The answer is 12.", "Next item."}, "en"},
      {{"Wir sehen uns am 3. Juni", "wieder. Danke."}, {"Wir sehen uns am 3.", "Juni wieder. Danke."}, "en"},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<HeardSegment>> pieces;
    for (const std::string& text : c.before) pieces.push_back(text.empty() ? std::vector<HeardSegment>{} : words(text));
    keep_sentences_together(pieces, c.language);
    std::vector<std::string> texts;
    for (const auto& piece : pieces) {
      std::string text;
      for (const HeardSegment& word : piece) text += (text.empty() ? "" : " ") + word.text;
      texts.push_back(text);
    }
    EXPECT_EQ(texts, c.after) << c.language;
  }
}

TEST_F(WhisperEngineTest, DetectedLanguageAndFiltersOnTheRealOutput) {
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

TEST_F(WhisperEngineTest, AModelWithAllF32WeightsIsRefusedBeforeTheLibraryAssertsOnIt) {
  // The library loads such a file, then ends the process at the first transcription.
  tovrinax::testing::ScriptedModelShape shape = tovrinax::testing::tiny_sized_shape;
  shape.all_f32 = true;
  auto written = tovrinax::testing::write_scripted_whisper_model(model_path("ggml-tiny.bin"), "[0.00] one two three [1.00]",
                                                                 "en", shape);
  ASSERT_TRUE(written) << written.error();
  // Refused at listing, where its header is read.
  auto found = discover_whisper_models(*engine).value();
  EXPECT_EQ(status_to_json(info(found, "tiny").status)["Corrupted"]["problem"], "bad_header");
  EXPECT_EQ(load_whisper_model(*engine, "tiny").error().message, told("asr.whisperDamaged", "tiny"));
  EXPECT_FALSE(is_whisper_model_loaded(*engine));
}

// A window the model takes for one without speech gives no text, whatever the decoder writes
// after the language and task tokens (there the library's own figure is 0), unless it wrote
// sentences rather than a credit line's few words; a model that hears speech keeps its words, and
// so does a run of several windows, whose last window alone could be judged, and a live chunk (a
// run that does not hear a skipped rest), kept as heard.
TEST_F(WhisperEngineTest, AWindowTheModelTakesForOneWithoutSpeechGivesNoText) {
  struct Case {
    bool no_speech;
    int seconds;
    bool stretch;  // a stretch of a recording's speech, not a live chunk
    std::size_t segments;
    const char* script = "[0.00] Thank you. [1.00]";
  };
  const Case cases[] = {{true, 2, true, 0},
                        {false, 2, true, 1},
                        {true, 40, true, 2},
                        {true, 2, false, 1},
                        {true, 2, true, 0, "[0.00] Sous-titres réalisés para la communauté d'Amara.org [1.00]"},
                        {true, 2, true, 1, "[0.00] Bonjour à tous, réunion budgétaire du quatorze mars. [1.00]"},
                        // Sentences written without spaces are words too, and their credit lines few.
                        {true, 2, true, 0, "[0.00] 謝謝大家收看 [1.00]"},
                        {true, 2, true, 1, "[0.00] 大家好，今天我们讨论第三季度的预算和新产品的发布计划。 [1.00]"},
                        {true, 2, true, 0, "[0.00] ご視聴ありがとうございました [1.00]"},
                        {true, 2, true, 1, "[0.00] 皆さん、おはようございます。今日は来月の予算について話し合いましょう。 [1.00]"},
                        {true, 2, true, 1, "[0.00] วันนี้เราจะประชุมเรื่องงบประมาณของไตรมาสหน้า [1.00]"}};
  for (const Case& c : cases) {
    tovrinax::testing::ScriptedModelShape shape = tovrinax::testing::tiny_sized_shape;
    shape.hears_no_speech = c.no_speech;
    auto written = tovrinax::testing::write_scripted_whisper_model(model_path("ggml-tiny.bin"), c.script, "en", shape);
    ASSERT_TRUE(written) << written.error();
    auto context = load_cpu_context(model_path("ggml-tiny.bin"));
    ASSERT_TRUE(context);
    const WhisperJob job{2, 0.0f, std::string("en"), false, std::nullopt};
    auto heard = run_whisper_full(**context, job, std::vector<float>(16000 * c.seconds, 0.01f),
                                  {.threads = 2, .hear_skipped_rest = c.stretch});
    ASSERT_TRUE(heard) << heard.error().full();
    EXPECT_EQ(heard->size(), c.segments) << c.no_speech << " " << c.seconds << " " << c.stretch << " " << c.script;
  }
}

TEST_F(WhisperEngineTest, CancelStopsARunOfManyWindows) {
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

TEST_F(WhisperEngineTest, ARunCountsItsEncoderAndDecoderRuns) {
  // 70 s: three windows, each encoded once and decoded in a few steps; the same input at
  // temperature 0 gives the same work each time.
  place_tiny("[0.00] one two three [1.00]");
  auto context = load_cpu_context(model_path("ggml-tiny.bin"));
  ASSERT_TRUE(context);
  const WhisperJob greedy{2, 0.0f, std::string("en"), false, std::nullopt};
  std::vector<float> audio(16000 * 70, 0.01f);
  WhisperRunCounts first, second;
  ASSERT_TRUE(run_whisper_full(**context, greedy, audio, {.threads = 2, .counts = &first}));
  ASSERT_TRUE(run_whisper_full(**context, greedy, audio, {.threads = 2, .counts = &second}));
  EXPECT_EQ(first.encoder_runs, 3);
  EXPECT_GE(first.decoder_runs, 3 * 4);  // a prompt and at least the three words per window
  EXPECT_EQ(second.encoder_runs, first.encoder_runs);
  EXPECT_EQ(second.decoder_runs, first.decoder_runs);
}

// The model ends its text on one timestamp, and the library skips the rest of the window as
// silence: a run that asks for it hears a rest of a second or more again from the segment's end,
// until less than a second is left or a rest gives nothing new; a rest of silence is left, and a
// run that does not ask (a live chunk) hears the window once. The scripted model says its whole
// script again in a rest: those words are dropped, and written once.
TEST_F(WhisperEngineTest, TheRestOfTheSamplesTheLibrarySkippedIsHeardAgainWithoutItsWordsTwice) {
  struct Case {
    std::string script;
    double seconds;
    bool hear_rest;
    std::vector<std::pair<double, double>> heard;  // each segment's start and end, in ms
    int encoder_runs;
    double sound = 1e9;  // seconds of sound, silence after them
  };
  const Case cases[] = {
      {"[0.00] one two three [1.00]", 2.5, true, {{0, 1000}}, 2},
      {"[0.00] one two three [1.00]", 2.5, false, {{0, 1000}}, 1},
      {"[0.00] one two three [1.00]", 3.2, true, {{0, 1000}}, 2},
      {"[0.00] one two three [1.00]", 1.9, true, {{0, 1000}}, 1},
      {"[0.00] one two three [1.00]", 3.2, true, {{0, 1000}}, 1, 1.1},
      {"[0.00] one two three [1.00]", 3.2, true, {{0, 1000}}, 2, 1.6},
      {"[0.00] one two [1.00] [1.20] three four five [2.50]", 4.0, true, {{0, 1000}, {1200, 2500}}, 2},
  };
  for (const Case& c : cases) {
    place_tiny(c.script);
    auto context = load_cpu_context(model_path("ggml-tiny.bin"));
    ASSERT_TRUE(context);
    const WhisperJob job{2, 0.0f, std::string("en"), false, std::nullopt};
    WhisperRunCounts counts;
    std::vector<float> samples(static_cast<std::size_t>(16000 * c.seconds), 0.01f);
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(std::min(16000 * c.sound, 16000 * c.seconds)), samples.end(), 0.0f);
    auto heard = run_whisper_full(**context, job, samples, {.threads = 2, .counts = &counts, .hear_skipped_rest = c.hear_rest});
    ASSERT_TRUE(heard) << heard.error().full();
    std::vector<std::pair<double, double>> times;
    for (const HeardSegment& segment : *heard) times.emplace_back(segment.start_ms.value_or(-1), segment.end_ms.value_or(-1));
    const std::string named = c.script + " on " + std::to_string(c.seconds) + " s" + (c.hear_rest ? "" : ", rest not heard");
    EXPECT_EQ(times, c.heard) << named;
    EXPECT_EQ(counts.encoder_runs, c.encoder_runs) << named;
  }
}

// A run over a skipped rest that starts with words the run before ended with: those words go, in
// whole segments and sentences first, and a word that only follows itself stays.
TEST(WhisperRepeatedWords, WordsThatRepeatTheEndOfWhatWasHeardAreDropped) {
  using Segments = std::vector<HeardSegment>;
  auto one = [](std::string text, double from, double to) { return HeardSegment{std::move(text), from, to, {}}; };
  const Segments before{one("We should move the launch.", 0, 2000), one("The budget is approved.", 2000, 4000)};
  struct Case {
    std::string name;
    Segments run;
    Segments kept;
  };
  const Case cases[] = {
      {"the whole run again, without case and punctuation", {one("the budget is approved", 4000, 5000)}, {}},
      {"a repeated segment, then new words",
       {one("Is approved.", 4000, 4500), one("Finance agreed yesterday.", 4600, 6000)},
       {one("Finance agreed yesterday.", 4600, 6000)}},
      {"repeated words at the start of a segment of sentences",
       {HeardSegment{"is approved. Finance agreed. We order Monday.", 4000, 8000,
                     {one("is approved.", 4000, 4800), one("Finance agreed.", 4800, 6000), one("We order Monday.", 6000, 8000)}}},
       {HeardSegment{"Finance agreed. We order Monday.", 4800, 8000,
                     {one("Finance agreed.", 4800, 6000), one("We order Monday.", 6000, 8000)}}}},
      {"repeated words inside a sentence",
       {HeardSegment{"is approved and signed. Good.", 4000, 7000, {one("is approved and signed.", 4000, 6000), one("Good.", 6000, 7000)}}},
       {HeardSegment{"and signed. Good.", 4000, 7000, {one("and signed.", 4000, 6000), one("Good.", 6000, 7000)}}}},
      {"one word that follows itself", {one("Approved by finance.", 4000, 5000)}, {one("Approved by finance.", 4000, 5000)}},
      {"the one word of the run again", {one("approved!", 4000, 4500)}, {}},
      {"nothing in common", {one("Thank you.", 4000, 5000)}, {one("Thank you.", 4000, 5000)}},
  };
  for (const Case& c : cases) {
    Segments run = c.run;
    drop_repeated_words(before, run);
    EXPECT_EQ(run, c.kept) << c.name;
  }
  // Chinese and Japanese have no spaces between their words: the repeat is found in their
  // characters, and a word of one or two characters that only follows itself stays.
  const Segments chinese{one("我们推迟发布。", 0, 2000), one("预算已经批准了。", 2000, 4000)};
  const Case unspaced[] = {
      {"the whole run again, without its full stop", {one("预算已经批准了", 4000, 5000)}, {}},
      {"a repeated segment, then new words",
       {one("已经批准了。", 4000, 4500), one("财务昨天同意了。", 4600, 6000)},
       {one("财务昨天同意了。", 4600, 6000)}},
      {"repeated words inside a sentence, with the comma after them",
       {one("批准了，财务也签字了。", 4000, 6000)},
       {one("财务也签字了。", 4000, 6000)}},
      {"a word that only follows itself", {one("了解一下情况。", 4000, 5000)}, {one("了解一下情况。", 4000, 5000)}},
      {"a sentence in another writing", {one("批准了 OK", 4000, 5000)}, {one("OK", 4000, 5000)}},
  };
  for (const Case& c : unspaced) {
    Segments run = c.run;
    drop_repeated_words(chinese, run);
    EXPECT_EQ(run, c.kept) << c.name;
  }
}

TEST_F(WhisperEngineTest, PromptEchoNonFiniteSamplesAndThreadCountOnTheRealLibrary) {
  // The model says the Taiwanese prompt sentence before its words, as the library may echo its prompt.
  const std::string sentence(taiwanese_transcript_sentence);
  place_tiny(fmt::format("[0.00] {} 今天開會 [2.00]", sentence), "zh");
  std::vector<float> second(16000, 0.0f);
  // Replaced before the run: the library turns them into seconds of fallbacks and repeated words.
  second[10] = std::nanf("");
  second[20] = INFINITY;
  auto chunk = transcribe_chunk(*engine, second, "zh-TW");
  ASSERT_TRUE(chunk) << chunk.error().full();
  EXPECT_EQ(chunk->text, "今天開會");  // the prompt went to the library, and its echo is stripped
  // Without a prompt nothing is stripped.
  auto translated = transcribe_chunk_parallel(*engine, second, "auto-translate");
  ASSERT_TRUE(translated) << translated.error().full();
  EXPECT_EQ(translated->text, fmt::format("{} 今天開會", sentence));

  // whisper.cpp ends the process on a thread count below one.
  auto context = load_cpu_context(model_path("ggml-tiny.bin"));
  ASSERT_TRUE(context);
  auto texts = run_whisper_full(**context, WhisperJob{}, second, {.threads = 0});
  ASSERT_TRUE(texts) << texts.error().full();
  ASSERT_EQ(texts->size(), 1u);
  EXPECT_EQ(texts->front().text, fmt::format("{} 今天開會", sentence));
  // The times the model's timestamp tokens give, in milliseconds of the samples: its last one, at
  // 2 s, lies past the end of the second of audio and is kept to it.
  EXPECT_EQ(texts->front().start_ms, 0.0);
  EXPECT_EQ(texts->front().end_ms, 1000.0);
}

}  // namespace

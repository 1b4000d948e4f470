#include "whisper_engine/gpu_helper.hpp"

#include "testing/captured_log.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/whisper_model_file.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace tovrinax::whisper;
using tovrinax::Json;
using tovrinax::testing::CapturedLog;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;
using tovrinax::testing::read_file;

namespace {

using tovrinax::whisper::test_files::mib;
// The file name matters as well as the path: the speed-up pack is searched for a program of this
// same name.
const fs::path helper_program = fs::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "helper" / "ossory-cuda";
// An App's interface language that was never changed.
const auto chinese = std::make_shared<tovrinax::InterfaceLanguageSetting>();

std::vector<std::string> lines_of(const fs::path& file) {
  std::istringstream in(read_file(file));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::size_t count_prefix(const fs::path& file, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& line : lines_of(file)) n += line.starts_with(prefix);
  return n;
}

// The member order counts: `helper_log` builds its value from `work`, so `work` has to be declared
// first. Destruction runs the other way, so the variable goes before the folder it points into.
// Every test gets a new folder, and with it a log that starts empty.
class GpuHelperTest : public ::testing::Test {
 protected:
  TempDir work;
  CapturedLog log;
  ScopedEnv helper_log{"OSSORY_STAND_IN_LOG", (work / "ossory.txt").string()};
};

TEST_F(GpuHelperTest, FoundOnlyThroughAnExistingFile) {
  {
    ScopedEnv unset("TOVRINAX_OSSORY_CUDA", std::nullopt);
    EXPECT_EQ(find_gpu_transcription_helper(default_machine_services()), std::nullopt);
  }
  {
    // The path exists here but is a folder, so existence alone is not enough to be accepted as the
    // helper.
    ScopedEnv folder("TOVRINAX_OSSORY_CUDA", work.path().string());
    EXPECT_EQ(find_gpu_transcription_helper(default_machine_services()), std::nullopt);
  }
  {
    ScopedEnv missing("TOVRINAX_OSSORY_CUDA", (work / "nothing").string());
    EXPECT_EQ(find_gpu_transcription_helper(default_machine_services()), std::nullopt);
  }
  ScopedEnv file("TOVRINAX_OSSORY_CUDA", helper_program.string());
  EXPECT_EQ(find_gpu_transcription_helper(default_machine_services()), helper_program);
}

TEST_F(GpuHelperTest, FoundInTheSpeedUpPackWhileThePackMayBeUsed) {
  ScopedEnv unset("TOVRINAX_OSSORY_CUDA", std::nullopt);
  TempDir pack;
  std::optional<fs::path> usable = pack.path();
  auto services = default_machine_services();
  // The lambda reads `usable` by reference at each call, so the `reset()` further down withdraws
  // the pack from the same `services` object without building a new one.
  services.gpu_pack_dir = [&] { return usable; };
  EXPECT_EQ(find_gpu_transcription_helper(services), std::nullopt) << "a pack without the helper";
  fs::copy_file(helper_program, pack / "ossory-cuda");
  EXPECT_EQ(find_gpu_transcription_helper(services), pack / "ossory-cuda");
  {
    ScopedEnv named("TOVRINAX_OSSORY_CUDA", helper_program.string());
    EXPECT_EQ(find_gpu_transcription_helper(services), helper_program) << "the variable comes first";
  }
  usable.reset();
  EXPECT_EQ(find_gpu_transcription_helper(services), std::nullopt) << "a pack that may not be used";
}

TEST_F(GpuHelperTest, LoadAndTranscribeExchanges) {
  // The index 2 reaches the helper's start line as gpu=2, and `true` becomes "flash_attn" in the
  // load request.
  auto helper = start_gpu_helper(helper_program, "/models/ggml-tiny.bin", 2, true, chinese);
  ASSERT_TRUE(helper) << helper.error().full();
  auto texts = gpu_helper_transcribe(**helper, WhisperJob{2, 0.2f, "en", false, std::nullopt}, std::vector<float>(1000, 0.5f));
  ASSERT_TRUE(texts) << texts.error().full();
  EXPECT_EQ(*texts, std::vector<std::string>{"gpu transcript"});
  // No samples at all is still a valid request: it is sent and logged as samples=0. The missing
  // language goes out as null and not as a left-out key.
  ASSERT_TRUE(gpu_helper_transcribe(**helper, WhisperJob{2, 0.3f, std::nullopt, true, "Glossary: x."}, {}));
  auto seen = lines_of(work / "ossory.txt");
  // Two exchanges of one load and two transcriptions give four lines with the start line. The
  // assertion also guards the indexing below.
  ASSERT_EQ(seen.size(), 4u);
  // The helper runs in its own folder, not in the folder of the calling process.
  EXPECT_EQ(seen[0], "start gpu=2 cwd=" + helper_program.parent_path().string());
  EXPECT_EQ(seen[1], R"({"flash_attn":true,"model_path":"/models/ggml-tiny.bin","type":"load","use_gpu":true})");
  // The whole line is compared, so key order and number format count. The temperature is a float
  // widened to double: 0.2f is written as 0.20000000298023224.
  EXPECT_EQ(seen[2], R"(transcribe samples=1000 job={"beam_size":2,"language":"en","prompt":null,"temperature":0.20000000298023224,"translate":false})");
  EXPECT_EQ(seen[3], R"(transcribe samples=0 job={"beam_size":2,"language":null,"prompt":"Glossary: x.","temperature":0.30000001192092896,"translate":true})");
  // Samples travel as the little-endian bytes of 32-bit floats. 1.0f is 00 00 80 3F, which encodes
  // to "AACAPw=="; adding -2.0f appends 00 00 00 C0, and the eight bytes need one padding sign.
  EXPECT_EQ(encode_samples_base64(std::vector<float>{1.0f}), "AACAPw==");
  EXPECT_EQ(encode_samples_base64(std::vector<float>{1.0f, -2.0f}), "AACAPwAAAMA=");
}

// A load is refused on the protocol number before anything else counts. Whatever is not a plain
// non-negative integer (-1, 1.0, 1e0, the string "1") is reported as 0, while a real but different
// number such as 2 is reported as it is. With protocol 1 an "error" reply passes on its message,
// and any other type or shape is an unexpected reply.
TEST_F(GpuHelperTest, LoadRepliesThatRefuse) {
  struct Case {
    const char* protocol;
    const char* load_reply;
    std::string error;
  };
  const std::string old_or_new = " (GPU pack too old or too new)";
  const Case cases[] = {
      {"absent", nullptr, "ossory protocol 0, app expects 1" + old_or_new},
      {"-1", nullptr, "ossory protocol 0, app expects 1" + old_or_new},
      {"1.0", nullptr, "ossory protocol 0, app expects 1" + old_or_new},
      {"1e0", nullptr, "ossory protocol 0, app expects 1" + old_or_new},
      {"\"1\"", nullptr, "ossory protocol 0, app expects 1" + old_or_new},
      {"2", nullptr, "ossory protocol 2, app expects 1" + old_or_new},
      {"1", R"({"type":"error","message":"CUDA out of memory"})", "ossory: CUDA out of memory"},
      {"1", R"({"type":"busy","message":7})", "ossory: unexpected reply"},
      {"1", R"([1,2])", "ossory: unexpected reply"},
  };
  for (const Case& c : cases) {
    ScopedEnv protocol("OSSORY_STAND_IN_PROTOCOL", c.protocol);
    ScopedEnv reply("OSSORY_STAND_IN_LOAD_REPLY", c.load_reply ? std::optional<std::string>(c.load_reply) : std::nullopt);
    auto helper = start_gpu_helper(helper_program, "/m.bin", 0, false, chinese);
    ASSERT_FALSE(helper) << c.protocol;
    if (!c.error.empty()) {
      EXPECT_EQ(helper.error().full(), c.error) << c.protocol;
    }
  }
  // Padding and a carriage return around the line are accepted.
  ScopedEnv reply("OSSORY_STAND_IN_LOAD_REPLY", "  {\"type\":\"loaded\",\"protocol\":1}  \r");
  EXPECT_TRUE(start_gpu_helper(helper_program, "/m.bin", 0, false, chinese));
}

TEST_F(GpuHelperTest, EmptyLoadReplyIsAParseError) {
  // The stand-in cannot print an empty reply through its variable (empty means unset), so a
  // script does it.
  fs::path script = work / "empty-reply";
  // `read line` takes the load request, `echo` answers with a bare newline, and `sleep` keeps the
  // process alive so that the failure comes from the empty line and not from the helper's exit.
  // The stream is a temporary, closed at the end of this statement; a script still open for
  // writing could not be executed.
  std::ofstream(script) << "#!/bin/sh\nread line\necho\nsleep 5\n";
  ::chmod(script.c_str(), 0755);
  auto helper = start_gpu_helper(script, "/m.bin", 0, false, chinese);
  ASSERT_FALSE(helper);
  EXPECT_NE(helper.error().message.find("parse"), std::string::npos) << helper.error().message;
}

TEST_F(GpuHelperTest, ResultRepliesAndFailures) {
  {
    // Entries that are not strings are dropped and the rest keep their order: of the five here,
    // "a" and "b" remain.
    ScopedEnv segments("OSSORY_STAND_IN_SEGMENTS", R"(["a", 1, null, "b", {"c": 2}])");
    auto helper = start_gpu_helper(helper_program, "/m.bin", 0, false, chinese).value();
    EXPECT_EQ(gpu_helper_transcribe(*helper, WhisperJob{}, {}).value(), (std::vector<std::string>{"a", "b"}));
  }
  // A result whose segments are missing or not an array counts as nothing heard, which is a
  // success with an empty list and not an error.
  for (const char* reply : {R"({"type":"result"})", R"({"type":"result","segments":"text"})"}) {
    ScopedEnv set("OSSORY_STAND_IN_REPLY", reply);
    auto helper = start_gpu_helper(helper_program, "/m.bin", 0, false, chinese).value();
    EXPECT_EQ(gpu_helper_transcribe(*helper, WhisperJob{}, {}).value(), std::vector<std::string>{}) << reply;
  }
  {
    ScopedEnv crash("OSSORY_STAND_IN_CRASH_AT", "1");
    auto helper = start_gpu_helper(helper_program, "/m.bin", 0, false, chinese).value();
    EXPECT_EQ(gpu_helper_transcribe(*helper, WhisperJob{}, {}).error().message, "顯示卡語音輔助程式已結束");
    // A helper started before the App's language changed words its failures in the new one.
    auto language = std::make_shared<tovrinax::InterfaceLanguageSetting>();
    auto english = start_gpu_helper(helper_program, "/m.bin", 0, false, language).value();
    language->set(tovrinax::InterfaceLanguage::en);
    EXPECT_EQ(gpu_helper_transcribe(*english, WhisperJob{}, {}).error().message,
              tovrinax::lookup_message(tovrinax::InterfaceLanguage::en, "gpuHelper.ended"));
  }
  {
    ScopedEnv hang("OSSORY_STAND_IN_HANG_AT", "1");
    auto helper = start_gpu_helper(helper_program, "/m.bin", 0, false, chinese).value();
    // The request is built by hand because the lower-level send takes a ready JSON object and a
    // timeout, which lets the test wait 300 ms.
    Json request{{"audio_b64", ""}, {"job", to_json(WhisperJob{})}, {"type", "transcribe"}};
    EXPECT_EQ(send_gpu_helper_transcribe(*helper, request, std::chrono::milliseconds(300)).error().message,
              "顯示卡語音輔助程式沒有回應（逾時）");
    // After a stop, the same request is answered with the "ended" message instead of the timeout
    // one.
    stop_gpu_helper(*helper);
    EXPECT_EQ(send_gpu_helper_transcribe(*helper, request, std::chrono::milliseconds(300)).error().message,
              "顯示卡語音輔助程式已結束");
  }
  // The file is created without execute permission, so the process cannot be started at all. The
  // user sees the translated message, the underlying reason is kept as the single cause, and one
  // warning is logged.
  std::ofstream(work / "not-a-program") << "data";
  auto failed = start_gpu_helper(work / "not-a-program", "/m.bin", 0, false, chinese);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "顯示卡語音輔助程式無法啟動");
  EXPECT_EQ(failed.error().causes.size(), 1u);
  EXPECT_EQ(log.count("WARN", "app_lib::whisper_engine::gpu_helper", "could not start"), 1u);
}

// ---- the fall-back to the processor ---------------------------------------------------------

std::atomic<int> fallbacks{0};

using test_files::write_model;

class GpuFallbackTest : public GpuHelperTest {
 protected:
  // The members below are initialised before this body runs, so the library and helper variables
  // are already set when the engine is created. The model file has to exist before discovery,
  // which is what makes "tiny" loadable by name.
  GpuFallbackTest() {
    // The counter is shared by all tests of the process and has to start at zero for each.
    fallbacks = 0;
    MachineServices services = default_machine_services();
    services.performance_tier = [] { return std::string("High"); };
    services.has_nvidia_gpu = [] { return true; };
    services.query_nvidia_gpu = [](std::uint32_t) { return std::optional<std::string>("Stand-in RTX"); };
    services.pick_gpu_index = [](std::string_view, std::uint64_t) { return std::optional<std::uint32_t>(1); };
    services.gpu_fallback = [] { ++fallbacks; };
    services.engine_status = status;
    write_model(models / "whisper.cpp" / "ggml-tiny.bin", 66 * mib);
    engine = new_whisper_engine(models.path(), services).value();
    discover_whisper_models(*engine);
  }

  TempDir models;
  std::shared_ptr<WhisperEngineStatus> status = std::make_shared<WhisperEngineStatus>();
  ScopedEnv library{"TOVRINAX_WHISPER_DIR", (fs::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "1.9.3").string()};
  ScopedEnv script{"WHISPER_STAND_IN_SCRIPT", "cpu transcript"};
  ScopedEnv helper{"TOVRINAX_OSSORY_CUDA", helper_program.string()};
  // Declared after the folder and the variables, so this handle is released before they go.
  EngineHandle engine;
  std::vector<float> chunk = std::vector<float>(16000, 0.1f);
};

TEST_F(GpuFallbackTest, CrashOnEveryThirdChunkTwoRestartsThenTheProcessor) {
  ScopedEnv crash("OSSORY_STAND_IN_CRASH_AT", "3");
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  EXPECT_EQ(status->read(), (EngineState{"gpu", "Stand-in RTX", std::nullopt, "tiny"}));
  // Eleven characters cover "start gpu=1" and leave out the working folder; the 1 is what the
  // fixture's `pick_gpu_index` returned.
  EXPECT_EQ(lines_of(work / "ossory.txt").at(0).substr(0, 11), "start gpu=1");
  std::vector<std::string> answers;
  for (int i = 1; i <= 7; ++i) {
    auto texts = transcribe_with_loaded_model(*engine, chunk, WhisperJob{});
    ASSERT_TRUE(texts) << i << ": " << texts.error().full();
    answers.push_back(texts->empty() ? "" : texts->front().text);
  }
  // Chunks 3 and 5 are retried on a restarted helper; chunk 7 finds the restarts used up.
  EXPECT_EQ(answers, (std::vector<std::string>{"gpu transcript", "gpu transcript", "gpu transcript", "gpu transcript",
                                               "gpu transcript", "gpu transcript", "cpu transcript"}));
  EXPECT_EQ(count_prefix(work / "ossory.txt", "start "), 3u);
  EXPECT_EQ(log.count("INFO", "app_lib::whisper_engine::whisper_engine", "ossory (GPU) started again"), 2u);
  EXPECT_EQ(log.count("WARN", "app_lib::whisper_engine::whisper_engine", "Whisper model tiny continues on the CPU"), 1u);
  EXPECT_EQ(fallbacks.load(), 1);
  EXPECT_EQ(status->read(), (EngineState{"cpu", std::nullopt, "gpu_failed", "tiny"}));
  EXPECT_EQ(engine->gpu_restart_count, 2u);
  // A new load brings the GPU back with a fresh count.
  unload_whisper_model(*engine);
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  EXPECT_EQ(engine->gpu_restart_count, 0u);
  // The slot's type tells where the model runs: a `GpuHelper` pointer means the GPU is in use
  // again.
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<GpuHelper>>(engine->model_slot));
}

// The first helper dies on the chunk and its replacement dies on the retry. The call then goes to
// the processor at once, although only one of the two restarts has been used.
TEST_F(GpuFallbackTest, ARestartedHelperThatFailsAgainInTheSameCallFallsBack) {
  ScopedEnv crash("OSSORY_STAND_IN_CRASH_AT", "1");
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  auto texts = transcribe_with_loaded_model(*engine, chunk, WhisperJob{});
  ASSERT_TRUE(texts) << texts.error().full();
  EXPECT_EQ(segment_texts(*texts), std::vector<std::string>{"cpu transcript"});
  EXPECT_EQ(count_prefix(work / "ossory.txt", "start "), 2u);
  EXPECT_EQ(engine->gpu_restart_count, 1u);
  EXPECT_EQ(fallbacks.load(), 1);
}

// A helper that dies while loading does not make the load fail: the model is loaded on the
// processor, and the status keeps "gpu_failed" as the reason.
TEST_F(GpuFallbackTest, AHelperThatCannotLoadLeavesTheModelOnTheProcessor) {
  ScopedEnv crash("OSSORY_STAND_IN_CRASH_AT", "load");
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  EXPECT_EQ(status->read(), (EngineState{"cpu", std::nullopt, "gpu_failed", "tiny"}));
  EXPECT_EQ(log.count("WARN", "app_lib::whisper_engine::whisper_engine", "ossory (GPU) failed, using the CPU: 顯示卡語音輔助程式已結束"), 1u);
  EXPECT_EQ(segment_texts(transcribe_with_loaded_model(*engine, chunk, WhisperJob{}).value()),
            std::vector<std::string>{"cpu transcript"});
}

TEST_F(GpuFallbackTest, AFailedProcessorReloadIsTheCallsErrorAndNoFallbackIsAnnounced) {
  TempDir empty;
  // Hides the fixture's library folder for this test, so the processor cannot take over once the
  // helper and its replacement have died.
  ScopedEnv no_library("TOVRINAX_WHISPER_DIR", empty.path().string());
  ScopedEnv crash("OSSORY_STAND_IN_CRASH_AT", "1");
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));  // the helper needs no whisper.cpp of ours
  auto texts = transcribe_with_loaded_model(*engine, chunk, WhisperJob{});
  ASSERT_FALSE(texts);
  EXPECT_EQ(texts.error().message, tovrinax::lookup_message(tovrinax::InterfaceLanguage::zh_tw, "asr.whisperUnavailable", {{"model", "tiny"}}));
  // The fallback callback belongs to a completed switch to the processor, so a failed reload must
  // leave the count at zero.
  EXPECT_EQ(fallbacks.load(), 0);
  // The slot keeps the stopped helper: the next call recovers again.
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<GpuHelper>>(engine->model_slot));
}

TEST_F(GpuFallbackTest, TwoChunksFailingTogetherCauseOneRestart) {
  ScopedEnv crash("OSSORY_STAND_IN_CRASH_AT", "2");
  ScopedEnv once("OSSORY_STAND_IN_CRASH_MARK", (work / "crashed").string());
  ASSERT_TRUE(load_whisper_model(*engine, "tiny"));
  ASSERT_TRUE(transcribe_with_loaded_model(*engine, chunk, WhisperJob{}));
  // The second request makes the helper exit; the third, queued behind it, fails on the same
  // helper and finds the slot already replaced.
  std::vector<std::string> results(2);
  // Each thread writes its own element of `results`, so no lock is needed, and the vector is read
  // after both joins.
  std::thread a([&] { results[0] = transcribe_with_loaded_model(*engine, chunk, WhisperJob{}).value().at(0).text; });
  std::thread b([&] { results[1] = transcribe_with_loaded_model(*engine, chunk, WhisperJob{}).value().at(0).text; });
  a.join();
  b.join();
  EXPECT_EQ(results, (std::vector<std::string>{"gpu transcript", "gpu transcript"}));
  // Two starts and a count of one show that the later failure reused the replacement instead of
  // spending a second restart.
  EXPECT_EQ(count_prefix(work / "ossory.txt", "start "), 2u);
  EXPECT_EQ(engine->gpu_restart_count, 1u);
}

}  // namespace

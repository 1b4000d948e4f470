/*
 * Checks how the speech settings are normalised, stored and applied, by calling the
 * asr_get_settings and asr_set_settings commands of a headless app. The fixture points the data
 * folders at a temporary directory and hands the app callbacks that count model releases, so a
 * test sees a release as a number. Fixture tests write a raw record through the store, make a
 * call, then compare the answer, the record, the counters or the CPU-only flag. The normalising
 * functions are also tested directly, without an app.
 */
#include "audio/import_flags.hpp"
#include "platform/store.hpp"
#include "sherpa_engine/asr_commands.hpp"
#include "testing/headless_app.hpp"
#include "testing/running_recording.hpp"
#include "testing/scoped_env.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tovrinax::sherpa {
namespace {

using tovrinax::testing::call;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

TEST(AsrSettingsNormalizing, device_and_hotwords) {
  // Surrounding white space goes first and the rest has to match exactly in lower case: " gpu "
  // becomes "gpu" and then "cuda", while "CPU" matches nothing and falls back to "auto".
  for (const auto& [text, device] : std::vector<std::pair<std::string, std::string>>{
           {" gpu ", "cuda"}, {"cuda", "cuda"}, {"cpu", "cpu"}, {"\tcpu\n", "cpu"}, {"CPU", "auto"},
           {"Cuda", "auto"}, {"", "auto"}, {"auto", "auto"}, {"npu", "auto"}})
    EXPECT_EQ(normalize_asr_device(text), device) << text;

  // Each line is trimmed, the ideographic space U+3000 included, empty lines are dropped and the
  // rest is joined with \n. When nothing is left the result is nullopt, not an empty string.
  EXPECT_EQ(normalize_hotwords(std::string("  Mirola \r\n\r\n\u3000會議記錄\u3000\r\n")), "Mirola\n會議記錄");
  EXPECT_EQ(normalize_hotwords(std::string(" \n\r\n\u3000\n")), std::nullopt);
  EXPECT_EQ(normalize_hotwords(std::string("")), std::nullopt);
  EXPECT_EQ(normalize_hotwords(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_hotwords(std::string("a b\nc")), "a b\nc");
}

class AsrSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    app = tovrinax::testing::make_test_app();
    register_asr_commands(app->commands());
    app->state().manage(std::make_shared<AsrModelHolders>(
        AsrModelHolders{[this] { ++helper_unloads; }, [this] { ++whisper_unloads; }, [] { return true; }}));
    // Points at the flag inside the app, so it is good only while the fixture holds the app.
    cpu_only = &whisper::speech_device_choice(*app).ASR_FORCE_CPU;
  }
  std::shared_ptr<platform::SettingsStore> store() {
    return app->stores().value()->open("recording_preferences.json").value();
  }
  // A readable stored record with `fields` changed.
  void store_preferences(const Json& fields) {
    Json record = {{"save_folder", (data.path() / "recordings").string()},
                   {"auto_save", true},
                   {"file_format", "mp4"},
                   {"device_selection_version", {1, 1}}};
    for (const auto& [key, value] : fields.items()) record[key] = value;
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(store()->set("preferences", std::move(record)));
  }
  Json stored() { return store()->get("preferences").value_or(nullptr); }

  TempDir data;
  // Has to be declared after data, because members are initialised in declaration order and this
  // one reads data.path(). SetUp runs later still, so the app is made with the changed environment
  // in place.
  ScopedEnv data_env{"XDG_DATA_HOME", data.path().string()};
  ScopedEnv home_env{"HOME", data.path().string()};  // the default recordings folder is made inside it
  ScopedEnv no_gpu{"TOVRINAX_GPU_SIMULATE", "no_card"};
  std::shared_ptr<App> app;
  std::atomic<bool>* cpu_only = nullptr;  // the App's CPU-only choice
  int helper_unloads = 0;
  int whisper_unloads = 0;
};

TEST_F(AsrSettings, reads_the_stored_choice_normalised_and_no_gpu_means_not_ready) {
  EXPECT_EQ(write_json(call(*app, "asr_get_settings").value()),
            R"({"device":"auto","hotwords":"","hasGpu":false,"gpuReady":false})");
  // The chosen device is answered as "cuda" even without a card; availability shows only in hasGpu
  // and gpuReady.
  store_preferences({{"sherpa_device", " gpu "}, {"sherpa_hotwords", "a\nb"}});
  EXPECT_EQ(write_json(call(*app, "asr_get_settings").value()),
            R"({"device":"cuda","hotwords":"a\nb","hasGpu":false,"gpuReady":false})");
  store_preferences({{"sherpa_device", "CPU"}, {"sherpa_hotwords", nullptr}});
  EXPECT_EQ(call(*app, "asr_get_settings").value()["device"], "auto");
}

TEST_F(AsrSettings, a_change_is_stored_normalised_keeps_the_rest_and_releases_the_models) {
  store_preferences({{"sherpa_device", "auto"}, {"my_name", "Lin"}});
  ASSERT_EQ(call(*app, "asr_set_settings", {{"device", " gpu "}, {"hotwords", " a \r\n\r\n b "}}).value(),
            Json(nullptr));
  EXPECT_EQ(stored()["sherpa_device"], "cuda");
  EXPECT_EQ(stored()["sherpa_hotwords"], "a\nb");
  EXPECT_EQ(stored()["my_name"], "Lin");
  EXPECT_EQ(stored()["save_folder"], (data.path() / "recordings").string());
  EXPECT_EQ(helper_unloads, 1);
  EXPECT_EQ(whisper_unloads, 0);  // auto to cuda is no switch
  EXPECT_FALSE(cpu_only->load());

  // Hotwords of white space alone are stored as null and read back as "".
  ASSERT_TRUE(call(*app, "asr_set_settings", {{"device", "cpu"}, {"hotwords", " \n "}}));
  EXPECT_EQ(stored()["sherpa_device"], "cpu");
  EXPECT_EQ(stored()["sherpa_hotwords"], Json(nullptr));
  EXPECT_EQ(call(*app, "asr_get_settings").value()["hotwords"], "");
  EXPECT_TRUE(cpu_only->load());
  EXPECT_EQ(whisper_unloads, 1);

  // The same settings again still release the helper's model.
  ASSERT_TRUE(call(*app, "asr_set_settings", {{"device", "cpu"}, {"hotwords", ""}}));
  // One release for each of the three accepted calls, whereas the whisper count stays at 1 because
  // cpu to cpu is no switch.
  EXPECT_EQ(helper_unloads, 3);
  EXPECT_EQ(whisper_unloads, 1);
}

TEST_F(AsrSettings, moving_between_cpu_and_gpu_is_refused_and_the_model_kept_while_audio_is_being_recognised) {
  struct Case {
    std::string stored;
    std::string requested;
    bool busy;
  };
  // Each kind of work that recognises audio: it begins, and the returned call ends it.
  using Work = std::function<std::function<void()>()>;
  auto flagged = [](std::atomic<bool>& flag) -> Work {
    // Capturing the reference parameter by reference binds to the atomic itself, so the closure
    // stays good after flagged returns.
    return [&flag] {
      flag = true;
      return std::function<void()>([&flag] { flag = false; });
    };
  };
  Work recording = [this] {
    // Held by a shared_ptr because std::function needs a copyable callable, and so that the
    // recording lives until the returned call ends it.
    auto running = std::make_shared<tovrinax::testing::RunningRecording>(*app);
    return std::function<void()>([running] { running->end(); });
  };
  audio::FileJobs& jobs = audio::file_jobs(*app);
  for (const auto& begin : {recording, flagged(jobs.IMPORT_IN_PROGRESS), flagged(jobs.RETRANSCRIPTION_IN_PROGRESS)}) {
    for (const auto& [stored_device, requested, busy] : std::vector<Case>{
             {"auto", "cuda", false},
             {"cpu", "cuda", true},
             {" cpu ", "auto", true},
             {"auto", "cpu", true},
             {"CPU", "gpu", false},  // upper case is not the CPU choice
             {"cpu", "cpu", false},
         }) {
      SCOPED_TRACE(stored_device + " -> " + requested);
      store_preferences({{"sherpa_device", stored_device}, {"sherpa_hotwords", "keep"}});
      // Starts from a known value, so that a refused move to "cpu" can be seen to leave the flag
      // alone.
      cpu_only->store(false);
      int unloads = helper_unloads;
      auto end = begin();
      auto answer = call(*app, "asr_set_settings", {{"device", requested}, {"hotwords", "new"}});
      // The work ends before anything is checked, since a failing ASSERT returns at once and would
      // leave it running.
      end();
      if (busy) {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "device.busy");
        // Compared with the raw text: " cpu " must still have its spaces, which shows that a
        // refusal does not rewrite the record even in normalised form.
        EXPECT_EQ(stored()["sherpa_device"], stored_device);
        EXPECT_EQ(stored()["sherpa_hotwords"], "keep");
        EXPECT_EQ(helper_unloads, unloads);
        EXPECT_FALSE(cpu_only->load());
      } else {
        EXPECT_TRUE(answer) << answer.error();
        EXPECT_EQ(stored()["sherpa_hotwords"], "new");
        EXPECT_EQ(helper_unloads, unloads);  // the running work keeps its model until the next start
      }
    }
  }
}

TEST_F(AsrSettings, the_start_up_value_of_the_cpu_flag) {
  for (const auto& [device, cpu] : std::vector<std::pair<Json, bool>>{
           {" cpu ", true}, {"CPU", false}, {"auto", false}, {nullptr, false}}) {
    store_preferences({{"sherpa_device", device}});
    // Starts from the opposite value, so the check passes only if the call really writes the flag,
    // for false as well as for true.
    cpu_only->store(!cpu);
    apply_stored_asr_device(*app);
    EXPECT_EQ(cpu_only->load(), cpu) << device;
  }
}

}  // namespace
}  // namespace tovrinax::sherpa

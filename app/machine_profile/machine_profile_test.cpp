/*
 * Tests the machine profile from its pure decisions up to its commands. `Machine` puts a scripted
 * nvidia-smi in front of the real one through environment variables, and `MachineCommands`
 * registers the commands on a test App and collects the GPU state events. The decision functions
 * are run through tables of cases, while the load guard test drives samples by hand instead of
 * waiting for the timer. Several tests build a second App to show that pins and engine states
 * belong to one App.
 */
#include "core/app.hpp"
#include "core/events.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "machine_profile/commands.hpp"
#include "machine_profile/cpu_usage.hpp"
#include "machine_profile/engine_status.hpp"
#include "machine_profile/gpu_pick.hpp"
#include "machine_profile/load_guard.hpp"
#include "machine_profile/peak_vram.hpp"
#include "machine_profile/work_status.hpp"
#include "testing/heard_events.hpp"
#include "testing/library_app.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace tovrinax::machine_profile {
namespace {

using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

// The stand-in nvidia-smi first on PATH with the cards "name,total,free[,used,utilization];…"
// (none: no working driver).
struct Machine {
  explicit Machine(std::optional<std::string> cards, std::optional<std::string> cuda = std::nullopt)
      : path("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH"))),
        cards_env("NVIDIA_SMI_STAND_IN_CARDS", std::move(cards)),
        cuda_env("NVIDIA_SMI_STAND_IN_CUDA", std::move(cuda)),
        simulate("TOVRINAX_GPU_SIMULATE", std::nullopt) {}
  ScopedEnv path, cards_env, cuda_env, simulate;
};

// The App's GPU state keeps its runtime root in a temporary folder.
class MachineCommands : public database::testing::AppWithDataFolder {
 protected:
  // The GPU state is placed in the App before the commands are registered, so they work on `gpu_`
  // and its temporary folder.
  MachineCommands() {
    app_->state().manage(gpu_);
    register_machine_profile_commands(app_->commands());
    app_->events().listen("gpu-state-changed", [this](const Json& payload) { events_.push_back(payload); });
  }
  // Records a failed command without ending the test and returns a null value, so the remaining
  // checks still run.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto answer = call(name, std::move(args));
    if (!answer) ADD_FAILURE() << name << ": " << answer.error();
    return answer.value_or(Json());
  }
  // Must stay above `gpu_`, whose initializer takes this folder's path; members are initialized in
  // the order they are declared.
  TempDir runtime_root_;
  std::shared_ptr<GpuPackState> gpu_ = std::make_shared<GpuPackState>(runtime_root_.path());
  std::vector<Json> events_;
};

TEST_F(MachineCommands, gpu_verdict_of_one_8_gb_card_and_its_notice_once) {
  Machine machine("NVIDIA GeForce RTX 4060,8188,7000");
  // Plays the record of an earlier run that could use a GPU. It has to be written before the first
  // `gpu_state_get`, whose verdict is compared with it to give the notice "lost".
  std::ofstream(runtime_root_ / "gpu-state-last.json") << R"({"usable":true,"card":"NVIDIA GeForce RTX 4090"})";
  auto state = ok("gpu_state_get");
  EXPECT_EQ(state["reason"], "pack_missing");
  EXPECT_EQ(state["usable"], false);
  EXPECT_EQ(state["cuda_version"], "13.0");
  EXPECT_EQ(state["best_card_vram_mb"], 8188);
  EXPECT_EQ(state["notice"], "lost") << "the previous run could use the GPU";
  EXPECT_EQ(ok("gpu_state_take_notice"), Json::array({"lost", state}));
  EXPECT_EQ(ok("gpu_state_take_notice"), Json(nullptr)) << "handed out once";
  std::ifstream last(runtime_root_ / "gpu-state-last.json");
  // Detection has replaced the earlier run's record with this run's verdict and card.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(last), {}), R"({"usable":false,"card":"NVIDIA GeForce RTX 4060"})");

  // Called after a verdict is already cached, to show that the failure changes the answer without
  // a new detection.
  mark_gpu_failed_for_session(*gpu_, "helper crashed");
  EXPECT_EQ(ok("gpu_state_get")["reason"], "load_failed") << "the cached verdict says so at once";

  // The simulated driver changes the answer from 13.0 to 12.4 only through `gpu_state_refresh`,
  // since `gpu_state_get` answers from the cache.
  ScopedEnv simulate("TOVRINAX_GPU_SIMULATE", "driver_old");
  auto refreshed = ok("gpu_state_refresh");
  EXPECT_EQ(refreshed["reason"], "driver_old");
  EXPECT_EQ(refreshed["cuda_version"], "12.4");
  EXPECT_EQ(refreshed["notice"], Json(nullptr)) << "a re-detection forgets the failure and has no notice";
  // One event for the whole test: the refresh sends it with the same record it answers, and the
  // earlier reads and the marked failure send none.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], refreshed);
  EXPECT_EQ(ok("gpu_state_get"), refreshed);
}

TEST_F(MachineCommands, gpu_list_and_the_pinned_card) {
  Machine machine("A,24576,20000,4576,55;B,8192,6000,2192,10");
  EXPECT_EQ(ok("gpu_list"), Json::parse(R"([{"index":0,"freeMb":20000,"totalMb":24576,"util":55},
                                            {"index":1,"freeMb":6000,"totalMb":8192,"util":10}])"));
  // The need is 3500 + 512 = 4012 MB, so both cards have room. Card 0 is at 55 %, not below 40 %,
  // so card 1 at 10 % wins although it has less free memory.
  EXPECT_EQ(pick_gpu_index(gpu_pin(*app_).get(), "whisper", 3500), 1u) << "card 0 is busy";

  TempDir config;
  // The extra key shows that unknown settings do not stop the pin from being read. The file
  // written further down holds `asrGpu` alone.
  std::ofstream(config / "gpu_settings.json") << R"({"asrGpu": 0, "other": 1})";
  load_gpu_pin_setting(*gpu_pin(*app_), config.path());
  EXPECT_EQ(ok("gpu_get_settings"), Json::parse(R"({"asrGpu":0})"));
  EXPECT_EQ(pick_gpu_index(gpu_pin(*app_).get(), "whisper", 3500), 0u) << "the pinned card wins";
  auto other = tovrinax::testing::make_test_app();
  EXPECT_EQ(pick_gpu_index(gpu_pin(*other).get(), "whisper", 3500), 1u) << "another App has no pin";
  // A null index unpins the card and is still written out, as an explicit null and not as a
  // missing key.
  EXPECT_EQ(ok("gpu_set_settings", {{"settings", {{"asrGpu", nullptr}}}}), Json(nullptr));
  std::ifstream file(config / "gpu_settings.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "{\n  \"asrGpu\": null\n}");
  EXPECT_EQ(ok("gpu_get_settings"), Json::parse(R"({"asrGpu":null})"));

  // A configuration folder that cannot be written: the command fails, the pin holds all the same.
  std::filesystem::remove_all(config.path());
  std::ofstream(config.path()) << "a file in the folder's place";
  EXPECT_FALSE(call("gpu_set_settings", {{"settings", {{"asrGpu", 1}}}}));
  EXPECT_EQ(ok("gpu_get_settings"), Json::parse(R"({"asrGpu":1})"));
  std::filesystem::remove(config.path());

  // Takes over from the first `Machine` for the rest of the test. Card 1 is still pinned here, so
  // the empty answer shows that a pin counts only when its card is listed.
  Machine no_driver(std::nullopt);
  EXPECT_EQ(ok("gpu_list"), Json::array());
  EXPECT_EQ(pick_gpu_index(gpu_pin(*app_).get(), "whisper", 3500), std::nullopt) << "no card even with one pinned";
}

TEST(GpuChoice, picks_the_pinned_or_the_least_busy_card_with_room) {
  struct Case {
    const char* what;
    std::vector<GpuLoad> loads;
    std::optional<std::uint32_t> pinned;
    std::optional<std::uint32_t> chosen;
  };
  // All cases ask for 3500 MB, so a card has room from 4012 MB. With 3000 and 3900 MB free neither
  // qualifies, both are considered again and 3900 wins. The tie lists card 1 first to show that
  // the index decides and not the position, and the single card returns its index 2 although it
  // stands at position 0.
  std::vector<Case> cases = {
      {"no cards", {}, 0, std::nullopt},
      {"pinned, busy and full", {{0, 20000, 24576, 0}, {1, 100, 8192, 99}}, 1, 1},
      {"pinned card absent", {{0, 20000, 24576, 0}, {1, 6000, 8192, 0}}, 3, 0},
      {"busy card loses", {{0, 20000, 24576, 50}, {1, 6000, 8192, 10}}, std::nullopt, 1},
      {"none with room: most free", {{0, 3000, 8192, 0}, {1, 3900, 8192, 0}}, std::nullopt, 1},
      {"tie: lower index", {{1, 9000, 12288, 0}, {0, 9000, 12288, 0}}, std::nullopt, 0},
      {"39 is idle, 40 busy", {{0, 20000, 24576, 40}, {1, 5000, 8192, 39}}, std::nullopt, 1},
      {"one card", {{2, 10, 2048, 100}}, std::nullopt, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_gpu(c.loads, 3500, c.pinned), c.chosen) << c.what;

  // Four lines give two rows: the first keeps its card in spite of "[N/A]" and the carriage
  // return, "x" is no index, and the third line lacks its last field.
  auto loads = parse_gpu_loads("0, 20000, 24576, [N/A]\r\nx, 1, 2, 3\n1, 100, 8192\n2, 10, 2048, 7\n");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].util, 0u) << "an unreadable utilisation counts as 0";
  // The index comes from the line's own first field, so skipped lines do not renumber the cards
  // after them.
  EXPECT_EQ(loads[1].index, 2u);
}

TEST(EngineStatus, holds_the_last_state_of_each_engine) {
  auto app = tovrinax::testing::make_test_app();
  // Before anything is recorded, whisper and llama read "not_loaded", while sherpa reads "cpu"
  // with a fixed reason.
  auto status = to_json_value(read_engine_status(*app));
  EXPECT_EQ(status, Json::parse(R"({"whisper":{"device":"not_loaded","gpuName":null,"reason":null,"detail":null},
                                    "llama":{"device":"not_loaded","gpuName":null,"reason":null,"detail":null},
                                    "sherpa":{"device":"cpu","gpuName":null,"reason":"cpu_only_engine","detail":null}})"));
  app->state().get_or_make<WhisperEngineStatus>()->record({"gpu", "RTX 4090", std::nullopt, "large-v3"});
  // The second record replaces the first as a whole, so the name "RTX 4090" must not linger beside
  // the device "cpu".
  app->state().get_or_make<WhisperEngineStatus>()->record({"cpu", std::nullopt, "gpu_failed", "base"});
  app->state().get_or_make<LlmEngineStatus>()->record({"cpu", std::nullopt, std::nullopt, "qwen"});
  status = to_json_value(read_engine_status(*app));
  EXPECT_EQ(status["whisper"], Json::parse(R"({"device":"cpu","gpuName":null,"reason":"gpu_failed","detail":"base"})"));
  EXPECT_EQ(status["llama"], Json::parse(R"({"device":"cpu","gpuName":null,"reason":null,"detail":"qwen"})"));
  auto other = read_engine_status(*tovrinax::testing::make_test_app());
  EXPECT_EQ(other.whisper.device, "not_loaded") << "another App's engine is its own";
  EXPECT_EQ(other.llama.device, "not_loaded")
      << "another App's helper is its own";
}

TEST(LoadGuard, levels_climb_one_step_per_sample_and_fall_after_three_calm_ones) {
  struct Sample {
    std::uint64_t backlog;
    std::optional<std::uint64_t> min_free;
    std::uint8_t level_after;
  };
  struct Case {
    const char* what;
    std::uint8_t start;
    std::vector<Sample> samples;
  };
  // In "calm without a GPU" the third calm sample takes 2 to 1 and the sixth takes 1 to 0, because
  // the count starts again after each drop. In the last case two calm samples are undone by a
  // backlog of 2, so three more are needed. "low memory" pins the edge: 1023 MB raises the level
  // and 1024 MB holds it.
  std::vector<Case> cases = {
      {"backlog 4", 0, {{4, std::nullopt, 1}, {4, std::nullopt, 2}, {4, std::nullopt, 3}, {4, std::nullopt, 3}}},
      {"calm without a GPU", 2, {{0, {}, 2}, {0, {}, 2}, {0, {}, 1}, {0, {}, 1}, {0, {}, 1}, {0, {}, 0}, {0, {}, 0}}},
      {"1200 MiB free is not calm", 1, {{0, 1200, 1}, {0, 1200, 1}, {0, 1200, 1}, {0, 1200, 1}}},
      {"backlog 2 or 3 is not calm", 1, {{3, 2000, 1}, {2, 2000, 1}, {3, 2000, 1}, {2, 2000, 1}}},
      {"low memory", 0, {{2, 1023, 1}, {1, 1023, 2}, {1, 1024, 2}, {2, 1024, 2}}},
      {"a busy sample restarts the calm count", 1, {{0, 2000, 1}, {0, 2000, 1}, {2, 2000, 1}, {0, 2000, 1},
                                                    {0, 2000, 1}, {0, 2000, 0}}},
  };
  for (const auto& c : cases) {
    std::uint8_t level = c.start;
    std::uint32_t calm = 0;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      // The level and the calm count are carried from sample to sample, so each expected level
      // depends on the samples before it.
      level = next_load_level(level, calm, {c.samples[i].backlog, c.samples[i].min_free, std::nullopt});
      EXPECT_EQ(level, c.samples[i].level_after) << c.what << ", sample " << i + 1;
    }
  }
  // A count of 2 is one calm sample short of a drop, so the check below would notice if forcing
  // either cleared it or added to it.
  std::uint32_t calm = 2;
  EXPECT_EQ(next_load_level(1, calm, {.backlog = 0, .forced = 3}), 3) << "forced";
  EXPECT_EQ(calm, 2u) << "forcing leaves the calm count alone";
}

TEST(LoadGuard, forced_level_only_in_release_candidates) {
  struct Case {
    const char* value;
    std::optional<std::uint8_t> forced;
  };
  // 255 still fits the 8-bit number and is cut to 3, while 256 does not fit and gives no override
  // instead of the top level. Surrounding spaces and a plus sign are accepted.
  for (const auto& c : std::vector<Case>{{"7", 3}, {" +2 ", 2}, {"0", 0}, {"255", 3}, {"256", std::nullopt},
                                         {"-1", std::nullopt}, {"two", std::nullopt}, {"", std::nullopt}}) {
    ScopedEnv forced("TOVRINAX_LOAD_LEVEL", c.value);
    EXPECT_EQ(load_level_override(true), c.forced) << c.value;
    // The same value, still set in the environment, has no effect outside a release candidate.
    EXPECT_EQ(load_level_override(false), std::nullopt) << c.value;
  }
}

// The recording as the guard sees it: the recording's session plays it in the program.
struct Recording : RecordingLoad {
  bool recording_active() const override { return active; }
  std::uint64_t transcription_backlog() const override { return backlog; }
  // Atomic, so the test can change them while a cycle of the started guard reads them.
  std::atomic<bool> active{false};
  std::atomic<std::uint64_t> backlog{0};
};

// The guard of a running program: samples during a recording read the stand-in's cards and the
// backlog, the pages hear each change, and a recording's start and stop set the level back to 0.
TEST(LoadGuard, samples_during_a_recording_and_tells_the_pages) {
  // The card has 8188 - 6000 = 2188 MB in use, the peak expected below. Its 6000 MB free never
  // raises the level, so the backlog alone drives this test.
  Machine machine("NVIDIA GeForce RTX 4060,8188,6000,2188");
  auto app = tovrinax::testing::make_test_app();
  auto recording = std::make_shared<Recording>();
  // Placed under the base type, because the guard looks for `RecordingLoad`; the derived type
  // would not be found.
  app->state().manage(std::static_pointer_cast<RecordingLoad>(recording));
  std::mutex lock;
  std::vector<Json> heard;
  app->events().listen("load-guard", [&](const Json& payload) {
    std::lock_guard hold(lock);
    heard.push_back(payload);
  });
  std::vector<std::uint64_t> peaks;  // the sink start-up places for the usage records
  app->state().manage(std::make_shared<PeakVramSink>(PeakVramSink{[&](std::uint64_t used_mb) {
    std::lock_guard hold(lock);
    peaks.push_back(used_mb);
  }}));
  start_load_guard(*app);
  std::uint32_t calm = 0;
  // A backlog of 9 would raise the level at once, so a level of 0 afterwards shows that the sample
  // stopped at the inactive recording.
  recording->backlog = 9;
  sample_load_guard(*app, calm);
  EXPECT_EQ(load_guard_reading(*app).level, 0) << "outside a recording nothing is sampled";
  EXPECT_FALSE(load_guard_reading(*app).watching);

  recording->active = true;
  tovrinax::testing::send_event(app->events(), "recording-started", Json::object());
  recording->backlog = 4;
  // The levels go 0, 1, 2, 3, 3. The fourth sample changes nothing and sends no event but still
  // notes its memory, hence three events and four peaks.
  for (int i = 0; i < 4; ++i) sample_load_guard(*app, calm);
  EXPECT_EQ(load_guard_reading(*app).level, 3);
  EXPECT_TRUE(load_guard_reading(*app).watching);
  {
    // Held only for this block: the next sample calls the listener and the sink, which take the
    // same non-recursive mutex.
    std::lock_guard hold(lock);
    EXPECT_EQ(heard, (std::vector<Json>{{{"level", 1}}, {{"level", 2}}, {{"level", 3}}}));
    EXPECT_EQ(peaks, std::vector<std::uint64_t>(4, 2188)) << "each sample's memory in use, none outside the recording";
  }
  tovrinax::testing::send_event(app->events(), "recording-started", Json::object());
  EXPECT_EQ(load_guard_reading(*app).level, 0) << "a new recording starts at level 0";
  // The backlog is still 4, so this sample goes from 0 to 1 and sends the fourth event counted at
  // the end. The resets themselves send none.
  sample_load_guard(*app, calm);
  recording->active = false;
  tovrinax::testing::send_event(app->events(), "recording-stopped", Json::object());
  EXPECT_EQ(load_guard_reading(*app).level, 0);
  EXPECT_FALSE(load_guard_reading(*app).watching);
  std::lock_guard hold(lock);
  EXPECT_EQ(heard.size(), 4u) << "the stop itself sends no event";
  // The listener and the sink refer to `lock`, `heard` and `peaks`, which are destroyed before
  // `app`, so the runtime is stopped while they still exist.
  app->runtime().stop();
}

TEST(CpuUsage, load_between_two_readings_of_proc_stat) {
  // The totals are 1000 and 2000. Idle and I/O wait together go from 800 to 1600, so 200 of the
  // 1000 new ticks are busy, which is 20 %. Counting I/O wait as work would give 40 %.
  auto before = parse_cpu_times("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n");
  auto after = parse_cpu_times("cpu  200 0 200 1300 300 0 0 0 0 0");
  ASSERT_TRUE(before && after);
  EXPECT_DOUBLE_EQ(cpu_load_percent(*before, *after), 20.0);
  // No time between two readings gives 0 and not a division by zero.
  EXPECT_DOUBLE_EQ(cpu_load_percent(*after, *after), 0.0);
  // The line of a single core is not taken for the line of the whole processor.
  EXPECT_EQ(parse_cpu_times("cpu0 1 2 3 4"), std::nullopt);
  CpuReadings readings;
  EXPECT_EQ(readings.read_cpu_usage(), 0.0) << "the first reading has nothing to be measured from";
  // This reads the real machine, so only the range can be checked.
  double now = readings.read_cpu_usage();
  EXPECT_GE(now, 0.0);
  EXPECT_LE(now, 100.0);
}

TEST(WorkStatus, states_from_transcript_count_and_summary_status) {
  struct Case {
    std::int64_t count;
    std::optional<std::string> status;
    std::string_view state;
  };
  // The status is compared without surrounding blanks or case. "Completed" wins even with no
  // transcript, while "cancelled" and an empty status fall back to the transcript count.
  for (const auto& c : std::vector<Case>{{12, std::nullopt, "noSummary"},
                                         {0, std::nullopt, "noTranscript"},
                                         {0, " Completed\t", "done"},
                                         {3, "Regenerating", "summarizing"},
                                         {3, "pending", "summarizing"},
                                         {3, "FAILED", "summaryFailed"},
                                         {3, "cancelled", "noSummary"},
                                         {0, "", "noTranscript"}})
    EXPECT_EQ(classify_work_state(c.count, c.status), c.state) << c.status.value_or("<none>");
}

TEST_F(MachineCommands, meeting_work_status_lists_every_meeting) {
  // Without a database the command fails; with an empty one it answers an empty object.
  auto early = call("meeting_work_status");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "資料庫尚未就緒");
  ok("initialize_fresh_database");
  EXPECT_EQ(ok("meeting_work_status"), Json::object());
  auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
  {
    // The connection lives in its own block, so it is given up before the command below needs the
    // database.
    auto connection = pool->acquire();
    // m1 has a transcript and no summary, m2 a failed summary and no transcript. m3 is marked
    // deleted and still listed, and m4 has two transcripts but must appear once. Its id holds
    // quotes, a backslash and a non-ASCII character to test the escaping.
    connection->execute_script(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1','A','c','u'), ('m2','B','c','u'), "
        "('m3','C','c','u'), ('m4 \"q\" \\ 會','D','c','u');"
        "UPDATE meetings SET deleted_at = 'd' WHERE id = 'm3';"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1','m1','hi','00:00'),"
        "('t2','m4 \"q\" \\ 會','a','00:00'), ('t3','m4 \"q\" \\ 會','b','00:01');"
        "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('m2', 'error', 'c', 'u');");
  }
  // The answer is written as text: ids that JSON must escape come back as they are stored.
  EXPECT_EQ(ok("meeting_work_status"), Json::parse(R"({"m1":"noSummary","m2":"summaryFailed","m3":"noTranscript",)"
                                                   R"("m4 \"q\" \\ 會":"noSummary"})"));
}

}  // namespace
}  // namespace tovrinax::machine_profile

#include "llm_swap/commands.hpp"
#include "llm_swap/live_handoff.hpp"
#include "llm_swap/live_model.hpp"
#include "llm_swap/model_slot.hpp"
#include "llm_swap/model_swap.hpp"
#include "llm_swap/swap_settings.hpp"

#include "testing/heard_events.hpp"
#include "testing/headless_app.hpp"
#include "machine_profile/load_guard.hpp"
#include "diarization/diarization_state.hpp"
#include "builtin_catalogue/catalogue_file.hpp"
#include "provider_stand_in.hpp"
#include "summary/llm_runtime.hpp"
#include "summary/loaded_models.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slowdown.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace tovrinax::llm_swap {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using stand_in::ProviderStandIn;

// The recording as the swap asks it: running between the events the tests announce.
struct Recording : machine_profile::RecordingLoad {
  bool recording_active() const override { return active; }
  std::uint64_t transcription_backlog() const override { return 0; }
  // Atomic because a test writes it while a held request on another thread keeps asking
  // recording_active.
  std::atomic<bool> active{false};
};

// The swap is installed once, as at start-up: one program for every test here, its data folder
// the configuration folder.
struct Program : ::testing::Environment {
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", home->path().c_str(), 1);
    // nvidia-smi is our stand-in; without a file of cards it fails like a machine without a driver.
    ::setenv("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH") ? std::getenv("PATH") : "").c_str(), 1);
    app = tovrinax::testing::make_test_app();
    register_llm_swap_commands(app->commands());
    app->state().manage(std::make_shared<DiarizationState>());
    // Managed under the base type, because recording_runs looks up RecordingLoad; under its own
    // type the recording would not be found and nothing would be held.
    app->state().manage(std::static_pointer_cast<machine_profile::RecordingLoad>(recording));
    install_llm_swap(*app);
    // Events may be emitted from a worker thread while a test reads the list, so both sides take
    // the mutex.
    app->events().listen("llm-swap-status", [](const Json& payload) {
      std::lock_guard lock(mutex);
      statuses.push_back(payload);
    });
  }
  void TearDown() override {
    // The runtime stops before the App is released, and the folder goes last, so that work still
    // running does not lose its data folder.
    app->runtime().stop();
    app.reset();
    home.reset();
  }

  // Static, so that the free functions and tests below reach the App without the Program object,
  // which GoogleTest owns.
  static inline std::unique_ptr<tovrinax::testing::TempDir> home = std::make_unique<tovrinax::testing::TempDir>();
  static inline std::shared_ptr<App> app;
  static inline std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  static inline std::mutex mutex;
  static inline std::vector<Json> statuses;
};
// GoogleTest takes ownership and deletes the object. The variable is there so that the
// registration runs during static initialisation, before main starts the tests.
const auto* program = ::testing::AddGlobalTestEnvironment(new Program);

ModelSwapState& swap() { return model_swap_state(*Program::app); }
bool recording() { return recording_runs(*Program::app); }

// Looks at the condition before the clock, so one that already holds returns without a sleep. The
// condition runs again every 10 ms and must therefore bear repetition. False means the limit
// passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Returns a copy taken under the lock. Calling it while holding Program::mutex would deadlock, as
// std::mutex is not recursive.
std::vector<std::string> phases() {
  std::lock_guard lock(Program::mutex);
  std::vector<std::string> out;
  for (const auto& status : Program::statuses) out.push_back(status["phase"]);
  return out;
}

// Plays the local model process: it reports the path it is given and counts shutdowns. The count
// is atomic because the shutdown comes from another thread; the path is set before the helper is
// installed.
struct Helper : SidecarManager {
  std::optional<fs::path> model;
  std::atomic<int> stops = 0;
  void graceful_shutdown() override { ++stops; }
  std::optional<fs::path> running_model_path() const override { return model; }
};

class ModelSwap : public ::testing::Test {
 protected:
  ModelSwap() {
    {
      // Statuses, settings file and card list would otherwise carry over from the test before, as
      // the App and its data folder outlive each test.
      std::lock_guard lock(Program::mutex);
      Program::statuses.clear();
    }
    fs::create_directories(data());
    fs::remove(data() / "llm_swap.json");
    ::unsetenv("NVIDIA_SMI_STAND_IN_CARDS");
  }
  ~ModelSwap() override {
    // Sent even when the test ran no recording. The wait for the hold to end comes before the
    // helper is removed, so that the next test does not begin with its requests held.
    emit("recording-stopped");
    EXPECT_TRUE(eventually([] { return !recording() && !swap().post_meeting_held; }));
    sidecar_slot(*Program::app)->install(nullptr);
    auto loaded = summary::loaded_local_models(*Program::app);
    // The list belongs to the shared App: an entry left behind would be unloaded, and counted, by
    // a later test's recording start.
    for (const auto& entry : loaded->entries()) loaded->forget(entry.server, entry.instance_id);
    ::unsetenv("NVIDIA_SMI_STAND_IN_CARDS");
  }

  static fs::path data() { return Program::app->data_dir().value(); }
  // Writes the file directly, past the checks of the settings command, so a test can also store
  // invalid values. The temporary stream closes at the end of the statement, so the content is on
  // disk on return.
  static void settings(const Json& file) { std::ofstream(data() / "llm_swap.json") << file.dump(); }
  // The recording starts or stops, then says so.
  static void emit(EventName event) {
    // Set before the event goes out, so that a listener which asks the recording already gets the
    // new answer. Any event but "recording-started" counts as a stop.
    Program::recording->active = event == EventName("recording-started");
    tovrinax::testing::send_event(Program::app->events(), event);
  }
  // "name,total,free[,used,utilization]" per card, ";" between cards (MiB and percent).
  static void cards(const std::string& list) { ::setenv("NVIDIA_SMI_STAND_IN_CARDS", list.c_str(), 1); }
  // A model catalogue file with four built-in models of 1221 MiB, each file under the models folder
  // of the configuration folder.
  static std::string catalogue_file(const fs::path& folder) {
    Json rows = Json::array();
    // The rows have a url, so is_builtin_model_file_complete applies the 90 % rule to them instead
    // of accepting any size.
    for (std::string_view id : {"live:1b", "summary:8b", "gemma4:e4b", "hymt2:1.8b"})
      rows.push_back({{"id", id}, {"gguf_file", std::string(id) + ".gguf"},
                      {"url", fmt::format("https://huggingface.co/test/swap/resolve/main/{}.gguf", id)}, {"size_mb", 1221}});
    auto file = folder / "catalogue.json";
    std::ofstream(file) << write_json(Json{{"models", rows}});
    return file.string();
  }
  static fs::path model_file(const std::string& name) { return resolve_builtin_model_path(nullptr, data(), name).value(); }
  static void place_model(const std::string& name, std::uintmax_t mib) {
    fs::create_directories(model_file(name).parent_path());
    // Opening truncates an earlier file, so a second call with another size replaces the first.
    // resize_file needs the file to exist.
    std::ofstream(model_file(name)).close();
    fs::resize_file(model_file(name), mib * 1024 * 1024);  // sparse: nothing is written
  }

  // Sets neither a cancel token nor on_delta; a test adds the one it is about. Without on_delta
  // the request can be held and sent again.
  summary::ChatRequestArgs chat() {
    summary::ChatRequestArgs args;
    args.provider = summary::LlmProvider::Ollama;
    args.model = "qwen3:8b";
    args.ollama_base_url = stand_in_.url();
    args.system_prompt = "Summarise the meeting.";
    args.user_prompt = "Transcript";
    args.net_mode = net::net_mode(*Program::app);
    args.http_clients = net::build_http_client_pair(args.net_mode).value();
    return args;
  }
  std::size_t chat_requests() { return stand_in_.count("POST", "/v1/chat/completions"); }

  tovrinax::testing::CapturedLog log_;
  ProviderStandIn stand_in_;
  tovrinax::testing::TempDir cards_;
  // Declared after cards_, whose path it needs. Members are destroyed in reverse order, so the
  // variable is restored before the folder is removed.
  tovrinax::testing::ScopedEnv catalogue_{model_catalogue_variable, catalogue_file(cards_.path())};
};

TEST_F(ModelSwap, a_post_meeting_request_in_flight_when_a_recording_starts_is_sent_again_after_it) {
  // Sends one piece and then stalls, so the request is still open when the recording starts. With
  // "times" at 1 the rule is used up, and the second attempt gets the full reply.
  stand_in_.add_chat_rule(Json{{"chunks", {"Par", "tial"}}, {"stallAfter", 1}, {"heartbeatMs", 50}, {"times", 1}});
  stand_in_.add_chat_rule(Json{{"reply", "Final summary"}});
  // Runs on a thread of its own because the call blocks for as long as the recording holds it, and
  // the test has to end that recording.
  auto summary = std::async(std::launch::async, [&] {
    return run_summary_in_slot(*Program::app, [&] { return run_summary_chat_request(chat()); });
  });
  // The request must have arrived before the recording starts. Held any earlier, it would be sent
  // just once and the interruption would not be tested.
  ASSERT_TRUE(eventually([&] { return chat_requests() == 1; }));
  emit("recording-started");
  ASSERT_TRUE(eventually([] { return phases() == std::vector<std::string>{"queued"}; }));
  EXPECT_TRUE(stand_in_.wait_for_stream_closes(1, 10s)) << "the abandoned request's connection is closed";
  // Still one: after the interruption the loop is back in wait_for_model_slot, so the second
  // attempt waits for the recording to end.
  EXPECT_EQ(chat_requests(), 1u);
  EXPECT_TRUE(recording() && swap().post_meeting_held);

  emit("recording-stopped");
  // The hold looks again every 2 s, so the answer can lag the stop by about that long.
  ASSERT_EQ(summary.wait_for(tovrinax::testing::scaled(10s)), std::future_status::ready);
  auto answer = summary.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, "Final summary");
  // The abandoned attempt and the repeated one. The piece "Par" of the first is not part of the
  // answer.
  EXPECT_EQ(chat_requests(), 2u);
  EXPECT_EQ(phases(), (std::vector<std::string>{"queued", "resumed"}));
  EXPECT_EQ(log_.count("INFO", "app_lib::llm_swap",
                       "Post-meeting LLM request interrupted by a new recording; it will be re-sent afterwards"),
            1u);
}

TEST_F(ModelSwap, live_and_streamed_requests_are_never_held_and_a_cancel_ends_a_held_one) {
  emit("recording-started");
  // Without this wait the requests below could pass simply because the hold was not yet set.
  ASSERT_TRUE(eventually([] { return swap().post_meeting_held.load(); }));
  std::string live;
  auto streamed = chat();
  streamed.on_delta = [&](const std::string& piece) { live += piece; };
  // on_delta sends the request straight out even inside post-meeting work. Were it held, this call
  // would block for good, since nothing on this thread could end the recording.
  EXPECT_TRUE(run_summary_in_slot(*Program::app, [&] { return run_chat_request_guarded(streamed); }));
  EXPECT_TRUE(run_chat_request_guarded(chat())) << "outside post-meeting work nothing waits";
  EXPECT_EQ(live, "Hello from the stand-in.");
  EXPECT_TRUE(phases().empty());

  std::stop_source cancel;
  auto held = chat();
  held.cancel = cancel.get_token();
  auto summary = std::async(std::launch::async, [&] { return run_summary_in_slot(*Program::app, [&] { return run_chat_request_guarded(held); }); });
  ASSERT_TRUE(eventually([] { return phases() == std::vector<std::string>{"queued"}; }));
  // The token wakes the 2 s pause early. wait_for_model_slot then returns without "resumed", and
  // the attempt begins with its stop source already fired.
  cancel.request_stop();
  ASSERT_EQ(summary.wait_for(tovrinax::testing::scaled(10s)), std::future_status::ready);
  EXPECT_EQ(summary.get().error(), "Summary generation was cancelled");
  EXPECT_EQ(phases(), std::vector<std::string>{"queued"}) << "no \"resumed\" after a cancel";
  EXPECT_EQ(chat_requests(), 2u);
}

// Whether a recording runs is the recording's own answer, not a flag of the swap's.
TEST_F(ModelSwap, the_hold_asks_the_recording_itself) {
  emit("recording-started");
  ASSERT_TRUE(eventually([] { return swap().post_meeting_held.load(); }));
  Program::recording->active = false;  // the recording ended; its stop is not announced yet
  // The hold flag is still set, so the wait is skipped purely by the second half of its condition.
  // With no token and no one to end a hold, a wrong answer would show as a "queued" status.
  wait_for_model_slot(*Program::app, std::nullopt);
  EXPECT_TRUE(phases().empty()) << "nothing waits for a recording that no longer runs";
}

TEST_F(ModelSwap, nothing_is_held_with_two_cards_or_without_auto_swap_but_loaded_models_are_unloaded) {
  cards("A,8000,8000,0,0;B,8000,8000,0,0");
  summary::loaded_local_models(*Program::app)->record(stand_in_.url(), "ours");
  // Read before the start, since the count runs on across the tests that share this App.
  auto interrupts = swap().interrupt_count.load();
  emit("recording-started");
  // The unload shows that the start has been handled; without it the checks that nothing is held
  // could pass merely by being early.
  ASSERT_TRUE(eventually([&] { return stand_in_.count("POST", "/api/v1/models/unload") == 1; }));
  EXPECT_TRUE(recording());
  EXPECT_FALSE(swap().post_meeting_held);
  EXPECT_EQ(swap().interrupt_count, interrupts);
  EXPECT_TRUE(eventually([&] {
    return log_.count("INFO", "app_lib::llm_swap", "Recording started: unloaded 1 model(s) Mirola had loaded") == 1;
  }));
  emit("recording-stopped");
  ASSERT_TRUE(eventually([] { return !recording(); }));

  // Without auto swap a start only marks the recording and stops a pending keep-alive.
  settings(Json{{"autoSwap", false}});
  summary::loaded_local_models(*Program::app)->record(stand_in_.url(), "ours");
  // Taken before the timer is armed, so the measured span is at least as long as the timer's own.
  // A span under 300 ms thus proves that the stop came before the unload was due.
  auto armed = std::chrono::steady_clock::now();
  auto keepalive = arm_model_keepalive(*Program::app, 300ms);
  emit("recording-started");
  ASSERT_TRUE(eventually([] { return recording(); }));
  ASSERT_TRUE(eventually([&] { return keepalive.stop_requested(); }));
  // A busy machine can run the start after the keep-alive was due; only a stop seen in time proves the cancel.
  bool cancelled_in_time = std::chrono::steady_clock::now() - armed < 300ms;
  // Well past the 300 ms, so a timer that was not stopped would have shown its unload by now.
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(swap().post_meeting_held);
  if (cancelled_in_time) {
    // One is the unload from the first half of the test; a second would come from the keep-alive.
    EXPECT_EQ(stand_in_.count("POST", "/api/v1/models/unload"), 1u) << "the cancelled keep-alive unloaded nothing";
    EXPECT_EQ(summary::loaded_local_models(*Program::app)->entries().size(), 1u);
  }
}

TEST_F(ModelSwap, a_stop_announced_before_its_start_task_ran_wins) {
  // The start is handled in a task that may run after the stop was announced. Five quick pairs
  // give that order several chances to occur.
  for (int i = 0; i < 5; ++i) {
    emit("recording-started");
    emit("recording-stopped");
  }
  // Leaves time for late start tasks. Checked at once, the condition could hold before such a task
  // had run.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(eventually([] { return !recording() && !swap().post_meeting_held; }));
}

TEST_F(ModelSwap, the_keep_alive_unloads_what_the_runtime_preparation_loaded) {
  auto prepared = summary::prepare_local_runtime(
      {summary::LlmProvider::LmStudio, "gemma-3-4b", 1000, {}, stand_in_.url("/v1"), std::nullopt, Program::app.get(),
       net::net_mode(*Program::app)});
  EXPECT_EQ(stand_in_.count("POST", "/api/v1/models/load"), 1u);
  EXPECT_EQ(prepared.context, 16384u);
  // Re-arming restarts the idle period: only the last timer unloads.
  using Clock = std::chrono::steady_clock;
  auto first_armed = Clock::now();
  arm_model_keepalive(*Program::app, 200ms);
  auto second_armed = Clock::now();
  arm_model_keepalive(*Program::app, 700ms);
  auto rearmed = Clock::now();
  // Falls between the two deadlines, 200 ms and 700 ms, so an unload seen here could only come
  // from the timer that was replaced.
  std::this_thread::sleep_for(450ms);
  // Counted before the clock is read: if the clock then shows less than 700 ms, the count was
  // certainly taken before the second timer was due.
  auto unloads = stand_in_.count("POST", "/api/v1/models/unload");
  // Only a re-arm made before the first timer was due, and a look taken before the second, can see nothing yet.
  if (rearmed - first_armed < 200ms && Clock::now() - second_armed < 700ms) {
    EXPECT_EQ(unloads, 0u);
  }
  ASSERT_TRUE(eventually([&] { return stand_in_.count("POST", "/api/v1/models/unload") == 1; }));
  // "loading" and "loaded" stem from the preparation, "idle" from the keep-alive's unload.
  EXPECT_TRUE(eventually([] { return phases() == std::vector<std::string>{"loading", "loaded", "idle"}; }));
  EXPECT_TRUE(summary::loaded_local_models(*Program::app)->entries().empty());
}

TEST_F(ModelSwap, the_helper_is_freed_of_the_live_model_around_recordings) {
  auto helper = std::make_shared<Helper>();
  helper->model = model_file("summary:8b");
  sidecar_slot(*Program::app)->install(helper);
  // The spaces are trimmed before use: the status below names "live:1b".
  settings(Json{{"recordingModel", " live:1b "}});
  // Start: the helper holds another model than the live one and is shut down.
  emit("recording-started");
  ASSERT_TRUE(eventually([&] { return helper->stops == 1; }));

  // Stop: the helper holds the live model, the summary model is another: "freeing", then "idle".
  auto live = std::make_shared<Helper>();
  // The extra "." makes the path differ as text from the catalogue's, so the swap must compare the
  // files meant rather than the strings.
  live->model = model_file("live:1b").parent_path() / "." / "live:1b.gguf";
  sidecar_slot(*Program::app)->install(live);
  emit("recording-stopped");
  ASSERT_TRUE(eventually([&] { return phases().size() == 2; }));
  // The helper is shut down on a thread of its own, which a busy machine may run only later.
  EXPECT_TRUE(eventually([&] { return live->stops == 1; }));
  // Taken after the last eventually that calls phases(), which locks the same mutex.
  std::lock_guard lock(Program::mutex);
  EXPECT_EQ(Program::statuses[0], (Json{{"phase", "freeing"}, {"model", "live:1b"}, {"detail", nullptr}}));
  EXPECT_EQ(Program::statuses[1], (Json{{"phase", "idle"}, {"model", nullptr}, {"detail", nullptr}}));
  EXPECT_FALSE(swap().live_model_freeing);
}

TEST_F(ModelSwap, the_live_model_is_chosen_by_provider_settings_and_recording) {
  // In the last row the model is blank once trimmed, but "ollama" is neither the summary nor the
  // built-in provider, so the feature keeps its own choice even with the dedicated model present.
  for (auto [model, provider, present, route] : std::vector<std::tuple<std::string, std::string, bool, int>>{
           {"", "", true, 0}, {"", "", false, 1}, {"", "SUMMARY", true, 0}, {"", "Builtin-AI", false, 2},
           {"qwen", "summary", true, 2}, {"  ", "ollama", true, 2}})
    EXPECT_EQ(rank_live_model_choice(model, provider, present), route) << model << "|" << provider;

  EXPECT_FALSE(live_work_uses_builtin_model("Summary", "builtin-ai"));
  EXPECT_TRUE(live_work_uses_builtin_model("summary", "LOCAL-LLAMA"));
  EXPECT_FALSE(live_work_uses_builtin_model("", std::nullopt));

  EXPECT_EQ(choose_live_model(nullptr, data(), " mine ", "ollama", "ollama", recording()), " mine ");
  settings(Json{{"recordingModel", "gemma3:4b"}});
  // The recording model applies during a recording only; before it, the empty name comes back and
  // the caller falls back.
  EXPECT_EQ(choose_live_model(nullptr, data(), "", "summary", "ollama", recording()), "") << "no recording runs";
  emit("recording-started");
  ASSERT_TRUE(eventually([] { return recording(); }));
  EXPECT_EQ(choose_live_model(nullptr, data(), "", "summary", "ollama", recording()), "gemma3:4b");
  EXPECT_EQ(choose_live_model(nullptr, data(), "", "ollama", "Ollama", recording()), "gemma3:4b");
  // "groq" differs from the summary provider, so the recording model, which belongs to the latter,
  // is not imposed on it.
  EXPECT_EQ(choose_live_model(nullptr, data(), "", "groq", "Ollama", recording()), "");
  settings(Json{{"recordingModel", "gemma3:4b"}, {"liveUsesBigModel", true}});
  // The setting outweighs the recording model: the empty answer leaves the choice to the caller.
  EXPECT_EQ(choose_live_model(nullptr, data(), "", "summary", "ollama", recording()), "");

  // The built-in default counts once its file is complete: at least 90 % of 1221 MiB.
  settings(Json::object());
  // 1221 * 9 / 10 is 1098.9, cut to 1098, so 1097 and 1098 MiB lie on either side of the limit.
  place_model("gemma4:e4b", 1097);
  EXPECT_FALSE(is_builtin_model_file_complete(nullptr, data(), "gemma4:e4b"));
  EXPECT_EQ(choose_live_model(nullptr, data(), "", "builtin-ai", std::nullopt, recording()), "");
  place_model("gemma4:e4b", 1098);
  EXPECT_TRUE(is_builtin_model_file_complete(nullptr, data(), "gemma4:e4b"));
  EXPECT_EQ(choose_live_model(nullptr, data(), "", "builtin-ai", std::nullopt, recording()), "gemma4:e4b");
  // The translation model's file is not placed yet, so the provider comes back as given; the
  // complete live model does not count for it.
  EXPECT_EQ(choose_live_translation_provider(nullptr, data(), "", ""), "");
  place_model("hymt2:1.8b", 1200);
  EXPECT_EQ(choose_live_translation_provider(nullptr, data(), "", ""), "builtin-ai");
  EXPECT_EQ(choose_live_translation_provider(nullptr, data(), "m", "ollama"), "ollama");

  // "//" and "/./" name the same file, and without a summary model the helper's model has to go.
  EXPECT_TRUE(needs_live_model_swap(fs::path("/m//a.gguf"), fs::path("/m/./a.gguf"), std::nullopt));
  EXPECT_FALSE(needs_live_model_swap(fs::path("/m/a.gguf"), fs::path("/m/a.gguf"), fs::path("/m/a.gguf")));
  EXPECT_TRUE(needs_live_model_swap(fs::path("/m/a.gguf"), fs::path("/m/a.gguf"), fs::path("/m/b.gguf")));
  EXPECT_FALSE(needs_live_model_swap(std::nullopt, fs::path("/m/a.gguf"), std::nullopt));
}

TEST_F(ModelSwap, swap_settings_commands_store_what_they_are_given_and_refuse_what_is_no_record) {
  auto call = [](std::string name, Json args = Json::object()) {
    return tovrinax::testing::call(*Program::app, std::move(name), std::move(args));
  };
  // No file exists yet, so these are the defaults.
  EXPECT_EQ(*call("llm_swap_get_settings"),
            (Json{{"autoSwap", true}, {"recordingModel", ""}, {"keepAliveMin", 10}, {"liveUsesBigModel", false}}));
  // A negative number, one past the 32-bit unsigned range, a fraction, a number for a boolean, and
  // a list of five values for four fields.
  for (const Json& refused : {Json{{"keepAliveMin", -1}}, Json{{"keepAliveMin", 4294967296LL}}, Json{{"keepAliveMin", 2.5}},
                              Json{{"autoSwap", 1}}, Json::array({true, "", 10, false, 1})}) {
    auto answer = call("llm_swap_set_settings", {{"settings", refused}});
    ASSERT_FALSE(answer) << refused.dump();
    EXPECT_TRUE(answer.error().starts_with("invalid args `settings` for command `llm_swap_set_settings`: ")) << answer.error();
  }
  EXPECT_FALSE(fs::exists(data() / "llm_swap.json"));

  // Fields left out are filled with defaults, and the stored text keeps the 500 and the spaces as
  // given.
  ASSERT_EQ(*call("llm_swap_set_settings", {{"settings", {{"keepAliveMin", 500}, {"recordingModel", " m "}}}}), nullptr);
  std::ifstream file(data() / "llm_swap.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}),
            "{\n  \"autoSwap\": true,\n  \"recordingModel\": \" m \",\n  \"keepAliveMin\": 500,\n  \"liveUsesBigModel\": false\n}");
  // The bounds apply on reading, not on storing: 500 in the file reads as 120, and the 0 stored
  // next reads as 1.
  EXPECT_EQ((*call("llm_swap_get_settings"))["keepAliveMin"], 120);
  // A list gives the fields in their order; the missing fourth takes its default.
  ASSERT_TRUE(call("llm_swap_set_settings", {{"settings", Json::array({false, "", 0})}}));
  EXPECT_EQ(*call("llm_swap_get_settings"),
            (Json{{"autoSwap", false}, {"recordingModel", ""}, {"keepAliveMin", 1}, {"liveUsesBigModel", false}}));
  // One field of the wrong type discards the whole file: the valid 30 is lost too and 10 is read.
  settings(Json{{"autoSwap", "yes"}, {"keepAliveMin", 30}});
  EXPECT_EQ((*call("llm_swap_get_settings"))["keepAliveMin"], 10) << "an invalid file reads as the defaults";

  auto state = Program::app->state().try_get<DiarizationState>();
  EXPECT_EQ(*call("llm_swap_diarization_busy", {{"meetingId", "m-1"}}), false);
  ASSERT_TRUE(try_begin_job(*state, "m-1"));
  EXPECT_EQ(*call("llm_swap_diarization_busy", {{"meetingId", "m-1"}}), true);
  // Ended first, so that the busy answer for "m-2" can come from its pending entry alone.
  finish_job(*state);
  {
    std::lock_guard lock(state->pending_mutex);
    // An analysis that is still waiting to start counts as busy, just like a running one.
    state->pending_auto_runs.emplace("m-2", std::stop_source());
  }
  EXPECT_EQ(*call("llm_swap_diarization_busy", {{"meetingId", "m-2"}}), true);
  // One line for each busy answer; the first call, answered false, logs none.
  EXPECT_EQ(log_.count("INFO", "app_lib::llm_swap", "Summary waits for speaker analysis of this meeting"), 2u);
}

}  // namespace
}  // namespace tovrinax::llm_swap

namespace tovrinax::llm_swap {
namespace {

TEST(LiveModelHandOff, the_assistant_runs_one_task_fewer_beside_live_translation) {
  // Busy counts only together with active. A limit of 1 survives idle translation and drops to 0
  // while it is busy; 0 stays 0 instead of wrapping round in the unsigned type.
  struct Case {
    std::size_t limit;
    LiveTranslationActivity activity;
    std::size_t allowed;
  } cases[] = {{3, {false, true}, 3}, {3, {true, false}, 2}, {3, {true, true}, 2},
               {1, {true, false}, 1}, {1, {true, true}, 0}, {0, {true, true}, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(live_assistant_task_limit(c.limit, c.activity), c.allowed)
        << c.limit << " " << c.activity.active << c.activity.busy;
  // Each side's report reaches the other through the App's state; without one, both count as off.
  auto app = tovrinax::testing::make_test_app();
  // Checked on a fresh App before the sources are managed; the App shared by the other tests is
  // left without them.
  EXPECT_FALSE(live_translation_activity(*app).active);
  EXPECT_FALSE(live_assistant_model_choice(*app));
  app->state().manage(std::make_shared<LiveTranslationActivitySource>(
      LiveTranslationActivitySource{[] { return LiveTranslationActivity{true, true}; }}));
  app->state().manage(std::make_shared<LiveAssistantChoiceSource>(
      LiveAssistantChoiceSource{[] { return std::optional(LiveAssistantChoice{"ollama", "gemma3:4b"}); }}));
  EXPECT_TRUE(live_translation_activity(*app).busy);
  ASSERT_TRUE(live_assistant_model_choice(*app));
  EXPECT_EQ(live_assistant_model_choice(*app)->model, "gemma3:4b");
}

}  // namespace
}  // namespace tovrinax::llm_swap

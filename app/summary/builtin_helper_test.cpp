// The built-in model's client against the stand-in helper program, started by path as the real one
// is, with a catalogue-sized sparse model file.
#include "core/config.hpp"
#include "gpu_state/gpu_state.hpp"
#include "machine_profile/engine_status.hpp"
#include "machine_profile/load_guard.hpp"
#include "models/models_path.hpp"
#include "summary/llm_client.hpp"
#include "summary/summary_engine/client.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/summary_engine/prompt_templates.hpp"
#include "summary/summary_engine/runtime_settings.hpp"
#include "summary/summary_engine/sidecar_gpu.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"
#include "summary/summary_engine/external_models.hpp"
#include "testing/captured_log.hpp"
#include "testing/gguf_writer.hpp"
#include "testing/ready_gpu_pack.hpp"
#include "testing/runtime_root.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ScopedEnv;

constexpr const char* model = "gemma4:e2b";

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class BuiltinHelper : public ::testing::Test {
 protected:
  BuiltinHelper()
      : helper_env_("TOVRINAX_BRINDLE", (bin() / "brindle").string()),
        log_env_("BRINDLE_STAND_IN_LOG", (dir_.path() / "helper.jsonl").string()),
        mode_env_("BRINDLE_STAND_IN_MODE", std::nullopt),
        cuda_mode_env_("BRINDLE_STAND_IN_CUDA_MODE", std::nullopt),
        reply_env_("BRINDLE_STAND_IN_REPLY", std::nullopt),
        delay_env_("BRINDLE_STAND_IN_DELAY_MS", std::nullopt),
        idle_env_("LLAMA_IDLE_TIMEOUT", std::nullopt),
        cuda_env_("TOVRINAX_BRINDLE_CUDA", std::nullopt),
        cards_env_("NVIDIA_SMI_STAND_IN_CARDS", std::nullopt),
        path_env_("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH"))) {
    fs::create_directories(bin());
    fs::create_symlink(TOVRINAX_BRINDLE_STAND_IN, bin() / "brindle");
    root_->set(dir_.path() / "models");
    SidecarTimings timings;
    timings.health_period = 1h;  // no pings unless a test asks for them
    helper_->set_timings(timings);
    model_file_ = resolve_builtin_model_path(files_.get(), data(), model).value();
    fs::create_directories(model_file_.parent_path());
    std::ofstream(model_file_).close();
    fs::resize_file(model_file_, entry().size_mb * 1048576);  // sparse: the size check passes without weights
  }
  ~BuiltinHelper() override {
    (void)helper_->force_shutdown();
    helper_->set_timings({});
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path data() const { return dir_.path() / "data"; }
  static BuiltinModelEntry entry() { return find_builtin_model(nullptr, model).value(); }
  // The language the requests word their failures in: not the one an App starts with.
  static constexpr InterfaceLanguage told_in = InterfaceLanguage::fr;
  static std::string failed_text() { return lookup_message(told_in, "builtin.failed"); }
  // An answer that took longer than allowed, on a computer busy with other work: not a failed model.
  static std::string timed_out_text() { return lookup_message(told_in, "builtin.timedOut"); }

  std::expected<summary::ChatAnswer, std::string> chat(std::string user, std::optional<std::stop_token> cancel = {},
                                                       std::optional<std::uint32_t> max_tokens = {},
                                                       std::optional<BuiltinRuntimeSettings> settings = {}) {
    summary::ChatRequestArgs args{.provider = summary::LlmProvider::BuiltInAI, .model = model,
                                  .system_prompt = "Be brief.", .user_prompt = std::move(user)};
    args.max_tokens = max_tokens;
    args.app_data_dir = data();
    args.gpu_pack = gpu_pack_;
    args.recording = recording_;
    args.helper = helper_;
    args.model_files = files_;
    args.builtin_settings = std::move(settings);
    args.cancel = cancel;
    args.language = told_in;
    return summary::run_chat_request(args);
  }

  // A ready speed-up pack in the test's runtime root with the stand-in as the helper's GPU build.
  std::unique_ptr<testing::ReadyGpuPack> ready_pack() const {
    return std::make_unique<testing::ReadyGpuPack>(runtime_root_.path(), TOVRINAX_BRINDLE_STAND_IN);
  }

  // What the stand-in logged: its starts, the lines it received, its exits.
  std::vector<json> helper_log(std::string_view event) const {
    std::vector<json> events;
    std::ifstream in(dir_.path() / "helper.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto parsed = json::parse(line, nullptr, false);  // a line still being written is skipped
      if (!parsed.is_discarded() && parsed["event"] == event) events.push_back(parsed);
    }
    return events;
  }
  std::vector<json> received() const {
    std::vector<json> lines;
    for (const auto& event : helper_log("line")) lines.push_back(json::parse(event["line"].get<std::string>()));
    return lines;
  }
  // A helper is stopped once idle for more than 0 whole seconds, checked every 100 ms.
  void stop_helpers_when_idle() {
    ::setenv("LLAMA_IDLE_TIMEOUT", "0", 1);  // the fixture's own ScopedEnv puts it back
    auto timings = helper_->timings();
    timings.idle_period = 100ms;
    helper_->set_timings(timings);
  }
  std::optional<int> helper_pid() {
    auto manager = helper_->install(nullptr);
    helper_->install(manager);
    return manager ? manager->helper_pid() : std::nullopt;
  }

  // The GPU verdicts these tests ask for leave their record here, not in the user's data folder.
  testing::ScopedRuntimeRoot runtime_root_;
  std::shared_ptr<GpuPackState> gpu_pack_;  // the pack the chat requests carry; none by default
  std::shared_ptr<machine_profile::LlmEngineStatus> engine_status_ = std::make_shared<machine_profile::LlmEngineStatus>();
  std::shared_ptr<SidecarSlot> helper_ = std::make_shared<SidecarSlot>(engine_status_);  // the requests' helper slot
  std::shared_ptr<models::ModelsRoot> root_ = std::make_shared<models::ModelsRoot>();
  std::shared_ptr<BuiltinModelFiles> files_ = std::make_shared<BuiltinModelFiles>(root_);  // where the requests' models lie
  // The recording the chat requests carry; none by default.
  struct Recording : machine_profile::RecordingLoad {
    bool recording_active() const override { return active; }
    std::uint64_t transcription_backlog() const override { return 0; }
    bool active = false;
  };
  std::shared_ptr<Recording> recording_;
  testing::TempDir dir_;
  testing::CapturedLog log_{true};
  ScopedEnv helper_env_, log_env_, mode_env_, cuda_mode_env_, reply_env_, delay_env_, idle_env_, cuda_env_, cards_env_,
      path_env_;
  fs::path model_file_;
};

TEST_F(BuiltinHelper, a_chat_through_the_builtin_provider_is_answered_by_the_helper_in_the_models_template) {
  ScopedEnv reply("BRINDLE_STAND_IN_REPLY", "<think>plan</think>The answer.");
  auto answer = chat("Summarise <turn|> this");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, "The answer.");
  EXPECT_TRUE(answer->had_reasoning);

  auto starts = helper_log("start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["program"], "brindle");
  EXPECT_EQ(starts[0]["LLAMA_IDLE_TIMEOUT"], "600");
  EXPECT_EQ(starts[0]["CUDA_VISIBLE_DEVICES"], "<unset>");
  EXPECT_EQ(starts[0]["nice"], ::getpriority(PRIO_PROCESS, 0)) << "no recording runs: our own priority";

  auto lines = received();
  ASSERT_EQ(lines.size(), 1u);
  const auto& request = lines[0];
  EXPECT_EQ(request["type"], "generate");
  EXPECT_EQ(request["prompt"], *format_builtin_prompt("gemma4", "Be brief.", "Summarise <turn|> this"));
  EXPECT_NE(request["prompt"].get<std::string>().find("Summarise < turn| > this"), std::string::npos);
  EXPECT_EQ(request["model_path"], model_file_.string());
  EXPECT_EQ(request["max_tokens"], 4096);
  // A request that brings no plan of its own (a title, the tags) runs with one for its length, as
  // a summary of that length would, not with the model's full context.
  ASSERT_GT(entry().context_size, 16384u);
  EXPECT_EQ(request["context_size"], 16384);
  EXPECT_EQ(request["kv_cache_type"], "q8_0");
  EXPECT_EQ(request["n_layers"], entry().n_layers + 1);
  EXPECT_EQ(request["stop_tokens"], json(entry().stop_tokens));
  EXPECT_FALSE(request.contains("chat"));

  // The second request reuses the running helper, with the settings it carries.
  auto again = chat("Again", {}, {}, BuiltinRuntimeSettings{.kv = "q8_0", .context = 16384});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(helper_log("start").size(), 1u);
  lines = received();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["context_size"], 16384);
  EXPECT_EQ(lines[1]["kv_cache_type"], "q8_0");
}

// The helper finds the context too large for the computer's free memory: the user reads that,
// with the figures and what to do, not that the model failed; the helper serves the next request.
TEST_F(BuiltinHelper, a_helper_short_of_memory_is_said_so_in_the_interface_language) {
  {
    ScopedEnv mode("BRINDLE_STAND_IN_MODE", "no_memory");
    auto failed = chat("Tags, please");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), lookup_message(told_in, "builtin.noMemory",
                                             {{"model", builtin_model_name(told_in, model).value()},
                                              {"need", "3\u202f000"},
                                              {"free", "1\u202f200"}}));
  }
  EXPECT_EQ(log_.count("ERROR", "app_lib::summary::summary_engine::client", "Built-in AI failed"), 0u);
}

// The helper says that its token limit ended an answer: the chat's answer is marked cut off, as a
// chat server's with the finish reason "length", so that a summary does not take its beginning
// for the whole of it.
TEST_F(BuiltinHelper, an_answer_the_helper_ended_at_its_token_limit_is_cut_off) {
  ScopedEnv reply("BRINDLE_STAND_IN_REPLY", "# Notes\n\n- Tom will send the");
  ScopedEnv tokens("BRINDLE_STAND_IN_REPLY_TOKENS", "300");
  for (auto [limit, cut] : std::vector<std::pair<std::uint32_t, bool>>{{200, true}, {4096, false}}) {
    auto answer = chat("Summarise this", {}, limit);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->text, "# Notes\n\n- Tom will send the");
    EXPECT_EQ(answer->cut_off, cut) << limit;
  }
}

TEST_F(BuiltinHelper, the_answer_limit_a_caller_asks_for_reaches_the_helper_up_to_4096_tokens) {
  const std::vector<std::pair<std::optional<std::uint32_t>, int>> cases{{200, 200}, {10000, 4096}, {0, 4096}};
  for (const auto& [asked, sent] : cases) ASSERT_TRUE(chat("Tags, please", {}, asked));
  auto lines = received();
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i]["max_tokens"], cases[i].second) << i;
}

TEST_F(BuiltinHelper, a_helper_that_never_answers_times_out_and_is_gone_when_the_caller_hears_of_it) {
  ScopedEnv hang("BRINDLE_STAND_IN_MODE", "hang");
  auto timings = helper_->timings();
  timings.request_limit = 1s;
  helper_->set_timings(timings);
  auto answer = chat("hello");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), timed_out_text());
  EXPECT_EQ(log_.count("ERROR", "app_lib::summary::summary_engine::sidecar", "Request timeout after 1s, shutting down sidecar"), 1u);
  EXPECT_EQ(log_.count("ERROR", "app_lib::summary::summary_engine::client", "Built-in AI failed: Request timed out after 1s"), 1u);
  EXPECT_EQ(log_.count("WARN", "app_lib::summary::summary_engine::sidecar", "Sidecar didn't exit gracefully, killing"), 1u);
  auto starts = helper_log("start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(process_gone(starts[0]["pid"])) << "killed 3 s after the shutdown line";
  EXPECT_EQ(received().back()["type"], "shutdown");
}

TEST_F(BuiltinHelper, a_cancelled_generation_stops_the_helper_and_its_late_answer_never_reaches_the_next_request) {
  ScopedEnv slow("BRINDLE_STAND_IN_MODE", "slow");
  ScopedEnv delay("BRINDLE_STAND_IN_DELAY_MS", "1500");
  std::stop_source stop;
  std::jthread canceller([&] {
    eventually([&] { return !received().empty(); });  // the helper is working on it
    stop.request_stop();
  });
  auto answer = chat("first question", stop.get_token());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Generation cancelled by user");
  EXPECT_EQ(log_.count("WARN", "app_lib::summary::summary_engine::client", "Generation cancelled by user, shutting down sidecar"), 1u);
  auto first = helper_log("start");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(process_gone(first[0]["pid"]));

  ScopedEnv quick("BRINDLE_STAND_IN_DELAY_MS", "0");
  auto next = chat("second question");
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(next->text.find("second question"), std::string::npos) << next->text;
  EXPECT_EQ(next->text.find("first question"), std::string::npos) << "the cancelled request's answer";
  EXPECT_EQ(helper_log("start").size(), 2u) << "a new helper";
}

TEST_F(BuiltinHelper, a_cancel_ends_a_long_request_that_a_helper_no_longer_reading_holds_up) {
  ScopedEnv deaf("BRINDLE_STAND_IN_MODE", "deaf");
  std::stop_source stop;
  std::jthread canceller([&] {
    eventually([&] { return !helper_log("start").empty(); });
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto answer = chat(std::string(4 << 20, 'a'), stop.get_token());  // far more than a pipe holds
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Generation cancelled by user");
  EXPECT_TRUE(process_gone(helper_log("start").front()["pid"]));

  // Without a cancel, the time limit ends it.
  auto timings = helper_->timings();
  timings.request_limit = 500ms;
  helper_->set_timings(timings);
  answer = chat(std::string(4 << 20, 'a'));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), timed_out_text());
  EXPECT_EQ(log_.count("ERROR", "app_lib::summary::summary_engine::client", "Built-in AI failed: Request timed out after 500ms"), 1u);
  EXPECT_TRUE(process_gone(helper_log("start").back()["pid"]));
}

// The helper's own time limit, a little shorter than the wait for it, ended the answer: said as the
// answer that took too long, as the wait's own end is, with the helper's words in the log.
TEST_F(BuiltinHelper, an_answer_the_helpers_time_limit_ended_is_told_as_too_long_not_as_a_failed_model) {
  ScopedEnv behaviour("BRINDLE_STAND_IN_MODE", "timed_out");
  auto answer = chat("hello");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), timed_out_text());
  EXPECT_NE(answer.error(), failed_text());
  EXPECT_EQ(log_.count("ERROR", "app_lib::summary::summary_engine::client",
                       "Built-in AI failed: Sidecar error: No answer within the time limit of 890 s"), 1u);
}

TEST_F(BuiltinHelper, helper_failures_reach_the_user_as_one_message_with_the_detail_only_in_the_log) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"garbage", "Built-in AI failed: Unreadable reply (11 bytes): "},
      {"crash", "Built-in AI failed: Sidecar closed stdout (process may have crashed)"},
      {"error", "Built-in AI failed: Sidecar error: model failed to load"},
  };
  for (const auto& [mode, detail] : cases) {
    ScopedEnv behaviour("BRINDLE_STAND_IN_MODE", mode);
    (void)helper_->force_shutdown();  // the next request starts a helper in this mode
    auto answer = chat("hello");
    ASSERT_FALSE(answer) << mode;
    EXPECT_EQ(answer.error(), failed_text()) << mode;
    EXPECT_EQ(log_.count("ERROR", "app_lib::summary::summary_engine::client", detail), 1u) << mode;
  }
  // A helper that crashed is not reused: the next request starts a new one.
  ASSERT_FALSE(chat("hello")) << "still the helper that answered with an error";
  {
    ScopedEnv crash("BRINDLE_STAND_IN_MODE", "crash");
    (void)helper_->force_shutdown();
    ASSERT_FALSE(chat("hello"));
  }
  auto starts = helper_log("start").size();
  auto answer = chat("hello");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(helper_log("start").size(), starts + 1);
}

TEST_F(BuiltinHelper, problems_the_user_can_act_on_keep_their_own_words) {
  EXPECT_EQ(chat("x").has_value(), true);
  // A model this version does not offer, and one found in another program's folder whose file has
  // gone since it was chosen: the user reads what to do, not the id.
  summary::ChatRequestArgs args{.provider = summary::LlmProvider::BuiltInAI, .model = "no-such:model"};
  args.app_data_dir = data();
  args.language = told_in;
  for (const char* gone : {"no-such:model", "ext:0b6931ed2a69"}) {
    args.model = gone;
    EXPECT_EQ(summary::run_chat_request(args).error(), lookup_message(told_in, "builtin.modelGone")) << gone;
  }

  // 90 % of the catalogue size is the least a complete download has.
  auto want = entry().size_mb;
  auto least = static_cast<std::uint64_t>(0.9 * static_cast<double>(want));
  fs::resize_file(model_file_, least * 1048576);
  EXPECT_TRUE(chat("x")) << "exactly the least accepted size";
  fs::resize_file(model_file_, (least - 1) * 1048576);
  // The model is named as the pages name it, in the same language as the sentence.
  const std::string name = builtin_model_display_name(told_in, entry());
  EXPECT_NE(name, entry().display_name);
  EXPECT_EQ(chat("x").error(), lookup_message(told_in, "builtin.incomplete",
                                              {{"model", name},
                                               {"have", written_number(told_in, least - 1)},
                                               {"want", written_number(told_in, want)}}));
  fs::remove(model_file_);
  EXPECT_EQ(chat("x").error(), lookup_message(told_in, "builtin.notDownloaded", {{"model", name}}));

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(run_builtin_generation({.model = model, .cancel = stopped.get_token(), .app_data_dir = data()}).error(),
            "Generation cancelled before starting");
}

// A model file another program holds that cannot run is said so with its folder and the way out
// there (the program it came from), never as an unknown id nor with a download from here; no
// helper is started for it.
TEST_F(BuiltinHelper, an_outside_model_that_cannot_run_is_said_so_with_its_folder) {
  testing::TempDir home, outside;
  ScopedEnv home_env("HOME", home.path().string()), ollama_env("OLLAMA_MODELS", std::nullopt);
  auto header = [](bool cut) {
    testing::GgufWriter gguf;
    gguf.string("general.architecture", "qwen3").string("general.name", "Qwen3 {folder} 32B").u64("qwen3.context_length", 32768);
    if (cut) gguf.tensor("token_embd.weight", {1u << 20, 100});  // 400 MiB of f32 that are not there
    return gguf.bytes();
  };
  // The model's and the folders' names hold the sentences' placeholders: each reads as written.
  const fs::path split = outside.path() / "split {model} {missing}";
  testing::write_file(split / "Qwen3-32B-00001-of-00003.gguf", header(false), 60 * testing::mib);
  testing::write_file(split / "Qwen3-32B-00003-of-00003.gguf", header(false), 60 * testing::mib);
  const fs::path cut = outside.path() / "cut {model}" / "Qwen3-32B-Q4.gguf";
  testing::write_file(cut, header(true), 60 * testing::mib);
  auto sources = load_model_sources(data());
  sources.custom.push_back(outside.path().string());
  ASSERT_EQ(save_model_sources(data(), sources), std::nullopt);

  auto run = [&](const fs::path& file) {
    return run_builtin_generation({.model = external_model_id(file), .app_data_dir = data(), .helper = helper_,
                                   .model_files = files_, .language = told_in});
  };
  const std::string name = "Qwen3 {folder} 32B";
  scan_external_models(files_->external, data());  // the cut file was written just now: a copy under way
  EXPECT_EQ(run(cut).error(), lookup_message(told_in, "builtin.outsideCopying", {}, {{"model", name}, {"folder", cut.parent_path().string()}}));
  files_->external.growth.set_settling(0s);  // it rests: what it lacks is damage
  scan_external_models(files_->external, data());
  EXPECT_EQ(run(cut).error(), failure_text_with(FailureKind::file_damaged,
                                                lookup_message(told_in, "builtin.outsideDamaged",
                                                               {}, {{"model", name}, {"folder", cut.parent_path().string()}})));
  const auto first = split / "Qwen3-32B-00001-of-00003.gguf";
  EXPECT_EQ(run(first).error(),
            failure_text_with(FailureKind::file_damaged,
                              lookup_message(told_in, "builtin.outsidePartsMissing",
                                             {{"missing", "1"}, {"total", "3"}}, {{"model", name}, {"folder", split.string()}})));
  EXPECT_TRUE(helper_log("start").empty());
  // The missing part arrives: the model runs.
  testing::write_file(split / "Qwen3-32B-00002-of-00003.gguf", header(false), 60 * testing::mib);
  EXPECT_TRUE(run(first)) << "all parts there";

  // A whole file the helper does not load all the same (a tensor llama.cpp does not expect): no
  // new copy helps, so the user is sent to another model; a file cut short is still damaged.
  const fs::path whole = outside.path() / "whole" / "Qwen3-32B-Q4.gguf";
  testing::write_file(whole, header(false), 60 * testing::mib);
  scan_external_models(files_->external, data());
  ScopedEnv refusing("BRINDLE_STAND_IN_MODE", "damaged");
  (void)helper_->force_shutdown();
  EXPECT_EQ(run(whole).error(),
            lookup_message(told_in, "builtin.outsideCannotRun", {}, {{"model", name}, {"folder", whole.parent_path().string()}}));
  EXPECT_EQ(run(first).error(), lookup_message(told_in, "builtin.outsideCannotRun", {}, {{"model", name}, {"folder", split.string()}}));
  EXPECT_EQ(run(cut).error(), failure_text_with(FailureKind::file_damaged,
                                                lookup_message(told_in, "builtin.outsideDamaged",
                                                               {}, {{"model", name}, {"folder", cut.parent_path().string()}})));

  // A model that writes no answer a token after the other (T5, whose encoder reads the input
  // first): neither another copy nor another try helps, so the user is sent to another model, the
  // kind in front for the pages to offer one.
  ScopedEnv not_chat("BRINDLE_STAND_IN_MODE", "not_chat");
  (void)helper_->force_shutdown();
  EXPECT_EQ(run(whole).error(), failure_text_with(FailureKind::not_chat, lookup_message(told_in, "builtin.notChat", {{"model", name}})));
}

// A model of another program's folder removed there after the look that listed it ("ollama rm"):
// no download brings it back, so the user is sent to another model, as after the next look.
TEST_F(BuiltinHelper, an_outside_model_whose_file_went_after_the_scan_sends_the_user_to_another_model) {
  testing::TempDir home, outside;
  ScopedEnv home_env("HOME", home.path().string()), ollama_env("OLLAMA_MODELS", std::nullopt);
  testing::GgufWriter gguf;
  gguf.string("general.architecture", "llama").string("general.name", "SmolLM2 135M Instruct");
  const fs::path file = outside.path() / "SmolLM2-135M-Instruct-Q8_0.gguf";
  testing::write_file(file, gguf.bytes(), 60 * testing::mib);
  auto sources = load_model_sources(data());
  sources.custom.push_back(outside.path().string());
  ASSERT_EQ(save_model_sources(data(), sources), std::nullopt);
  files_->external.growth.set_settling(0s);
  scan_external_models(files_->external, data());
  auto run = [&] {
    return run_builtin_generation({.model = external_model_id(file), .app_data_dir = data(), .helper = helper_,
                                   .model_files = files_, .language = told_in});
  };
  ASSERT_TRUE(run()) << "the file is there";
  fs::remove(file);
  EXPECT_EQ(run().error(), lookup_message(told_in, "builtin.modelGone"));
  scan_external_models(files_->external, data());
  EXPECT_EQ(run().error(), lookup_message(told_in, "builtin.modelGone"));
}

TEST_F(BuiltinHelper, a_request_with_a_ready_pack_runs_the_gpu_build_and_the_state_names_its_card) {
  auto pack = ready_pack();
  gpu_pack_ = pack->state();
  ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", "RTX Test,16384,15000");
  recompute_gpu_state(*gpu_pack_);
  ASSERT_TRUE(chat("hello"));
  auto starts = helper_log("start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["program"], "brindle-cuda");
  EXPECT_EQ(starts[0]["CUDA_VISIBLE_DEVICES"], "0");
  EXPECT_TRUE(starts[0]["LD_LIBRARY_PATH"].get<std::string>().starts_with(pack->folder().string())) << "the pack's libraries";
  EXPECT_EQ(received().front()["type"], "ping") << "the GPU build's first answer is awaited";
  EXPECT_EQ(llm_engine_state(*engine_status_), (EngineState{EngineState::Device::Gpu, "RTX Test", std::nullopt, model_file_.filename().string()}));

  // A file of the pack went missing since the start: the pack is withdrawn and the CPU build runs.
  fs::remove(pack->folder() / "libcudart.so.13");
  (void)helper_->force_shutdown();
  ASSERT_TRUE(chat("hello"));
  EXPECT_EQ(helper_log("start").back()["program"], "brindle");
  EXPECT_EQ(llm_engine_state(*engine_status_)->reason, EngineState::Reason::PackMissing);
  EXPECT_FALSE(gpu_pack_->ready.load());
}

TEST_F(BuiltinHelper, a_request_without_a_usable_pack_runs_the_cpu_build) {
  struct Case {
    const char* what;
    bool carries_pack;
    std::optional<std::string> cards;
    EngineState::Reason reason;
  };
  const Case cases[] = {
      {"a request that brings no pack", false, "RTX Test,16384,15000", EngineState::Reason::PackMissing},
      {"a card too small for the GPU", true, "RTX Small,4096,3000", EngineState::Reason::PackMissing},
      {"no NVIDIA card", true, std::nullopt, EngineState::Reason::NoNvidia},
  };
  for (const auto& c : cases) {
    auto pack = ready_pack();
    ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", c.cards);
    recompute_gpu_state(*pack->state());
    gpu_pack_ = c.carries_pack ? pack->state() : nullptr;
    (void)helper_->force_shutdown();
    ASSERT_TRUE(chat("hello")) << c.what;
    EXPECT_EQ(helper_log("start").back()["program"], "brindle") << c.what;
    EXPECT_EQ(helper_log("start").back()["CUDA_VISIBLE_DEVICES"], "<unset>") << c.what;
    EXPECT_EQ(llm_engine_state(*engine_status_), (EngineState{EngineState::Device::Cpu, std::nullopt, c.reason, model_file_.filename().string()}))
        << c.what;
  }
}

TEST_F(BuiltinHelper, a_gpu_build_that_never_answers_its_first_ping_gives_way_to_the_cpu_build) {
  auto pack = ready_pack();
  gpu_pack_ = pack->state();
  ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", "RTX Small,4096,1000;RTX Big,16384,15000");
  recompute_gpu_state(*gpu_pack_);
  auto hang = std::make_unique<ScopedEnv>("BRINDLE_STAND_IN_CUDA_MODE", "hang");
  auto timings = helper_->timings();
  timings.gpu_first_ping_limit = 1s;
  helper_->set_timings(timings);

  auto answer = chat("hello");
  ASSERT_TRUE(answer) << answer.error();
  auto starts = helper_log("start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["program"], "brindle-cuda");
  EXPECT_EQ(starts[0]["CUDA_VISIBLE_DEVICES"], "1") << "the card with room for the model";
  EXPECT_TRUE(starts[0]["PATH"].get<std::string>().starts_with(pack->folder().string() + ":"));
  EXPECT_TRUE(process_gone(starts[0]["pid"]));
  EXPECT_EQ(starts[1]["program"], "brindle");
  EXPECT_EQ(starts[1]["CUDA_VISIBLE_DEVICES"], "<unset>");
  EXPECT_TRUE(gpu_failed_for_session(*gpu_pack_));
  EXPECT_EQ(log_.count("WARN", "app_lib::gpu_state", "deadline has elapsed"), 1u);
  EXPECT_EQ(get_gpu_state(*gpu_pack_).reason, "load_failed") << "the GPU verdict hears of the failure";
  auto state = llm_engine_state(*engine_status_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->device, EngineState::Device::Cpu);
  EXPECT_EQ(state->reason, EngineState::Reason::GpuFailed) << "not a missing pack";
  EXPECT_EQ(state->detail, model_file_.filename().string());

  // Until the cards are detected again, the next helper stays on the processor; the refresh
  // forgets the failure for every engine, and the next summary tries the card again.
  hang.reset();
  (void)helper_->force_shutdown();
  ASSERT_TRUE(chat("still on the processor"));
  EXPECT_EQ(helper_log("start").back()["program"], "brindle");
  recompute_gpu_state(*gpu_pack_);
  EXPECT_FALSE(gpu_failed_for_session(*gpu_pack_));
  (void)helper_->force_shutdown();
  ASSERT_TRUE(chat("on the card again"));
  EXPECT_EQ(helper_log("start").back()["program"], "brindle-cuda");
  EXPECT_EQ(llm_engine_state(*engine_status_)->device, EngineState::Device::Gpu);
}

// A second request that comes while the first one's GPU build has yet to answer does not take
// that helper for a running one: it waits for the start, which ends on the CPU build, and both are
// answered there.
TEST_F(BuiltinHelper, a_request_that_comes_during_another_ones_start_waits_for_it_and_shares_its_helper) {
  auto pack = ready_pack();
  gpu_pack_ = pack->state();
  ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", "RTX Test,16384,15000");
  recompute_gpu_state(*gpu_pack_);
  ScopedEnv hang("BRINDLE_STAND_IN_CUDA_MODE", "hang");
  auto timings = helper_->timings();
  timings.gpu_first_ping_limit = 3s;  // the second request comes within it
  timings.exit_wait = 200ms;
  helper_->set_timings(timings);

  std::expected<summary::ChatAnswer, std::string> first = std::unexpected(std::string()), second = first;
  std::jthread starting([&] { first = chat("first"); });
  ASSERT_TRUE(eventually([&] { return !received().empty(); }, 60s)) << "the GPU build is asked for its first answer";
  std::jthread coming([&] { second = chat("second"); });
  starting.join();
  coming.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->text.find("second"), std::string::npos) << second->text;

  auto starts = helper_log("start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0]["program"], "brindle-cuda");
  EXPECT_EQ(starts[1]["program"], "brindle");
  std::vector<std::string> generated_by;
  for (const auto& event : helper_log("line"))
    if (json::parse(event["line"].get<std::string>())["type"] == "generate") generated_by.push_back(event["program"]);
  EXPECT_EQ(generated_by, (std::vector<std::string>{"brindle", "brindle"})) << "nothing was sent to the GPU build";
}

TEST_F(BuiltinHelper, an_idle_helper_exits_and_the_next_request_starts_it_again) {
  stop_helpers_when_idle();
  ASSERT_TRUE(chat("one"));
  auto first = helper_log("start");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["LLAMA_IDLE_TIMEOUT"], "0");
  // Idle for more than 0 whole seconds: stopped at the first check a second after the answer.
  ASSERT_TRUE(eventually([&] { return process_gone(first[0]["pid"]); }));
  EXPECT_EQ(helper_log("exit").size(), 1u) << "told to shut down, not killed";
  EXPECT_EQ(log_.count("INFO", "app_lib::summary::summary_engine::sidecar", "(timeout: 0s), shutting down"), 1u);
  EXPECT_FALSE(helper_->running_model_path());

  ASSERT_TRUE(chat("two"));
  EXPECT_EQ(helper_log("start").size(), 2u);
}

TEST_F(BuiltinHelper, a_request_during_the_idle_stop_waits_for_it_and_gets_a_new_helper) {
  stop_helpers_when_idle();
  ScopedEnv slow_exit("BRINDLE_STAND_IN_EXIT_DELAY_MS", "700");
  ASSERT_TRUE(chat("one"));
  auto first = helper_log("start");
  ASSERT_EQ(first.size(), 1u);
  // The helper has read its shutdown line and takes 700 ms to end: the stop is under way.
  ASSERT_TRUE(eventually([&] { return received().size() == 2 && received()[1]["type"] == "shutdown"; }));
  EXPECT_FALSE(helper_->running_model_path()) << "a helper being stopped is not offered";
  ASSERT_FALSE(process_gone(first[0]["pid"]));

  auto answer = chat("two");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->text.find("two"), std::string::npos) << answer->text;
  auto starts = helper_log("start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[1]["pid"], first[0]["pid"]);
  EXPECT_TRUE(process_gone(first[0]["pid"]));
  EXPECT_EQ(helper_log("exit").size(), 1u) << "the first helper ended by itself, the second still runs";
}

TEST_F(BuiltinHelper, a_helper_started_while_a_recording_runs_runs_below_our_priority) {
  recording_ = std::make_shared<Recording>();
  ASSERT_TRUE(chat("before the recording"));
  recording_->active = true;
  ASSERT_TRUE(shutdown_sidecar(*helper_->acquire().value()));
  ASSERT_TRUE(chat("while it records"));

  auto starts = helper_log("start");
  ASSERT_EQ(starts.size(), 2u);
  int own = ::getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(starts[0]["nice"], own) << "the user waits for it: beside other busy programs it keeps our priority";
  EXPECT_EQ(starts[1]["nice"], std::min(19, own + 10)) << "the live transcription keeps the processor";
}

TEST_F(BuiltinHelper, an_unhealthy_helper_is_started_anew_by_the_next_generation) {
  ScopedEnv hang("BRINDLE_STAND_IN_MODE", "hang");
  auto manager = helper_->acquire().value();
  ASSERT_TRUE(spawn_sidecar(*manager, model_file_, {}));
  EXPECT_EQ(helper_->running_model_path(), model_file_);
  EXPECT_EQ(ping_sidecar(300ms, *manager).error(), "deadline has elapsed");

  auto timings = helper_->timings();
  timings.health_period = 100ms;
  timings.health_ping_limit = 200ms;
  helper_->set_timings(timings);
  ASSERT_TRUE(spawn_sidecar(*manager, model_file_, {}));  // a new helper with the quick health loop
  ASSERT_TRUE(eventually([&] { return !manager->healthy(); }));
  EXPECT_GE(log_.count("WARN", "app_lib::summary::summary_engine::sidecar", "Health check failed: deadline has elapsed"), 1u);
  EXPECT_FALSE(helper_->running_model_path()) << "an unhealthy helper holds no model for others";

  ScopedEnv answering("BRINDLE_STAND_IN_MODE", "answer");
  ASSERT_TRUE(chat("hello"));
  EXPECT_EQ(helper_log("start").size(), 3u);
}

TEST_F(BuiltinHelper, a_detached_helper_finishes_its_request_before_it_is_stopped) {
  ScopedEnv slow("BRINDLE_STAND_IN_MODE", "slow");
  ScopedEnv delay("BRINDLE_STAND_IN_DELAY_MS", "800");
  std::jthread request([&] { EXPECT_TRUE(chat("long")); });
  ASSERT_TRUE(eventually([&] { return !received().empty(); }));
  ASSERT_TRUE(helper_->detach());
  request.join();
  ASSERT_TRUE(eventually([&] { return helper_log("exit").size() == 1; }));
  EXPECT_GE(log_.count("DEBUG", "app_lib::summary::summary_engine::sidecar", "Waiting for 1 active requests to complete..."), 1u);
  // The helper's own log says it is leaving before the manager has seen it end.
  EXPECT_TRUE(eventually([&] {
    return log_.count("INFO", "app_lib::summary::summary_engine::sidecar", "Sidecar exited with status: exit status: 0") ==
           1u;
  }));
}

TEST_F(BuiltinHelper, a_simulated_slow_load_holds_the_first_answer_back_in_release_candidates_only) {
  ScopedEnv slow("TOVRINAX_SLOW_LOAD", " 1 ");
  ASSERT_TRUE(chat("in a build that is no release candidate"));
  EXPECT_EQ(received().front()["type"], "generate") << "no gate";

  (void)helper_->force_shutdown();
  auto timings = helper_->timings();
  helper_ = std::make_shared<SidecarSlot>(engine_status_, nullptr, true);  // a release candidate's slot
  helper_->set_timings(timings);
  auto started = std::chrono::steady_clock::now();
  auto answer = chat("in a release candidate");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(log_.count("WARN", "app_lib::summary::summary_engine::sidecar", "TEST: pretending this model load takes 1s"), 1u);
  auto lines = received();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 2]["type"], "ping") << "the first request after the start is preceded by a ping";
  EXPECT_EQ(lines.back()["type"], "generate");
  EXPECT_EQ(log_.count("INFO", "app_lib::summary::summary_engine::sidecar", "Skipping a late health check reply"), 1u);
}

TEST(BuiltinHelperSearch, the_helper_is_found_by_variable_then_beside_the_program_then_in_the_resource_folder) {
  testing::TempDir dir;
  testing::CapturedLog log;
  ScopedEnv target("TARGET", std::nullopt);
  std::ofstream(dir.path() / "brindle.d").close();
  {
    ScopedEnv variable("TOVRINAX_BRINDLE", (dir.path() / "missing").string());
    ScopedEnv resources("RESOURCE_DIR", std::nullopt);
    EXPECT_TRUE(locate_sidecar().error().starts_with("brindle binary not found."));
    EXPECT_EQ(log.count("WARN", "app_lib::summary::summary_engine::sidecar", "RESOURCE_DIR environment variable not set"), 1u);
  }
  ScopedEnv variable("TOVRINAX_BRINDLE", "");
  ScopedEnv resources("RESOURCE_DIR", dir.path().string());
  EXPECT_FALSE(locate_sidecar()) << "a name ending in .d is never the helper";
  std::ofstream(dir.path() / "brindle-tool").close();
  EXPECT_EQ(locate_sidecar().value()->helper_path(), dir.path() / "brindle-tool");
  std::ofstream(dir.path() / "brindle-x86_64-unknown-linux-gnu").close();
  EXPECT_EQ(locate_sidecar().value()->helper_path(), dir.path() / "brindle-x86_64-unknown-linux-gnu");
  ScopedEnv chosen("TOVRINAX_BRINDLE", (dir.path() / "brindle.d").string());
  EXPECT_EQ(locate_sidecar().value()->helper_path(), dir.path() / "brindle.d") << "the variable names it outright";
}

TEST(BuiltinHelperSearch, the_idle_timeout_takes_only_an_unsigned_decimal_number) {
  const std::vector<std::pair<const char*, std::uint64_t>> cases = {
      {"+30", 30}, {"30 ", 600}, {"-5", 600}, {"0", 0}, {"", 600}, {"18446744073709551616", 600}, {"12x", 600}, {nullptr, 600}};
  for (const auto& [value, seconds] : cases) EXPECT_EQ(parse_idle_timeout(value), seconds) << (value ? value : "unset");
}

TEST(BuiltinHelperPrompt, a_model_that_carries_its_own_template_gets_the_two_texts) {
  auto own = prepare_builtin_prompt("gguf", "sys <|im_end|>", "user <|im_end|>").value();
  EXPECT_EQ(own.prompt, "");
  EXPECT_EQ(own.chat, std::pair(std::string("sys <|im_end|>"), std::string("user <|im_end|>")));
  auto formatted = prepare_builtin_prompt("chatml", "s", "u").value();
  EXPECT_FALSE(formatted.chat);
  EXPECT_EQ(prepare_builtin_prompt("nope", "s", "u").error(), "Unknown template: nope");
  EXPECT_EQ(builtin_request_limit(1000).count(), 900);
  EXPECT_EQ(builtin_request_limit(1221).count(), 960);
  EXPECT_EQ(builtin_request_limit(17000).count(), 1860);
}

}  // namespace
}  // namespace tovrinax

// The built-in model through the chat client and the real helper program brindle, on a tiny
// scripted GGUF model placed where the catalogue model's file belongs, under a catalogue row that
// is the real one but for its size: after a prompt that ends in a line feed, as the catalogue's
// Gemma 4 template does, its decoding says "The team agreed to ship the release on Friday.", then
// the template's end of turn and more words.
#include "models/models_path.hpp"
#include "platform/machine_memory.hpp"
#include "platform/process.hpp"
#include "records/json.hpp"
#include "summary/llm_client.hpp"
#include "summary/summary_engine/client.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"
#include "testing/captured_log.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;

constexpr const char* catalogue_model = "gemma4:e2b";
constexpr const char* translation_model = "hymt2:1.8b";
constexpr const char* decided = "The team agreed to ship the release on Friday.";
// After the translation model's template, which ends in "<｜hy_Assistant｜>".
constexpr const char* translated = "Das Team liefert am Freitag.";
// The language the requests word their failures in: not the one an App starts with.
constexpr InterfaceLanguage model_language = InterfaceLanguage::de;

bool soon(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  for (auto until = std::chrono::steady_clock::now() + limit; !condition();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class BuiltinModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scripted_ = new testing::TempDir;
    const char* source = std::getenv("TOVRINAX_SOURCE_DIR");
    auto made = platform::run_process(
        {"/usr/bin/python3",
         {std::string(source ? source : ".") + "/scripts/fixtures/make_tiny_gguf.py", (*scripted_ / "scripted.gguf").string(),
          "--chain", std::string("\\n=") + decided + " <turn|> leaked words", "--chain", std::string(">=") + translated,
          "--context", "65536"}});
    ASSERT_TRUE(made && made->status.code == 0) << "the scripted model could not be made";
  }
  static void TearDownTestSuite() { delete std::exchange(scripted_, nullptr); }

  BuiltinModel()
      : helper_env_("TOVRINAX_BRINDLE", TOVRINAX_BRINDLE_PROGRAM),
        threads_env_("OMP_NUM_THREADS", "1"),  // tests run beside each other
        idle_env_("LLAMA_IDLE_TIMEOUT", std::nullopt),
        catalogue_env_("TOVRINAX_MODEL_CATALOGUE", small_row_catalogue().string()) {
    root_->set(dir_.path() / "models");
    SidecarTimings timings;
    timings.health_period = 1h;
    helper_->set_timings(timings);
    model_file_ = resolve_builtin_model_path(files_.get(), dir_.path() / "data", catalogue_model).value();
    fs::create_directories(model_file_.parent_path());
    place_model(*scripted_ / "scripted.gguf");
  }
  ~BuiltinModel() override {
    (void)helper_->force_shutdown();
    helper_->set_timings({});
  }

  // A catalogue file whose rows replace the two models' with the same ones of 1 MiB, which the
  // scripted model passes as a complete download.
  fs::path small_row_catalogue() {
    Json rows = Json::array();
    for (const char* id : {catalogue_model, translation_model}) {
      auto row = find_builtin_model(nullptr, id).value();
      rows.push_back({{"id", row.id}, {"display_name", row.display_name}, {"gguf_file", row.gguf_file}, {"url", row.url},
                      {"size_mb", 1}, {"prompt_family", row.prompt_family}, {"stop_tokens", row.stop_tokens},
                      {"temperature", row.temperature}, {"top_k", row.top_k}, {"top_p", row.top_p},
                      {"repeat_penalty", row.repeat_penalty}, {"penalty_last_n", row.penalty_last_n},
                      {"context_size", row.context_size}, {"n_layers", row.n_layers}, {"kv_cache_mb_per_1k", 64}});
    }
    auto file = dir_.path() / "catalogue.json";
    std::ofstream(file) << write_json(Json{{"models", rows}});
    return file;
  }
  void place_model(const fs::path& file, const fs::path& where) { fs::copy_file(file, where, fs::copy_options::overwrite_existing); }
  void place_model(const fs::path& file) { place_model(file, model_file_); }
  std::expected<summary::ChatAnswer, std::string> chat(std::string user, const char* model = catalogue_model,
                                                       std::optional<BuiltinRuntimeSettings> settings = {}) {
    summary::ChatRequestArgs args{.provider = summary::LlmProvider::BuiltInAI, .model = model,
                                  .system_prompt = "Summarise the meeting.", .user_prompt = std::move(user)};
    args.app_data_dir = dir_.path() / "data";
    args.helper = helper_;
    args.model_files = files_;
    args.builtin_settings = std::move(settings);
    args.machine_memory = memory_;
    args.language = model_language;
    return summary::run_chat_request(args);
  }
  // The computer the requests run on, without a graphics card, with `available_mib` free.
  void free_memory(std::uint64_t available_mib) {
    auto root = dir_.path() / "machine";
    fs::create_directories(root / "proc");
    std::ofstream(root / "proc" / "meminfo", std::ios::trunc)
        << "MemTotal:       16777216 kB\nMemFree:          100000 kB\nMemAvailable:   " << available_mib * 1024 << " kB\n";
    memory_ = std::make_shared<platform::MachineMemory>(root);
  }
  std::optional<int> helper_pid() {
    auto manager = helper_->install(nullptr);
    helper_->install(manager);
    return manager ? manager->helper_pid() : std::nullopt;
  }

  static inline testing::TempDir* scripted_ = nullptr;
  testing::TempDir dir_;
  testing::CapturedLog log_{true};
  ScopedEnv helper_env_, threads_env_, idle_env_, catalogue_env_;
  fs::path model_file_;
  std::shared_ptr<SidecarSlot> helper_ = std::make_shared<SidecarSlot>();  // the requests' helper slot
  std::shared_ptr<models::ModelsRoot> root_ = std::make_shared<models::ModelsRoot>();
  std::shared_ptr<BuiltinModelFiles> files_ = std::make_shared<BuiltinModelFiles>(root_);  // where the requests' models lie
  std::shared_ptr<platform::MachineMemory> memory_;  // none: the requests do not look at the memory
};

TEST_F(BuiltinModel, the_helper_answers_in_the_models_words_up_to_the_templates_end_of_turn_and_serves_the_next) {
  auto answer = chat("Alice: we ship on Friday.");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, decided);
  auto pid = helper_pid();
  ASSERT_TRUE(pid);

  auto again = chat("Bob: agreed.");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->text, decided);
  EXPECT_EQ(helper_pid(), pid) << "the model stays loaded in the same helper";
}

TEST_F(BuiltinModel, the_translation_model_runs_in_the_same_helper_with_its_own_template) {
  auto file = resolve_builtin_model_path(files_.get(), dir_.path() / "data", translation_model).value();
  fs::create_directories(file.parent_path());
  place_model(*scripted_ / "scripted.gguf", file);
  auto answer = chat("Translate into German: the team ships on Friday.", translation_model);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, translated);
  auto summary = chat("Alice: we ship on Friday.");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->text, decided) << "the helper takes up the summary model again";
}

TEST_F(BuiltinModel, a_helper_that_ended_after_its_idle_time_is_replaced_by_the_next_generation) {
  ScopedEnv idle("LLAMA_IDLE_TIMEOUT", "1");
  ASSERT_TRUE(chat("first"));
  auto first = helper_pid().value_or(0);
  ASSERT_TRUE(soon([&] { return ::kill(first, 0) != 0; })) << "the helper ends itself after a second without work";

  auto answer = chat("second");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, decided);
  EXPECT_NE(helper_pid().value_or(first), first);
}

TEST_F(BuiltinModel, a_file_the_helper_cannot_load_is_said_to_be_damaged_and_the_helper_serves_the_next) {
  std::ofstream(model_file_, std::ios::trunc) << std::string(1 << 20, '-') << "Meeting notes, not a model.";
  auto failed = chat("first");
  ASSERT_FALSE(failed);
  auto told = read_failure_text(failed.error());
  ASSERT_TRUE(told) << failed.error();
  EXPECT_EQ(told->kind, FailureKind::file_damaged) << "a new download is offered, not a smaller model";
  EXPECT_EQ(told->sentence,
            lookup_message(model_language, "builtin.damaged", {{"model", builtin_model_name(model_language, catalogue_model).value()}}));
  EXPECT_EQ(log_.count("ERROR", "app_lib::summary::summary_engine::client", "Built-in AI failed: The file is not a GGUF language model"), 1u);
  auto pid = helper_pid();

  place_model(*scripted_ / "scripted.gguf");
  auto answer = chat("second");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, decided);
  EXPECT_EQ(helper_pid(), pid) << "the helper went on after the failed load";
}

TEST_F(BuiltinModel, a_prompt_longer_than_the_context_names_the_limit_with_the_real_count) {
  auto failed = chat(std::string(600, 'x') + "\n", catalogue_model, BuiltinRuntimeSettings{.context = 256});
  ASSERT_FALSE(failed);
  auto counted = read_prompt_overflow(failed.error());
  ASSERT_TRUE(counted) << failed.error();
  EXPECT_EQ(counted->context, 256u);
  // The scripted model's vocabulary holds bytes: one token for each character and then some.
  EXPECT_GT(counted->prompt_tokens, 600u);
  EXPECT_EQ(read_failure_text(failed.error())->sentence, failure_sentence(model_language, FailureKind::too_long, {{"limit", "256"}}));
  EXPECT_EQ(log_.count("ERROR", "app_lib::summary::summary_engine::client", "Built-in AI failed"), 0u) << "no failure of the helper";
  ASSERT_TRUE(chat("second")) << "the helper serves the next request";
}

// A title or the tags after a summary come without the summary's plan: they run with a context
// planned for their own length, as a summary would, not the model's full one. On a computer
// without a graphics card that context is cut to what the free memory holds, and a computer whose
// memory holds none is told so, with the figures and what to do, before the helper is started.
TEST_F(BuiltinModel, a_request_without_a_plan_gets_a_context_for_its_length_that_the_free_memory_holds) {
  ASSERT_GT(find_builtin_model(files_.get(), catalogue_model)->context_size, 16384u) << "the model's own would be larger";
  struct Case {
    std::optional<std::uint64_t> free_mib;  // none: the memory is not looked at
    std::string plan;                       // as the log writes it; empty: refused
  };
  // The row: 64 MiB of cache per 1024 tokens at 16 bits, with at least 300 MiB of working memory;
  // 256 MiB of the free memory stay for the rest of the program.
  const Case cases[] = {
      {std::nullopt, "BuiltinPlan { context: 16384, kv: Q8_0, fits: true, needed: 16384 }"},
      {8000, "BuiltinPlan { context: 16384, kv: Q8_0, fits: true, needed: 16384 }"},
      {1000, "BuiltinPlan { context: 8192, kv: Q8_0, fits: false, needed: 16384 }"},
      {750, "BuiltinPlan { context: 8192, kv: Q4_0, fits: false, needed: 16384 }"},
      {600, ""},
  };
  for (const auto& c : cases) {
    (void)helper_->force_shutdown();
    memory_.reset();
    if (c.free_mib) free_memory(*c.free_mib);
    auto plans = [&](const std::string& plan) {
      return log_.count("INFO", "app_lib::summary::llm_runtime", "Built-in AI context plan: " + plan);
    };
    auto before = plans("");
    auto same_before = plans(c.plan);
    auto answer = chat("Title for: we ship on Friday.");
    EXPECT_EQ(plans(""), before + 1);
    if (c.plan.empty()) {
      ASSERT_FALSE(answer) << c.free_mib.value_or(0);
      EXPECT_EQ(answer.error(), lookup_message(model_language, "builtin.noMemory",
                                               {{"model", builtin_model_name(model_language, catalogue_model).value()},
                                                {"need", "700"},
                                                {"free", "600"}}));
      EXPECT_FALSE(helper_pid()) << "nothing was started that could only fail";
      continue;
    }
    ASSERT_TRUE(answer) << c.free_mib.value_or(0) << ": " << answer.error();
    EXPECT_EQ(answer->text, decided);
    EXPECT_EQ(plans(c.plan), same_before + 1) << c.free_mib.value_or(0);
  }
}

// The helper frees the cache it holds for the summary before it makes the title's: what it holds
// counts as free, so the title after a summary is planned as on a computer where the summary never
// ran. A helper that has stopped holds nothing, and the same free memory is then all there is.
TEST_F(BuiltinModel, the_cache_the_helper_holds_from_the_last_request_counts_as_free_for_the_next) {
  free_memory(8000);
  // The summary's plan: 16384 tokens at Q8_0, 844 MiB with the working memory (64 MiB per 1024
  // tokens at 16 bits).
  auto summary = chat("Alice: we ship on Friday.", catalogue_model, BuiltinRuntimeSettings{.kv = "q8_0", .context = 16384});
  ASSERT_TRUE(summary) << summary.error();
  auto pid = helper_pid();
  ASSERT_TRUE(pid);
  auto plans = [&](const std::string& plan) {
    return log_.count("INFO", "app_lib::summary::llm_runtime", "Built-in AI context plan: " + plan);
  };
  const std::string whole = "BuiltinPlan { context: 16384, kv: Q8_0, fits: true, needed: 16384 }";

  // What is free once the summary's cache is taken: on its own not even the smallest context fits
  // (8192 at Q4_0 with its working memory is 444 MiB, and 256 MiB stay for the rest).
  free_memory(600);
  auto before = plans(whole);
  auto title = chat("Title for: we ship on Friday.");
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(title->text, decided);
  EXPECT_EQ(plans(whole), before + 1) << "the title gets the context it would have had before the summary";
  EXPECT_EQ(helper_pid(), pid);

  (void)helper_->force_shutdown();
  auto refused = chat("Title for: we ship on Friday.");
  ASSERT_FALSE(refused) << "a stopped helper holds nothing that could be freed";
  EXPECT_EQ(refused.error(), lookup_message(model_language, "builtin.noMemory",
                                            {{"model", builtin_model_name(model_language, catalogue_model).value()},
                                             {"need", "700"},
                                             {"free", "600"}}));
}

}  // namespace
}  // namespace tovrinax

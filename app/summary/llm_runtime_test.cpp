#include "summary/llm_runtime.hpp"

#include "builtin_catalogue/catalogue_file.hpp"
#include "gpu_state/gpu_state.hpp"
#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "summary/loaded_models.hpp"
#include "summary/local_context.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"
#include "testing/captured_log.hpp"
#include "testing/gguf_writer.hpp"
#include "testing/headless_app.hpp"
#include "testing/ready_gpu_pack.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace tovrinax::summary {
namespace {

using namespace std::chrono_literals;
using stand_in::ProviderStandIn;

TEST(WantedContext, climbs_the_ladder_with_room_for_the_answer) {
  // The room for the answer shows at the edges: 9384 + 7000 is exactly 16384, so one token more
  // takes the next step, and 91304 + 7000 is exactly 98304. The largest 64-bit value must end at
  // the top step, which it would not if the sum wrapped.
  for (auto [estimate, wanted] : std::vector<std::pair<std::uint64_t, std::uint32_t>>{
           {0, 16384}, {9384, 16384}, {9385, 32768}, {91304, 98304}, {91305, 131072}, {UINT64_MAX, 131072}})
    EXPECT_EQ(wanted_context(estimate), wanted) << estimate;
}

TEST(EstimateKvCache, picks_the_precision_and_context_that_fit_the_budget) {
  struct Case {
    std::optional<std::uint64_t> budget;
    BuiltinPlan plan;
  };
  // An estimate of 20000 needs the 32768 step. At full precision its cache takes 32 x 12 = 384
  // MiB, so with the model's 2000 the first F16 budget, 2684, leaves 300 MiB over.
  const KvCacheNeed need{.token_estimate = 20000, .model_mib = 2000, .kv_cost_mib_per_1k = 12, .context_limit = 131072};
  // On a card the precision goes down before the context does: F16, Q8_0 and Q4_0 are tried at
  // 32768 before anything is tried at 16384. At 2407 even Q4_0 no longer fits at 32768, so the
  // context halves, the precision goes back up to Q8_0, and fits turns false because the request
  // needed more. An unknown budget gets Q8_0 at the full step.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, {32768, KvCacheType::Q8_0, true, 32768}},
           {2684, {32768, KvCacheType::F16, true, 32768}},
           {2683, {32768, KvCacheType::Q8_0, true, 32768}},
           {2500, {32768, KvCacheType::Q4_0, true, 32768}},
           {2407, {16384, KvCacheType::Q8_0, false, 32768}},
           {2401, {16384, KvCacheType::Q4_0, false, 32768}},
       }) {
    GpuBudget budget = c.budget ? GpuBudget{true, *c.budget} : GpuBudget{};
    EXPECT_EQ(estimate_kv_cache(need, budget), c.plan) << describe_plan(c.plan);
  }
  // 131072 tokens fit in 3000 MiB at the lowest precision alone, and the plan still counts as
  // fitting, because the context was not cut.
  EXPECT_EQ(estimate_kv_cache({.token_estimate = 100000, .model_mib = 2000, .kv_cost_mib_per_1k = 12, .context_limit = 131072},
                              {true, 3000}), (BuiltinPlan{131072, KvCacheType::Q4_0, true, 131072}));
  // A model whose own limit is below the smallest step keeps to its limit, also when nothing fits;
  // a limit that is not known counts as the smallest step.
  const KvCacheNeed small{.token_estimate = 100000, .model_mib = 2000, .kv_cost_mib_per_1k = 12, .context_limit = 8192};
  EXPECT_EQ(estimate_kv_cache(small, {}), (BuiltinPlan{8192, KvCacheType::Q8_0, true, 8192}));
  EXPECT_EQ(estimate_kv_cache(small, {true, 100}), (BuiltinPlan{8192, KvCacheType::Q4_0, false, 8192}));
  EXPECT_EQ(estimate_kv_cache({.token_estimate = 100000, .model_mib = 2000, .kv_cost_mib_per_1k = 12}, {}).needed, 16384u);
  EXPECT_EQ(describe_plan({32768, KvCacheType::Q8_0, true, 32768}),
            "BuiltinPlan { context: 32768, kv: Q8_0, fits: true, needed: 32768 }");
}

TEST(AvailableGpuMemory, takes_the_largest_card_less_a_reserve) {
  // The reserve is 1536 MiB and comes off the free figure of one card: 7000 - 1536 = 5464. Cards
  // are not added together.
  std::vector<model_host::NvidiaGpu> cards{{0, "a", 3000, 4000}, {1, "b", 7000, 8000}};
  EXPECT_EQ(available_gpu_memory_mb(cards, 2500, false).free_mib, 5464u);
  // The helper already holds the model, so its 2500 MiB are counted as available on top: 5464 +
  // 2500 = 7964.
  EXPECT_EQ(available_gpu_memory_mb(cards, 2500, true).free_mib, 7964u);
  // The reserve is larger than the free memory; the result stops at 0 where an unsigned
  // subtraction would wrap.
  EXPECT_EQ(available_gpu_memory_mb({{0, "c", 1000, 2000}}, 2500, false).free_mib, 0u);
  // No card is an unknown budget, which is different from a known budget of 0 and plans
  // differently.
  EXPECT_FALSE(available_gpu_memory_mb({}, 2500, false).known);
}

// Without a graphics card the plan must fit the computer's free memory: a model held by the
// helper counts as memory it has; a model whose own length is below the smallest step keeps it;
// what cannot fit at all says what the smallest context needs.
TEST(FitPlanToMemory, cuts_the_context_to_the_free_memory_or_tells_the_shortfall) {
  EXPECT_FALSE(available_ram_mb(std::nullopt, 2500, false).known);
  // 256 MiB are held back from the computer's memory, so 4000 becomes 3744; with the model already
  // held, its 2500 are added.
  EXPECT_EQ(available_ram_mb(4000, 2500, false).free_mib, 3744u);
  EXPECT_EQ(available_ram_mb(4000, 2500, true).free_mib, 6244u);
  EXPECT_EQ(available_ram_mb(200, 2500, false).free_mib, 0u);

  const KvCacheNeed need{.token_estimate = 20000, .model_mib = 2000, .kv_cost_mib_per_1k = 12, .context_limit = 131072};
  const BuiltinPlan wanted{32768, KvCacheType::Q8_0, true, 32768};
  struct Case {
    std::optional<std::uint64_t> ram;
    BuiltinPlan plan;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> short_of;
  };
  // Here the context goes down before the precision, the reverse of the card's order. 32768 at
  // Q8_0 needs 2504, so 2503 leads to 16384 at Q8_0, and 2401 leads to 8192 at Q8_0. Q4_0 is taken
  // at the smallest step, below 2351. Under 2327 not even that fits, and short_of gives the need
  // and the free figure as a pair, while the plan itself stays at its smallest.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, wanted, std::nullopt},
           {2504, wanted, std::nullopt},
           {2503, {16384, KvCacheType::Q8_0, false, 32768}, std::nullopt},
           {2401, {8192, KvCacheType::Q8_0, false, 32768}, std::nullopt},
           {2350, {8192, KvCacheType::Q4_0, false, 32768}, std::nullopt},
           {2326, {8192, KvCacheType::Q4_0, false, 32768}, std::pair<std::uint64_t, std::uint64_t>{2327, 2326}},
       }) {
    auto fitted = fit_plan_to_memory(wanted, need, c.ram ? GpuBudget{true, *c.ram} : GpuBudget{});
    EXPECT_EQ(fitted.plan, c.plan) << c.ram.value_or(0) << ": " << describe_plan(fitted.plan);
    EXPECT_EQ(fitted.short_of, c.short_of) << c.ram.value_or(0);
  }
  // A plan already below the smallest step keeps its 4096 tokens and gives up precision instead.
  const BuiltinPlan own_length{4096, KvCacheType::Q8_0, true, 4096};
  EXPECT_EQ(fit_plan_to_memory(own_length, need, {true, 2320}).plan, (BuiltinPlan{4096, KvCacheType::Q4_0, false, 4096}));
  EXPECT_TRUE(fit_plan_to_memory(own_length, need, {true, 100}).short_of);
}

TEST(ContextReaders, read_what_each_server_says_of_the_model) {
  // The expected 8192 is in the third entry. The first has a number for its name and must not
  // supply its context of 1, and the second names no context at all.
  Json ps = parse_json(R"({"models":[{"name":7,"model":"qwen3:latest","context_length":1},
                                     {"model":"qwen3:latest"},
                                     {"name":"qwen3:latest","context_length":8192}]})");
  EXPECT_EQ(ollama_running_context(ps, " qwen3 "), 8192u);
  // A name without a tag and the same name with ":latest" are one model, whichever side has the
  // tag.
  EXPECT_EQ(ollama_running_context(parse_json(R"({"models":[{"name":"llama3","context_length":4096}]})"), "llama3:latest"), 4096u);
  EXPECT_EQ(ollama_running_context(Json::object(), "qwen3"), std::nullopt);

  // The parameters come as lines of text, so the reader has to cope with carriage returns, runs of
  // spaces, a num_ctx line without a value and a plus sign. A negative value counts as none.
  auto num_ctx = [](const char* parameters) { return ollama_num_ctx_parameter(Json{{"parameters", parameters}}); };
  EXPECT_EQ(num_ctx("stop \"<|im_end|>\"\r\nnum_ctx    8192\n"), 8192u);
  EXPECT_EQ(num_ctx("num_ctx\nnum_ctx +4096"), 4096u);
  EXPECT_EQ(num_ctx("num_ctx -1"), std::nullopt);

  Json one = parse_json(R"({"data":[{"id":"other","max_model_len":32768}]})");
  Json two = parse_json(R"({"data":[{"id":"a","max_model_len":1},{"id":"b"}]})");
  Json props = parse_json(R"({"default_generation_settings":{"n_ctx":4096},"n_ctx":1})");
  // The list has a single model under another name, and its figure is used all the same.
  EXPECT_EQ(openai_server_context(one, std::nullopt, "mine"), 32768u);
  // With two models and neither of them the wanted one, the list settles nothing and the
  // properties decide. The n_ctx under default_generation_settings goes before the one at the top.
  EXPECT_EQ(openai_server_context(two, props, "mine"), 4096u);
  EXPECT_EQ(openai_server_context(std::nullopt, Json{{"n_ctx", 2048}}, "mine"), 2048u);
  // The model is found in the list but has no length there, and no properties are given, so the
  // context stays unknown.
  EXPECT_EQ(openai_server_context(two, std::nullopt, "b"), std::nullopt);

  Json lmstudio = parse_json(R"({"models":[
      {"key":"qwen3-8b","max_context_length":32768,"loaded_instances":[
          {"id":"qwen3-8b","config":{"context_length":8192}},{"id":"qwen3-8b:2","context_length":16384}]},
      {"key":"gemma","max_context_length":131072,"loaded_instances":[]}]})");
  using Kind = LmStudioModelState::Kind;
  // A model can be asked for by instance id as well as by key. The first instance has its context
  // under config and the second directly, and both places are read.
  EXPECT_EQ(lmstudio_model_state(lmstudio, "qwen3-8b:2"), (LmStudioModelState{Kind::loaded, "qwen3-8b:2", 16384}));
  EXPECT_EQ(lmstudio_model_state(lmstudio, "qwen3-8b"), (LmStudioModelState{Kind::loaded, "qwen3-8b", 8192}));
  // Without a loaded instance, the context is the model's maximum, which later limits the load.
  EXPECT_EQ(lmstudio_model_state(lmstudio, "gemma"), (LmStudioModelState{Kind::not_loaded, "", 131072}));
  EXPECT_EQ(lmstudio_model_state(lmstudio, "absent").kind, Kind::not_listed);
  // A list under "data" is the OpenAI form, so this server is not taken for LM Studio.
  EXPECT_EQ(lmstudio_model_state(Json{{"data", Json::array()}}, "x").kind, Kind::no_model_list);
}

TEST(LoadedLocalModels, remember_what_the_program_loaded_by_server_and_instance) {
  LoadedLocalModels loaded;
  // Spaces, the last slash and /v1 are cut from an address with a scheme. Without a scheme the
  // text is left as it stands.
  EXPECT_EQ(local_server_root(" http://127.0.0.1:1234/v1/ "), "http://127.0.0.1:1234");
  EXPECT_EQ(local_server_root("localhost:1234/v1"), "localhost:1234/v1");

  loaded.record("http://127.0.0.1:1234", "Qwen3");
  loaded.record("http://127.0.0.1:1234", "other");
  loaded.record("http://127.0.0.1:1234", "Qwen3");
  auto table = loaded.entries();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.back().instance_id, "Qwen3") << "a second load moves the entry to the end";
  // The address is reduced to its root before it is compared, so the form with /v1 finds the
  // entry. The instance id is compared by exact case.
  EXPECT_TRUE(loaded.contains("http://127.0.0.1:1234/v1", "Qwen3"));
  EXPECT_FALSE(loaded.contains("http://127.0.0.1:1234/v1", "qwen3"));
  // A limit of zero makes every entry idle at once, which lets the later tests unload without
  // waiting.
  EXPECT_EQ(loaded.idle_for(0s).size(), 2u);
  EXPECT_TRUE(loaded.idle_for(10min).empty());
}

class LocalRuntime : public ::testing::Test {
 protected:
  LocalRuntime() {
    app_->events().listen("llm-swap-status", [this](const Json& payload) {
      // The listener and take_statuses share this lock, so an event may come in on another thread
      // than the test's.
      std::lock_guard lock(statuses_mutex_);
      statuses_.push_back(payload);
    });
  }
  // The listener holds a pointer to this fixture, and the status list and its mutex are declared
  // after the App, so they are destroyed before it. The runtime is stopped here, while both still
  // exist.
  ~LocalRuntime() override { app_->runtime().stop(); }
  // The models the test's App loaded itself.
  LoadedLocalModels& loaded() { return *loaded_local_models(*app_); }

  LocalRuntimeTarget target(LlmProvider provider, std::string model, std::uint64_t estimate = 20000) {
    return {provider, std::move(model), estimate, stand_in_.url(), stand_in_.url("/v1"), std::nullopt, app_.get()};
  }
  // The status events the test's App heard since the last call.
  std::vector<Json> take_statuses() {
    std::lock_guard lock(statuses_mutex_);
    return std::exchange(statuses_, {});
  }
  // Gives the bodies in the order the requests came, which lets a test check the order of load
  // attempts.
  std::vector<Json> bodies(const std::string& path) {
    std::vector<Json> out;
    for (const auto& request : stand_in_.requests())
      if (request.path == path) out.push_back(parse_json(request.body));
    return out;
  }
  static std::vector<std::string> phases(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event["phase"]);
    return out;
  }

  tovrinax::testing::CapturedLog log_;
  ProviderStandIn stand_in_;
  std::shared_ptr<App> app_ = tovrinax::testing::make_test_app();
  std::mutex statuses_mutex_;
  std::vector<Json> statuses_;
};

TEST_F(LocalRuntime, online_providers_and_servers_without_an_address_are_not_asked) {
  // 200000 tokens want the top step, 131072. The online figure of 128000 is below it, yet the
  // report gives no reason, since nothing local could be done about it.
  auto online = prepare_local_runtime({LlmProvider::OpenAI, "gpt", 200000});
  EXPECT_EQ(online.context, 128000u);
  EXPECT_EQ(online.report, (ContextReport{131072, "cloud", std::nullopt, std::nullopt, false}));
  // The default source is empty and must stay so: with no address there is no server to name.
  auto nowhere = prepare_local_runtime({LlmProvider::LmStudio, "m", 0});
  EXPECT_EQ(nowhere.context, 4096u);
  EXPECT_EQ(nowhere.report.source, "");
  EXPECT_TRUE(stand_in_.requests().empty());
}

TEST_F(LocalRuntime, lmstudio_loads_a_listed_model_and_remembers_it_loaded_it) {
  std::vector<ModelWait> told;
  auto loading = target(LlmProvider::LmStudio, "gemma-3-4b");
  loading.on_wait = [&](ModelWait wait) { told.push_back(wait); };
  auto prepared = prepare_local_runtime(loading);
  // The estimate of 20000 leads to 32768, the value both asked for in the load and reported as
  // loaded.
  EXPECT_EQ(prepared.context, 32768u);
  EXPECT_EQ(prepared.report, (ContextReport{32768, "lmstudio", std::nullopt, std::nullopt, false}));
  EXPECT_EQ(bodies("/api/v1/models/load"),
            (std::vector<Json>{Json{{"model", "gemma-3-4b"}, {"context_length", 32768}, {"flash_attention", true}}}));
  EXPECT_TRUE(loaded().contains(stand_in_.url("/v1"), "gemma-3-4b"));
  EXPECT_EQ(phases(take_statuses()), (std::vector<std::string>{"loading", "loaded"}));
  // A summary's progress line says the model is loading, and no longer once it is loaded.
  EXPECT_EQ(told, (std::vector<ModelWait>{ModelWait::loading, ModelWait::working}));

  // Loaded already (by us or by the user): never loaded again, even with too small a context.
  stand_in_.clear_log();
  auto again = prepare_local_runtime(target(LlmProvider::LmStudio, "qwen3-8b"));
  EXPECT_EQ(again.context, 8192u);
  EXPECT_EQ(again.report.reason, "lmstudio");
  EXPECT_TRUE(bodies("/api/v1/models/load").empty());
  EXPECT_FALSE(loaded().contains(stand_in_.url(), "qwen3-8b")) << "the user's model is not ours";

  // Our unload takes only what we loaded.
  EXPECT_EQ(unload_lmstudio_model(nullptr, loaded(), 0s), 1u);
  EXPECT_EQ(bodies("/api/v1/models/unload"), (std::vector<Json>{Json{{"instance_id", "gemma-3-4b"}}}));
  EXPECT_TRUE(loaded().entries().empty());
  EXPECT_EQ(unload_lmstudio_model(nullptr, loaded(), 0s), 0u);
}

TEST_F(LocalRuntime, failed_lmstudio_loads_fall_back_to_smaller_contexts_then_give_up) {
  // A maximum of 20000 sets the first attempt. Of the fallbacks 65536, 32768 and 16384 only the
  // last is smaller, so exactly two loads are expected.
  stand_in_.answer("GET", "/api/v1/models",
                   {200, R"({"models":[{"key":"big","max_context_length":20000,"loaded_instances":[]}]})"});
  stand_in_.fail_next("POST", "/api/v1/models/load", 1);
  std::vector<ModelWait> told;
  auto loading = target(LlmProvider::LmStudio, "big");
  loading.on_wait = [&](ModelWait wait) { told.push_back(wait); };
  auto prepared = prepare_local_runtime(loading);
  auto tried = bodies("/api/v1/models/load");
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_EQ(tried[0]["context_length"], 20000);
  EXPECT_EQ(tried[1]["context_length"], 16384);
  EXPECT_EQ(log_.count("WARN", "app_lib::summary::llm_runtime",
                       "LM Studio load with context 20000 failed: LM Studio load failed (500 Internal Server Error)"),
            1u);
  // The stand-in knows no model "big" and says so with 404: every attempt failed.
  EXPECT_EQ(prepared.context, 4096u);
  EXPECT_EQ(prepared.report.reason, "lmstudio");
  EXPECT_EQ(phases(take_statuses()), (std::vector<std::string>{"loading", "loading", "idle"}));
  EXPECT_EQ(told, (std::vector<ModelWait>{ModelWait::loading, ModelWait::loading, ModelWait::working}));
}

TEST_F(LocalRuntime, other_servers_are_asked_for_their_context) {
  // The model is not among the running ones, so its context comes from the num_ctx parameter; 8192
  // is under the 32768 wanted, hence the reason.
  stand_in_.set_ollama_show("qwen3:8b", Json{{"parameters", "num_ctx 8192"}});
  auto ollama = prepare_local_runtime(target(LlmProvider::Ollama, "qwen3:8b"));
  EXPECT_EQ(ollama.context, 8192u);
  EXPECT_EQ(ollama.report.reason, "ollama");
  auto unknown = prepare_local_runtime(target(LlmProvider::Ollama, "absent:1b"));
  EXPECT_EQ(unknown.context, 4096u);
  stand_in_.clear_log();
  (void)prepare_local_runtime(target(LlmProvider::Ollama, "gpt-oss:20b-cloud"));
  EXPECT_EQ(stand_in_.count("POST", "/api/show"), 0u) << "a cloud model is not looked up offline";

  // Not LM Studio: the OpenAI-compatible list, then llama.cpp's properties.
  stand_in_.answer("GET", "/api/v1/models", {404, "{}"});
  // 65536 is more than the 32768 wanted, so the report carries no reason.
  stand_in_.answer("GET", "/v1/models", {200, R"({"data":[{"id":"served","max_model_len":65536}]})"});
  auto custom = prepare_local_runtime(target(LlmProvider::CustomOpenAI, "served"));
  EXPECT_EQ(custom.context, 65536u);
  EXPECT_EQ(custom.report.source, "custom");
  EXPECT_EQ(custom.report.reason, std::nullopt);
  stand_in_.answer("GET", "/v1/models", {500, "{}"});
  auto props = prepare_local_runtime(target(LlmProvider::CustomOpenAI, "served"));
  // 4096 is also the figure used when nothing is learned, so the context alone would prove little.
  // The reason "gpu" shows that it was read from the properties; an unknown context would say
  // "unknown".
  EXPECT_EQ(props.context, 4096u);
  EXPECT_EQ(props.report.reason, "gpu");
}

// A server started with a key (llama.cpp's `--api-key`) refuses its model list and properties
// without it, as it refuses answers: the probes carry the key the user gave that server, and
// nothing when there is none.
TEST_F(LocalRuntime, the_servers_probes_carry_its_key) {
  // With the first list missing and the second failing, the preparation has to go through all
  // three addresses, so each kind of probe is seen once.
  stand_in_.answer("GET", "/api/v1/models", {404, "{}"});
  stand_in_.answer("GET", "/v1/models", {500, "{}"});
  for (const std::string key : {"sk-local", ""}) {
    SCOPED_TRACE(key);
    stand_in_.clear_log();
    auto asked = target(LlmProvider::CustomOpenAI, "served");
    asked.server_key = key;
    EXPECT_EQ(prepare_local_runtime(asked).context, 4096u);
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& request : stand_in_.requests()) {
      // A missing header is noted as empty text, so the run without a key expects empty text for
      // every request.
      auto found = request.headers.find("authorization");
      sent.emplace_back(request.path, found == request.headers.end() ? "" : found->second);
    }
    const std::string bearer = key.empty() ? "" : "Bearer " + key;
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                        {"/api/v1/models", bearer}, {"/v1/models", bearer}, {"/props", bearer}}));
  }
}

// The plan is for the card's free memory only when the helper runs the model on the card, which
// takes the speed-up pack: with a card and no pack the helper runs on the processor, and the plan is
// the processor's.
TEST_F(LocalRuntime, the_builtin_model_gets_a_plan_for_the_free_graphics_memory_when_it_runs_on_the_card) {
  tovrinax::testing::TempDir folder;
  std::ofstream(folder.path() / "catalogue.json") << write_json(Json{
      {"models", Json::array({{{"id", "qwen3.5:2b"}, {"gguf_file", "q.gguf"}, {"url", ""}, {"size_mb", 1500},
                               {"context_size", 32768}, {"kv_cache_mb_per_1k", 12}}})}});
  tovrinax::testing::ScopedEnv catalogue(model_catalogue_variable, (folder.path() / "catalogue.json").string());
  tovrinax::testing::ScopedEnv path("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH") ? std::getenv("PATH") : ""));
  tovrinax::testing::ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", "Card,8000,4000,4000,0");
  tovrinax::testing::ScopedEnv helper("TOVRINAX_BRINDLE", TOVRINAX_BRINDLE_STAND_IN);
  tovrinax::testing::ScopedEnv cuda("TOVRINAX_BRINDLE_CUDA", std::nullopt);

  // No App is given, so there is no helper to run on a card and no memory to look at. The card set
  // above is not asked about, and the unknown budget gives q8_0 at the full step.
  auto on_processor = prepare_local_runtime({LlmProvider::BuiltInAI, "qwen3.5:2b", 20000});
  EXPECT_EQ(on_processor.builtin, (BuiltinRuntimeSettings{.kv = "q8_0", .context = 32768}));
  EXPECT_EQ(on_processor.report, (ContextReport{32768, "builtin-ai", "q8_0", std::nullopt, false}));

  tovrinax::testing::ReadyGpuPack pack(folder.path() / "runtime", TOVRINAX_BRINDLE_STAND_IN);
  // Done before planning, because the plan hands this state to the check of whether a new helper
  // would run on the card.
  recompute_gpu_state(*pack.state());
  SidecarSlot slot;
  auto on_card = plan_builtin_runtime({.model = "qwen3.5:2b", .token_estimate = 20000, .helper = &slot, .gpu_pack = pack.state().get()});
  ASSERT_TRUE(on_card);
  // 4000 - 1536 = 2464 MiB for a model of 2000 MiB: 32768 tokens fit only at Q4_0.
  EXPECT_EQ(on_card->settings, (BuiltinRuntimeSettings{.kv = "q4_0", .context = 32768}));
  EXPECT_TRUE(on_card->fits);
  EXPECT_EQ(log_.count("INFO", "app_lib::summary::llm_runtime",
                       "Built-in AI context plan: BuiltinPlan { context: 32768, kv: Q4_0, fits: true, needed: 32768 }"),
            1u);
  // The catalogue in use has one model. Any other gets the fixed context, without a plan.
  EXPECT_EQ(prepare_local_runtime({LlmProvider::BuiltInAI, "unknown:1b", 20000}).context, 2048u);
}

TEST_F(LocalRuntime, the_builtin_plan_never_passes_the_length_the_model_was_trained_on) {
  tovrinax::testing::TempDir folder;
  struct Case {
    const char* id;
    std::optional<std::uint64_t> trained;  // the file's header; none: no file
    std::uint32_t row;
    std::uint64_t estimate;
    std::uint64_t context;
  };
  // The limit is the row's figure raised to 131072 and then cut to the trained length. For wide:1
  // that is 65536, and for long:1 the training allows more than 131072, so the raised figure
  // stands. short:2 asks for little, but even the smallest step, 16384, is over its 8192. absent:1
  // has no header to cut by.
  const std::vector<Case> cases{
      {"short:1", 8192, 8192, 20000, 8192},        // a long meeting goes in parts
      {"short:2", 8192, 8192, 100, 8192},
      {"wide:1", 65536, 32768, 100000, 65536},     // above the row's figure, up to its training
      {"long:1", 262144, 32768, 100000, 131072},   // the catalogue's figure raised to 131072
      {"absent:1", std::nullopt, 8192, 100000, 131072},
  };
  Json rows = Json::array();
  // Each row gets a file name numbered by the rows already there, so one model's header never
  // overwrites another's.
  for (const Case& c : cases)
    rows.push_back({{"id", c.id}, {"gguf_file", fmt::format("model-{}.gguf", rows.size())}, {"url", ""},
                    {"size_mb", 100}, {"context_size", c.row}, {"kv_cache_mb_per_1k", 12}});
  std::ofstream(folder.path() / "catalogue.json") << write_json(Json{{"models", rows}});
  tovrinax::testing::ScopedEnv catalogue(model_catalogue_variable, (folder.path() / "catalogue.json").string());
  for (const Case& c : cases) {
    if (!c.trained) continue;
    tovrinax::testing::GgufWriter gguf;
    gguf.string("general.architecture", "llama").u64("llama.context_length", *c.trained);
    // The file is written where the catalogue lookup itself says it belongs, so the plan later
    // finds it by the same path.
    tovrinax::testing::write_file(resolve_builtin_model_path(nullptr, folder.path(), c.id).value(), gguf.bytes());
  }
  for (const Case& c : cases) {
    auto prepared = prepare_local_runtime({LlmProvider::BuiltInAI, c.id, c.estimate, std::nullopt, std::nullopt, folder.path()});
    // The context is given twice, in the prepared result and in the built-in settings, and the two
    // must agree.
    EXPECT_EQ(prepared.context, c.context) << c.id;
    EXPECT_EQ(prepared.builtin.value_or(BuiltinRuntimeSettings{}).context, c.context) << c.id;
  }
}

TEST_F(LocalRuntime, an_unload_counts_404_as_done_and_forgets_every_attempt) {
  loaded().record(stand_in_.url(), "gone");
  loaded().record(stand_in_.url(), "refused");
  // Nothing is expected to listen on port 1, so the send itself fails and covers the case without
  // an answer.
  loaded().record("http://127.0.0.1:1", "unreachable");
  stand_in_.on("POST", "/api/v1/models/unload", [](const httplib::Request& request, httplib::Response& response) {
    response.status = request.body.find("refused") != std::string::npos ? 500 : 404;
  });
  // Of the three, only the 404 counts: LM Studio no longer has that instance, which is what the
  // unload wanted. The 500 and the failed send are logged as warnings, and all three entries are
  // gone afterwards.
  EXPECT_EQ(unload_lmstudio_model(nullptr, loaded(), 0s), 1u);
  EXPECT_TRUE(loaded().entries().empty());
  EXPECT_EQ(log_.count("WARN", "app_lib::summary::llm_runtime", "LM Studio unload returned 500 Internal Server Error"), 1u);
  EXPECT_EQ(log_.count("WARN", "app_lib::summary::llm_runtime", "LM Studio unload failed: "), 1u);
}

}  // namespace
}  // namespace tovrinax::summary

#include "best_settings/best_settings.hpp"
#include "best_settings/register.hpp"
#include "copilot/commands.hpp"
#include "copilot/session.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "perf_check/register.hpp"
#include "provider_stand_in.hpp"
#include "testing/library_app.hpp"
#include "testing/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace tovrinax::best_settings {
namespace {

using tovrinax::testing::ScopedEnv;

// An idle card: free memory equals the total and no other program holds any, so the budget is the
// total less the reserve. The default capability is recent enough to be used; tests of the
// old-card rule pass their own.
GpuReading card(std::uint32_t index, std::uint64_t total_mb, std::string name = "NVIDIA GeForce RTX 4070",
                std::optional<float> capability = 8.9f) {
  return {std::move(name), capability, total_mb, total_mb, {}, 0, index};
}

// An empty speed gives has_speed false with a speed of 0, so a missing measurement stays distinct
// from a measured 0. The defaults stand for a local provider at 30 characters per second.
PlanInput input(std::vector<GpuReading> gpus, LlmSource source = LlmSource::ollama, std::optional<double> speed = 30,
                std::string language = "zh-TW") {
  return {speed.has_value(), speed.value_or(0), std::move(gpus), std::move(language), source};
}

// Comparing warnings as JSON lets one literal check their order, their codes and the nulls of
// absent values.
Json warnings(const Plan& plan) { return to_json_value(plan.warnings); }

TEST(PlanBudget, a_card_keeps_room_for_the_system_and_card_zero_for_the_display) {
  // Card 0 gives up 2560 MB and the other card 1536 MB: 8192 - 2560 = 5632 and 8192 - 1536 = 6656.
  EXPECT_EQ(gpu_budget_mb(card(0, 8192)), 5632u);
  EXPECT_EQ(gpu_budget_mb(card(1, 8192)), 6656u);
  auto busy = card(1, 8192);
  // The other programs leave 1192 MB, less than the 1536 MB reserve. The amounts are unsigned, so
  // a plain subtraction would wrap round to a huge budget instead of stopping at 0.
  busy.other_mb = 7000;
  EXPECT_EQ(gpu_budget_mb(busy), 0u) << "never below 0";
}

TEST(PlanSpeech, the_tier_model_steps_down_its_language_chain_to_fit_the_budget) {
  struct Case {
    std::uint64_t total_mb, budget_mb;
    std::string language, name;
    std::string tier, model;
  };
  // The tier stays A+ while the budget shrinks; only the model steps down. 2970 MB is just enough
  // for the q8_0 model and 2969 is one too few. The language selects the chain, so "en" and
  // "en-US" give different models on the same card and budget, and the laptop card with 8192 MB
  // lands in tier D.
  std::vector<Case> cases = {
      {24576, 20000, "zh-TW", "RTX 4090", "A+", "breeze-asr-25-q8_0"},
      {24576, 2970, "zh-TW", "RTX 4090", "A+", "breeze-asr-25-q8_0"},
      {24576, 2969, "zh-TW", "RTX 4090", "A+", "breeze-asr-25-q5_0"},
      {24576, 2000, "zh-TW", "RTX 4090", "A+", "sensevoice-int8"},
      {12288, 5000, "en", "RTX 4070", "B", "large-v3-turbo"},
      {12288, 2000, "en", "RTX 4070", "B", "medium-q5_0"},
      {12288, 1000, "en", "RTX 4070", "B", "small"},  // nothing fits: the chain's last model
      {12288, 5000, "en-US", "RTX 4070", "B", "breeze-asr-25-q5_0"},
      {8192, 5000, "zh-TW", "RTX 4070 Laptop GPU", "D", "sensevoice-int8"},
      {8192, 5000, "en", "RTX 4070 Laptop GPU", "D", "medium-q5_0"},
  };
  for (const auto& c : cases) {
    // The budget is passed apart from the card, so a case can pair a large card with little room,
    // as when other programs fill it.
    auto gpu = card(1, c.total_mb, c.name);
    auto choice = choose_speech_model_for_gpu(gpu, c.budget_mb, c.language);
    EXPECT_EQ(choice.tier, c.tier) << c.name << " " << c.budget_mb << " " << c.language;
    EXPECT_EQ(choice.model, c.model) << c.name << " " << c.budget_mb << " " << c.language;
  }
  // Unknown names have fallbacks: a speech model still counts 1024 MB against the budget, and an
  // unknown class has an empty example.
  EXPECT_EQ(speech_model_vram_mb("whatever"), 1024u);
  EXPECT_EQ(llm_class_example("27b"), "Qwen3.8-27B Q4_K_M");
  EXPECT_EQ(llm_class_example("13b"), "");
}

TEST(Plan, one_card_shares_its_budget_between_speech_and_the_local_model) {
  auto plan = compute_plan(input({card(0, 16384)}));  // budget 13824
  EXPECT_EQ(plan.asr_gpu, 0u);
  EXPECT_EQ(plan.asr_tier, "A");
  EXPECT_EQ(plan.asr_model, "breeze-asr-25-q8_0");
  EXPECT_EQ(plan.diarization_gpu, 0u);
  EXPECT_EQ(plan.llm_gpu, 0u);
  // The local model gets what speech leaves over: 13824 - 2970 = 10854 MB, which falls into the
  // 14b class.
  EXPECT_EQ(plan.llm_budget_mb, 13824u - 2970u);
  EXPECT_EQ(plan.llm_class, "14b");
  EXPECT_EQ(plan.llm_example, "Qwen3.5-9B Q8_0");
  EXPECT_EQ(plan.recording_class, "4b") << "one card: never the 9b class while recording";
  EXPECT_EQ(plan.summary_class, "14b") << "summaries get the card's whole budget";
  EXPECT_EQ(plan.summary_example, "Qwen3.5-9B Q8_0");
  EXPECT_EQ(plan.copilot.reason, "tier14");
  EXPECT_EQ(plan.translation, "ok");
  EXPECT_TRUE(plan.thinking_cross);
  // A plan without warnings writes an empty list, not null.
  EXPECT_EQ(warnings(plan), Json::array());
  EXPECT_EQ(to_json_value(plan.gpus), Json::parse(R"([{"index":0,"name":"NVIDIA GeForce RTX 4070","totalMb":16384,"budgetMb":13824}])"));
}

TEST(Plan, two_cards_split_the_work_by_source) {
  std::vector<GpuReading> gpus = {card(0, 12288), card(1, 24576, "RTX 4090")};
  // The budgets are 12288 - 2560 = 9728 MB on card 0 and 24576 - 1536 = 23040 MB on card 1, so the
  // model takes card 1 while speech and speaker analysis share card 0.
  auto local = compute_plan(input(gpus, LlmSource::builtin));
  EXPECT_EQ(local.llm_gpu, 1u) << "the larger budget goes to the language model";
  EXPECT_EQ(local.llm_budget_mb, 24576u - 1536u);
  EXPECT_EQ(local.llm_class, "27b");
  EXPECT_EQ(local.llm_example, "qwen3.5:27b") << "the built-in source names the built-in model";
  EXPECT_EQ(local.asr_gpu, 0u);
  EXPECT_EQ(local.asr_tier, "B");
  EXPECT_EQ(local.diarization_gpu, 0u);
  // Recording is held to 9b although the model has card 1 to itself and its own class is 27b.
  EXPECT_EQ(local.recording_class, "9b");
  EXPECT_EQ(local.recording_example, "Qwen3.5-9B Q4_K_M");

  // An online model needs no card, which frees the larger one for speech. Its card is then empty,
  // its budget 0, and the class holds the word "online" in place of a size.
  auto online = compute_plan(input(gpus, LlmSource::online));
  EXPECT_EQ(online.asr_gpu, 1u) << "speech takes the larger card";
  EXPECT_EQ(online.llm_gpu, std::nullopt);
  EXPECT_EQ(online.llm_budget_mb, 0u);
  EXPECT_EQ(online.llm_class, "online");
  EXPECT_EQ(online.llm_example, "");
  EXPECT_EQ(online.copilot.reason, "online");
  EXPECT_EQ(online.translation, "off");
  EXPECT_TRUE(online.thinking_cross);
  EXPECT_EQ(online.recording_class, "online");
  EXPECT_EQ(online.summary_example, "");

  // Both cards come to 12288 - 1536 = 10752 MB. Index 2 is listed first, so the result shows that
  // the index breaks the tie and not the position in the list.
  auto tie = compute_plan(input({card(2, 12288), card(1, 12288)}, LlmSource::ollama));
  EXPECT_EQ(tie.llm_gpu, 1u) << "equal budgets: the lower index first";
  EXPECT_EQ(tie.asr_gpu, 2u);
}

TEST(Plan, warnings_about_old_laptop_busy_and_tight_cards) {
  // A card that is too old stays in the plan's list with budget 0 but gets no work. That explains
  // the two warnings: one names the card, the other says that no usable card is left.
  auto old = compute_plan(input({card(0, 8192, "GTX 1080", 6.1f)}));
  EXPECT_EQ(warnings(old), Json::parse(R"([{"code":"oldCard","gpu":0,"name":"GTX 1080","mb":null},
                                          {"code":"noGpu","gpu":null,"name":null,"mb":null}])"));
  EXPECT_EQ(old.gpus[0].budget_mb, 0u);
  EXPECT_EQ(old.asr_gpu, std::nullopt);
  EXPECT_EQ(old.asr_tier, "E");
  EXPECT_EQ(old.asr_model, "sensevoice-int8");
  EXPECT_EQ(old.llm_class, "2b");
  EXPECT_EQ(old.summary_class, "2b");

  // NaN compares false with every number, so a bare "less than" test for old cards would let this
  // one through. A capability that is absent altogether is treated the other way and the card is
  // used.
  auto odd = card(1, 8192, "Mystery", std::nanf(""));
  EXPECT_EQ(compute_plan(input({odd})).warnings.size(), 2u) << "a capability that is not a number is too old";
  EXPECT_EQ(compute_plan(input({card(1, 8192, "Mystery", std::nullopt)})).asr_gpu, 1u) << "an unknown one is usable";

  auto busy = card(1, 8192, "RTX 4060 Laptop GPU");
  // Each program gets a warning of its own, but both carry the card's total of 5000 MB, since
  // other_mb is kept per card and not per program.
  busy.other_apps = {"ComfyUI", "blender"};
  busy.other_mb = 5000;  // budget 1656: too small for anything but SenseVoice
  auto plan = compute_plan(input({busy}));
  EXPECT_EQ(warnings(plan), Json::parse(R"([{"code":"laptop","gpu":1,"name":"RTX 4060 Laptop GPU","mb":null},
                                           {"code":"foreign","gpu":1,"name":"ComfyUI","mb":5000},
                                           {"code":"foreign","gpu":1,"name":"blender","mb":5000}])"));
  EXPECT_EQ(plan.asr_tier, "D");
  // The 8192 - 5000 - 1536 = 1656 MB that remain are still enough to put speaker analysis on the
  // card.
  EXPECT_EQ(plan.diarization_gpu, 1u);

  // 3000 - 2560 = 440 MB does not hold even the last model of the English chain. That model is
  // chosen all the same, the tightCard warning reports the budget in mb, and speaker analysis gets
  // no card.
  auto small = card(0, 3000);  // budget 440
  auto tight = compute_plan(input({small}, LlmSource::ollama, 30, "en"));
  EXPECT_EQ(tight.asr_model, "small");
  EXPECT_EQ(warnings(tight), Json::parse(R"([{"code":"tightCard","gpu":0,"name":"NVIDIA GeForce RTX 4070","mb":440}])"));
  EXPECT_EQ(tight.diarization_gpu, std::nullopt);
}

TEST(Plan, the_live_assistant_and_translation_follow_class_and_speed) {
  struct Case {
    std::uint64_t total_mb;  // one card at index 1 with sensevoice-free room; the class follows
    LlmSource source;
    std::optional<double> speed;
    std::string llm_class, reason;
    bool enabled, suggestions;
    std::uint32_t suggest_interval;
    std::string translation;
  };
  // Several rows sit right at a limit. The 27b class offers suggestions at 20 but only notes at
  // 19.9; the 9b class still takes notes at 8 and is switched off at 7.9. The 14b class spaces its
  // suggestions at 300 seconds instead of 180. Without a speed the class still follows the card,
  // but the reason becomes noLlm.
  std::vector<Case> cases = {
      {32768, LlmSource::ollama, 20, "27b", "tier27", true, true, 180, "slow"},
      {32768, LlmSource::ollama, 25, "27b", "tier27", true, true, 180, "ok"},
      {32768, LlmSource::ollama, 19.9, "27b", "notesOnly", true, false, 180, "slow"},
      {16384, LlmSource::ollama, 20, "14b", "tier14", true, true, 300, "slow"},
      {12288, LlmSource::ollama, 30, "9b", "notesOnly", true, false, 180, "slow"},
      {12288, LlmSource::ollama, 9.9, "9b", "notesOnly", true, false, 180, "off"},
      {12288, LlmSource::ollama, 8, "9b", "notesOnly", true, false, 180, "off"},
      {12288, LlmSource::ollama, 7.9, "9b", "slow", false, false, 180, "off"},
      {8192, LlmSource::ollama, 50, "4b", "small", false, false, 180, "off"},
      {32768, LlmSource::ollama, std::nullopt, "27b", "noLlm", false, false, 180, "off"},
      {32768, LlmSource::none, std::nullopt, "none", "noLlm", false, false, 180, "off"},
  };
  for (const auto& c : cases) {
    auto plan = compute_plan(input({card(1, c.total_mb)}, c.source, c.speed));
    // The -1 appears only in the failure text and marks a row without a speed.
    auto what = fmt::format("{} MB at {}", c.total_mb, c.speed.value_or(-1));
    EXPECT_EQ(plan.llm_class, c.llm_class) << what;
    EXPECT_EQ(plan.copilot.reason, c.reason) << what;
    EXPECT_EQ(plan.copilot.enabled, c.enabled) << what;
    EXPECT_EQ(plan.copilot.suggestions, c.suggestions) << what;
    // Both intervals are filled in even in rows where the assistant is off, so a plan never lacks
    // them.
    EXPECT_EQ(plan.copilot.notes_interval_sec, 300u) << what;
    EXPECT_EQ(plan.copilot.suggest_interval_sec, c.suggest_interval) << what;
    EXPECT_EQ(plan.translation, c.translation) << what;
  }
  // With no model at all, the recording and summary classes also read "none", however large the
  // card is.
  auto none = compute_plan(input({card(1, 32768)}, LlmSource::none, std::nullopt));
  EXPECT_FALSE(none.thinking_cross);
  EXPECT_EQ(none.recording_class, "none");
  EXPECT_EQ(none.summary_class, "none");
}

TEST(PlanGpus, other_programs_per_card_from_the_listing) {
  PlanGpuFacts facts;
  // The pieces are index, name, total, free, capability and used memory (20000 + 4564 = 24564). A
  // capability of [N/A] is read as unknown and keeps its card, while the lines with two and five
  // pieces give no card.
  facts.cards = "0, RTX 4090, 24564, 20000, 8.9, 4564\n1, RTX 3060, 12288, 12000, [N/A], 288\nbroken, line\n"
                "2, short, 1, 1, 7.5\n";
  // The two comfyui entries on card 0 add up to 3000 + 1000 = 4000 MB under a single label. An
  // entry of kind "other" is listed by its program name instead.
  facts.programs = std::vector<perf_check::PerfApp>{{0, "python", "comfyui", 3000}, {0, "python3", "comfyui", 1000},
                                                    {0, "llama-server.exe", "lmstudio", 9000}, {0, "blender", "other", {}},
                                                    {1, "python3", "python", 2000}};
  auto gpus = read_plan_gpus(facts);
  ASSERT_EQ(gpus.size(), 2u) << "lines with fewer than six pieces are skipped";
  EXPECT_EQ(gpus[0].other_apps, (std::vector<std::string>{"ComfyUI", "blender"}));
  EXPECT_EQ(gpus[0].other_mb, 4000u) << "the model server is the user's own; an unknown amount counts 0";
  EXPECT_EQ(gpus[1].compute_capability, std::nullopt);
  EXPECT_EQ(gpus[1].other_mb, 2000u);
  // Without a program listing no foreign use is assumed, and without a card listing there are no
  // cards; neither case is an error.
  facts.programs.reset();
  EXPECT_EQ(read_plan_gpus(facts)[0].other_mb, 0u);
  EXPECT_TRUE(read_plan_gpus({}).empty());
}

// ---- the plan record ------------------------------------------------------------------------------

Plan sample_plan() {
  // This warning has an index and a name but no mb, so the round trip covers an empty optional
  // beside filled ones.
  auto plan = compute_plan(input({card(0, 16384)}));
  plan.warnings.push_back({"laptop", 0, "x", std::nullopt});
  return plan;
}

TEST(PlanRecord, writes_every_field_in_order_and_reads_back) {
  auto plan = sample_plan();
  auto json = to_json_value(plan);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The order is checked as well as the names, because the array form below identifies a value by
  // its position alone.
  EXPECT_EQ(keys, (std::vector<std::string>{"gpus", "asrGpu", "asrModel", "asrTier", "diarizationGpu", "llmSource", "llmGpu",
                                            "llmBudgetMb", "llmClass", "llmExample", "copilot", "translation",
                                            "thinkingCross", "warnings", "recordingClass", "recordingExample",
                                            "summaryClass", "summaryExample"}));
  EXPECT_EQ(json["llmSource"], "ollama");
  EXPECT_EQ(to_json_value(read_value<Plan>(json)), json);

  Json array = Json::array();
  for (const auto& [key, value] : json.items()) array.push_back(value);
  EXPECT_EQ(to_json_value(read_value<Plan>(array)), json) << "the array form in table order";
}

TEST(PlanRecord, reading_accepts_what_may_be_left_out_and_names_what_fails) {
  auto base = to_json_value(sample_plan());
  auto without = [&](std::initializer_list<const char*> keys) {
    auto json = base;
    for (auto key : keys) json.erase(key);
    return json;
  };
  // Left out, the four recording and summary texts become empty and the card index becomes no
  // card. Writing the plan again makes these defaults visible as values.
  auto lean = read_value<Plan>(without({"recordingClass", "recordingExample", "summaryClass", "summaryExample", "asrGpu"}));
  auto written = to_json_value(lean);
  EXPECT_EQ(written["recordingClass"], "");
  EXPECT_EQ(written["summaryExample"], "");
  EXPECT_EQ(written["asrGpu"], nullptr);
  auto nulled = base;
  nulled["asrGpu"] = nullptr;
  // An unknown key is ignored on reading and is therefore gone when the plan is written again.
  nulled["unknown"] = 1;
  // A warning needs only its code; the other three values come back as null.
  nulled["warnings"] = Json::parse(R"([{"code":"noGpu"}])");
  auto read = to_json_value(read_value<Plan>(nulled));
  EXPECT_FALSE(read.contains("unknown"));
  EXPECT_EQ(read["asrGpu"], nullptr);
  EXPECT_EQ(read["warnings"], Json::parse(R"([{"code":"noGpu","gpu":null,"name":null,"mb":null}])"));
  // An empty list is accepted, whereas leaving the key out is refused in the cases below.
  auto empty_warnings = base;
  empty_warnings["warnings"] = Json::array();
  EXPECT_NO_THROW(read_value<Plan>(empty_warnings));

  auto with = [&](const char* key, Json value) {
    auto json = base;
    json[key] = std::move(value);
    return json;
  };
  auto copilot_without_reason = base;
  // The gap lies inside the nested record, and the message names the inner field without its
  // parent.
  copilot_without_reason["copilot"].erase("reason");
  auto short_array = Json::array();
  // Leaving out the last value gives 17 elements, and adding two gives 19, one on either side of
  // the 18 expected. An object may omit summaryExample, but the array form may not.
  for (const auto& [key, value] : base.items())
    if (key != "summaryExample") short_array.push_back(value);
  auto long_array = short_array;
  long_array.push_back("");
  long_array.push_back("");
  struct Case {
    const char* what;
    Json value;
    std::string message;
  };
  // The messages are compared in full because a refused command passes them on to its caller,
  // behind a prefix naming the argument and the command.
  std::vector<Case> cases = {
      {"no warnings", without({"warnings"}), "missing field `warnings`"},
      {"source in other case", with("llmSource", "lmstudio"),
       "unknown variant `lmstudio`, expected one of `builtin`, `lmStudio`, `ollama`, `localOther`, `online`, `none`"},
      {"negative budget", with("llmBudgetMb", -1), "invalid value: integer `-1`, expected u64"},
      {"fractional budget", with("llmBudgetMb", 1.5), "invalid type: floating point `1.5`, expected u64"},
      {"index as text", with("llmGpu", "1"), "invalid type: string \"1\", expected u32"},
      {"copilot without reason", copilot_without_reason, "missing field `reason`"},
      {"17 elements", short_array, "invalid length 17, expected struct Plan with 18 elements"},
      {"19 elements", long_array, "invalid length 19, expected struct Plan with 18 elements"},
      {"a short card", with("gpus", Json::parse(R"([[0,"x",1]])")), "invalid length 3, expected struct PlanGpu with 4 elements"},
  };
  for (const auto& c : cases) {
    try {
      (void)read_value<Plan>(c.value);
      // Reached only if reading did not throw; without this line a bad value that is accepted
      // would go unnoticed.
      ADD_FAILURE() << c.what << " was read";
    } catch (const RecordError& error) {
      EXPECT_EQ(error.what(), c.message) << c.what;
    }
  }
  // The repeated key has to survive parsing for read_value to refuse it. Parsing stands outside
  // the expectation, so an exception from it would fail the test.
  auto twice = parse_json(R"({"code":"noGpu","code":"laptop"})");
  EXPECT_THROW(read_value<Warning>(twice), RecordError);
  EXPECT_NO_THROW(read_value<Plan>(with("llmSource", "lmStudio")));
}

// ---- the commands -----------------------------------------------------------------------------------

class BestSettingsCommands : public database::testing::AppWithDataFolder {
 protected:
  BestSettingsCommands()
      : path_("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH"))),
        cards_("NVIDIA_SMI_STAND_IN_CARDS", "NVIDIA GeForce RTX 4060,8188,7000,1188,12"),
        apps_("NVIDIA_SMI_STAND_IN_APPS", "0,/usr/bin/python3,900") {
    perf_check::register_perf_check(*app_);
    register_best_settings(*app_);
  }
  // This body runs before the members and the base class are destroyed, so the session loop ends
  // while the app still exists. Tests that never started the assistant skip the step.
  ~BestSettingsCommands() override {
    if (copilot_started_) app_->run_exit_steps();  // ends the assistant's session loop
  }
  void start_copilot() {
    copilot::init_copilot(*app_);
    copilot_started_ = true;
  }
  // The pool comes from the app's database state, so the tests call initialize_fresh_database
  // first. Emptying the table lets a second call replace the row instead of adding another with
  // the same id.
  void use_provider(const std::string& provider) {
    auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
    auto connection = pool->acquire();
    connection->execute_script(fmt::format(
        "DELETE FROM settings; INSERT INTO settings (id, provider, model, whisperModel, ollamaEndpoint) "
        "VALUES ('1', '{}', 'm', 'small', '{}')",
        provider, stand_in_.url()));
  }
  // A failed command is recorded as a test failure, and null is returned so that the checks after
  // it still run.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto answer = call(name, std::move(args));
    if (!answer) ADD_FAILURE() << name << ": " << answer.error();
    return answer.value_or(Json());
  }
  Json file(const char* name) { return Json::parse(std::ifstream(data_ / name)); }
  // Counts the speed measurements by a phrase from the prompt they send, so provider requests
  // without that phrase are left out.
  std::size_t probes() {
    std::size_t count = 0;
    for (const auto& request : stand_in_.requests())
      if (request.body.find("你是翻譯") != std::string::npos) ++count;
    return count;
  }
  stand_in::ProviderStandIn stand_in_;
  ScopedEnv path_, cards_, apps_;
  bool copilot_started_ = false;
};

TEST_F(BestSettingsCommands, a_plan_measures_the_model_once_and_then_takes_the_stored_speed) {
  ok("initialize_fresh_database");
  use_provider("");
  auto none = ok("best_settings_plan");
  EXPECT_EQ(none["speedCached"], false);
  EXPECT_EQ(none["llmError"], nullptr);
  EXPECT_EQ(none["plan"]["llmClass"], "none") << "no provider: nothing to measure";
  EXPECT_EQ(probes(), 0u);
  // The missing file shows that the performance check was not run at all, rather than run without
  // a model.
  EXPECT_FALSE(std::filesystem::exists(data_ / "perf_check_last.json"));

  use_provider("ollama");
  // The rule matches the same phrase that probes() counts, so each counted measurement gets this
  // reply.
  stand_in_.add_chat_rule({{"systemContains", "你是翻譯"}, {"reply", "We meet the client next Tuesday at 2 pm."}});
  auto first = ok("best_settings_plan", {{"uiLanguage", "en"}});
  EXPECT_EQ(first["speedCached"], false);
  EXPECT_EQ(first["llmError"], nullptr);
  EXPECT_EQ(probes(), 1u);
  EXPECT_TRUE(file("perf_check_last.json")["llm"]["charsPerSec"].is_number()) << "the check it ran is kept";
  auto plan = first["plan"];
  EXPECT_EQ(plan["llmSource"], "ollama");
  EXPECT_EQ(plan["asrGpu"], 0);
  EXPECT_EQ(plan["asrModel"], "large-v3-turbo");
  // 8188 - 900 - 2560 = 4728 MB. The free amount in the listing, 7000 MB, does not enter the
  // budget.
  EXPECT_EQ(plan["gpus"], Json::parse(R"([{"index":0,"name":"NVIDIA GeForce RTX 4060","totalMb":8188,"budgetMb":4728}])"))
      << "the python program's 900 MB are taken off";
  EXPECT_EQ(plan["warnings"], Json::parse(R"([{"code":"foreign","gpu":0,"name":"python3","mb":900}])"));

  auto second = ok("best_settings_plan", {{"uiLanguage", "en"}});
  EXPECT_EQ(second["speedCached"], true);
  EXPECT_EQ(probes(), 1u) << "a fresh stored check stands in for a new one";
  // The speed is not part of the plan, so equal plans mean that the stored value leads to the same
  // choices as the fresh one.
  EXPECT_EQ(second["plan"], plan);
}

TEST_F(BestSettingsCommands, a_model_that_does_not_answer_gives_its_reason) {
  ok("initialize_fresh_database");
  use_provider("ollama");
  // The provider answers with an error, so no speed is obtained. The command itself still
  // succeeds: the reason goes into llmError, and the plan leaves the assistant and translation
  // off.
  stand_in_.add_chat_rule({{"systemContains", "你是翻譯"}, {"status", 500}, {"errorBody", "model not loaded"}});
  auto answer = ok("best_settings_plan");
  EXPECT_EQ(answer["speedCached"], false);
  EXPECT_TRUE(answer["llmError"].is_string()) << answer.dump();
  EXPECT_EQ(answer["plan"]["copilot"]["reason"], "noLlm");
  EXPECT_EQ(answer["plan"]["translation"], "off");
}

TEST_F(BestSettingsCommands, applying_changes_the_three_stores_and_keeps_the_plan) {
  auto plan = to_json_value(compute_plan(input({card(0, 16384)})));
  // Both intervals lie outside the assistant's bounds on purpose; 10 is raised to 30 and 1000
  // lowered to 600 in the checks below.
  plan["copilot"] = {{"enabled", true}, {"notesIntervalSec", 10}, {"suggestions", true}, {"suggestIntervalSec", 1000}, {"reason", "tier14"}};
  plan["thinkingCross"] = true;

  // Called before the assistant is started, so the command has to stop ahead of its first store;
  // the absent files confirm it.
  auto early = call("best_settings_apply", {{"plan", plan}});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "Pip 助理尚未初始化");
  for (auto name : {"llm_options.json", "diarization_settings.json", "best_settings_last.json"})
    EXPECT_FALSE(std::filesystem::exists(data_ / name)) << name;

  start_copilot();
  auto settings = copilot::copilot_state(*app_)->settings_copy();
  // Neither value belongs to a plan, so both must come through the apply unchanged.
  settings.provider = "ollama";
  settings.max_concurrent = 3;
  ASSERT_TRUE(copilot::set_copilot_settings(*app_, settings));
  // liveQa and qa start opposite to what the plan sets, so the apply has to flip both. The summary
  // switch is not set from a plan and must stay true.
  std::ofstream(data_ / "llm_options.json") << R"({"summaryAllowThinking": true, "liveQaAllowThinking": true, "qaAllowThinking": false})";
  std::ofstream(data_ / "diarization_settings.json") << R"({"useCpu": true, "threads": 4})";

  EXPECT_EQ(ok("best_settings_apply", {{"plan", plan}}), nullptr);
  auto applied = copilot::copilot_state(*app_)->settings_copy();
  EXPECT_TRUE(applied.enabled && applied.notes_enabled && applied.follow_up && applied.risk && applied.lookup && applied.actions);
  EXPECT_EQ(applied.notes_interval_sec, 30u) << "kept within the assistant's own bounds";
  EXPECT_EQ(applied.suggest_interval_sec, 600u);
  EXPECT_EQ(applied.provider, "ollama");
  EXPECT_EQ(applied.max_concurrent, 3u);
  auto options = file("llm_options.json");
  EXPECT_EQ(options["summaryAllowThinking"], true);
  EXPECT_EQ(options["qaAllowThinking"], true);
  EXPECT_EQ(options["projectAllowThinking"], true);
  EXPECT_EQ(options["liveQaAllowThinking"], false);
  EXPECT_EQ(options["translationAllowThinking"], false);
  EXPECT_EQ(file("diarization_settings.json"), Json::parse(R"({"useCpu":false,"threads":4})"));
  std::ifstream kept(data_ / "best_settings_last.json");
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  // The kept file holds the plan as it was given, with intervals of 10 and 1000, and not the
  // bounded values the assistant took over.
  EXPECT_EQ(text, write_json_pretty(to_json_value(read_value<Plan>(plan))));

  // This plan turns the assistant off and has no analysis card. notes_enabled still ends up true,
  // because applying sets it regardless of the plan, and useCpu flips to true with the 4 threads
  // kept.
  auto off = plan;
  off["copilot"] = {{"enabled", false}, {"notesIntervalSec", 300}, {"suggestions", false}, {"suggestIntervalSec", 180}, {"reason", "noLlm"}};
  off["diarizationGpu"] = nullptr;
  // Applying does not look at the speech model, so a made-up name goes into the record as it is.
  off["asrModel"] = "something else";
  EXPECT_EQ(ok("best_settings_apply", {{"plan", off}}), nullptr);
  applied = copilot::copilot_state(*app_)->settings_copy();
  EXPECT_FALSE(applied.enabled || applied.follow_up || applied.risk || applied.lookup || applied.actions);
  EXPECT_TRUE(applied.notes_enabled);
  EXPECT_EQ(file("diarization_settings.json"), Json::parse(R"({"useCpu":true,"threads":4})"));
  EXPECT_EQ(file("best_settings_last.json")["asrModel"], "something else");

  // The plan is refused while the arguments are read, before anything is applied, so the kept file
  // still has the earlier budget.
  auto bad = off;
  bad["llmBudgetMb"] = -5;
  auto refused = call("best_settings_apply", {{"plan", bad}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid args `plan` for command `best_settings_apply`: invalid value: integer `-5`, expected u64");
  EXPECT_EQ(file("best_settings_last.json")["llmBudgetMb"], off["llmBudgetMb"]);
}

TEST_F(BestSettingsCommands, a_failed_store_stops_the_later_steps) {
  start_copilot();
  auto plan = to_json_value(compute_plan(input({card(0, 16384)})));
  ok("best_settings_apply", {{"plan", plan}});
  auto before = file("best_settings_last.json");
  std::filesystem::remove(data_ / "llm_options.json");
  // A folder under this name makes the second store fail, after the assistant's settings have
  // already been changed.
  std::filesystem::create_directory(data_ / "llm_options.json");  // cannot be written as a file
  // Removed so that its absence afterwards shows that the step behind the failure was not reached.
  std::filesystem::remove(data_ / "diarization_settings.json");

  // The two changes tell the steps apart: enabled turning false shows that the first store went
  // through, while the new model name would appear in the kept plan had it been rewritten.
  plan["copilot"]["enabled"] = false;
  plan["asrModel"] = "changed";
  EXPECT_FALSE(call("best_settings_apply", {{"plan", plan}}));
  EXPECT_FALSE(copilot::copilot_state(*app_)->settings_copy().enabled) << "the store before the failure keeps its change";
  EXPECT_FALSE(std::filesystem::exists(data_ / "diarization_settings.json"));
  EXPECT_EQ(file("best_settings_last.json"), before);
}

}  // namespace
}  // namespace tovrinax::best_settings

#include "copilot/session.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "perf_check/apply.hpp"
#include "perf_check/perf_check.hpp"
#include "perf_check/register.hpp"
#include "provider_stand_in.hpp"
#include "testing/library_app.hpp"
#include "testing/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::perf_check {
namespace {

using tovrinax::testing::ScopedEnv;

// Used memory is derived from the other two, so `free` must not exceed `total` or the unsigned
// subtraction wraps. gpu(0, 8192, 1999) has 6193 MB in use.
PerfGpu gpu(std::uint32_t index, std::uint64_t total, std::uint64_t free) {
  return {index, fmt::format("GPU-{}", index), "card", total - free, total, free, 0};
}
// The total time is fixed at 3000 ms and the speed is given directly, so a case can pair a speed
// with a first-token time that would not produce it.
LlmProbe speed(double cps, std::optional<std::uint64_t> first = std::nullopt, bool thinks = false) {
  return {"m", first, 3000, cps, thinks};
}
// Takes the first entry for the feature and drops the feature name. A feature with no entry gives
// a null Json, which lets a case expect that nothing was said about it.
Json recommendation(const std::vector<PerfRecommendation>& all, std::string_view feature) {
  for (const auto& r : all)
    if (r.feature == feature) {
      Json actions = Json::array();
      for (const auto& a : r.actions) actions.push_back(to_json(a));
      return {{"level", r.level}, {"reason", r.reason}, {"actions", actions}};
    }
  return nullptr;
}

// The settings page and the kept last check read these keys; the actions go back as they came.
TEST(PerfCheckText, a_result_is_written_under_the_pages_keys_in_their_order) {
  // The comparison is on the written text, so a moved or renamed key fails as surely as a wrong
  // value. Missing optionals must appear as null and not be left out.
  PerfCheckResult result;
  result.gpus = {{0, "GPU-0", "card", 100, 8000, 7900, 12}};
  result.apps = {{0, "python3", "python", std::nullopt}};
  result.cpu_threads = 8;
  result.llm = LlmProbe{"m", std::nullopt, 3000, 12.5, true};
  result.recommendations = {{"copilot", "warn", "slow", {CopilotNotesInterval{180}, ThinkingAllOff{}}}};
  result.hints = {"h"};
  result.checked_at = "t";
  EXPECT_EQ(write_json(to_json(result)),
            R"({"gpus":[{"index":0,"uuid":"GPU-0","name":"card","usedMb":100,"totalMb":8000,"freeMb":7900,"util":12}],)"
            R"("apps":[{"gpu":0,"name":"python3","kind":"python","usedMb":null}],"cpuThreads":8,)"
            R"("llm":{"model":"m","firstTokenMs":null,"totalMs":3000,"charsPerSec":12.5,"thinksWhenOff":true},)"
            R"("llmError":null,"recommendations":[{"feature":"copilot","level":"warn","reason":"slow","actions":)"
            R"([{"kind":"copilotNotesInterval","seconds":180},{"kind":"thinkingAllOff"}]}],"hints":["h"],"checkedAt":"t"})");
  // The round trip compares only which kind of action came back, not the seconds it carries.
  for (const auto& action : result.recommendations[0].actions)
    EXPECT_EQ(action_from_json(to_json(action)).value().index(), action.index());
}

// Most cases sit in pairs on either side of a limit, so moving a limit by one step breaks a named
// case. The `what` text is printed on failure to tell the rows apart.
TEST(PerfRecommendations, per_feature_from_cards_and_speed) {
  struct Case {
    const char* what;
    std::vector<PerfGpu> gpus;
    std::optional<LlmProbe> llm;
    std::string_view feature;
    Json expected;  // level, reason and actions
  };
  // An explicit empty array, because recommendation() builds an array even when there are no
  // actions, and an empty array does not equal null.
  auto no_actions = Json::array();
  std::vector<Case> cases = {
      {"no card", {}, speed(30), "asr", {{"level", "warn"}, {"reason", "沒有 NVIDIA GPU：辨識只能用 CPU，長會議會比較慢"}, {"actions", no_actions}}},
      {"1999 free", {gpu(0, 8192, 1999)}, speed(30), "asr",
       {{"level", "warn"}, {"reason", "每張 GPU 的空閒記憶體都不到 2 GB（最多 GPU 0 剩 1,999 MB），辨識可能變慢"}, {"actions", no_actions}}},
      {"equal free: the later card", {gpu(0, 8192, 3000), gpu(1, 8192, 3000)}, speed(30), "asr",
       {{"level", "good"}, {"reason", "GPU 1 還有 3,000 MB 空閒"}, {"actions", no_actions}}},
      {"1499 free", {gpu(0, 8192, 1499), gpu(1, 8192, 5000)}, speed(30), "diarization",
       {{"level", "warn"}, {"reason", "GPU 記憶體不夠，分析說話者建議用 CPU（失敗時本來也會自動改用 CPU）"},
        {"actions", Json::parse(R"([{"kind":"diarizationCpu"}])")}}},
      {"1500 free", {gpu(0, 8192, 1500)}, speed(30), "diarization",
       {{"level", "good"}, {"reason", "GPU 有足夠的空閒記憶體"}, {"actions", no_actions}}},
      {"25 cps, 5000 ms", {}, speed(25, 5000), "translation", {{"level", "good"}, {"reason", "每秒約 25 字"}, {"actions", no_actions}}},
      {"25 cps, 5001 ms", {}, speed(25, 5001), "translation",
       {{"level", "warn"}, {"reason", "每秒約 25 字、第一個字要等超過 5 秒，字幕會慢幾秒"}, {"actions", no_actions}}},
      {"10 cps", {}, speed(10), "translation", {{"level", "warn"}, {"reason", "每秒約 10 字，字幕會慢幾秒"}, {"actions", no_actions}}},
      {"9.9 cps", {}, speed(9.9), "translation",
       {{"level", "bad"}, {"reason", "每秒只有約 9.9 字，即時翻譯會跟不上"}, {"actions", no_actions}}},
      {"two 6144 cards at 20", {gpu(0, 6144, 5000), gpu(1, 6144, 5000)}, speed(20), "copilot",
       {{"level", "good"}, {"reason", "速度足夠，現場記錄和建議都可以開"}, {"actions", no_actions}}},
      {"two 6143 cards at 20", {gpu(0, 6143, 5000), gpu(1, 6143, 5000)}, speed(20), "copilot",
       {{"level", "warn"}, {"reason", "只有一張 GPU 或 VRAM 較少：建議只開現場記錄（每 3 分鐘），先關掉建議"},
        {"actions", Json::parse(R"([{"kind":"copilotSuggestionsOff"},{"kind":"copilotNotesInterval","seconds":180}])")}}},
      {"7.9 cps", {}, speed(7.9), "copilot",
       {{"level", "bad"}, {"reason", "速度太慢，Pip 助理會跟不上"},
        {"actions", Json::parse(R"([{"kind":"copilotSuggestionsOff"},{"kind":"copilotNotesInterval","seconds":300}])")}}},
      {"probe failed", {}, std::nullopt, "copilot",
       {{"level", "bad"}, {"reason", "本機 LLM 沒有回應"}, {"actions", Json::parse(R"([{"kind":"copilotSuggestionsOff"}])")}}},
      {"probe failed", {}, std::nullopt, "postSummary", nullptr},
      {"thinks when off", {}, speed(0, std::nullopt, true), "postSummary",
       {{"level", "warn"}, {"reason", "這個模型關閉思考後仍會輸出思考內容，會慢很多；建議換一個非思考版的模型"},
        {"actions", Json::parse(R"([{"kind":"thinkingAllOff"}])")}}},
  };
  for (const auto& c : cases) {
    // No programs are passed, so the outcome depends on the cards and the probe alone. The
    // language is fixed because the reasons are compared word for word.
    auto [all, hints] = build_perf_recommendations(InterfaceLanguage::zh_tw, c.gpus, {}, c.llm);
    EXPECT_EQ(recommendation(all, c.feature), c.expected) << c.what;
    // Without a probe result the postSummary entry is absent, which leaves four entries instead of
    // five.
    EXPECT_EQ(all.size(), c.llm ? 5u : 4u) << c.what;
  }
}

TEST(PerfRecommendations, programs_on_the_cards_and_hints) {
  // GPU 0 has 22576 of 24576 MB in use, about 92 percent, while GPU 1 is near half. The third card
  // reports a total of 0 and must not disturb the result.
  std::vector<PerfGpu> gpus = {gpu(0, 24576, 2000), gpu(1, 12288, 6000), {2, "GPU-2", "empty", 0, 0, 0, 0}};
  // Each row tries one rule. Windows and Unix paths are cut to the last part, and a trailing \r is
  // tolerated. The kind can come from the folder: a plain python under ComfyUI is listed as
  // comfyui. The second python3 row on GPU 0 is folded into the first, whose unknown memory stays
  // null. Blender at 1000 MB is listed, while Xorg at 999 and obs with no figure are not. A row
  // for an unknown card or with too few fields is skipped.
  auto apps = parse_gpu_programs(
      "GPU-1, C:\\Program Files\\LM Studio\\llama-server.exe, 5000\n"
      "GPU-0, C:\\Users\\a\\.lmstudio\\bin\\llama-server.exe, 9000\r\n"
      "GPU-0, /usr/bin/python3, [N/A]\n"
      "GPU-0, /usr/bin/python3, 300\n"
      "GPU-1, /opt/ComfyUI/venv/bin/python, 4000\n"
      "GPU-0, /usr/lib/xorg/Xorg, 999\n"
      "GPU-0, /usr/bin/blender, 1000\n"
      "GPU-0, /usr/bin/obs, \n"
      "GPU-9, /usr/bin/python, 100\n"
      "GPU-1, /opt/tovrinax/kestrune, 800\n"
      "short, line\n",
      gpus);
  // The expected list follows the order of the rows, so the LM Studio entry on GPU 1 comes before
  // the one on GPU 0.
  Json listed = Json::array();
  for (const auto& a : apps) listed.push_back({a.gpu, a.name, a.kind, a.used_mb ? Json(*a.used_mb) : Json()});
  EXPECT_EQ(listed, Json::parse(R"([[1,"llama-server.exe","lmstudio",5000],[0,"llama-server.exe","lmstudio",9000],
                                    [0,"python3","python",null],[1,"python","comfyui",4000],[0,"blender","other",1000],
                                    [1,"kestrune","tovrinax",800]])"));
  EXPECT_TRUE(parse_gpu_programs("GPU-0, /usr/bin/python, 100", {}).empty()) << "no cards, no programs";

  // The two LM Studio entries merge into one hint that names both cards. Blender and kestrune are
  // in the program list but get no hint of their own.
  auto [all, hints] = build_perf_recommendations(InterfaceLanguage::zh_tw, gpus, apps, speed(30));
  EXPECT_EQ(hints, (std::vector<std::string>{
                       "LM Studio 的模型同時用到 GPU 0、1：建議載入模型時在 LM Studio 的 GPU 設定只選 GPU 1，讓 GPU 0 留給語音辨識。",
                       "python3 正在使用 GPU 0，開會前可以先關閉。",
                       "ComfyUI（python.exe） 正在使用 GPU 1，開會前可以先關閉。",
                       "有 GPU 的記憶體快滿了。NVIDIA 驅動預設會借用系統記憶體（NVIDIA 控制台 → 管理 3D 設定 →「CUDA - Sysmem "
                       "Fallback Policy」），不會報錯但會變得非常慢；可以自行決定要不要改成「Prefer No Sysmem Fallback」。"}));
}

TEST(PerfRecommendations, speed_counts_the_generation_after_the_first_piece) {
  // 50 characters over 3000 - 1000 = 2000 ms make 25 per second. With no first-piece time the
  // whole 3000 ms counts, and 10 / 3 is rounded to one decimal, 3.3.
  EXPECT_DOUBLE_EQ(chars_per_second(50, 1000, 3000), 25.0);
  EXPECT_DOUBLE_EQ(chars_per_second(10, std::nullopt, 3000), 3.3);
  EXPECT_DOUBLE_EQ(chars_per_second(1, 3000, 3000), 1000.0) << "no generation time counts as 1 ms";
  EXPECT_DOUBLE_EQ(chars_per_second(0, 100, 3000), 0.0);
}

TEST(PerfActions, read_exactly_the_four_kinds) {
  // An unknown extra key is ignored, so only the kind and the fields that kind needs decide the
  // outcome.
  EXPECT_TRUE(std::holds_alternative<DiarizationCpu>(action_from_json({{"kind", "diarizationCpu"}, {"x", 1}}).value()));
  EXPECT_EQ(std::get<CopilotNotesInterval>(action_from_json({{"kind", "copilotNotesInterval"}, {"seconds", 180}}).value()).seconds,
            180u);
  // Refused in turn: a kind in the wrong case, missing seconds, negative seconds, no kind at all,
  // and a bare string instead of an object.
  for (const auto& bad : {Json{{"kind", "DiarizationCpu"}}, Json{{"kind", "copilotNotesInterval"}}, Json{{"kind", "copilotNotesInterval"}, {"seconds", -1}},
                          Json{{"seconds", 1}}, Json("diarizationCpu")})
    EXPECT_FALSE(action_from_json(bad)) << bad.dump();
  EXPECT_NE(action_from_json({{"kind", "fast"}}).error().find("`fast`"), std::string::npos);
}

// The commands on a fresh library: the cards from the stand-in nvidia-smi, the model from the
// provider stand-in as the summaries' Ollama server.
class PerfCommands : public database::testing::AppWithDataFolder {
 protected:
  PerfCommands()
      : path_("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH"))),
        cards_("NVIDIA_SMI_STAND_IN_CARDS", "NVIDIA GeForce RTX 4060,8188,7000,1188,12"),
        apps_("NVIDIA_SMI_STAND_IN_APPS", "0,/usr/bin/python3,900") {
    register_perf_check(*app_);
  }
  void use_stand_in_model() {
    auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
    auto connection = pool->acquire();
    connection->execute_script(fmt::format(
        "DELETE FROM settings; INSERT INTO settings (id, provider, model, whisperModel, ollamaEndpoint) "
        "VALUES ('1', 'ollama', 'm', 'small', '{}')",
        stand_in_.url()));
  }
  // A refused command is recorded as a failure but does not stop the test; the caller goes on with
  // a null Json. Use call() directly where a refusal is expected.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto answer = call(name, std::move(args));
    if (!answer) ADD_FAILURE() << name << ": " << answer.error();
    return answer.value_or(Json());
  }
  stand_in::ProviderStandIn stand_in_;
  ScopedEnv path_, cards_, apps_;
};

TEST_F(PerfCommands, a_check_measures_the_model_and_keeps_its_result) {
  // With no database the check still succeeds: the probe's error is carried in the result, and the
  // four entries that need no probe are there.
  auto early = ok("perf_check_run");
  EXPECT_EQ(early["llm"], Json(nullptr));
  EXPECT_EQ(early["llmError"], "資料庫尚未就緒");
  EXPECT_EQ(early["recommendations"].size(), 4u);

  ok("initialize_fresh_database");
  use_stand_in_model();
  // The rule is matched on the start of the probe's system prompt in run.cpp, so rewording that
  // prompt means changing this text too. The think block arrives inside the answer, which is what
  // must set `thinksWhenOff`.
  stand_in_.add_chat_rule({{"systemContains", "你是翻譯"},
                           {"chunks", {"<think>hmm</think>", "We meet the client ", "next Tuesday at 2 pm."}},
                           {"intervalMs", 100}});
  auto result = ok("perf_check_run");
  // Stops here when the probe failed, because the lines below read fields inside `llm`.
  ASSERT_TRUE(result["llm"].is_object()) << result.dump();
  EXPECT_EQ(result["llm"]["model"], "m");
  EXPECT_EQ(result["llm"]["thinksWhenOff"], true);
  EXPECT_TRUE(result["llm"]["firstTokenMs"].is_number());
  EXPECT_GT(result["llm"]["charsPerSec"].get<double>(), 0.0);
  // Three pieces sent 100 ms apart have two gaps, hence at least 200 ms.
  EXPECT_GE(result["llm"]["totalMs"].get<std::uint64_t>(), 200u);
  EXPECT_EQ(result["gpus"][0]["name"], "NVIDIA GeForce RTX 4060");
  EXPECT_EQ(result["gpus"][0]["util"], 12);
  EXPECT_EQ(result["apps"], Json::parse(R"([{"gpu":0,"name":"python3","kind":"python","usedMb":900}])"));
  EXPECT_GE(result["cpuThreads"].get<int>(), 1);
  EXPECT_TRUE(result["checkedAt"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(result["recommendations"].back()["feature"], "postSummary");
  // The kept file must equal the returned answer in full, the time of the check included.
  std::ifstream stored(data_ / "perf_check_last.json");
  EXPECT_EQ(Json::parse(stored), result);
}

TEST_F(PerfCommands, actions_change_only_their_settings_in_list_order) {
  // The answer is the number of actions applied, so an empty list is a success with 0.
  EXPECT_EQ(ok("perf_check_apply", {{"actions", Json::array()}}), 0);
  EXPECT_EQ(ok("perf_check_apply", {{"actions", Json::parse(R"([{"kind":"diarizationCpu"}])")}}), 1);
  EXPECT_EQ(Json::parse(std::ifstream(data_ / "diarization_settings.json")), Json::parse(R"({"useCpu":true,"threads":0})"));

  // Both switches start as true so that the later checks can tell an untouched file from a changed
  // one.
  std::ofstream(data_ / "llm_options.json") << R"({"summaryAllowThinking": true, "qaAllowThinking": true})";
  // The valid action comes first on purpose: the whole list is parsed before the first action is
  // applied, so the unreadable second one must keep it from taking effect.
  auto unknown = call("perf_check_apply", {{"actions", Json::parse(R"([{"kind":"thinkingAllOff"},{"kind":"faster"}])")}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("faster"), std::string::npos);
  // Reads the file again at each call, so every check sees what is on disk at that moment.
  auto options = [&] { return Json::parse(std::ifstream(data_ / "llm_options.json")); };
  EXPECT_EQ(options()["qaAllowThinking"], true) << "an unreadable list applies nothing";

  auto early = call("perf_check_apply", {{"actions", Json::parse(R"([{"kind":"copilotSuggestionsOff"},{"kind":"thinkingAllOff"}])")}});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "Pip 助理尚未初始化");
  EXPECT_EQ(options()["qaAllowThinking"], true) << "the second action is never tried";

  // `summaryAllowThinking` keeps its value, while the other four become false, three of them
  // without having been in the file before.
  EXPECT_EQ(ok("perf_check_apply", {{"actions", Json::parse(R"([{"kind":"thinkingAllOff"}])")}}), 1);
  EXPECT_EQ(options()["summaryAllowThinking"], true);
  EXPECT_EQ(options()["qaAllowThinking"], false);
  EXPECT_EQ(options()["projectAllowThinking"], false);
  EXPECT_EQ(options()["liveRiskAllowThinking"], false);
  EXPECT_EQ(options()["liveLookupAllowThinking"], false);

  // Done only now, because the refusal checked above needs the assistant to be absent.
  copilot::init_copilot(*app_);
  EXPECT_EQ(ok("perf_check_apply",
               {{"actions", Json::parse(R"([{"kind":"copilotSuggestionsOff"},{"kind":"copilotNotesInterval","seconds":300}])")}}),
            2);
  // Turning suggestions off clears all four switches, and the interval from the second action
  // shows that both were applied to the same settings.
  auto settings = copilot::copilot_state(*app_)->settings_copy();
  EXPECT_FALSE(settings.follow_up || settings.risk || settings.lookup || settings.actions);
  EXPECT_EQ(settings.notes_interval_sec, 300u);
  app_->run_exit_steps();  // ends the assistant's session loop
}

}  // namespace
}  // namespace tovrinax::perf_check

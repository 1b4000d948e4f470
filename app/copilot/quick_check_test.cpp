#include "copilot/commands.hpp"
#include "copilot/quick_check.hpp"
#include "copilot/session.hpp"
#include "testing/library_app.hpp"
#include "database/sqlite/pool.hpp"
#include "database/settings_repository.hpp"
#include "database/sqlite/sqlite.hpp"
#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "testing/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

namespace tovrinax::copilot {
namespace {

using tovrinax::testing::ScopedEnv;

// The cards are the stand-in's nvidia-smi; the model's speed comes from a probe of the test's own,
// placed in the App's state where the performance check places the real one.
class QuickCheck : public database::testing::AppWithDataFolder {
 protected:
  QuickCheck()
      : path_("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH"))),
        cards_("NVIDIA_SMI_STAND_IN_CARDS", "NVIDIA GeForce RTX 4060,8188,2000;NVIDIA RTX A2000,6144,900") {
    register_copilot_commands(app_->commands());
  }
  ~QuickCheck() override {
    // Only a test that called start_copilot has a session loop to end.
    if (copilot_started_) app_->run_exit_steps();  // ends the assistant's session loop
  }
  void start_copilot() {
    init_copilot(*app_);
    copilot_started_ = true;
  }

  // The first call places the probe in the App's state; later calls change what it answers.
  void probe_answers(std::expected<LlmSpeed, std::string> answer) {
    {
      // The inner block releases the lock before the App's state is touched; the probe takes the
      // same lock when it runs.
      std::lock_guard hold(answer_lock_);
      answer_ = std::move(answer);
    }
    app_->state().manage(std::make_shared<LlmSpeedProbe>(LlmSpeedProbe{[this](App&) {
      // Counted before the answer is read, so failed measurements count as well. The lambda reads
      // answer_ at call time, which is why a probe placed earlier gives the newest answer.
      ++probes_;
      std::lock_guard hold(answer_lock_);
      return answer_;
    }}));
  }
  void summaries_on(const std::string& provider, const std::string& model = "m") {
    // The database is created on the first call only; later calls reuse it.
    if (!app_->state().try_get<database::AppState>()) ok("initialize_fresh_database");
    auto connection = pool()->acquire();
    // The insert makes sure the single settings row exists and is ignored when it does; the update
    // then sets provider and model, so a second call replaces the first choice.
    connection->execute_script(fmt::format(
        "INSERT OR IGNORE INTO settings (id, provider, model, whisperModel) VALUES ('1', '', '', 'small');"
        "UPDATE settings SET provider = '{}', model = '{}'",
        provider, model));
  }
  std::shared_ptr<database::ConnectionPool> pool() {
    return app_->state().try_get<database::AppState>()->db_manager->pool();
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    auto answer = call(name, std::move(args));
    // Records the failure without ending the test; the null JSON returned then fails the caller's
    // comparison too.
    if (!answer) ADD_FAILURE() << name << ": " << answer.error();
    return answer.value_or(Json());
  }

  ScopedEnv path_, cards_;
  std::atomic<int> probes_{0};
  std::mutex answer_lock_;
  std::expected<LlmSpeed, std::string> answer_;
  bool copilot_started_ = false;
};

TEST_F(QuickCheck, locally_the_free_memory_and_the_measured_speed_decide) {
  EXPECT_EQ(ok("copilot_quick_check"), Json::parse(R"({"level":"bad","codes":["noLlm","tightVram"],"freeMb":2000,"charsPerSec":null})"))
      << "without a probe the model counts as not answering; the largest free memory counts";

  // Both figures are poor, the speed and the first token's delay, and together with the tight
  // memory they still give only "warn". A model without an answer gives "bad".
  probe_answers(LlmSpeed{15.0, 5001});
  EXPECT_EQ(ok("copilot_quick_check"),
            Json::parse(R"({"level":"warn","codes":["tightVram","slowLlm","slowStart"],"freeMb":2000,"charsPerSec":15.0})"));
  probe_answers(std::unexpected(std::string("connection refused")));
  EXPECT_EQ(ok("copilot_quick_check")["codes"], Json::parse(R"(["noLlm","tightVram"])"));

  // The cards still report 2000 MB, yet freeMb must come back as null.
  summaries_on("openai");
  probe_answers(LlmSpeed{30.0, 100});
  EXPECT_EQ(ok("copilot_quick_check"), Json::parse(R"({"level":"good","codes":[],"freeMb":null,"charsPerSec":30.0})"))
      << "with online summaries the graphics memory does not matter";
}

TEST_F(QuickCheck, a_recent_performance_check_stands_in_for_the_probe) {
  // The probe's 30.0 differs from the stored 9.5, so the speed in the verdict shows which source
  // was used.
  probe_answers(LlmSpeed{30.0, 9000});
  std::filesystem::create_directories(data_);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command reads it. The current time makes the check count as recent.
  std::ofstream(data_ / "perf_check_last.json")
      << fmt::format(R"({{"checkedAt": "{}", "llm": {{"charsPerSec": 9.5, "firstTokenMs": 9000}}}})",
                     database::format_time_stamp(database::utc_now()));
  EXPECT_EQ(ok("copilot_quick_check"), Json::parse(R"({"level":"warn","codes":["tightVram","slowLlm"],"freeMb":2000,"charsPerSec":9.5})"))
      << "no slow start from a stored check";
  EXPECT_EQ(probes_.load(), 0);

  // Opening the file again replaces its content; with an old time stamp the stored 9.5 is passed
  // over and the probe runs for the first time.
  std::ofstream(data_ / "perf_check_last.json") << R"({"checkedAt": "2020-01-01T00:00:00Z", "llm": {"charsPerSec": 9.5}})";
  EXPECT_EQ(ok("copilot_quick_check")["charsPerSec"], 30.0) << "an old check is measured again";
  EXPECT_EQ(probes_.load(), 1);
}

// The process-wide HTTP clients take the stand-in's connect-to setting when they are first built, so
// this test, like every test of outside names, runs in a process of its own (as ctest runs them).
TEST_F(QuickCheck, an_online_assistant_sends_one_tiny_request) {
  stand_in::ProviderStandIn stand_in;
  stand_in.point_clients_here();
  net::set_online(*app_, true);
  // The summaries use another provider than the assistant on purpose, so their model name must not
  // be borrowed further down.
  summaries_on("groq", "llama");
  start_copilot();
  auto settings = copilot_state(*app_)->settings_copy();
  // The blanks and capitals must not matter: the key saved below under "openai" has to be found
  // for this setting.
  settings.provider = " OpenAI ";
  settings.online_ack = true;
  ASSERT_TRUE(set_copilot_settings(*app_, settings));

  auto credentials = app_->state().try_get<platform::Credentials>();
  // A key of blanks only counts as no key, and the command answers with an error instead of a
  // verdict.
  database::save_api_key(*pool(), *credentials, "openai", "   ");
  auto no_key = call("copilot_quick_check");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "還沒有這個線上服務的 API 金鑰（請到「摘要」設定填寫，Pip 助理和摘要共用）");

  database::save_api_key(*pool(), *credentials, "openai", "sk-test");
  auto no_model = call("copilot_quick_check");
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error(), "請在 Pip 助理設定填寫線上模型名稱") << "the summaries' model belongs to another provider";

  // Now both use the same provider, so the assistant, which has no model name of its own, takes
  // "gpt-row" from the summaries.
  summaries_on("openai", "gpt-row");
  EXPECT_EQ(ok("copilot_quick_check"), Json::parse(R"({"level":"good","codes":[],"freeMb":null,"charsPerSec":null})"));
  auto sent = stand_in.requests();
  ASSERT_FALSE(sent.empty()) << log_.text();
  auto body = Json::parse(sent.back().body);
  EXPECT_EQ(body["model"], "gpt-row");
  EXPECT_EQ(body["messages"][0]["content"], "Reply with OK.");
  // The online route must not measure the local speed at all.
  EXPECT_EQ(probes_.load(), 0);

  stand_in.fail_next("POST", "/v1/chat/completions", 20);
  // A provider that fails is a verdict and not a command error, so ok() still succeeds here.
  EXPECT_EQ(ok("copilot_quick_check"), Json::parse(R"({"level":"bad","codes":["onlineFail"],"freeMb":null,"charsPerSec":null})"));
}

}  // namespace
}  // namespace tovrinax::copilot

#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "provider_stand_in.hpp"
#include "recipes/commands.hpp"
#include "recipes/recipe_runs.hpp"
#include "testing/library_app.hpp"
#include "testing/wait_until.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tovrinax::recipes {
namespace {

// Recipe runs through the program's commands, the model answering from the provider stand-in.
class RecipeRunning : public database::testing::AppWithDataFolder {
 protected:
  // The order matters: the recipe commands are registered and the database created before the pool
  // can be fetched, and the rows need the pool. The meeting gets its summary as a finished summary
  // process whose result holds the Markdown.
  RecipeRunning() {
    register_recipe_commands(app_->commands());
    auto created = call("initialize_fresh_database");
    if (!created) ADD_FAILURE() << created.error();
    pool_ = app_->state().try_get<database::AppState>()->db_manager->pool();
    sql("INSERT OR REPLACE INTO settings (id, provider, model, whisperModel, ollamaEndpoint) VALUES ('1', 'ollama', 'm', 'small', '" +
        stand_in_.url() + "')");
    sql("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Weekly', '2026-03-01T09:00:00Z', 'u')");
    sql("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('m1', 'Completed', "
        "'c', 'u', '{\"markdown\":\"We agreed to ship.\"}')");
    // Both events share one listener, which sorts them by name. It takes the lock because a run
    // may emit while the test thread is reading the lists.
    for (EventName name : {run_delta_event, run_done_event})
      app_->events().listen(name, [this, name](const Json& payload) {
        std::lock_guard lock(events_lock_);
        (name == run_done_event ? done_ : deltas_).push_back(payload);
      });
  }
  void sql(const std::string& statement) {
    auto connection = pool_->acquire();
    connection->execute_script(statement);
  }
  // Returns as soon as the run has started; the value is the run id by which its events are found.
  // A refused start is reported as a failure and gives an empty id.
  std::string run(Json request) {
    auto started = call("recipe_run", {{"request", std::move(request)}});
    EXPECT_TRUE(started) << started.error();
    return started.value_or(Json("")).get<std::string>();
  }
  // The one "recipe-run-done" of the run; fails after 20 s.
  Json done_of(const std::string& run_id) {
    // 400 tries 50 ms apart make the 20 seconds.
    for (int i = 0; i < 400; ++i) {
      {
        // The inner block frees the lock before the sleep; held through it, the lock would keep
        // the listener from adding the very event awaited here.
        std::lock_guard lock(events_lock_);
        for (const auto& payload : done_)
          if (payload["runId"] == run_id) return payload;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no recipe-run-done for " << run_id;
    return Json::object();
  }
  // Locks by itself, so a caller must not already hold events_lock_.
  std::size_t count(const std::vector<Json>& events, const std::string& run_id) {
    std::lock_guard lock(events_lock_);
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const Json& payload) { return payload["runId"] == run_id; }));
  }
  std::string user_prompt() {
    for (const auto& request : stand_in_.requests())
      if (request.path == "/v1/chat/completions")
        return Json::parse(request.body)["messages"][1]["content"].get<std::string>();
    return {};
  }

  stand_in::ProviderStandIn stand_in_;
  std::shared_ptr<database::ConnectionPool> pool_;
  std::mutex events_lock_;
  std::vector<Json> deltas_;
  std::vector<Json> done_;
};

TEST_F(RecipeRunning, a_meeting_run_streams_its_answer_ends_once_and_is_stored) {
  // The pieces come 200 ms apart, more than the 150 ms between deltas, and the think block sits in
  // the same piece as the first visible text.
  stand_in_.add_chat_rule({{"chunks", {"<think>plan</think>| Owner ", "| Due |", "\n| Ann | Friday |"}}, {"intervalMs", 200}});
  auto run_id = run({{"recipeId", "builtin:todos"}, {"meetingId", "m1"}});
  auto done = done_of(run_id);
  EXPECT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["cancelled"], false);
  EXPECT_EQ(done["output"], "| Owner | Due |\n| Ann | Friday |");
  EXPECT_EQ(done["error"], nullptr);
  EXPECT_EQ(done["run"]["id"], run_id);
  EXPECT_EQ(done["run"]["recipeName"], "列出待辦");
  EXPECT_EQ(done["run"]["model"], "m");
  EXPECT_GE(count(deltas_, run_id), 1u);
  {
    std::lock_guard lock(events_lock_);
    EXPECT_EQ(deltas_.front()["text"], "| Owner") << "the first piece goes at once, without its think block";
  }
  // Leaves time for a second closing event to show up, which the count would then catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count(done_, run_id), 1u);
  // The prompt shows just the day of the meeting's creation time: 2026-03-01T09:00:00Z becomes
  // 2026-03-01. The summary stands under its own heading, and the request to follow the
  // instructions closes the message.
  EXPECT_NE(user_prompt().find("\n\n# 內容\n會議：Weekly（2026-03-01）\n\n## 會議摘要\nWe agreed to ship.\n\n請依照指令輸出。"),
            std::string::npos)
      << user_prompt();

  auto listed = call("recipe_runs_list", {{"meetingId", "m1"}, {"projectId", nullptr}}).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], done["run"]);
  EXPECT_EQ(call("recipe_runs_list", {{"meetingId", nullptr}, {"projectId", nullptr}}).value(), Json::array());
  // The run left the registry before its closing event was sent, so there is nothing to cancel by
  // now.
  EXPECT_EQ(call("recipe_cancel", {{"runId", run_id}}).value(), false);
  EXPECT_EQ(call("recipe_run_delete", {{"id", run_id}}).value(), nullptr);
  // Deleting an unknown id gives the same answer as deleting a stored one.
  EXPECT_EQ(call("recipe_run_delete", {{"id", "unknown"}}).value(), nullptr);
  EXPECT_EQ(call("recipe_runs_list", {{"meetingId", "m1"}, {"projectId", nullptr}}).value(), Json::array());
}

TEST_F(RecipeRunning, a_cancelled_run_ends_once_as_stopped_and_stores_nothing) {
  // The stream stalls after its first piece, so the run cannot finish by itself and must be ended
  // by the cancel.
  stand_in_.add_chat_rule({{"chunks", {"Partial answer", " never sent"}}, {"stallAfter", 1}, {"heartbeatMs", 100}});
  auto run_id = run({{"recipeId", "builtin:weekly-report"}, {"meetingId", "m1"}});
  // Waiting for the first delta makes sure the cancel arrives in the middle of an answer and not
  // before the request.
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return count(deltas_, run_id) > 0; }, std::chrono::seconds(10)));
  ASSERT_EQ(count(deltas_, run_id), 1u);
  EXPECT_EQ(call("recipe_cancel", {{"runId", run_id}}).value(), true);
  auto done = done_of(run_id);
  // The whole payload is compared: the part already streamed does not appear as output, and the
  // error is the text for a stopped run, not that of the broken request.
  EXPECT_EQ(done, Json({{"runId", run_id}, {"ok", false}, {"cancelled", true}, {"output", ""}, {"error", "已停止"},
                        {"notice", nullptr}, {"run", nullptr}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count(done_, run_id), 1u);
  EXPECT_EQ(call("recipe_runs_list", {{"meetingId", "m1"}, {"projectId", nullptr}}).value(), Json::array());
  EXPECT_EQ(call("recipe_cancel", {{"runId", run_id}}).value(), false);
}

TEST_F(RecipeRunning, failures_before_and_during_a_run_reach_the_pages_as_their_texts) {
  // An unknown recipe is refused by the command itself, so no run id is given and no event
  // follows. The empty request behaves alike because a missing recipeId defaults to an empty text.
  EXPECT_EQ(call("recipe_run", {{"request", {{"recipeId", "builtin:nothing"}}}}).error(), "找不到這個 Recipe");
  EXPECT_EQ(call("recipe_run", {{"request", Json::object()}}).error(), "找不到這個 Recipe");
  struct Case {
    Json request;
    std::string error;
  };
  // These recipes exist, so each run starts and its failure arrives in the closing event. Project
  // p1 was not created either, yet the scope error is the one reported, because the scope is
  // checked before the project is loaded. The example text has 9 characters once trimmed, below
  // the minimum of 20.
  const Case cases[] = {
      {{{"recipeId", "builtin:todos"}, {"meetingId", "missing"}}, "找不到這場會議"},
      {{{"recipeId", "builtin:client-email"}, {"projectId", "p1"}}, "這個 Recipe 只能用在單場會議"},
      {{{"recipeId", "builtin:todos"}}, "請選擇會議或專案"},
      {{{"recipeId", "builtin:todos"}, {"projectId", "missing"}}, "找不到這個專案"},
      {{{"recipeId", "builtin:template-from-example"}, {"exampleText", "  too short  "}}, "請貼上一份會議記錄範例（至少 20 字）"},
  };
  for (const auto& c : cases) {
    auto done = done_of(run(c.request));
    EXPECT_EQ(done["ok"], false) << c.request.dump();
    EXPECT_EQ(done["cancelled"], false);
    EXPECT_EQ(done["error"], c.error) << c.request.dump();
  }
  EXPECT_EQ(stand_in_.count("POST", "/v1/chat/completions"), 0u) << "no run reached the model";
}

// Small models may write their message back instead of carrying the recipe out (SmolLM2 360M
// Instruct did, on the built-in model): that is said, in the interface language, and never stored
// or offered as a template; an answer after a recital is kept without it.
TEST_F(RecipeRunning, a_message_written_back_is_no_result) {
  // The rule is picked by a word of the system prompt for examples, and answers once so that the
  // later rules get their turn. The reply lacks the end of the example's last line, so the recital
  // has to be recognised without an exact match.
  stand_in_.add_chat_rule({{"systemContains", "範例"}, {"times", 1},
                           {"reply", "# 會議記錄範例\n# 週會\n- 王小明：下週三前交報價單\n\n請輸出摘要指令。"}});
  // This example has 24 characters, just over the minimum of 20, so the run gets as far as the
  // model.
  auto example = done_of(run({{"recipeId", "builtin:template-from-example"},
                              {"exampleText", "# 週會\n- 王小明：下週三前交報價單給嘉新公司"}}));
  EXPECT_EQ(example["ok"], false) << example.dump();
  EXPECT_EQ(example["output"], "");
  EXPECT_EQ(example["error"], "模型沒有照指令做，只把給它的內容寫了回來。較大的模型能照指令輸出；請到「設定 → 摘要」換一個。");

  // The meeting's message as it came back: its summary garbled on the way.
  const std::string recital =
      "# 指令\n列出所有待辦事項，輸出成 Markdown 表格。\n\n# 內容\n會議：Weekly（2026-03-01）\n\n## 會議摘要\n"
      "We agreed to shipamp.\n\n請依照指令輸出。";
  stand_in_.add_chat_rule({{"times", 1}, {"reply", recital}});
  auto refused = done_of(run({{"recipeId", "builtin:todos"}, {"meetingId", "m1"}}));
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(refused["cancelled"], false);
  // Example and meeting runs are refused with the same text.
  EXPECT_EQ(refused["error"], example["error"]);
  EXPECT_EQ(call("recipe_runs_list", {{"meetingId", "m1"}, {"projectId", nullptr}}).value(), Json::array());

  // The recital and the real answer come in separate pieces of one reply; the recital alone is to
  // be removed.
  stand_in_.add_chat_rule({{"times", 1}, {"chunks", {recital, "\n\n| 事項 |\n|---|\n| 出貨 |"}}});
  auto answered = done_of(run({{"recipeId", "builtin:todos"}, {"meetingId", "m1"}}));
  EXPECT_EQ(answered["ok"], true) << answered.dump();
  EXPECT_EQ(answered["output"], "| 事項 |\n|---|\n| 出貨 |");
  // The stored record must hold the cleaned answer too, not just the event.
  EXPECT_EQ(answered["run"]["output"], "| 事項 |\n|---|\n| 出貨 |");
}

// An answer the model broke off at its budget (finish reason "length") is said as such and never
// stored or offered as a template, where its beginning was kept as the whole result.
TEST_F(RecipeRunning, an_answer_cut_off_at_its_budget_is_no_result) {
  // One run that would be stored and one that would be offered as a template, since the two part
  // ways after the answer arrives.
  const Json requests[] = {
      {{"recipeId", "builtin:todos"}, {"meetingId", "m1"}},
      {{"recipeId", "builtin:template-from-example"}, {"exampleText", "# 週會\n- 王小明：下週三前交報價單給嘉新公司"}},
  };
  for (const auto& request : requests) {
    // The reply breaks off in the middle of a table row, so it has text that could be mistaken for
    // a result.
    stand_in_.add_chat_rule({{"times", 1}, {"chunks", {"| 事項 | 負責人 |\n|---|---|\n| 寄出報"}}, {"finishReason", "length"}});
    auto done = done_of(run(request));
    EXPECT_EQ(done["ok"], false) << done.dump();
    EXPECT_EQ(done["output"], "") << done.dump();
    EXPECT_EQ(done["error"], lookup_message(InterfaceLanguage::zh_tw, "recipe.cutOff")) << request.dump();
  }
  EXPECT_EQ(call("recipe_runs_list", {{"meetingId", "m1"}, {"projectId", nullptr}}).value(), Json::array());
}

TEST_F(RecipeRunning, an_example_run_is_not_stored_and_a_meeting_keeps_its_ten_newest_runs_of_a_recipe) {
  // This rule has no limit on its uses, but it matches just the example prompt; the meeting runs
  // further down are not answered by it.
  stand_in_.add_chat_rule({{"systemContains", "範例"}, {"reply", "## 會議重點\n- ＿＿＿"}});
  auto example = done_of(run({{"recipeId", "builtin:template-from-example"},
                              {"exampleText", "# 週會\n- 王小明：下週三前交報價單給嘉新公司"}}));
  EXPECT_EQ(example["ok"], true) << example.dump();
  EXPECT_EQ(example["output"], "## 會議重點\n- ＿＿＿");
  EXPECT_EQ(example["run"], nullptr);

  // Ten earlier runs, old0 to old9, dated 1 to 10 January, so the recipe is exactly at its limit
  // before the next run.
  for (int i = 0; i < 10; ++i)
    sql(fmt::format("INSERT INTO recipe_runs (id, recipe_id, recipe_name, meeting_id, output, created_at) VALUES "
                    "('old{}', 'builtin:todos', 'x', 'm1', 'o', '2026-01-{:02}T00:00:00Z')",
                    i, i + 1));
  // Older than all the others but of another recipe: it would be the first to go if trimming did
  // not look at the recipe.
  sql("INSERT INTO recipe_runs (id, recipe_id, recipe_name, meeting_id, output, created_at) VALUES "
      "('other', 'builtin:weekly-report', 'x', 'm1', 'o', '2000-01-01T00:00:00Z')");
  auto done = done_of(run({{"recipeId", "builtin:todos"}, {"meetingId", "m1"}}));
  ASSERT_EQ(done["ok"], true);
  auto listed = call("recipe_runs_list", {{"meetingId", "m1"}, {"projectId", nullptr}}).value();
  // Ten runs of this recipe plus the one of the other recipe. The new run comes first, old9 to
  // old1 follow, and old0 was trimmed.
  ASSERT_EQ(listed.size(), 11u);
  EXPECT_EQ(listed[0]["id"], done["runId"]);
  EXPECT_EQ(listed[9]["id"], "old1") << "the oldest run of the recipe is gone";
  EXPECT_EQ(listed[10]["id"], "other");

  // The older runs cannot be trimmed: the new one is not kept either, and the run says so.
  sql("CREATE TRIGGER refuse_trim BEFORE DELETE ON recipe_runs BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  // The recipe is at ten again, so this run's insert makes eleven and the trimming has a row to
  // delete, which sets off the trigger.
  auto refused = done_of(run({{"recipeId", "builtin:todos"}, {"meetingId", "m1"}}));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with("儲存結果失敗：")) << refused.dump();
  auto kept = call("recipe_runs_list", {{"meetingId", "m1"}, {"projectId", nullptr}}).value();
  // Still eleven, with the earlier run on top: the insert was rolled back together with the
  // refused delete.
  ASSERT_EQ(kept.size(), 11u);
  EXPECT_EQ(kept[0]["id"], done["runId"]);
}

}  // namespace
}  // namespace tovrinax::recipes

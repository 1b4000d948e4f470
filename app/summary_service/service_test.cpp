#include "summary_service/service.hpp"

#include "testing/library_app.hpp"
#include "database/settings_repository.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "database/summary_repository.hpp"
#include "calendar/service.hpp"
#include "glossary/store.hpp"
#include "models/models_path.hpp"
#include "net/net_mode.hpp"
#include "projects/project_membership.hpp"
#include "summary_service/prompt_context.hpp"
#include "provider_stand_in.hpp"
#include "summary/summary_engine/client.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"
#include "summary/template_store.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"
#include "testing/ready_gpu_pack.hpp"
#include "testing/runtime_root.hpp"
#include "testing/scoped_env.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

namespace tovrinax::summary {
namespace {

using namespace std::chrono_literals;

const std::string transcript =
    "Alice: The quarterly budget review went well and the team agreed to ship the release next week.\n"
    "Bob: I will prepare the release notes and send them to the customers on Monday.\n";

class SummaryRuns : public database::testing::AppWithDataFolder {
 protected:
  SummaryRuns() {
    app_->state().manage(runtime_root_.make_state());
    register_summary_commands(app_->commands());
    register_template_commands(app_->commands());
    auto created = call("initialize_fresh_database");
    if (!created) ADD_FAILURE() << created.error();
    pool_ = app_->state().try_get<database::AppState>()->db_manager->pool();
    database::save_model_config(
        *pool_, {.provider = "ollama", .model = "m", .whisper_model = "large-v3", .ollama_endpoint = stand_in_.url()});
    exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Weekly sync', "
         "'2026-01-01T10:00:00+00:00', '2026-01-01T10:00:00+00:00')");
  }

  // The App's GPU state keeps its runtime root here.
  testing::ScopedRuntimeRoot runtime_root_;

  void exec(const std::string& sql) {
    auto connection = pool_->acquire();
    connection->execute_script(sql);
  }
  std::string text(const std::string& sql) {
    auto connection = pool_->acquire();
    auto row = connection->query(sql);
    if (!row.step()) return "<no row>";
    auto value = row.get<std::optional<std::string>>(0);
    return value.value_or("<null>");
  }

  Json start(Json args) {
    if (!args.is_object()) args = Json::object();
    args["text"] = args.value("text", transcript);
    args["model"] = args.value("model", "ollama");
    args["modelName"] = args.value("modelName", "m");
    args["meetingId"] = args.value("meetingId", "m1");
    auto answer = call("api_process_transcript", args);
    if (!answer) ADD_FAILURE() << answer.error();
    return answer.value_or(Json::object());
  }

  // Polls until the run named by `process_id` has ended; its last answer.
  Json wait_for_end(const std::string& process_id, const std::string& meeting = "m1") {
    for (int i = 0; i < 300; ++i) {
      auto answer = call("api_get_summary", {{"meetingId", meeting}});
      if (answer && (*answer)["start"] == process_id && (*answer)["status"] != "pending") return *answer;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "run did not end";
    return Json::object();
  }

  std::size_t chat_calls(std::string_view system_prefix) {
    std::size_t n = 0;
    for (const auto& r : stand_in_.requests()) {
      if (r.path != "/v1/chat/completions") continue;
      if (Json::parse(r.body)["messages"][0]["content"].get<std::string>().starts_with(system_prefix)) ++n;
    }
    return n;
  }

  // The catalogue's model in the App's models folder, as a sparse file of its listed size: the
  // helper's stand-in reads no weights.
  void place_builtin_model(const std::string& model) {
    models::set_current_models_root(*app_, data_home_.path() / "models");
    auto model_file = resolve_builtin_model_path(builtin_model_files(*app_).get(), data_, model).value();
    std::filesystem::create_directories(model_file.parent_path());
    std::ofstream(model_file).close();
    std::filesystem::resize_file(model_file, find_builtin_model(nullptr, model)->size_mb * 1048576);
  }
  // The helper's stand-in as the built-in model's helper, logging to the test's folder, with the
  // stand-in programs (nvidia-smi) first on the PATH.
  struct HelperStandIn {
    explicit HelperStandIn(const std::filesystem::path& log)
        : helper("TOVRINAX_BRINDLE", TOVRINAX_BRINDLE_STAND_IN),
          log("BRINDLE_STAND_IN_LOG", log.string()),
          cuda("TOVRINAX_BRINDLE_CUDA", std::nullopt),
          path("PATH", std::string(TOVRINAX_STAND_IN_BIN_DIR) + ":" + std::getenv("PATH")) {}
    testing::ScopedEnv helper, log, cuda, path;
  };
  HelperStandIn helper_stand_in() const { return HelperStandIn(data_home_.path() / "helper.jsonl"); }
  // The generate requests the helper received after its first `from` lines.
  std::vector<Json> generate_requests(std::size_t from) const {
    std::vector<Json> requests;
    auto lines = helper_events("line");
    for (auto at = from; at < lines.size(); ++at) {
      auto request = Json::parse(lines[at]["line"].get<std::string>());
      if (request["type"] == "generate") requests.push_back(std::move(request));
    }
    return requests;
  }
  // What the helper's stand-in logged of one kind ("start", "line", "exit").
  std::vector<Json> helper_events(std::string_view event) const {
    std::vector<Json> events;
    std::ifstream in(data_home_.path() / "helper.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && parsed["event"] == event) events.push_back(parsed);
    }
    return events;
  }

  stand_in::ProviderStandIn stand_in_;
  std::shared_ptr<database::ConnectionPool> pool_;
};

constexpr std::string_view final_system = "You are an expert meeting summarizer. Generate a final meeting report";
constexpr std::string_view translator = "You are a precise translator.";

TEST_F(SummaryRuns, a_started_summary_is_stored_with_its_english_cache_and_reused_for_another_language) {
  stand_in_.add_chat_rule({{"systemContains", "filling in the provided Markdown"}, {"reply", "# Sync\n\n**Key Points**\nShip next week."}});
  stand_in_.add_chat_rule({{"systemContains", "precise translator"}, {"userContains", "into German"}, {"reply", "Nächste Woche."}});
  stand_in_.add_chat_rule({{"systemContains", "precise translator"}, {"userContains", "into French"}, {"reply", "La semaine prochaine."}});

  auto answer = start({{"summaryLanguage", " de "}, {"templateId", "standard_meeting"}});
  EXPECT_EQ(answer["message"], "Summary generation started");
  std::string process_id = answer["process_id"];
  EXPECT_EQ(process_id.size(), 30u);
  EXPECT_TRUE(process_id.ends_with("Z"));

  auto done = wait_for_end(process_id);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["meetingName"], "Weekly sync");
  const auto& data = done["data"];
  EXPECT_EQ(data["markdown"], "Nächste Woche.");
  EXPECT_EQ(data["english_cache"]["markdown"], "# Sync\n\n**Key Points**\nShip next week.");
  EXPECT_EQ(data["english_cache"]["output_language"], "German");
  EXPECT_EQ(data["english_cache"]["source"]["template_id"], "standard_meeting");
  EXPECT_EQ(data["context_info"]["mode"], "single");
  EXPECT_EQ(data["source"], "device");
  EXPECT_FALSE(data["normalization_fallback"].get<bool>());
  // The usage row is written just after the completed result is stored, so it may lag the status.
  const std::string usage = "SELECT task || '/' || device || '/' || requests FROM meeting_usage WHERE meeting_id = 'm1'";
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return text(usage) != "<no row>"; }));
  EXPECT_EQ(text(usage), "summary/llm/1");
  EXPECT_EQ(text("SELECT chunk_size || '/' || overlap FROM transcript_chunks WHERE meeting_id = 'm1'"), "40000/1000");

  stand_in_.clear_log();
  auto again = start({{"summaryLanguage", "fr"}, {"templateId", "standard_meeting"}});
  auto second = wait_for_end(again["process_id"]);
  ASSERT_EQ(second["status"], "completed") << second.dump();
  EXPECT_EQ(second["data"]["markdown"], "La semaine prochaine.");
  EXPECT_EQ(chat_calls(final_system), 0u);
  EXPECT_EQ(chat_calls(translator), 1u);
  EXPECT_EQ(stand_in_.count("POST", "/v1/chat/completions"), 1u);
}

// The meeting page names each line's speaker; names in another script, said on every line of
// a meeting of short English turns, must not make it a meeting in that language, whose English
// summary a further pass of the model would then rewrite.
TEST_F(SummaryRuns, the_speakers_names_on_each_line_do_not_decide_the_meetings_language) {
  const std::string summary = "**Key Points**\nSales grew; the numbers go out next week.";
  stand_in_.add_chat_rule({{"systemContains", "filling in the provided Markdown"}, {"reply", summary}});
  stand_in_.add_chat_rule({{"systemContains", "precise English Markdown editor"}, {"reply", "Rewritten."}});
  const std::string named =
      "[00:00] محمد عبد الله：Good morning, let us start.\n[00:02] فاطمة الزهراء：Yes.\n"
      "[00:04] محمد عبد الله：Sales grew.\n[00:06] فاطمة الزهراء：Great, send them.\n"
      "[00:08] محمد عبد الله：I agree.\n[00:10] فاطمة الزهراء：Next week then.";
  for (const auto& language : {Json("en"), Json(nullptr)}) {
    stand_in_.clear_log();
    auto answer = start({{"text", named}, {"summaryLanguage", language}, {"templateId", "standard_meeting"}});
    auto done = wait_for_end(answer["process_id"]);
    ASSERT_EQ(done["status"], "completed") << done.dump();
    EXPECT_EQ(done["data"]["markdown"], summary) << language;
    EXPECT_EQ(chat_calls("You are a precise English Markdown editor"), 0u) << language;
  }
}

TEST_F(SummaryRuns, cancelling_puts_the_previous_summary_back_and_a_newer_run_skips_the_older_ones_answer) {
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nFirst summary"}, {"times", 1}});
  auto first = start({});
  ASSERT_EQ(wait_for_end(first["process_id"])["status"], "completed");

  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nLate"}, {"delayMs", 1500}, {"times", 1}});
  auto asked = stand_in_.count("POST", "/v1/chat/completions");
  auto slow = start({});
  // Cancelled while its answer is on the way: the request's arrival is the moment, not a guessed time.
  ASSERT_TRUE(tovrinax::testing::wait_until([&] { return stand_in_.count("POST", "/v1/chat/completions") > asked; }));
  auto cancelled = call("api_cancel_summary", {{"meetingId", "m1"}, {"processId", slow["process_id"]}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, (Json{{"cancelled", true}, {"meeting_id", "m1"}, {"message", "Summary generation cancelled successfully"}}));
  auto after = call("api_get_summary", {{"meetingId", "m1"}}).value();
  EXPECT_EQ(after["status"], "cancelled");
  EXPECT_EQ(after["error"], "Generation was cancelled by user");
  EXPECT_EQ(after["data"]["markdown"], "First summary");
  auto late = call("api_cancel_summary", {{"meetingId", "m1"}, {"processId", first["process_id"]}}).value();
  EXPECT_FALSE(late["cancelled"].get<bool>());
  EXPECT_EQ(late["message"], "No active summary generation to cancel");
  EXPECT_EQ(call("api_cancel_summary", {{"meetingId", "m1"}, {"processId", "2025-03-01"}}).error(),
            "Invalid summary process ID");

  // An older run still waiting for its answer is overtaken: its late answer is never stored.
  stand_in_.add_chat_rule({{"userContains", "older talk"}, {"reply", "# T\n\nOld answer"}, {"delayMs", 1500}});
  stand_in_.add_chat_rule({{"userContains", "newer talk"}, {"reply", "# T\n\nNew answer"}});
  asked = stand_in_.count("POST", "/v1/chat/completions");
  auto older = start({{"text", transcript + "Carol: older talk.\n"}});
  ASSERT_TRUE(tovrinax::testing::wait_until([&] { return stand_in_.count("POST", "/v1/chat/completions") > asked; }));
  auto newer = start({{"text", transcript + "Carol: newer talk.\n"}});
  EXPECT_GT(newer["process_id"].get<std::string>(), older["process_id"].get<std::string>());
  auto done = wait_for_end(newer["process_id"]);
  ASSERT_EQ(done["status"], "completed");
  EXPECT_EQ(done["data"]["markdown"], "New answer");
  std::this_thread::sleep_for(1500ms);
  // Both overtaken runs have ended once each has said so; a busy machine may end the older one late.
  auto stale_ends = [&] {
    return log_.count("WARN", "app_lib::summary::service", "Skipped stale summary cancellation for meeting_id: m1");
  };
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return stale_ends() >= 2; }));
  EXPECT_EQ(call("api_get_summary", {{"meetingId", "m1"}}).value()["data"]["markdown"], "New answer");
  EXPECT_EQ(stale_ends(), 2u);
}

TEST_F(SummaryRuns, a_summary_that_cannot_be_made_keeps_the_transcript_and_stores_why) {
  auto failed = start({{"model", "openai"}});
  auto done = wait_for_end(failed["process_id"]);
  EXPECT_EQ(done["status"], "failed");
  EXPECT_EQ(done["error"], lookup_message(interface_language(*app_), "llm.noOnlineKey"));
  EXPECT_EQ(text("SELECT transcript_text FROM transcript_chunks WHERE meeting_id = 'm1'"), transcript);

  auto unknown = start({{"model", "Nope"}});
  EXPECT_EQ(wait_for_end(unknown["process_id"])["error"], "Unsupported LLM provider: Nope");
  auto no_template = start({{"templateId", "missing"}, {"templateChosen", true}});
  EXPECT_EQ(wait_for_end(no_template["process_id"])["error"], app_text(*app_, "summary.templateDeleted"));

  auto builtin = start({{"model", "builtin-ai"}});
  auto builtin_end = wait_for_end(builtin["process_id"]);
  EXPECT_EQ(builtin_end["status"], "failed");
  EXPECT_FALSE(builtin_end["error"].get<std::string>().empty());

  stand_in_.add_chat_rule({{"status", 400}, {"errorBody", "{\"error\":\"the prompt exceeds the context window\"}"}, {"times", 2}});
  auto overflow = wait_for_end(start({})["process_id"]);
  EXPECT_EQ(overflow["status"], "failed");
  EXPECT_TRUE(overflow["error"].get<std::string>().starts_with("[context-overflow] ")) << overflow.dump();
  EXPECT_EQ(overflow["data"], nullptr);

  stand_in_.add_chat_rule({{"status", 500}, {"errorBody", "model crashed"}});
  auto broken = start({});
  auto ended = wait_for_end(broken["process_id"]);
  EXPECT_EQ(ended["status"], "failed");
  EXPECT_NE(ended["error"].get<std::string>().find("500"), std::string::npos) << ended.dump();
}

// A chosen template that is gone or cannot be read: the stored failure names it by the name its
// file still gives, says which rule of template files a file edited by hand breaks (where it only
// said that it could not be read) and what to do, and reads in the language of the page that
// shows it; the template ids are for the log.
TEST_F(SummaryRuns, a_template_deleted_or_unreadable_is_stored_by_its_name_worded_when_shown) {
  auto created = call("api_create_custom_template", {{"name", "Board notes"}, {"prompt", "Decisions only"}});
  ASSERT_TRUE(created) << created.error();
  const std::string deleted = (*created)["id"];
  ASSERT_TRUE(call("api_delete_custom_template", {{"templateId", deleted}}));
  const auto folder = custom_templates_dir(*app_).value();
  const std::string cut_text = R"({"name":"Board notes","prompt":"Deci)";
  std::ofstream(folder / "custom-emptied.json") << R"({"name":"Board notes","prompt":"  "})";
  std::ofstream(folder / "custom-cut.json") << cut_text;
  std::ofstream(folder / "custom-long.json") << R"({"name":")" + std::string(61, 'n') + R"(","prompt":"Decisions"})";
  std::ofstream(folder / "custom-format.json")
      << R"({"name":"Weekly {rule}","description":"d","sections":[{"title":"Risks {name} {format}","instruction":"i","format":"List {title}"}]})";
  std::ofstream(folder / "custom-untitled.json")
      << R"({"name":"Weekly","description":"d","sections":[{"title":"A","instruction":"i","format":"list"},)"
      << R"({"title":"","instruction":"i","format":"list"}]})";
  struct Case {
    std::string id;
    std::string key;
    MessagePlaceholders values;
    std::optional<MessagePart> rule;  // the broken rule, worded in the same language
  };
  auto rule = [](std::string name, MessagePlaceholders values = {}, MessagePlaceholders texts = {}) {
    return MessagePart{.key = "summary.templateRule." + name, .values = std::move(values), .texts = std::move(texts)};
  };
  const Case cases[] = {
      {deleted, "summary.templateDeleted", {}, std::nullopt},
      {"custom-emptied", "summary.templateBrokenNamed", {{"name", "Board notes"}}, rule("promptEmpty")},
      {"custom-cut", "summary.templateBroken", {}, rule("unreadable", {{"detail", read_template_json(cut_text).error()}})},
      {"custom-long", "summary.templateBrokenNamed", {{"name", std::string(61, 'n')}}, rule("nameTooLong", {{"n", "60"}})},
      // The names the user wrote hold the sentences' placeholders: each reads as written.
      {"custom-format", "summary.templateBrokenNamed", {{"name", "Weekly {rule}"}},
       rule("sectionBadFormat", {}, {{"title", "Risks {name} {format}"}, {"format", "List {title}"}})},
      {"custom-untitled", "summary.templateBrokenNamed", {{"name", "Weekly"}}, rule("sectionNoTitle", {{"n", "2"}})},
  };
  auto said = [](const Case& c, InterfaceLanguage language) {
    auto texts = c.values;
    if (c.rule) texts.emplace_back("rule", lookup_message(language, c.rule->key, c.rule->values, c.rule->texts));
    return lookup_message(language, c.key, {}, texts);
  };
  const auto before = interface_language(*app_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    set_interface_language(*app_, InterfaceLanguage::ja);
    auto done = wait_for_end(start({{"templateId", c.id}, {"templateChosen", true}})["process_id"]);
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["error"], said(c, InterfaceLanguage::ja));
    set_interface_language(*app_, InterfaceLanguage::fr);
    EXPECT_EQ(call("api_get_summary", {{"meetingId", "m1"}}).value()["error"], said(c, InterfaceLanguage::fr));
  }
  set_interface_language(*app_, before);
  EXPECT_EQ(log_.count("WARN", "app_lib::summary::service",
                       "Failed to load template '" + deleted + "': Template '" + deleted + "' not found. Available templates: "),
            1u);
}

// A transcript the library cannot take for its summary: the answer and the stored failure say
// the kind of failure the database's words tell, in the language of the page that shows them.
TEST_F(SummaryRuns, a_transcript_the_library_cannot_keep_is_refused_by_the_kind_of_failure) {
  for (const char* when : {"INSERT", "UPDATE"})
    exec(fmt::format("CREATE TRIGGER full_{0} BEFORE {0} ON transcript_chunks BEGIN SELECT RAISE(ABORT, "
                     "'database or disk is full'); END",
                     when));
  auto said = [](InterfaceLanguage language) {
    return lookup_message(language, "summary.transcriptNotSaved", {{"error", failure_sentence(language, FailureKind::disk_full)}});
  };
  const auto before = interface_language(*app_);
  set_interface_language(*app_, InterfaceLanguage::ja);
  auto refused = call("api_process_transcript", {{"text", transcript}, {"model", "ollama"}, {"modelName", "m"}, {"meetingId", "m1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), said(InterfaceLanguage::ja));
  set_interface_language(*app_, InterfaceLanguage::es);
  auto stored = call("api_get_summary", {{"meetingId", "m1"}}).value();
  EXPECT_EQ(stored["status"], "failed");
  EXPECT_EQ(stored["error"], said(InterfaceLanguage::es));
  set_interface_language(*app_, before);
}

// A provider whose settings are missing or cannot be read: the stored failure names the next step
// and reads in the language the page speaks when it is shown, not the one of the run.
TEST_F(SummaryRuns, a_providers_missing_or_unreadable_settings_are_stored_as_a_sentence_worded_when_shown) {
  struct Case {
    std::string provider;
    std::string config;  // the stored custom server's settings; empty: none
    std::string key;
  };
  const auto before = interface_language(*app_);
  const Case cases[] = {
      {"openai", "", "llm.noOnlineKey"},
      {"custom-openai", "", "llm.noCustomServer"},
      {"custom-openai", "{\"endpoint\": 12", "llm.customUnreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.config);
    exec(c.config.empty() ? std::string("UPDATE settings SET customOpenAIConfig = NULL")
                          : "UPDATE settings SET customOpenAIConfig = '" + c.config + "'");
    set_interface_language(*app_, InterfaceLanguage::ja);
    auto done = wait_for_end(start({{"model", c.provider}})["process_id"]);
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["error"], lookup_message(InterfaceLanguage::ja, c.key));
    EXPECT_EQ(text("SELECT transcript_text FROM transcript_chunks WHERE meeting_id = 'm1'"), transcript);
    set_interface_language(*app_, InterfaceLanguage::de);
    EXPECT_EQ(call("api_get_summary", {{"meetingId", "m1"}}).value()["error"], lookup_message(InterfaceLanguage::de, c.key));
  }
  set_interface_language(*app_, before);
}

// The built-in model's helper is started by the summary itself: it runs its GPU build from the
// App's speed-up pack when that pack is ready and the card may be used.
TEST_F(SummaryRuns, a_built_in_model_summary_starts_the_helpers_gpu_build_from_the_apps_speed_up_pack) {
  auto helper = helper_stand_in();
  testing::ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", "RTX Test,16384,15000");
  const std::string model = "gemma4:e2b";
  place_builtin_model(model);
  testing::ReadyGpuPack pack(runtime_root_.path(), TOVRINAX_BRINDLE_STAND_IN, app_->state().try_get<GpuPackState>());
  recompute_gpu_state(*pack.state());

  auto started =
      call("api_process_transcript", {{"text", transcript}, {"model", "builtin-ai"}, {"modelName", model}, {"meetingId", "m1"}});
  ASSERT_TRUE(started) << started.error();
  wait_for_end((*started)["process_id"]);
  (void)sidecar_slot(*app_)->force_shutdown();
  auto starts = helper_events("start");
  ASSERT_FALSE(starts.empty()) << "the helper was never started";
  EXPECT_EQ(starts.front()["program"], "brindle-cuda");
}

// The context and cache precision planned for the summary, for the processor (with or without a
// card: without the speed-up pack the helper runs there), reach each of the run's requests to the
// helper (the summary and its translation), not the catalogue's 32768 tokens at full precision; a
// second run with the same plan keeps the running helper.
TEST_F(SummaryRuns, a_built_in_model_summary_asks_the_helper_for_the_context_and_cache_it_was_planned_for) {
  auto helper = helper_stand_in();
  testing::ScopedEnv reply("BRINDLE_STAND_IN_REPLY", "# Sync\n\nShip next week.");
  const std::string model = "gemma4:e2b";
  ASSERT_EQ(find_builtin_model(nullptr, model)->context_size, 32768u);
  place_builtin_model(model);

  struct Case {
    std::optional<std::string> cards;
    std::string kv;
  };
  int run = 0;
  for (const auto& c : {Case{std::nullopt, "q8_0"}, Case{std::nullopt, "q8_0"}, Case{"RTX Test,16384,15000", "q8_0"}}) {
    testing::ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", c.cards);
    auto lines_before = helper_events("line").size();
    // A line more each time, so that no run takes the one before's English summary.
    auto text = transcript + "Carol: Noted, round " + std::to_string(++run) + ".\n";
    auto started = call("api_process_transcript", {{"text", text}, {"model", "builtin-ai"}, {"modelName", model},
                                                   {"meetingId", "m1"}, {"summaryLanguage", "fr"}});
    ASSERT_TRUE(started) << started.error();
    auto done = wait_for_end((*started)["process_id"]);
    ASSERT_EQ(done["status"], "completed") << done.dump();
    EXPECT_EQ(done["data"]["context_info"]["kv"], c.kv);

    auto requests = generate_requests(lines_before);
    for (const auto& request : requests) {
      EXPECT_EQ(request["context_size"], 16384) << c.kv;
      EXPECT_EQ(request["kv_cache_type"], c.kv);
    }
    EXPECT_EQ(requests.size(), 2u) << "the summary and its translation";
  }
  EXPECT_EQ(helper_events("start").size(), 1u) << "one helper for every run";

  // A speed-up pack made ready while the helper runs: the helper that holds the model is kept, on
  // the processor, and the plan stays the processor's.
  testing::ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", "RTX Test,16384,15000");
  testing::ReadyGpuPack pack(runtime_root_.path(), TOVRINAX_BRINDLE_STAND_IN, app_->state().try_get<GpuPackState>());
  recompute_gpu_state(*pack.state());
  auto started = call("api_process_transcript", {{"text", transcript + "Carol: Once more.\n"}, {"model", "builtin-ai"},
                                                 {"modelName", model}, {"meetingId", "m1"}});
  ASSERT_TRUE(started) << started.error();
  auto done = wait_for_end((*started)["process_id"]);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["data"]["context_info"]["kv"], "q8_0");
  EXPECT_EQ(helper_events("start").size(), 1u);
  (void)sidecar_slot(*app_)->force_shutdown();
}

// A model the helper refuses as one that writes no answer a token after the other (T5): no second
// try can help, so a run in sections ends at its first section with that failure, as a run in one
// piece does, for the page to offer another model.
TEST_F(SummaryRuns, a_model_that_writes_no_answer_is_asked_once_in_sections_too) {
  auto helper = helper_stand_in();
  testing::ScopedEnv refusing("BRINDLE_STAND_IN_MODE", "not_chat");
  const std::string model = "gemma4:e2b";
  place_builtin_model(model);
  set_interface_language(*app_, InterfaceLanguage::ja);
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "Speaker " + std::to_string(i % 4) + ": point number " + std::to_string(i) + " was discussed.\n";

  std::optional<std::string> told;
  for (bool sections : {false, true}) {
    auto lines_before = helper_events("line").size();
    auto started = call("api_process_transcript", {{"text", long_text}, {"model", "builtin-ai"}, {"modelName", model},
                                                   {"meetingId", "m1"}, {"forceChunked", sections}});
    ASSERT_TRUE(started) << started.error();
    auto done = wait_for_end((*started)["process_id"]);
    ASSERT_EQ(done["status"], "failed") << done.dump();
    auto error = done["error"].get<std::string>();
    auto failure = read_failure_text(error);
    ASSERT_TRUE(failure && failure->kind == FailureKind::not_chat) << error;
    if (!told) told = error;
    EXPECT_EQ(error, *told) << "in sections: " << sections;
    EXPECT_EQ(generate_requests(lines_before).size(), 1u) << "in sections: " << sections;
  }
  (void)sidecar_slot(*app_)->force_shutdown();
}

TEST_F(SummaryRuns, the_meeting_types_template_serves_a_first_summary_and_a_custom_one_is_used_by_its_id) {
  exec("INSERT INTO meeting_classification (meeting_id, meeting_type, created_at, updated_at) VALUES ('m1', 'standup', "
       "'2026-01-01T10:00:00+00:00', '2026-01-01T10:00:00+00:00')");
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nBody"}});
  auto typed = wait_for_end(start({{"templateId", "standard_meeting"}})["process_id"]);
  EXPECT_EQ(typed["data"]["english_cache"]["source"]["template_id"], "daily_standup");
  auto again = wait_for_end(start({{"templateId", "standard_meeting"}})["process_id"]);
  EXPECT_EQ(again["data"]["english_cache"]["source"]["template_id"], "standard_meeting");
  stand_in_.clear_chat_rules();

  auto created = call("api_create_custom_template", {{"name", "Haiku"}, {"prompt", "Write a haiku about it."}}).value();
  stand_in_.add_chat_rule({{"systemContains", "Write a haiku about it."}, {"reply", "# H\n\nold pond"}});
  auto run = start({{"templateId", created["id"]}, {"templateChosen", true}});
  auto done = wait_for_end(run["process_id"]);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["data"]["markdown"], "old pond");
  EXPECT_EQ(done["data"]["english_cache"]["source"]["template_id"], created["id"]);
}

TEST_F(SummaryRuns, a_small_context_reported_by_the_server_makes_a_sectioned_run) {
  stand_in_.answer("GET", "/api/ps", {200, R"({"models":[{"name":"m","context_length":8192}]})"});
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "Speaker " + std::to_string(i % 4) + ": point number " + std::to_string(i) + " was discussed.\n";
  stand_in_.add_chat_rule({{"userContains", "<transcript_chunk>"}, {"reply", "part"}});
  stand_in_.add_chat_rule({{"systemContains", "synthesizing"}, {"reply", "combined"}});
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nBody"}});
  auto done = wait_for_end(start({{"text", long_text}})["process_id"]);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  const auto& info = done["data"]["context_info"];
  EXPECT_EQ(info["mode"], "chunked");
  EXPECT_GT(info["chunks"].get<int>(), 1);
  EXPECT_EQ(info["context"], 8192);
  EXPECT_EQ(info["source"], "ollama");
  EXPECT_EQ(chat_calls("You are an expert at synthesizing"), 1u);
}

// The status the page polls says which piece of a long meeting the run is on, while that piece's
// answer is on its way; a run that ended, or that this App no longer holds, claims no stage.
TEST_F(SummaryRuns, the_polled_status_names_the_piece_a_long_summary_is_on_and_nothing_once_it_ended) {
  stand_in_.answer("GET", "/api/ps", {200, R"({"models":[{"name":"m","context_length":8192}]})"});
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "Speaker " + std::to_string(i % 4) + ": point number " + std::to_string(i) + " was discussed.\n";
  stand_in_.add_chat_rule({{"userContains", "<transcript_chunk>"}, {"reply", "part"}, {"times", 1}});
  // The second piece's answer starts and then waits until the run lets it go.
  stand_in_.add_chat_rule({{"userContains", "<transcript_chunk>"}, {"chunks", {"pa", "rt"}}, {"stallAfter", 1}, {"heartbeatMs", 50}, {"times", 1}});
  stand_in_.add_chat_rule({{"userContains", "<transcript_chunk>"}, {"reply", "part"}});
  stand_in_.add_chat_rule({{"systemContains", "synthesizing"}, {"reply", "combined"}});
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nBody"}});

  auto held = start({{"text", long_text}});
  Json seen;
  ASSERT_TRUE(tovrinax::testing::wait_until([&] {
    auto answer = call("api_get_summary", {{"meetingId", "m1"}});
    if (answer) seen = *answer;
    return answer && (*answer)["progress"].is_object() && (*answer)["progress"]["piece"] == 2;
  })) << seen.dump();
  EXPECT_EQ(seen["status"], "pending");
  EXPECT_EQ(seen["start"], held["process_id"]);
  EXPECT_EQ(seen["progress"]["stage"], "sections");
  const auto pieces = seen["progress"]["pieces"].get<int>();
  EXPECT_GT(pieces, 2);
  ASSERT_TRUE(call("api_cancel_summary", {{"meetingId", "m1"}, {"processId", held["process_id"]}}));
  auto cancelled = call("api_get_summary", {{"meetingId", "m1"}}).value();
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_TRUE(cancelled["progress"].is_null()) << cancelled.dump();

  // The same meeting summarised to its end: as many pieces as the page was told, and no stage after.
  auto done = wait_for_end(start({{"text", long_text}})["process_id"]);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["data"]["context_info"]["chunks"], pieces);
  EXPECT_TRUE(done["progress"].is_null());

  // A run left pending by a program that stopped is no run of this App: no stage is claimed for it.
  exec("UPDATE summary_processes SET status = 'PENDING', start_time = '2026-01-01T10:00:00.000000001Z'");
  auto orphan = call("api_get_summary", {{"meetingId", "m1"}}).value();
  EXPECT_EQ(orphan["status"], "pending");
  EXPECT_TRUE(orphan["progress"].is_null()) << orphan.dump();
}

// While the built-in model is loaded for a run, or serves another run, the polled status says so
// rather than the stage whose model call waits; once the model works on that call, the stage.
TEST_F(SummaryRuns, the_polled_status_says_while_the_built_in_model_loads_or_serves_another_run) {
  auto helper = helper_stand_in();
  const auto loaded = data_home_.path() / "loaded";
  const auto answered = data_home_.path() / "answered";
  testing::ScopedEnv load("BRINDLE_STAND_IN_LOAD_UNTIL", loaded.string());
  testing::ScopedEnv answer("BRINDLE_STAND_IN_ANSWER_UNTIL", answered.string());
  testing::ScopedEnv reply("BRINDLE_STAND_IN_REPLY", "# Sync\n\nShip next week.");
  const std::string model = "gemma4:e2b";
  place_builtin_model(model);
  exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m2', 'Retro', "
       "'2026-01-01T11:00:00+00:00', '2026-01-01T11:00:00+00:00')");
  auto stage_of = [&](const std::string& meeting) -> std::string {
    auto status = call("api_get_summary", {{"meetingId", meeting}});
    if (!status || !(*status)["progress"].is_object()) return "<none>";
    return (*status)["progress"]["stage"].get<std::string>();
  };
  auto summarise = [&](const std::string& meeting) {
    auto started = call("api_process_transcript",
                        {{"text", transcript}, {"model", "builtin-ai"}, {"modelName", model}, {"meetingId", meeting}});
    if (!started) ADD_FAILURE() << started.error();
    return started.value_or(Json::object()).value("process_id", std::string());
  };
  auto first = summarise("m1");
  ASSERT_TRUE(tovrinax::testing::wait_until([&] { return stage_of("m1") == "loading"; })) << stage_of("m1");
  std::ofstream(loaded).close();
  ASSERT_TRUE(tovrinax::testing::wait_until([&] { return stage_of("m1") == "report"; })) << stage_of("m1");

  // The helper answers the first run: the second run waits for it, and says so.
  auto second = summarise("m2");
  ASSERT_TRUE(tovrinax::testing::wait_until([&] { return stage_of("m2") == "waiting"; })) << stage_of("m2");
  EXPECT_EQ(stage_of("m1"), "report");
  std::ofstream(answered).close();
  EXPECT_EQ(wait_for_end(first, "m1")["status"], "completed");
  EXPECT_EQ(wait_for_end(second, "m2")["status"], "completed");
  EXPECT_EQ(helper_events("start").size(), 1u) << "the second run used the helper the first one started";
  (void)sidecar_slot(*app_)->force_shutdown();
}

// A new run of a meeting summarised before is under way, not finished: the status claims no end
// for it, where the row still holds the end of the run before, until the new run ends.
TEST_F(SummaryRuns, a_run_under_way_claims_no_end_until_it_ends) {
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nBody"}, {"times", 1}});
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"chunks", {"# T", "\n\nLater"}}, {"stallAfter", 1}, {"heartbeatMs", 50}});
  auto first = wait_for_end(start({})["process_id"]);
  ASSERT_EQ(first["status"], "completed") << first.dump();
  ASSERT_TRUE(first["end"].is_string());

  auto again = start({});
  auto pending = call("api_get_summary", {{"meetingId", "m1"}}).value();
  ASSERT_EQ(pending["start"], again["process_id"]);
  EXPECT_EQ(pending["status"], "pending");
  EXPECT_TRUE(pending["end"].is_null()) << pending.dump();

  ASSERT_TRUE(call("api_cancel_summary", {{"meetingId", "m1"}, {"processId", again["process_id"]}}));
  auto ended = wait_for_end(again["process_id"]);
  EXPECT_EQ(ended["status"], "cancelled");
  ASSERT_TRUE(ended["end"].is_string()) << ended.dump();
  EXPECT_NE(ended["end"], first["end"]) << "the end of the run that ended last";
}

TEST_F(SummaryRuns, start_arguments_and_what_is_stored_for_them) {
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nBody"}});
  auto bad = call("api_process_transcript", {{"text", ""}, {"model", "ollama"}, {"modelName", "m"}, {"chunkSize", 2147483648LL}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("chunkSize"), std::string::npos) << bad.error();
  EXPECT_FALSE(call("api_process_transcript", {{"text", "t"}, {"model", "ollama"}, {"modelName", "m"}, {"overlap", 1.5}}));
  EXPECT_FALSE(call("api_process_transcript", {{"model", "ollama"}, {"modelName", "m"}}));

  auto run = start({{"chunkSize", -5}, {"overlap", 0}, {"summaryLanguage", "   "}, {"authToken", "x"}, {"forceChunked", nullptr}});
  EXPECT_EQ(text("SELECT chunk_size || '/' || overlap FROM transcript_chunks WHERE meeting_id = 'm1'"), "-5/0");
  ASSERT_EQ(wait_for_end(run["process_id"])["status"], "completed");

  // Without a meeting id the command makes a new one; the library keeps summaries only for its own
  // meetings, so the run is refused before anything is written.
  auto anonymous = call("api_process_transcript", {{"text", transcript}, {"model", "ollama"}, {"modelName", "m"}});
  ASSERT_FALSE(anonymous);
  EXPECT_TRUE(anonymous.error().starts_with("Failed to initialize process: ")) << anonymous.error();
  EXPECT_EQ(text("SELECT COUNT(*) || '' FROM transcript_chunks WHERE meeting_id <> 'm1'"), "0");

  // While a regeneration is pending, the page reads the summary from before it.
  stand_in_.clear_chat_rules();
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nLater"}, {"delayMs", 800}});
  auto regeneration = start({});
  auto pending = call("api_get_summary", {{"meetingId", "m1"}}).value();
  EXPECT_EQ(pending["status"], "pending");
  EXPECT_EQ(pending["start"], regeneration["process_id"]);
  EXPECT_EQ(pending["data"]["markdown"], "Body");
  EXPECT_EQ(wait_for_end(regeneration["process_id"])["data"]["markdown"], "Later");
}

TEST_F(SummaryRuns, reading_stored_results) {
  EXPECT_EQ(call("api_get_summary", {{"meetingId", "m1"}}).value(),
            (Json{{"status", "idle"}, {"meetingName", "Weekly sync"}, {"meeting_id", "m1"}, {"start", nullptr},
                  {"end", nullptr}, {"data", nullptr}, {"error", nullptr}, {"progress", nullptr}}));
  // The meeting has no transcript copy in transcript_chunks, as after a package import, the demo
  // seeding or a merge: its stored summary counts all the same.
  struct Case {
    std::string result;
    std::string status;
    std::string markdown;  // empty: data null
  } cases[] = {
      {R"({"markdown":"<think>x</think>Summary","reasoning":"r","reasoning_stripped":true})", "completed", "Summary"},
      {R"({"markdown":"<think>x</think>Kept","reasoning":"r"})", "completed", "Kept"},
      {R"({"markdown":"<think>open Summary"})", "error", ""},
      {R"("just a string")", "error", ""},
      {R"({"markdown":"   "})", "error", ""},
      {R"({"markdown":"","summary_json":[{"content":[{"text":"x"}]}]})", "error", ""},
      {R"({"summary_json":[{"content":[{"text":"visible"}]}]})", "completed", "-"},
      {R"({"summary_json":[{"content":"bare"}]})", "error", ""},
      {R"({"MeetingName":"only","s":{"title":"t","blocks":[{"content":"  "}]}})", "error", ""},
      {"not json", "error", ""},
  };
  // The page's words for an unreadable summary are the interface language's.
  set_interface_language(*app_, InterfaceLanguage::ko);
  for (const auto& c : cases) {
    exec("DELETE FROM summary_processes");
    auto connection = pool_->acquire();
    connection->execute(
        "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, start_time, end_time, result) "
        "VALUES ('m1', 'Completed', '2026-01-01T10:00:00+00:00', '2026-01-01T10:00:00+00:00', "
        "'2026-01-01T10:00:00+00:00', '2026-01-01T10:00:05+00:00', ?)",
        c.result);
    auto answer = call("api_get_summary", {{"meetingId", "m1"}}).value();
    EXPECT_EQ(answer["status"], c.status) << c.result;
    EXPECT_EQ(answer["start"], "2026-01-01T10:00:00.000000000Z");
    EXPECT_EQ(answer["end"], "2026-01-01T10:00:05+00:00");
    if (c.status == "error") {
      EXPECT_TRUE(answer["data"].is_null());
      EXPECT_EQ(answer["error"], "저장된 요약 데이터가 없거나 올바르지 않습니다. 요약을 다시 생성하세요.");
    } else if (c.markdown != "-") {
      EXPECT_EQ(answer["data"]["markdown"], c.markdown);
      EXPECT_TRUE(answer["data"]["reasoning_stripped"].get<bool>());
      // Only a result already marked as filtered loses its reasoning text.
      EXPECT_EQ(answer["data"].contains("reasoning"), c.markdown == "Kept");
    }
  }

  // A row the database cannot give: the page is told so in its language, with the next step, and
  // not in the database layer's English.
  exec("DROP TABLE summary_processes; CREATE TABLE summary_processes (meeting_id TEXT PRIMARY KEY);"
       "INSERT INTO summary_processes (meeting_id) VALUES ('m1')");
  auto unreadable = call("api_get_summary", {{"meetingId", "m1"}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), failure_text(InterfaceLanguage::ko, FailureKind::library_failed));
  set_interface_language(*app_, InterfaceLanguage::zh_tw);
}

TEST_F(SummaryRuns, edits_carry_the_kind_over_and_the_other_summary_swaps) {
  // Every window is told of a stored edit, so one that shows the meeting takes it over; a refused
  // save tells none.
  auto changed = std::make_shared<std::vector<Json>>();
  app_->events().listen("meetings-changed", [changed](const Json& ids) { changed->push_back(ids); });
  auto missing = call("api_save_meeting_summary", {{"meetingId", "m1"}, {"summary", {{"markdown", "Edited"}}}});
  EXPECT_EQ(missing.error(), "找不到這場會議，或摘要無法轉成 JSON");
  exec("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result, result_other) VALUES "
       "('m1', 'completed', '2026-01-01T10:00:00+00:00', '2026-01-01T10:00:00+00:00', "
       "'{\"markdown\":\"Online\",\"source\":\"cloud\"}', '{\"markdown\":\"Local\",\"source\":\"device\"}')");
  EXPECT_EQ(call("api_save_meeting_summary", {{"meetingId", "m1"}, {"summary", {{"markdown", "<think>x</think>"}}}}).error(),
            "摘要沒有可顯示的內容，或仍留有模型的思考標記，所以沒有儲存。");
  // A regeneration cut short by a quit left the summary with its word; the page reads both, and a
  // saved edit makes the word moot.
  exec("UPDATE summary_processes SET error = 'interrupted'");
  auto kept = call("api_get_summary", {{"meetingId", "m1"}}).value();
  EXPECT_EQ(kept["status"], "completed");
  EXPECT_EQ(kept["error"], "interrupted");
  auto saved = call("api_save_meeting_summary", {{"meetingId", "m1"}, {"summary", {{"markdown", "Edited"}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (Json{{"message", "Meeting summary saved successfully"}}));
  EXPECT_EQ(text("SELECT result FROM summary_processes"), R"({"markdown":"Edited","source":"cloud"})");
  EXPECT_TRUE(call("api_get_summary", {{"meetingId", "m1"}}).value()["error"].is_null());
  EXPECT_EQ(*changed, std::vector<Json>{Json::array({"m1"})});

  EXPECT_EQ(call("api_summary_other_source", {{"meetingId", "m1"}}).value(), "device");
  EXPECT_EQ(call("api_swap_meeting_summary", {{"meetingId", "m1"}}).value(), true);
  EXPECT_EQ(text("SELECT result FROM summary_processes"), R"({"markdown":"Local","source":"device"})");
  EXPECT_EQ(call("api_summary_other_source", {{"meetingId", "m1"}}).value(), "cloud");
  // A swap changes the shown summary as a save does; one that found nothing to swap tells none.
  EXPECT_EQ(*changed, (std::vector<Json>{Json::array({"m1"}), Json::array({"m1"})}));
  exec("UPDATE summary_processes SET result_other = NULL");
  EXPECT_EQ(call("api_swap_meeting_summary", {{"meetingId", "m1"}}).value(), false);
  EXPECT_EQ(changed->size(), 2U);
  EXPECT_TRUE(call("api_summary_other_source", {{"meetingId", "m1"}}).value().is_null());
}

// A regeneration that failed or was stopped put the earlier summary back beside its word; an edit
// the user saves makes it a finished summary again, while a run under way keeps its own state.
TEST_F(SummaryRuns, a_saved_edit_over_a_summary_a_regeneration_left_is_a_finished_summary) {
  struct Case {
    std::string_view status, error;
    std::string_view status_after;
  };
  for (const auto& c : std::vector<Case>{{"failed", "noSummary|The model did not write a summary", "completed"},
                                         {"cancelled", "Generation was cancelled by user", "completed"},
                                         {"pending", "", "pending"}}) {
    exec("DELETE FROM summary_processes");
    exec(fmt::format("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result, error) VALUES "
                     "('m1', '{}', '2026-01-01T10:00:00+00:00', '2026-01-01T10:00:00+00:00', "
                     "'{{\"markdown\":\"Earlier\"}}', NULLIF('{}', ''))",
                     c.status, c.error));
    auto saved = call("api_save_meeting_summary", {{"meetingId", "m1"}, {"summary", {{"markdown", "Edited"}}}});
    ASSERT_TRUE(saved) << saved.error();
    auto stored = call("api_get_summary", {{"meetingId", "m1"}}).value();
    EXPECT_EQ(stored["status"], c.status_after) << c.status;
    EXPECT_TRUE(stored["error"].is_null()) << c.status;
    EXPECT_EQ(stored["data"]["markdown"], "Edited") << c.status;
  }
}

// An edit saved while a regeneration runs (from another window, or a save that lands after the run
// began) is the summary the run puts back when it fails, is stopped or is cut short by a restart,
// not the one from before the edit.
TEST_F(SummaryRuns, an_edit_saved_while_a_regeneration_runs_outlives_a_run_that_ends_without_a_summary) {
  const auto start_time = *database::parse_time_stamp("2026-01-01T10:00:00+00:00");
  struct Case {
    std::string_view name;
    std::function<void()> end;
  };
  for (const auto& c : std::vector<Case>{
           {"failed", [&] { ASSERT_TRUE(database::mark_summary_failed(*pool_, "m1", "connection refused", start_time)); }},
           {"stopped", [&] { ASSERT_EQ(mark_summary_cancelled(*pool_, "m1", start_time), 1); }},
           {"cut short", [&] { ASSERT_EQ(database::reset_interrupted_summaries(*pool_), 1); }}}) {
    exec("DELETE FROM summary_processes");
    exec("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, start_time, result, "
         "result_backup) VALUES ('m1', 'PENDING', '2026-01-01T09:00:00+00:00', '2026-01-01T10:00:00+00:00', "
         "'2026-01-01T10:00:00+00:00', '{\"markdown\":\"Earlier\"}', '{\"markdown\":\"Earlier\"}')");
    ASSERT_TRUE(call("api_save_meeting_summary", {{"meetingId", "m1"}, {"summary", {{"markdown", "Edited"}}}}));
    EXPECT_EQ(call("api_get_summary", {{"meetingId", "m1"}}).value()["status"], "pending") << c.name;
    c.end();
    EXPECT_EQ(text("SELECT result FROM summary_processes"), R"({"markdown":"Edited"})") << c.name;
  }
}

// A model that is not on this computer (an Ollama cloud model: its server passes the transcript on
// to ollama.com) made the summary: it says which provider it was, never "device", and an edit of
// the summary keeps that.
TEST_F(SummaryRuns, a_summary_made_elsewhere_names_its_provider_and_an_edit_keeps_it) {
  stand_in_.add_chat_rule({{"systemContains", "filling in the provided Markdown"}, {"reply", "# Sync\n\nShip next week."}});
  net::set_online(*app_, true);
  auto done = wait_for_end(start({{"modelName", "gpt-oss:120b-cloud"}, {"templateId", "standard_meeting"}})["process_id"]);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["data"]["source"], "provider");
  EXPECT_EQ(done["data"]["provider"], "ollama");
  ASSERT_TRUE(call("api_save_meeting_summary", {{"meetingId", "m1"}, {"summary", {{"markdown", "Edited"}}}}));
  EXPECT_EQ(text("SELECT result FROM summary_processes"), R"({"markdown":"Edited","provider":"ollama","source":"provider"})");
}

TEST_F(SummaryRuns, meeting_language_commands_without_and_with_a_folder) {
  auto none = call("api_save_meeting_summary_language", {{"meetingId", "m1"}, {"summaryLanguage", "fr"}}).value();
  EXPECT_EQ(none, (Json{{"language", nullptr}, {"storage", "local_fallback"}}));
  auto folder = data_ / "meeting-folder";
  std::filesystem::create_directories(folder);
  exec("UPDATE meetings SET folder_path = '" + folder.string() + "' WHERE id = 'm1'");
  EXPECT_EQ(call("api_save_meeting_summary_language", {{"meetingId", "m1"}, {"summaryLanguage", "EN_us"}}).value(),
            (Json{{"language", "en"}, {"storage", "metadata"}}));
  EXPECT_EQ(call("api_get_meeting_summary_language", {{"meetingId", "m1"}}).value()["language"], "en");
  EXPECT_EQ(call("api_get_meeting_detected_summary_language", {{"meetingId", "m1"}}).value(),
            (Json{{"language", nullptr}, {"storage", "metadata"}}));
  EXPECT_EQ(call("api_get_meeting_summary_language", {{"meetingId", "nope"}}).error(), "Meeting not found: nope");
  EXPECT_EQ(call("api_detect_transcript_summary_language", {{"transcriptTexts", Json::array()}}).value(),
            (Json{{"language", nullptr}, {"reason", "empty"}}));
}

TEST_F(SummaryRuns, the_prompt_carries_the_projects_glossary_and_the_invitees_after_the_users_own_text) {
  EXPECT_EQ(add_summary_prompt_context(*pool_, "m1", "Keep it short.", false), "Keep it short.") << "nothing known, nothing added";

  auto project = projects::create_project_row(InterfaceLanguage::zh_tw, *pool_, "Launch").value();
  ASSERT_TRUE(projects::set_meeting_project(InterfaceLanguage::zh_tw, *pool_, "m1", project.id));
  ASSERT_TRUE(glossary::save_glossary_term(*pool_, {.project_id = project.id,
                                                    .input = {.term = "Kestrune"},
                                                    .source = "manual"}));
  auto glossary = add_summary_prompt_context(*pool_, "m1", "   ", false);
  EXPECT_TRUE(glossary.starts_with("Proper nouns (this project's glossary; use these spellings):\n- Kestrune")) << glossary;
  EXPECT_TRUE(add_summary_prompt_context(*pool_, "m1", "", true).starts_with("專有名詞（這個專案的詞彙表")) << "a Chinese summary's";
  EXPECT_FALSE(glossary.starts_with(" ")) << "a prompt of blanks is dropped before a block: " << glossary;

  calendar::CalendarEventItem event;
  event.uid = "e1";
  event.start = "2026-01-01T10:00:00Z";
  event.title = "Launch sync";
  event.attendees = {"Ada Lovelace (Research)", "ada lovelace", "Grace Hopper", "x", "grace@example.org"};
  ASSERT_TRUE(calendar::upsert_meeting_calendar_link(*pool_, "m1", event, true));
  auto prompt = add_summary_prompt_context(*pool_, "m1", "Keep it short.", false);
  EXPECT_EQ(prompt, "Keep it short.\n\n" + glossary +
                        "\n\nPeople invited to this meeting (from the calendar). When one of them is mentioned, spell the "
                        "name exactly like this. Being invited does not mean a person attended or said anything: never "
                        "add facts about them.\nAda Lovelace\nGrace Hopper");

  // A summary run sends the whole of it to the model, the glossary worded as the English meeting's
  // prompts are.
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# Launch\n\nDone."}});
  auto done = wait_for_end(start({{"templateId", "standard_meeting"}, {"customPrompt", "Keep it short."}})["process_id"]);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  bool sent = false;
  for (const auto& request : stand_in_.requests())
    if (request.path == "/v1/chat/completions" && request.body.find("Grace Hopper") != std::string::npos) {
      sent = true;
      EXPECT_NE(request.body.find("Proper nouns (this project's glossary"), std::string::npos) << request.body;
      EXPECT_EQ(request.body.find("專有名詞"), std::string::npos) << request.body;
    }
  EXPECT_TRUE(sent);
}

TEST(SummaryIdentity, start_times_never_repeat_and_work_stages) {
  auto now = database::utc_now();
  SummaryRunRegistry runs;
  auto a = runs.next_unique_timestamp(now);
  auto b = runs.next_unique_timestamp(now);
  EXPECT_EQ(b - a, std::chrono::nanoseconds(1));
  EXPECT_EQ(runs.next_unique_timestamp(now - std::chrono::hours(1)) - b, std::chrono::nanoseconds(1));
  EXPECT_EQ(runs.next_unique_timestamp(b + std::chrono::hours(1)), b + std::chrono::hours(1));

  EXPECT_EQ(meeting_work_stage(std::string(" Completed "), 0), "done");
  EXPECT_EQ(meeting_work_stage(std::string("REGENERATING"), 0), "summarizing");
  EXPECT_EQ(meeting_work_stage(std::string("cancelled"), 12), "noSummary");
  EXPECT_EQ(meeting_work_stage(std::string("cancelled"), 0), "noTranscript");
  EXPECT_EQ(meeting_work_stage(std::nullopt, 3), "noSummary");
  EXPECT_EQ(meeting_work_stage(std::string("failed"), 0), "summaryFailed");
}

}  // namespace
}  // namespace tovrinax::summary

#include "notes_enrichment/commands.hpp"
#include "notes_enrichment/run.hpp"
#include "notes_enrichment/store.hpp"

#include "core/app.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "testing/headless_app.hpp"
#include "testing/temp_dir.hpp"
#include "text/ui_language.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <regex>

namespace tovrinax::notes_enrichment {
namespace {

// A migrated library with one meeting "m1", and a program whose "notes-enrich-updated" events are counted.
struct EnrichLibrary {
  tovrinax::testing::TempDir folder;
  std::shared_ptr<database::DatabaseManager> manager =
      database::create_database_manager(folder / "meeting_minutes.sqlite", folder / "none.db");
  database::ConnectionPool& pool = *manager->pool();
  std::shared_ptr<App> app = tovrinax::testing::make_test_app();
  std::atomic<int> events{0};

  EnrichLibrary() {
    exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Sync', 'c', 'u')");
    app->events().listen("notes-enrich-updated", [this](const Json& payload) {
      if (payload == Json{{"meetingId", "m1"}}) ++events;
    });
  }
  ~EnrichLibrary() { app->runtime().stop(); }

  template <class... Args>
  void exec(const std::string& statement, const Args&... args) {
    auto connection = pool.acquire();
    connection->execute(statement, args...);
  }
  void set_notes(const std::optional<std::string>& markdown, const std::optional<std::string>& json) {
    exec(
        "INSERT INTO meeting_notes (meeting_id, notes_markdown, notes_json, created_at, updated_at) VALUES ('m1', ?, ?, 'c', 'u')\n"
        "  ON CONFLICT(meeting_id) DO UPDATE SET notes_markdown = excluded.notes_markdown, notes_json = excluded.notes_json",
        markdown, json);
  }
  std::string column(const char* name) {
    auto connection = pool.acquire();
    auto row = connection->query(fmt::format("SELECT IFNULL({}, 'NULL') FROM meeting_notes_enrichment WHERE meeting_id = 'm1'", name));
    return row.step() ? row.template get<std::string>(0) : std::string("no row");
  }
};

EnrichData one_answer() { return {1, "f", {{"報價", 5.0, false, {{"含稅", 6.0}}, "ok"}}, "m"}; }

TEST(EnrichmentStore, note_lines_come_from_the_json_list_else_from_the_markdown) {
  EnrichLibrary library;
  EXPECT_EQ(*load_meeting_notes(library.pool, "m1"), std::nullopt);
  library.set_notes("a\r\nb\n", std::nullopt);
  auto plain = **load_meeting_notes(library.pool, "m1");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1].text, "b");
  library.set_notes("ignored", R"([{"text":"a","timeSec":12},{"text":"b","time_sec":null},[3.5,"c"]])");
  auto timed = **load_meeting_notes(library.pool, "m1");
  ASSERT_EQ(timed.size(), 3u);
  EXPECT_EQ(timed[0].time_sec, 12.0);
  EXPECT_FALSE(timed[1].time_sec);
  EXPECT_EQ(timed[2].time_sec, 3.5);
  library.set_notes("x", "{broken");
  EXPECT_EQ((**load_meeting_notes(library.pool, "m1"))[0].text, "x");
}

TEST(EnrichmentStore, saves_replace_the_whole_row_and_only_finished_rows_give_markdown) {
  EnrichLibrary library;
  ASSERT_TRUE(save_notes_enrichment(
      library.pool, {.meeting_id = "m1", .status = "running", .data = one_answer(), .error = std::string("old error")}));
  EXPECT_EQ(library.column("markdown"), "NULL");
  EXPECT_EQ(load_enrichment_markdown(library.pool, "m1"), std::nullopt);
  ASSERT_TRUE(save_notes_enrichment(library.pool, {.meeting_id = "m1", .status = "partial", .data = one_answer()}));
  EXPECT_EQ(library.column("error"), "NULL");
  EXPECT_EQ(load_enrichment_markdown(library.pool, "m1"), "## 我的筆記＋AI 補充\n- [00:05] 報價\n  - （AI）[00:06] 含稅");
  // The Markdown is written in the language the save carries.
  ASSERT_TRUE(save_notes_enrichment(
      library.pool, {.meeting_id = "m1", .status = "partial", .data = one_answer(), .language = InterfaceLanguage::en}));
  EXPECT_TRUE(load_enrichment_markdown(library.pool, "m1")->starts_with("## " + enrichment_heading(InterfaceLanguage::en) + "\n"));
  EXPECT_NE(enrichment_heading(InterfaceLanguage::en), enrichment_heading(InterfaceLanguage::zh_tw));
  EXPECT_TRUE(std::regex_match(library.column("updated_at"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  ASSERT_TRUE(save_notes_enrichment(
      library.pool, {.meeting_id = "m1", .status = "failed", .data = one_answer(), .error = std::string("e")}));
  EXPECT_EQ(load_enrichment_markdown(library.pool, "m1"), std::nullopt);

  library.exec("UPDATE meeting_notes_enrichment SET status = 'completed', data_json = 'nope'");
  auto row = **load_enrichment_status_row(library.pool, "m1");
  EXPECT_EQ(row.status, "completed");
  EXPECT_EQ(row.data.version, 0u);
  EXPECT_TRUE(row.data.items.empty());
  EXPECT_EQ(row.error, "e");

  EXPECT_TRUE(delete_notes_enrichment(library.pool, "m1"));
  EXPECT_TRUE(delete_notes_enrichment(library.pool, "m1"));
  EXPECT_EQ(library.column("status"), "no row");
}

TEST(EnrichmentStatus, reports_none_interrupted_passes_and_stale_notes) {
  EnrichLibrary library;
  auto read = [&] { return to_json_value(*read_notes_enrichment_status(*library.app, library.pool, "m1")); };
  EXPECT_EQ(write_json(read()), R"({"status":"none","items":[],"error":null,"updatedAt":null,"hasNotes":false,"stale":false})");

  library.set_notes(std::nullopt, R"([{"text":"報價","timeSec":5}])");
  auto data = one_answer();
  data.notes_fingerprint = notes_fingerprint({{"報價", 5.0}});
  ASSERT_TRUE(save_notes_enrichment(library.pool, {.meeting_id = "m1", .status = "running", .data = data}));
  auto interrupted = read();
  EXPECT_EQ(interrupted["status"], "failed");
  EXPECT_EQ(interrupted["error"], "補充被中斷");
  // The user reads it in the interface language of the moment.
  set_interface_language(*library.app, InterfaceLanguage::de);
  EXPECT_EQ(read()["error"], "Das Ergänzen der Details wurde unterbrochen");
  set_interface_language(*library.app, InterfaceLanguage::zh_tw);
  EXPECT_EQ(interrupted["hasNotes"], true);
  EXPECT_EQ(interrupted["stale"], false);
  EXPECT_EQ(interrupted["items"].size(), 1u);
  EXPECT_EQ(library.column("status"), "running");  // the stored row is left alone

  library.set_notes(std::nullopt, R"([{"text":"報價（改）","timeSec":5}])");
  EXPECT_EQ(read()["stale"], true);
  library.set_notes(" ", R"([{"text":"  ","timeSec":5}])");
  EXPECT_EQ(read()["stale"], false);
  EXPECT_EQ(read()["hasNotes"], false);
}

TEST(EnrichmentGuard, blank_notes_remove_the_row_and_a_pass_without_a_model_fails_every_line) {
  EnrichLibrary library;
  ASSERT_TRUE(save_notes_enrichment(library.pool, {.meeting_id = "m1", .status = "completed", .data = one_answer()}));
  library.set_notes(" \n", std::nullopt);
  ASSERT_TRUE(run_guarded_notes_enrichment(*library.app, library.pool, "m1", false));
  EXPECT_EQ(library.column("status"), "no row");
  EXPECT_EQ(library.events.load(), 1);

  library.set_notes(std::nullopt, R"([{"text":"報價","timeSec":5},{"text":"# 議程"}])");
  auto failed = run_guarded_notes_enrichment(*library.app, library.pool, "m1", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(library.column("error"), failed.error());
  auto status = *read_notes_enrichment_status(*library.app, library.pool, "m1");
  EXPECT_EQ(status.status, "failed");
  ASSERT_EQ(status.items.size(), 2u);
  EXPECT_EQ(status.items[0].status, "failed");
  EXPECT_EQ(status.items[1].status, "skipped");
  EXPECT_FALSE(notes_enrichment_running(*library.app, "m1"));
  EXPECT_EQ(library.events.load(), 3);  // the "running" save, then the end of the pass
}

TEST(EnrichmentCommands, refuse_before_the_database_is_open) {
  auto app = tovrinax::testing::make_test_app();
  register_notes_enrichment_commands(app->commands());
  for (const char* command : {"notes_enrich_get", "notes_enrich_retry"}) {
    auto answer = tovrinax::testing::call(*app, command, Json{{"meetingId", "m1"}});
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "資料庫尚未就緒");
  }
  app->runtime().stop();
}

}  // namespace
}  // namespace tovrinax::notes_enrichment

/*
 * Runs the database start-up against a real data folder and checks what it leaves in the library,
 * the managed state, the log and the flag file. Most tests run twice, with the library opened by
 * initialize_database itself or ahead on another thread, and expect the same outcome. A test that
 * needs an existing library calls earlier_run first; without a database file the start takes the
 * first-launch path and registers no AppState. The last test covers the overlap of the two
 * threads.
 */
#include "database/setup.hpp"

#include "core/config.hpp"
#include "database/manager_log.hpp"
#include "database/settings_repository.hpp"
#include "testing/library_app.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tovrinax::database {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class DatabaseStartupFolder : public testing::AppWithDataFolder {
 protected:
  // Builds a database in the data folder as an earlier run left it, then closes it.
  void earlier_run(std::string_view sql) {
    auto manager = open_database(data_);
    {
      // The inner scope gives the connection back before the manager is cleaned up.
      auto connection = manager->pool()->acquire();
      connection->execute_script(sql);
    }
    manager->cleanup_database();
  }
  // Valid only after a start that registered AppState; before that, try_get answers null and this
  // would dereference it.
  ConnectionPool& pool() { return *app_->state().try_get<AppState>()->db_manager->pool(); }
  std::string query(std::string_view sql) {
    auto connection = pool().acquire();
    auto row = connection->prepare(sql);
    // The placeholder tells an empty result apart from a stored empty text. The query's first
    // column must be readable as text.
    return row.step() ? row.get<std::string>(0) : std::string("(no row)");
  }
};

// Every start behaves alike whether the library was opened when the start reached it or ahead,
// beside the rest of the start.
class DatabaseStartup : public DatabaseStartupFolder, public ::testing::WithParamInterface<bool> {
 protected:
  std::expected<void, std::string> start(const DatabaseStartupOptions& options = {}) {
    // Returns at once; initialize_database then waits for the result of that thread instead of
    // opening the library again.
    if (GetParam()) open_library_ahead(*app_);
    return initialize_database(*app_, options);
  }
};

INSTANTIATE_TEST_SUITE_P(Opened, DatabaseStartup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ahead" : "when_reached"; });

TEST_P(DatabaseStartup, first_launch_opens_nothing_and_announces_itself_half_a_second_later) {
  std::promise<steady_clock::time_point> announced;
  // Registered before the start, so the event cannot be missed. The promise can be fulfilled once
  // only.
  app_->events().listen(first_launch_event, [&](const Json& payload) {
    EXPECT_TRUE(payload.is_null());
    announced.set_value(steady_clock::now());
  });
  auto started = steady_clock::now();
  ASSERT_TRUE(start());
  EXPECT_FALSE(fs::exists(data_ / "meeting_minutes.sqlite"));
  EXPECT_FALSE(app_->state().try_get<AppState>());
  auto future = announced.get_future();
  ASSERT_EQ(future.wait_for(tovrinax::testing::scaled(5s)), std::future_status::ready);
  // `started` is read before the timer is created, so the gap covers the full 500 ms wait; 450
  // leaves some slack.
  EXPECT_GE(future.get() - started, 450ms);
  EXPECT_EQ(log_.count("INFO", setup_log_target, "First launch detected - will notify window when ready"), 1u);
  (void)tovrinax::testing::wait_until(
      [&] { return log_.count("INFO", setup_log_target, "Emitted first-launch-detected after delay") > 0; });
  // The event is emitted before this line is logged, so the promise can be ready while the line is
  // not there yet; hence the polling above.
  EXPECT_EQ(log_.count("INFO", setup_log_target, "Emitted first-launch-detected after delay"), 1u);
}

TEST_P(DatabaseStartup, replaces_parakeet_closes_interrupted_runs_and_registers_the_state) {
  // The planted 'x' timestamps serve as a probe: `updated_at <> 'x'` below gives 1 for a row the
  // start rewrote (m1) and 0 for one it left alone (m2).
  earlier_run(
      "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', 'parakeet', 'tdt-0.6b');"
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 't', '2026-12-01', '2026-12-01');"
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('m1', 'PENDING', 'x', 'x');"
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m2', 't', '2026-12-01', '2026-12-01');"
      "INSERT INTO summary_translations (meeting_id, language, content, status, source_hash, created_at, updated_at) "
      "VALUES ('m1', 'en', 'Budget agreed', 'running', 'h1', 'x', 'x'), ('m2', 'zh-TW', '預算確定', 'completed', 'h2', 'x', 'x')");
  ASSERT_TRUE(start());
  EXPECT_EQ(query("SELECT provider || '/' || model FROM transcript_settings"), "sherpa/sensevoice-int8");
  // The translation the stopped program was running is failed with what it had; a finished one is
  // left alone.
  EXPECT_EQ(query("SELECT group_concat(meeting_id || '/' || status || '/' || content || '/' || source_hash || '/' || "
                  "(updated_at <> 'x'), ' ') FROM (SELECT * FROM summary_translations ORDER BY meeting_id)"),
            "m1/failed/Budget agreed/h1/1 m2/completed/預算確定/h2/0");
  // The column holds a stored form that is worded per language when shown, so it is rendered
  // before comparing.
  EXPECT_EQ(render_stored_message(UiLanguage::en, query("SELECT error FROM summary_translations WHERE meeting_id = 'm1'")),
            "The translation was cut short when the program closed");
  EXPECT_EQ(tovrinax::testing::read_file(data_ / "parakeet-replaced.flag"), "1");
  // Summaries, unlike translations, get the bare word "interrupted" as their error.
  EXPECT_EQ(query("SELECT status || '/' || error FROM summary_processes"), "failed/interrupted");
  EXPECT_EQ(log_.count("INFO", setup_log_target, "Parakeet 已移除：轉錄設定改成 SenseVoice 輕量版"), 1u);
  EXPECT_EQ(log_.count("INFO", setup_log_target, "1 interrupted summaries were reset"), 1u);
  EXPECT_EQ(log_.count("INFO", setup_log_target, "1 interrupted summary translations were closed"), 1u);
  EXPECT_EQ(log_.count("INFO", setup_log_target, "Database initialized successfully"), 1u);
}

TEST_P(DatabaseStartup, another_spelling_of_parakeet_and_a_quiet_library_are_left_alone) {
  // The comparison with the retired name is exact, so the capital P is enough to keep the row and
  // to leave the flag file unwritten.
  earlier_run("INSERT INTO transcript_settings (id, provider, model) VALUES ('1', 'Parakeet', 'tdt')");
  ASSERT_TRUE(start());
  EXPECT_EQ(query("SELECT provider FROM transcript_settings"), "Parakeet");
  EXPECT_FALSE(fs::exists(data_ / "parakeet-replaced.flag"));
  // The repairs still run; they log only when they changed at least one row.
  EXPECT_EQ(log_.count("INFO", setup_log_target, "interrupted summaries were reset"), 0u);
  EXPECT_EQ(log_.count("INFO", setup_log_target, "interrupted summary translations were closed"), 0u);
}

TEST_P(DatabaseStartup, a_file_that_is_no_database_fails_with_the_cause_and_registers_nothing) {
  fs::create_directories(data_);
  // The file exists, so this is not a first launch, but 4096 letters carry no SQLite header and
  // opening fails as "not a database", which maps to the "libraryDamaged" message.
  std::ofstream(data_ / "meeting_minutes.sqlite") << std::string(4096, 'g');
  // Set before the start, because the message is worded inside initialize_database in the language
  // current at that moment.
  app_->state().get_or_make<InterfaceLanguageSetting>()->set(InterfaceLanguage::ko);
  auto opened = start();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("Failed to initialize database manager: ")) << opened.error();
  // The returned error keeps SQLite's own wording as the cause; only the registered
  // LibraryNotOpened text is translated.
  EXPECT_NE(opened.error().find("not a database"), std::string::npos) << opened.error();
  EXPECT_FALSE(app_->state().try_get<AppState>());
  // The user is told in their language, with the file and the next step, not in SQLite's words.
  auto told = app_->state().try_get<LibraryNotOpened>();
  ASSERT_TRUE(told);
  EXPECT_EQ(told->title, lookup_message(InterfaceLanguage::ko, "startup.libraryTitle"));
  EXPECT_EQ(told->message, lookup_message(InterfaceLanguage::ko, "startup.libraryDamaged",
                                          {{"path", (data_ / "meeting_minutes.sqlite").string()}}));
}

TEST_P(DatabaseStartup, demo_meetings_only_in_a_release_candidate_with_the_exact_switch) {
  // The statement itself does not matter. It makes the database file exist; otherwise the start
  // would return as a first launch before it reached the seeding.
  earlier_run("SELECT 1");
  std::size_t seeded = 0;
  // Called on this thread from within initialize_database, so a plain counter captured by
  // reference is enough. Answering 0 created meetings is still a success.
  DatabaseStartupOptions options{.seed_demo_meetings = [&](ConnectionPool&, const fs::path& folder) {
    EXPECT_EQ(folder, data_ / "demo-meetings");
    ++seeded;
    return std::expected<std::size_t, std::string>(0);
  }};
  ::setenv("TOVRINAX_DEMO", "1", 1);
  // The variable is read during this call, so it must stay set until the call returns.
  ASSERT_TRUE(start(options));
  ::unsetenv("TOVRINAX_DEMO");
  // The switch alone is not enough: in a build that is not a release candidate the seeder must not
  // run, so the expected count follows the build's configuration.
  EXPECT_EQ(seeded, is_release_candidate(app_->config()) ? 1u : 0u);
}

// Uses the plain fixture, not the parameterised one, because it makes sense only for an opening
// that runs ahead.
TEST_F(DatabaseStartupFolder, the_start_goes_on_while_the_library_opened_ahead_waits_and_then_registers_it) {
  earlier_run(
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'kept', '2026-12-01', '2026-12-01');"
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('m1', 'PENDING', 'x', 'x')");
  auto opened = [&] { return log_.count("INFO", manager_log_target, "Database opened successfully"); };
  // earlier_run opened the library too and may have logged the same line, so the test compares
  // against this count instead of expecting exactly 1.
  const auto opened_before = opened();
  // Another program holds the library's write lock: the opening waits for it on its own thread,
  // which a wait of its busy timeout (seconds) on this one would show.
  auto other = Connection::open(data_ / "meeting_minutes.sqlite");
  other.execute_script("BEGIN EXCLUSIVE");
  const auto asked = steady_clock::now();
  open_library_ahead(*app_);
  // The first call registered its holder in the managed state; the second fails to register
  // another and returns without starting a thread.
  open_library_ahead(*app_);  // once only
  EXPECT_LT(steady_clock::now() - asked, 2s);
  // Released within the opening's lock wait; if the lock were held beyond it, the opening would
  // give up and the start would fail as busy.
  other.execute_script("COMMIT");
  // Opened and repaired before the start asks for it, then taken rather than opened again.
  ASSERT_TRUE(tovrinax::testing::wait_until([&] { return opened() == opened_before + 1; }));
  ASSERT_TRUE(initialize_database(*app_));
  EXPECT_EQ(query("SELECT title FROM meetings"), "kept");
  EXPECT_EQ(query("SELECT status || '/' || error FROM summary_processes"), "failed/interrupted");
  // Still one opening more than before: initialize_database took the finished result and did not
  // open the library a second time.
  EXPECT_EQ(opened(), opened_before + 1);
}

}  // namespace
}  // namespace tovrinax::database

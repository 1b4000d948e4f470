/*
 * Runs the seeding against a real database in a temporary folder and checks the stored rows and
 * the written files. The first test seeds one library three times, changing it in between, so its
 * steps depend on their order. The second makes the file writing fail and checks that no meeting
 * row is left.
 */
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/summary_repository.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "demo_seed/seed.hpp"
#include "records/json.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace tovrinax::demo_seed {
namespace {

namespace fs = std::filesystem;

// Member order matters: the manager and the base path are built from the folder, and pool refers
// into the manager. Destruction runs in reverse, so the manager is released before the folder. The
// base path is only named here, not created.
struct DemoLibrary {
  tovrinax::testing::TempDir folder;
  std::shared_ptr<database::DatabaseManager> manager =
      database::create_database_manager(folder / "meeting_minutes.sqlite", folder / "none.db");
  database::ConnectionPool& pool = *manager->pool();
  fs::path base = folder / "demo-meetings";

  // Reads the first column as text and turns a database null into the word "NULL". The counts
  // below are cast to TEXT in the SQL to suit this.
  std::vector<std::string> column(std::string_view sql) {
    std::vector<std::string> values;
    auto connection = pool.acquire();
    auto rows = connection->query(sql);
    while (rows.step()) values.push_back(rows.get<std::optional<std::string>>(0).value_or("NULL"));
    return values;
  }
};

TEST(DemoSeed, a_fresh_library_gets_five_meetings_once_and_a_purged_one_comes_back) {
  DemoLibrary library;
  ASSERT_EQ(seed_demo_meetings(library.pool, library.base), 5u);
  EXPECT_EQ(library.column("SELECT id FROM meetings ORDER BY created_at DESC"),
            (std::vector<std::string>{"demo-zh-TW", "demo-en", "demo-fr", "demo-zh-CN", "demo-interrupted"}));
  // Sorting by id follows the line order only because the indexes have one digit; "demo-en-10"
  // would sort before "demo-en-2".
  EXPECT_EQ(library.column("SELECT timestamp || ' ' || audio_start_time || '-' || audio_end_time || ' ' || speaker "
                           "FROM transcripts WHERE meeting_id = 'demo-en' ORDER BY id"),
            (std::vector<std::string>{"00:10 10.0-18.0 mic:1", "02:00 120.0-128.0 mic:2", "03:50 230.0-238.0 mic:3",
                                      "05:40 340.0-348.0 mic:1", "07:30 450.0-458.0 mic:2", "09:20 560.0-568.0 mic:3"}));
  auto result = library.column("SELECT result FROM summary_processes WHERE meeting_id = 'demo-en'");
  ASSERT_EQ(result.size(), 1u);
  auto summary = parse_json(result[0]);
  EXPECT_EQ(summary.size(), 1u);
  EXPECT_TRUE(summary["markdown"].get<std::string>().starts_with("## Summary\n\nThe launch is planned"));
  // COALESCE is needed because in SQL joining text with a null makes the whole result null.
  EXPECT_EQ(library.column("SELECT status || ' ' || COALESCE(end_time, 'none') || ' ' || COALESCE(result, 'none') "
                           "FROM summary_processes WHERE meeting_id = 'demo-interrupted'"),
            std::vector<std::string>{"PENDING none none"});
  EXPECT_EQ(library.column("SELECT CAST(COUNT(*) AS TEXT) FROM meetings WHERE keep_short = 1"), std::vector<std::string>{"5"});
  EXPECT_EQ(library.column("SELECT CAST(COUNT(*) AS TEXT) FROM search_dirty WHERE meeting_id LIKE 'demo-%'"), std::vector<std::string>{"5"});

  auto folder = library.base / "demo-en";
  EXPECT_EQ(tovrinax::testing::read_file(folder / "metadata.json"),
            R"({"duration_seconds":720.0,"meeting_name":"Demo: launch readiness meeting","status":"completed"})");
  EXPECT_TRUE(tovrinax::testing::read_file(folder / "transcripts.json")
                  .starts_with(R"({"segments":[{"audio_end_time":18.0,"audio_start_time":10.0,"sequence_id":0,"text":"Let's)"));
  auto translations = tovrinax::testing::read_file(folder / "translations.jsonl");
  EXPECT_EQ(std::count(translations.begin(), translations.end(), '\n'), 6);
  EXPECT_TRUE(translations.starts_with(R"({"audioEnd":18.0,"audioStart":10.0,"sequenceIds":[0],"source":"Let's)"));

  // A trashed demo meeting stays as it is; one deleted for good comes back, three hours old.
  {
    auto connection = library.pool.acquire();
    // The value need not be a real time; the seeding never reads deleted_at.
    connection->execute("UPDATE meetings SET deleted_at = 'x' WHERE id = 'demo-en'");
    connection->execute("DELETE FROM meetings WHERE id = 'demo-fr'");
  }
  // Turns the one pending summary into a failed one before the next seeding, so the later status
  // check shows that seeding leaves an existing meeting's rows alone.
  ASSERT_EQ(database::reset_interrupted_summaries(library.pool), 1);
  auto before = database::utc_now();
  ASSERT_EQ(seed_demo_meetings(library.pool, library.base), 1u);
  auto created = database::parse_rfc3339(library.column("SELECT created_at FROM meetings WHERE id = 'demo-fr'").at(0));
  ASSERT_TRUE(created);
  // The clock was read just before the seeding, so the stored time may be slightly later; five
  // seconds absorb that and any rounding in the stored format.
  EXPECT_LE(std::chrono::abs(*created - (before - std::chrono::hours(3))), std::chrono::seconds(5));
  EXPECT_EQ(library.column("SELECT status FROM summary_processes WHERE meeting_id = 'demo-interrupted'"),
            std::vector<std::string>{"failed"});
  // With every id present again, a further run creates nothing.
  EXPECT_EQ(seed_demo_meetings(library.pool, library.base), 0u);
}

TEST(DemoSeed, an_unwritable_base_folder_stops_before_any_row) {
  DemoLibrary library;
  // The temporary stream closes at the end of this statement, so a plain file stands at the base
  // path before seeding starts, and creating "demo-zh-TW" beneath it fails.
  std::ofstream(library.base) << "a file where the folder belongs";
  auto seeded = seed_demo_meetings(library.pool, library.base);
  ASSERT_FALSE(seeded);
  EXPECT_FALSE(seeded.error().empty());
  // The interrupted meeting is absent too, although it needs no files: the first failure returns
  // before its turn.
  EXPECT_TRUE(library.column("SELECT id FROM meetings").empty());
}

}  // namespace
}  // namespace tovrinax::demo_seed

/*
 * Tests the two halves of the watch folder store. normalize_watch_folder takes a folder as typed
 * and answers either a refusal in the interface language or a tidied record, which needs a real
 * directory as its source. The import rows go through a database made anew in a temporary
 * directory, where they are inserted, moved between statuses, listed and counted. Both tests end
 * their record checks on the JSON form, whose key order is part of what is expected.
 */
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "testing/temp_dir.hpp"
#include "text/messages.hpp"
#include "watch_folder/store.hpp"

#include <gtest/gtest.h>

namespace tovrinax::watch_folder {
namespace {

namespace fs = std::filesystem;

TEST(WatchFolderRecords, a_folder_is_checked_and_tidied_before_it_is_stored) {
  tovrinax::testing::TempDir root;
  fs::create_directories(root / "Rec");
  const std::string rec = (root / "Rec").string();
  // Handed over as a callable; the destination expected for a blank dest is built from its answer.
  auto recordings = [&] { return root / "Recordings"; };
  // The mode "AUTO" and the blank project id are the same in each case, so one accepted folder
  // shows what becomes of both.
  auto folder = [&](std::string source, std::string dest, std::string language, bool subfolders = false) {
    return WatchFolder{"", std::move(source), subfolders, std::move(dest), "AUTO", std::string("  "),
                       std::move(language), true};
  };
  const auto no_language = lookup_message(InterfaceLanguage::en, "watch.noLanguage");
  const auto same_folder = lookup_message(InterfaceLanguage::en, "watch.sameFolder");
  // The first case breaks two rules, a missing source and no fixed language, and expects the
  // language refusal, so the language is checked first. The last two show that a trailing slash
  // does not make another folder, and that a destination below the source is refused when
  // subfolders are included.
  struct Case {
    WatchFolder input;
    std::string refusal;
  } refused[] = {
      {folder("/no/such", "", " auto "), no_language},
      {folder(rec, "", "auto-translate"), no_language},
      {folder("", "", "en"), lookup_message(InterfaceLanguage::en, "watch.sourceMissing", {{"path", ""}})},
      {folder(" /no/such ", "", "en"), lookup_message(InterfaceLanguage::en, "watch.sourceMissing", {{"path", "/no/such"}})},
      {folder(rec, rec + "/", "en"), same_folder},
      {folder(rec, rec + "/Moved", "en", true), same_folder},
  };
  for (const auto& c : refused) {
    auto result = normalize_watch_folder(InterfaceLanguage::en, c.input, recordings);
    ASSERT_FALSE(result) << c.input.source_path;
    EXPECT_EQ(result.error(), c.refusal) << c.input.source_path;
  }

  // Blanks around the source are cut, and a destination of blanks counts as none given.
  auto inside = normalize_watch_folder(InterfaceLanguage::en, folder(" " + rec + " ", "  ", " zh-TW ", false), recordings);
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(inside->source_path, rec);
  // The import folder is named in the interface language.
  EXPECT_EQ(inside->dest_path, (recordings() / "Imported").string());
  EXPECT_EQ(normalize_watch_folder(InterfaceLanguage::zh_tw, folder(rec, "", "en"), recordings)->dest_path, (recordings() / "匯入").string());
  EXPECT_EQ(normalize_watch_folder(InterfaceLanguage::fr, folder(rec, "", "en"), recordings)->dest_path, (recordings() / "Importés").string());
  // "AUTO" is not taken as a mode, so the record gets "confirm".
  EXPECT_EQ(inside->mode, "confirm");
  // The language is trimmed only for the check and is stored with its blanks.
  EXPECT_EQ(inside->language, " zh-TW ");
  EXPECT_FALSE(inside->project_id);
  // The same pair as in the last refused case, accepted because subfolders are not watched.
  EXPECT_TRUE(normalize_watch_folder(InterfaceLanguage::en, folder(rec, rec + "/Moved", "en", false), recordings));
  // "Recordings" begins with the text "Rec" but does not lie inside it, so the comparison must go
  // by whole path components.
  EXPECT_TRUE(normalize_watch_folder(InterfaceLanguage::en, folder(rec, rec + "ordings", "en", true), recordings));

  const Json shown = to_json_value(*inside);
  std::vector<std::string> keys;
  for (const auto& [key, value] : shown.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sourcePath", "includeSubfolders", "destPath", "mode", "projectId",
                                            "language", "enabled"}));
}

TEST(WatchFolderRecords, status_changes_keep_the_meeting_and_replace_the_error) {
  tovrinax::testing::TempDir root;
  auto manager = database::create_database_manager(root / "meeting_minutes.sqlite", root / "none.db");
  auto& pool = *manager->pool();
  WatchImport row{"i1", "f1", "abc", "a.m4a", "/in/a.m4a", "/out/a.m4a", std::nullopt, "processing",
                  "old error", "2024-01-01T00:00:00+00:00", 12.5, "2024-01-02T00:00:00+00:00", "2024-01-02T00:00:00+00:00"};
  ASSERT_TRUE(insert_watch_import(pool, row));
  row.id = "i2";
  row.recorded_at.reset();
  row.status = "waiting";
  ASSERT_TRUE(insert_watch_import(pool, row));

  // Row i1 goes from processing to failed with a meeting, then to done without one: the meeting
  // must survive the second change, while "old error" must be gone.
  ASSERT_TRUE(set_watch_import_status(pool, "i1", {.status = "failed", .meeting_id = std::string("m-1")}));
  ASSERT_TRUE(set_watch_import_status(pool, "i1", {.status = "done"}));
  // An id that matches no row is still a success.
  ASSERT_TRUE(set_watch_import_status(pool, "nobody", {.status = "done"}));
  auto rows = list_watch_imports_by_status(pool, {"done", "waiting"});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->front().id, "i2");  // no recording time comes first
  EXPECT_EQ(rows->back().meeting_id, "m-1");
  EXPECT_FALSE(rows->back().error);
  // Only i2 counts, since i1 has left "processing" for "done".
  EXPECT_EQ(count_watch_imports_by_status(pool, {"waiting", "processing"}), 1u);

  const Json shown = to_json_value(rows->back());
  std::vector<std::string> keys;
  for (const auto& [key, value] : shown.items()) keys.push_back(key);
  EXPECT_EQ(keys.size(), 13u);
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys.back(), "updatedAt");

  {
    // With the table gone both queries fail: the count hides that as 0, the list reports it as an
    // error.
    auto connection = pool.acquire();
    connection->execute("DROP TABLE watch_imports");
  }
  EXPECT_EQ(count_watch_imports_by_status(pool, {"waiting"}), 0u);
  EXPECT_FALSE(list_watch_imports_by_status(pool, {"waiting"}));
}

}  // namespace
}  // namespace tovrinax::watch_folder

/*
 * Checks the phone-link settings file and its upload list against real files in a temporary
 * directory and a store built in memory. The first two tests pass JSON text through loading, and
 * the first also saves the result and loads it again, so reading and writing must agree. The last
 * test needs no file: its steps build on one store, so their order matters.
 */
#include "phone_link/store.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::phone_link {
namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a test loads it.
void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PhoneLinkStoreFile, reads_leniently_and_writes_back_what_it_read) {
  testing::TempDir dir;
  const auto path = dir / "state.json";
  write(path, R"({"enabled": true, "port": 70000, "devices": [{"id": "phone-0001", "see_all": "yes"}, 3],
                 "uploads": [{"meeting_id": "meeting-1", "duration_seconds": -4}], "auto_summary": null, "extra": 1})");
  auto store = load_phone_link_store(path, {});
  EXPECT_TRUE(store.enabled);
  // 70000 is above 65535, the highest port, and must come back as 0, not wrapped to 4464.
  EXPECT_EQ(store.port, 0);
  // The bare 3 is dropped without losing the valid device before it.
  ASSERT_EQ(store.devices.size(), 1u);
  EXPECT_EQ(store.devices[0].device_id, "phone-0001");
  EXPECT_FALSE(store.devices[0].see_all);
  EXPECT_FALSE(store.devices[0].last_seen);
  ASSERT_EQ(store.uploads.size(), 1u);
  EXPECT_EQ(store.uploads[0].duration_seconds, 0u);
  EXPECT_FALSE(store.auto_summary);

  store.summary_language = "en";
  // Set before saving so that the round trip also covers a field the input lacked.
  store.devices[0].last_seen = "2026-01-01T00:00:00+00:00";
  ASSERT_TRUE(save_phone_link_store(path, store));
  auto again = load_phone_link_store(path, {});
  EXPECT_EQ(phone_link_store_json(again), phone_link_store_json(store));
  EXPECT_FALSE(std::filesystem::exists(dir / "state.tmp"));
}

TEST(PhoneLinkStoreFile, sets_an_unreadable_file_aside) {
  testing::TempDir dir;
  const auto path = dir / "state.json";
  write(path, "{not json");
  std::string warning;
  auto store = load_phone_link_store(path, [&](const std::string& text) { warning = text; });
  EXPECT_FALSE(store.enabled);
  EXPECT_TRUE(warning.starts_with("phone link: settings unreadable, starting over ("));
  EXPECT_FALSE(std::filesystem::exists(path));
  // The bad content is kept under another name, so starting over does not destroy it.
  EXPECT_TRUE(std::filesystem::exists(dir / "state.bad"));
  EXPECT_FALSE(load_phone_link_store(dir / "missing.json", {}).enabled);
}

TEST(PhoneLinkStoreFile, keeps_at_most_five_thousand_uploads_while_imported_ones_can_go) {
  PhoneLinkStore store;
  for (std::size_t i = 0; i < max_kept_uploads; ++i)
    store.uploads.push_back(PhoneUpload{"d", "r" + std::to_string(i), "", "m" + std::to_string(i), "", "", "", 0, true});
  add_phone_upload(store, PhoneUpload{"d", "new", "", "m-new", "", "", "", 0, false});
  EXPECT_EQ(store.uploads.size(), max_kept_uploads);
  // The store was exactly full, so the addition pushes out the oldest imported entry, m0.
  EXPECT_EQ(store.uploads.front().meeting_id, "m1");
  EXPECT_EQ(store.uploads.back().meeting_id, "m-new");

  // With no imported entry left to drop, the next addition must exceed the limit rather than lose
  // an upload.
  for (auto& upload : store.uploads) upload.imported = false;
  add_phone_upload(store, PhoneUpload{"d", "newer", "", "m-newer", "", "", "", 0, false});
  EXPECT_EQ(store.uploads.size(), max_kept_uploads + 1);

  // The same recording of the same phone replaces its entry, at the end.
  add_phone_upload(store, PhoneUpload{"d", "new", "", "m-again", "", "", "", 0, false});
  EXPECT_EQ(store.uploads.size(), max_kept_uploads + 1);
  EXPECT_EQ(store.uploads.back().meeting_id, "m-again");
  EXPECT_EQ(find_upload(store, "d", "new")->meeting_id, "m-again");
  // A match needs both the device and the recording id.
  EXPECT_EQ(find_upload(store, "other", "new"), nullptr);
}

}  // namespace
}  // namespace tovrinax::phone_link

#include "platform/folder_watch.hpp"

#include "testing/slowdown.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tovrinax::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

TEST(FolderWatch, tells_of_changes_below_a_folder_down_to_its_depth) {
  testing::TempDir dir;
  fs::create_directories(dir / "a" / "b" / "c");
  auto watch = FolderWatch::open();
  ASSERT_TRUE(watch) << watch.error();
  watch->watch(dir.path(), 2);
  watch->watch(dir / "missing", 2);
  EXPECT_EQ(watch->folders(), 3u) << "the folder, a and a/b; not a/b/c, nor one that is not there";
  const auto limit = testing::scaled(5s);

  EXPECT_FALSE(watch->wait(10ms)) << "nothing happened yet";
  touch(dir / "a" / "b" / "model.gguf");
  EXPECT_TRUE(watch->wait(limit)) << "a file made two levels down";
  EXPECT_FALSE(watch->wait(10ms)) << "the changes of that file were all taken at once";
  touch(dir / "a" / "b" / "c" / "deeper.gguf");
  EXPECT_FALSE(watch->wait(50ms)) << "below the depth asked for";

  // A folder made later is watched as deep as its parent allows.
  fs::create_directories(dir / "new");
  EXPECT_TRUE(watch->wait(limit));
  touch(dir / "new" / "model.gguf");
  EXPECT_TRUE(watch->wait(limit)) << "a file in a folder made after the watch began";
  fs::remove(dir / "new" / "model.gguf");
  EXPECT_TRUE(watch->wait(limit)) << "a file removed";

  // A download's partial file says nothing until it is moved into place.
  auto ignoring = FolderWatch::open(16, {".part"});
  ASSERT_TRUE(ignoring);
  ignoring->watch(dir.path(), 0);
  touch(dir / "model.gguf.part");
  EXPECT_FALSE(ignoring->wait(50ms));
  fs::rename(dir / "model.gguf.part", dir / "model.gguf");
  EXPECT_TRUE(ignoring->wait(limit));

  watch->clear();
  touch(dir / "after.gguf");
  EXPECT_FALSE(watch->wait(50ms)) << "no watch after clear()";
}

TEST(FolderWatch, a_wait_ends_when_interrupted) {
  auto watch = FolderWatch::open();
  ASSERT_TRUE(watch) << watch.error();
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    watch->interrupt();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(watch->wait(testing::scaled(30s)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::scaled(10s));
  other.join();
}

TEST(FolderWatch, watches_no_more_folders_than_allowed) {
  testing::TempDir dir;
  for (int i = 0; i < 5; ++i) fs::create_directories(dir / std::to_string(i));
  auto watch = FolderWatch::open(3);
  ASSERT_TRUE(watch);
  watch->watch(dir.path(), 1);
  EXPECT_EQ(watch->folders(), 3u);
}

}  // namespace
}  // namespace tovrinax::platform

#include "models/file_growth.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tovrinax::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_dated(const fs::path& path, std::uint64_t size, fs::file_time_type::duration age) {
  { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
  fs::resize_file(path, size);
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(FileGrowth, a_file_grows_while_it_is_written_and_rests_after) {
  testing::TempDir dir;
  auto file = dir / "ggml-tiny.bin";
  FileGrowth growth(3s);
  write_dated(file, 1000, 0s);
  EXPECT_TRUE(growth.growing(file)) << "written just now";
  write_dated(file, 1000, 1h);
  EXPECT_TRUE(growth.growing(file)) << "its time changed since the last look";
  EXPECT_TRUE(growth.growing(file)) << "a change just seen is not judged yet";
  std::this_thread::sleep_for(3100ms);
  EXPECT_FALSE(growth.growing(file)) << "unchanged for the settling time";

  // A copy that keeps its old time: its size changing between looks tells it apart.
  write_dated(file, 5000, 1h);
  EXPECT_TRUE(growth.growing(file));
  EXPECT_FALSE(growth.growing(dir / "missing.bin"));

  // The first look at a file that rests already judges it.
  FileGrowth fresh(3s);
  EXPECT_FALSE(fresh.growing(file));
  write_dated(dir / "future.bin", 10, -1h);
  EXPECT_FALSE(fresh.growing(dir / "future.bin")) << "a time far ahead of the clock";
}

// A download this program finished and set aside by its checks was just written, but is no copy
// arriving: a look at the folder within the settling time judges it as it is, until it changes.
TEST(FileGrowth, a_file_written_here_does_not_grow_until_it_changes) {
  testing::TempDir dir;
  auto file = dir / "gemma-3-1b-it-Q8_0.gguf";
  FileGrowth growth(1h);
  write_dated(file, 1000, 0s);
  growth.written_here(file);
  EXPECT_FALSE(growth.growing(file));
  EXPECT_FALSE(growth.growing(file)) << "looked at again, unchanged";
  write_dated(file, 4000, 0s);
  EXPECT_TRUE(growth.growing(file)) << "written again by someone else";
}

}  // namespace
}  // namespace tovrinax::models

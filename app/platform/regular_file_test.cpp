#include "platform/regular_file.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>

namespace tovrinax::platform {
namespace {
namespace fs = std::filesystem;

using testing::TempDir;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every kind of path a user or a page can name; only a regular file opens, and nothing waits (a
// FIFO with no writer would block a plain open() forever, failing the test by its time limit).
TEST(RegularFile, only_a_regular_file_opens_and_nothing_waits) {
  TempDir dir;
  write(dir.path() / "notes.txt", "hello");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.qvpkg").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "pipe.qvpkg", dir.path() / "link-to-pipe.qvpkg");
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  auto socket_path = (dir.path() / "socket").string();
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    fs::path path;
    bool opens;
    bool not_regular;
    int error;
  };
  const Case cases[] = {
      {dir.path() / "notes.txt", true, false, 0},
      {dir.path() / "pipe.qvpkg", false, true, EINVAL},
      {dir.path() / "link-to-pipe.qvpkg", false, true, EINVAL},
      {dir.path() / "folder", false, true, EISDIR},
      {"/dev/zero", false, true, EINVAL},
      {dir.path() / "socket", false, false, ENXIO},  // a socket cannot be opened at all
      {dir.path() / "missing", false, false, ENOENT},
  };
  for (const auto& c : cases) {
    auto file = RegularFile::open(c.path);
    EXPECT_EQ(static_cast<bool>(file), c.opens) << c.path;
    EXPECT_EQ(file.not_regular(), c.not_regular) << c.path;
    EXPECT_EQ(file.error(), c.error) << c.path;
  }
  ::close(listener);
}

TEST(RegularFile, an_opened_file_reads_blocking_and_knows_its_size) {
  TempDir dir;
  write(dir.path() / "a.bin", std::string(70000, 'x'));
  auto file = RegularFile::open(dir.path() / "a.bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(file.size(), 70000u);
  EXPECT_EQ(::fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(RegularFile, a_whole_file_is_read_up_to_its_limit) {
  TempDir dir;
  write(dir.path() / "feed.ics", "BEGIN:VCALENDAR");
  ASSERT_EQ(::mkfifo((dir.path() / "feed-pipe.ics").c_str(), 0600), 0);

  auto read = read_regular_file(dir.path() / "feed.ics", 1024);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.bytes, "BEGIN:VCALENDAR");

  EXPECT_TRUE(read_regular_file(dir.path() / "feed.ics", 10).too_large);
  EXPECT_TRUE(read_regular_file(dir.path() / "feed.ics", 15));
  EXPECT_TRUE(read_regular_file(dir.path() / "feed-pipe.ics", 1024).not_regular);
  EXPECT_EQ(read_regular_file(dir.path() / "nothing.ics", 1024).error, ENOENT);
  // The kernel's own files say they are empty and still have content, which is read to the limit.
  auto status = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status);
  EXPECT_NE(status.bytes.find("Name:"), std::string::npos);
  EXPECT_TRUE(read_regular_file("/proc/self/status", 8).too_large);
}

}  // namespace
}  // namespace tovrinax::platform

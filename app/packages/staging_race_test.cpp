// Another program's import makes its staging folder in the instant that a start of this one clears
// what killed imports left in the shared recordings folder. The two are put in step by standing in
// for the system's open() and unlinkat() in this test program alone: the other program makes and
// locks its lock file just after this one found none, and takes its folder's own name just after
// this one removed a lock file, the worst moments it could choose.
#include "packages/import.hpp"
#include "testing/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <string_view>

namespace {
namespace fs = std::filesystem;

// The other program's import, between the making of its folder and its rename.
struct OtherImport {
  fs::path unlocked;  // the folder as made, "….new"
  fs::path named;     // its own name, once locked
  int lock = -1;
  enum class Step { made, locked, named, found_gone } step = Step::made;
  bool armed = false;
};
OtherImport other;

int system_open(const char* path, int flags, mode_t mode) {
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

void after_open(const char* path, int result, int error) {
  if (!other.armed || other.step != OtherImport::Step::made || result >= 0 || error != ENOENT) return;
  if (fs::path(path) != other.unlocked / ".lock") return;
  int fd = system_open((other.unlocked / ".lock").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    other.step = OtherImport::Step::found_gone;
    return;
  }
  other.lock = fd;
  other.step = OtherImport::Step::locked;
}

void after_unlink(std::string_view name) {
  if (!other.armed || other.step != OtherImport::Step::locked || !name.ends_with(".lock")) return;
  bool renamed = ::syscall(SYS_renameat, AT_FDCWD, other.unlocked.c_str(), AT_FDCWD, other.named.c_str()) == 0;
  other.step = renamed ? OtherImport::Step::named : OtherImport::Step::found_gone;
}

int open_and_note(const char* path, int flags, va_list rest) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(rest, mode_t);
  int result = system_open(path, flags, mode);
  int error = errno;
  after_open(path, result, error);
  errno = error;
  return result;
}

}  // namespace

extern "C" {
int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  int result = open_and_note(path, flags, rest);
  va_end(rest);
  return result;
}
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int unlinkat(int folder, const char* path, int flags) {
  int result = static_cast<int>(::syscall(SYS_unlinkat, folder, path, flags));
  int error = errno;
  if (result == 0) after_unlink(path);
  errno = error;
  return result;
}
}

namespace tovrinax::packages {
namespace {

TEST(ImportStaging, a_start_never_leaves_an_import_going_on_in_a_folder_without_its_lock) {
  testing::TempDir dir;
  const fs::path recordings = dir.path() / "recordings";
  const std::string name = ".qvpkg-import-5ac18ebd-d26f-4b7d-8e9a-0fbc2d3e4f50";
  other.unlocked = recordings / (name + ".new");
  other.named = recordings / name;
  fs::create_directories(other.unlocked);
  other.armed = true;
  remove_left_import_staging(recordings);
  other.armed = false;
  ASSERT_NE(other.step, OtherImport::Step::made) << "the other import did not get to lock its folder";
  // Either the other import found its folder gone (and makes another), or the folder it goes on in
  // keeps its lock file, which tells every later start to leave it alone.
  if (fs::exists(other.named)) {
    EXPECT_TRUE(fs::exists(other.named / ".lock"));
  }
  EXPECT_EQ(other.step, OtherImport::Step::found_gone);
  if (other.lock >= 0) ::close(other.lock);
}

}  // namespace
}  // namespace tovrinax::packages

// A disk or network share that stops answering reads, preloaded into a program under test
// (LD_PRELOAD): reads of a regular file inside the folder that FAILING_READ_FOLDER names (its real
// path) give the file's bytes up to FAILING_READ_AFTER (0 when unset) and then answer EIO, as a
// damaged medium or a share whose server went away does. Every other file reads as it would.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "../failing_sync/path_in_folder.h"

static int inside_failing_folder(int fd) {
  const char* folder = getenv("FAILING_READ_FOLDER");
  if (!folder || !*folder) return 0;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return path_in_folder(fd, folder, 0);
}

static off_t readable_bytes(void) {
  const char* after = getenv("FAILING_READ_AFTER");
  return after && *after ? (off_t)strtoll(after, NULL, 10) : 0;
}

// How much of `count` bytes at `at` may be read: 0 and EIO once the readable bytes are behind.
static ssize_t allowed(off_t at, size_t count) {
  off_t limit = readable_bytes();
  if (at >= limit) {
    errno = EIO;
    return -1;
  }
  return (ssize_t)((off_t)count < limit - at ? (off_t)count : limit - at);
}

typedef ssize_t (*read_call)(int, void*, size_t);
typedef ssize_t (*pread_call)(int, void*, size_t, off_t);

ssize_t read(int fd, void* buffer, size_t count) {
  read_call real = (read_call)dlsym(RTLD_NEXT, "read");
  if (count == 0 || !inside_failing_folder(fd)) return real(fd, buffer, count);
  ssize_t may = allowed(lseek(fd, 0, SEEK_CUR), count);
  return may < 0 ? -1 : real(fd, buffer, (size_t)may);
}

static ssize_t pread_or_fail(const char* name, int fd, void* buffer, size_t count, off_t offset) {
  pread_call real = (pread_call)dlsym(RTLD_NEXT, name);
  if (count == 0 || !inside_failing_folder(fd)) return real(fd, buffer, count, offset);
  ssize_t may = allowed(offset, count);
  return may < 0 ? -1 : real(fd, buffer, (size_t)may, offset);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) { return pread_or_fail("pread", fd, buffer, count, offset); }
ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) { return pread_or_fail("pread64", fd, buffer, count, offset); }

// A disk that takes writes but cannot flush them, preloaded into a program under test
// (LD_PRELOAD): fsync and fdatasync of a regular file inside the folder that FAILING_SYNC_FOLDER
// names (its real path) answer EIO, as a failing disk or a share whose server went away does;
// with FAILING_SYNC_HANGS set they never return, as on a disk that stopped answering, so that a
// test can stop the program in the middle of a write. With FAILING_SYNC_FOLDER_ITSELF set it is
// the folder's own fsync that fails (and that of every folder below it) while its files sync, as
// on a disk that goes away between a rename and the sync of its folder. Every other file syncs as
// it would.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "path_in_folder.h"

static int inside_failing_folder(int fd) {
  const char* folder = getenv("FAILING_SYNC_FOLDER");
  if (!folder || !*folder) return 0;
  int folders_fail = getenv("FAILING_SYNC_FOLDER_ITSELF") != NULL;
  struct stat info;
  if (fstat(fd, &info) != 0 || !(folders_fail ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))) return 0;
  return path_in_folder(fd, folder, folders_fail);
}

typedef int (*sync_call)(int);

static int sync_or_fail(int fd, const char* name) {
  if (inside_failing_folder(fd)) {
    if (getenv("FAILING_SYNC_HANGS"))
      for (;;) pause();
    errno = EIO;
    return -1;
  }
  sync_call real = (sync_call)dlsym(RTLD_NEXT, name);
  return real ? real(fd) : 0;
}

int fsync(int fd) { return sync_or_fail(fd, "fsync"); }
int fdatasync(int fd) { return sync_or_fail(fd, "fdatasync"); }

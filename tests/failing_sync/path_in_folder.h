// What the failing-disk shims share: whether the file open as `fd` lies inside `folder` (its real
// path), or with `folder_itself` is that folder too.
#pragma once

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static inline int path_in_folder(int fd, const char* folder, int folder_itself) {
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  size_t prefix = strlen(folder);
  return strncmp(path, folder, prefix) == 0 && (path[prefix] == '/' || (folder_itself && path[prefix] == '\0'));
}

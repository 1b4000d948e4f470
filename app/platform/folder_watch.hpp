// Changes in folders, told by the kernel (inotify) as they happen: a file made, written, closed,
// renamed or removed in a watched folder or in one below it. A folder made inside a watched one is
// watched too from then on. What changed is not told, only that something did: the watcher's
// owner looks again itself.
#pragma once

#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tovrinax::platform {

class FolderWatch {
 public:
  // Changes of files whose names end in one of `ignored` (a download's partial file, say) are not
  // told. Errors: the system's, when the kernel gives no watcher (its limit of them is reached).
  static std::expected<FolderWatch, std::string> open(std::size_t max_folders = 4096, std::vector<std::string> ignored = {});

  FolderWatch(FolderWatch&&) = default;
  FolderWatch& operator=(FolderWatch&&) = default;

  // Watches `folder` and the folders under it down to `depth` levels; a folder that does not exist
  // is left out, and so is any beyond the first `max_folders`. The watches already there stay.
  // Links to folders are not followed.
  void watch(const std::filesystem::path& folder, int depth);
  // Drops every watch.
  void clear();
  // How many folders are watched.
  std::size_t folders() const;

  // Waits up to `timeout` for a change in a watched folder and takes every change that came;
  // answers whether there was one. Returns early, with false, when interrupt() is called.
  bool wait(std::chrono::milliseconds timeout);
  // Wakes a wait() of another thread. Safe from any thread.
  void interrupt();

 private:
  FolderWatch(UniqueFd inotify, UniqueFd wake, std::size_t max_folders, std::vector<std::string> ignored);
  void add(const std::filesystem::path& folder, int depth);
  bool take_events();

  UniqueFd inotify_;
  UniqueFd wake_;
  std::size_t max_folders_;
  std::vector<std::string> ignored_;
  std::map<int, std::pair<std::filesystem::path, int>> watches_;  // watch id -> folder, depth left below it
};

}  // namespace tovrinax::platform

#include "platform/folder_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovrinax::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t watched_changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                          IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                          IN_DONT_FOLLOW;

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::expected<FolderWatch, std::string> FolderWatch::open(std::size_t max_folders, std::vector<std::string> ignored) {
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return std::unexpected(system_error_text(errno));
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return std::unexpected(system_error_text(errno));
  return FolderWatch(std::move(inotify), std::move(wake), max_folders, std::move(ignored));
}

FolderWatch::FolderWatch(UniqueFd inotify, UniqueFd wake, std::size_t max_folders, std::vector<std::string> ignored)
    : inotify_(std::move(inotify)), wake_(std::move(wake)), max_folders_(max_folders), ignored_(std::move(ignored)) {}

void FolderWatch::watch(const fs::path& folder, int depth) { add(folder, depth); }

void FolderWatch::add(const fs::path& folder, int depth) {
  if (watches_.size() >= max_folders_) return;
  int id = ::inotify_add_watch(inotify_.get(), folder.c_str(), watched_changes);
  if (id < 0) return;  // gone meanwhile, not a folder, or no watch left
  watches_[id] = {folder, depth};
  if (depth <= 0) return;
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (it->symlink_status(kind).type() == fs::file_type::directory) add(it->path(), depth - 1);
  }
}

void FolderWatch::clear() {
  for (const auto& [id, folder] : watches_) ::inotify_rm_watch(inotify_.get(), id);
  watches_.clear();
  take_events();  // the removals' own events
}

std::size_t FolderWatch::folders() const { return watches_.size(); }

bool FolderWatch::take_events() {
  alignas(inotify_event) char buffer[16384];
  bool changed = false;
  for (;;) {
    ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_IGNORED) {
        watches_.erase(event->wd);
        continue;
      }
      std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
      bool ignored = false;
      for (const auto& suffix : ignored_) ignored = ignored || (!name.empty() && name.ends_with(suffix));
      changed = changed || (!ignored && (event->mask & (watched_changes | IN_Q_OVERFLOW)) != 0);
      // A folder made or moved in is watched too, as deep as its parent allows.
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
        auto parent = watches_.find(event->wd);
        if (parent != watches_.end() && parent->second.second > 0) {
          auto [folder, depth] = parent->second;
          add(folder / event->name, depth - 1);
        }
      }
    }
  }
  return changed;
}

bool FolderWatch::wait(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  int ready;
  do {
    ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  if (fds[1].revents & POLLIN) {
    std::uint64_t count;
    (void)!::read(wake_.get(), &count, sizeof count);
    return false;
  }
  return take_events();
}

void FolderWatch::interrupt() {
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

}  // namespace tovrinax::platform

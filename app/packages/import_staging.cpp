// The staging folder of a package's import, and the removal at a start of those that imports
// ended early left behind.
#include "packages/import_staging.hpp"

#include "core/log.hpp"
#include "core/uuid.hpp"
#include "packages/import.hpp"
#include "platform/os_error.hpp"
#include "text/failure.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tovrinax::packages {

namespace fs = std::filesystem;

namespace import_staging {

std::string disk_failure(InterfaceLanguage language, std::string_view what, const fs::path& where, int error) {
  LOG_WARN(log_target, "qvpkg: {} {}: {}", what, where.string(), platform::os_error_text(error));
  return "disk|" + failure_text(language, folder_failure_of_errno(error));
}

std::expected<Staging, std::string> Staging::make(InterfaceLanguage language, const fs::path& recordings) {
  Staging staging;
  std::error_code error;
  staging.made_recordings_ = !fs::exists(recordings, error);
  fs::create_directories(recordings, error);
  if (error) return std::unexpected(disk_failure(language, "cannot make the recordings folder", recordings, error.value()));
  staging.recordings_ = recordings;
  // A start of another program sharing the folder may take an unfinished folder away in the
  // instant between its making and its lock (it looks the same as one a kill left): the folder
  // is then made again under a new name.
  constexpr int attempts = 3;
  for (int attempt = 1;; ++attempt) {
    const std::string name = fmt::format("{}{}", staging_prefix, new_uuid_v4());
    const fs::path unlocked = recordings / (name + std::string(unfinished_suffix));
    if (::mkdir(unlocked.c_str(), 0700) != 0)
      return std::unexpected(disk_failure(language, "cannot make the import's folder", unlocked, errno));
    const bool last = attempt == attempts;
    // Whether the failure is the folder taken away, and another attempt may follow.
    auto taken_away = [&](int failure) { return !last && (failure == ENOENT || failure == EWOULDBLOCK); };
    auto discard = [&](std::string_view what, const fs::path& where, int failure) {
      std::error_code ignored;
      fs::remove_all(unlocked, ignored);
      return std::unexpected(disk_failure(language, what, where, failure));
    };
    staging.lock_ = platform::UniqueFd(::open((unlocked / lock_name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!staging.lock_) {
      if (taken_away(errno)) continue;
      return discard("cannot make the lock of", unlocked / lock_name, errno);
    }
    if (::flock(staging.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (taken_away(errno)) continue;
      return discard("cannot lock", unlocked / lock_name, errno);
    }
    // The lock belongs to the folder, not to its name: it holds on under the folder's own name.
    staging.folder_ = recordings / name;
    if (::rename(unlocked.c_str(), staging.folder_.c_str()) != 0) {
      const int failure = errno;
      staging.folder_.clear();
      if (taken_away(failure)) continue;
      return discard("cannot name the import's folder", recordings / name, failure);
    }
    return staging;
  }
}

Staging::Staging(Staging&& other) noexcept
    : recordings_(std::move(other.recordings_)),
      folder_(std::exchange(other.folder_, {})),
      lock_(std::move(other.lock_)),
      made_recordings_(other.made_recordings_) {}

Staging::~Staging() {
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  if (made_recordings_) fs::remove(recordings_, ignored);  // only when empty
}

fs::path Staging::file(std::size_t number, std::string_view kind) const { return folder_ / fmt::format("{}.{}", number, kind); }

bool Staging::is_staging_name(std::string_view name) {
  if (name.ends_with(unfinished_suffix)) name.remove_suffix(unfinished_suffix.size());
  return name.starts_with(staging_prefix) && name.size() == staging_prefix.size() + uuid_length;
}

}  // namespace import_staging

void remove_left_import_staging(const fs::path& recordings_folder) {
  std::error_code error;
  for (fs::directory_iterator listing(recordings_folder, error), end; !error && listing != end; listing.increment(error)) {
    std::error_code kind;
    const fs::path folder = listing->path();
    if (!import_staging::Staging::is_staging_name(folder.filename().string()) || !listing->is_directory(kind) || listing->is_symlink(kind))
      continue;
    // An import still running (in another program sharing the folder) holds the lock; a folder of
    // an earlier version has none, and its import ended with the program that ran it.
    platform::UniqueFd lock(::open((folder / import_staging::Staging::lock_name).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!lock && errno != ENOENT) {
      LOG_WARN(import_staging::log_target, "qvpkg: the folder of an import is left, its lock cannot be opened: {}", platform::os_error_text(errno));
      continue;
    }
    if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) LOG_INFO(import_staging::log_target, "qvpkg: the folder of an import that still runs is left alone");
      else LOG_WARN(import_staging::log_target, "qvpkg: the folder of an import is left, its lock cannot be taken: {}", platform::os_error_text(errno));
      continue;
    }
    // Taken away under a name no import makes before anything in it is removed: an import making
    // this folder at this instant (its lock just made, its rename still to come) then finds it gone
    // and makes another, instead of going on in a folder whose lock file the removal took. A name
    // still of the staging kind, so a removal cut short is finished by the next start.
    const fs::path claimed = recordings_folder / fmt::format("{}{}{}", import_staging::Staging::staging_prefix, new_uuid_v4(),
                                                             import_staging::Staging::unfinished_suffix);
    if (::rename(folder.c_str(), claimed.c_str()) != 0) {
      if (errno != ENOENT)
        LOG_WARN(import_staging::log_target, "qvpkg: the folder of an import ended early could not be taken away: {}",
                 platform::os_error_text(errno));
      continue;
    }
    std::error_code removed;
    fs::remove_all(claimed, removed);
    if (removed) LOG_WARN(import_staging::log_target, "qvpkg: the folder of an import ended early could not be removed: {}", removed.message());
    else LOG_INFO(import_staging::log_target, "qvpkg: removed the folder of an import ended early");
  }
}

}  // namespace tovrinax::packages

#include "platform/paths.hpp"

#include "platform/os_error.hpp"
#include "records/whole_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

namespace tovrinax::platform {
namespace fs = std::filesystem;

namespace {
const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// XDG folders must be absolute; a relative value is ignored as if unset.
const char* xdg_env(const char* name) {
  const char* value = non_empty_env(name);
  return value && value[0] == '/' ? value : nullptr;
}
}  // namespace

std::expected<fs::path, std::string> app_data_dir(std::string_view identifier) {
  if (const char* xdg = xdg_env("XDG_DATA_HOME")) return fs::path(xdg) / identifier;
  if (const char* home = non_empty_env("HOME")) return fs::path(home) / ".local" / "share" / identifier;
  return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set"));
}

namespace {

enum class FolderUse { ours, taken, failed };

// A folder we may keep the runtime files in: ours, a real folder (not a link) and writable by
// nobody else. A missing one is made private; one of ours that others may only read is closed.
FolderUse claim_private_folder(const fs::path& dir, std::string& error) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      error = "cannot examine " + dir.string() + ": " + std::strerror(errno);
      return FolderUse::failed;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create " + dir.string() + ": " + std::strerror(errno);
      return FolderUse::failed;
    }
    // Someone may have made it between the two calls; look again.
    if (::lstat(dir.c_str(), &info) != 0) {
      error = "cannot examine " + dir.string() + ": " + std::strerror(errno);
      return FolderUse::failed;
    }
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return FolderUse::taken;
  if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    error = "cannot restrict " + dir.string() + ": " + std::strerror(errno);
    return FolderUse::failed;
  }
  return FolderUse::ours;
}

constexpr int runtime_folder_alternatives = 15;

}  // namespace

std::expected<fs::path, std::string> app_runtime_dir(std::string_view identifier) {
  fs::path base;
  if (const char* xdg = xdg_env("XDG_RUNTIME_DIR"))
    base = fs::path(xdg) / identifier;
  else
    base = fs::temp_directory_path() / (std::string(identifier) + "-" + std::to_string(::geteuid()));
  for (int n = 0; n <= runtime_folder_alternatives; ++n) {
    auto dir = n == 0 ? base : fs::path(base.string() + "." + std::to_string(n));
    std::string error;
    switch (claim_private_folder(dir, error)) {
      case FolderUse::ours: return dir;
      case FolderUse::failed: return std::unexpected(error);
      case FolderUse::taken: break;
    }
  }
  return std::unexpected("no private runtime folder: " + base.string() + " and its " +
                         std::to_string(runtime_folder_alternatives) + " alternatives belong to someone else");
}

fs::path current_exe() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

std::expected<fs::path, std::string> resource_dir() {
  if (const char* dir = non_empty_env("TOVRINAX_RESOURCE_DIR")) return fs::path(dir);
  auto exe = current_exe();
  if (exe.empty()) return std::unexpected(std::string("the program's own path cannot be read"));
  std::error_code ec;
  auto installed = exe.parent_path().parent_path() / "share" / "tovrinax";
  if (fs::is_directory(installed, ec)) return installed;
  return exe.parent_path();
}

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected("cannot restrict " + dir.string() + ": " + ec.message());
  return {};
}

namespace {

// The umask the program was started with, before keep_new_files_private narrowed it; -1 before.
std::atomic<int> started_umask{-1};

mode_t user_umask() {
  if (int mask = started_umask.load(); mask >= 0) return static_cast<mode_t>(mask);
  // Not narrowed in this process: the kernel tells the current one without changing it.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
  return 022;
}

}  // namespace

void keep_new_files_private() { started_umask = static_cast<int>(::umask(S_IRWXG | S_IRWXO)); }

fs::perms user_file_permissions() { return static_cast<fs::perms>(0666 & ~user_umask()); }
fs::perms user_folder_permissions() { return static_cast<fs::perms>(0777 & ~user_umask()); }

std::expected<void, int> create_user_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder)
    if (auto parent = create_user_folders(folder.parent_path()); !parent) return parent;
  auto mode = static_cast<mode_t>(user_folder_permissions());
  if (::mkdir(folder.c_str(), mode) != 0) {
    int made_error = errno;
    if (made_error == EEXIST && fs::is_directory(folder, error)) return {};
    return std::unexpected(made_error == EEXIST ? ENOTDIR : made_error);
  }
  // mkdir's mode passes through the process umask, which keeps the data folder private.
  if (::chmod(folder.c_str(), mode) != 0) return std::unexpected(errno);
  return {};
}

namespace {

// Writes `content` to a new or truncated `temporary`; the errno of the first failing step, or 0.
// Its way to the disk is `place_written_file`'s.
int write_all(int fd, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_temporary(const fs::path& temporary, std::string_view content, fs::perms perms, int open_flags) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | open_flags, static_cast<mode_t>(perms));
  if (fd < 0) return errno;
  // The permissions asked for, whatever the process umask takes away (see keep_new_files_private).
  int error = ::fchmod(fd, static_cast<mode_t>(perms)) == 0 ? 0 : errno;
  if (error == 0) error = write_all(fd, content);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The rename lives in the folder; until the folder is synced a power cut may bring the old file back.
// The errno of a failed sync, or 0.
int sync_folder_of(const fs::path& path) {
  auto parent = path.parent_path();
  int folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  int error = ::fsync(folder) == 0 || errno == EINVAL ? 0 : errno;
  ::close(folder);
  return error;
}

}  // namespace

namespace {

std::unexpected<FileWriteError> not_written(const fs::path& path, const fs::path& temporary, int error) {
  ::unlink(temporary.c_str());
  return std::unexpected(FileWriteError{error, "cannot write " + path.string() + ": " + std::strerror(error)});
}

// `content` written to `temporary` (opened with `flags`) and placed under `path`; the temporary is
// removed unless it stands under `path` already.
std::expected<void, FileWriteError> write_and_place(const fs::path& path, const fs::path& temporary, std::string_view content,
                                                    fs::perms perms, int flags) {
  if (int error = write_temporary(temporary, content, perms, flags)) return not_written(path, temporary, error);
  auto placed = place_written_file(temporary, path);
  if (!placed && placed.error().step != FileWriteStep::folder_sync) ::unlink(temporary.c_str());
  return placed;
}

std::expected<void, FileWriteError> write_through_temporary(const fs::path& path, std::string_view content, fs::perms perms,
                                                            bool sync) {
  std::random_device random;
  auto temp = path;
  temp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(random());
  if (sync) return write_and_place(path, temp, content, perms, O_EXCL);
  if (int error = write_temporary(temp, content, perms, O_EXCL)) return not_written(path, temp, error);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(FileWriteError{error, "cannot replace " + path.string() + ": " + std::strerror(error),
                                          FileWriteStep::rename});
  }
  return {};
}

std::expected<void, std::string> as_text(std::expected<void, FileWriteError> written) {
  if (!written) return std::unexpected(std::move(written.error().text));
  return {};
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view content, fs::perms perms) {
  return as_text(write_through_temporary(path, content, perms, true));
}

std::expected<void, FileWriteError> write_file_atomic_errno(const fs::path& path, std::string_view content,
                                                               fs::perms perms) {
  return write_through_temporary(path, content, perms, true);
}

std::expected<void, std::string> write_runtime_file_atomic(const fs::path& path, std::string_view content) {
  return as_text(write_through_temporary(path, content, fs::perms::owner_read | fs::perms::owner_write, false));
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, const fs::path& temporary,
                                                      std::string_view content, fs::perms perms) {
  if (auto written = write_file_replacing_errno(path, temporary, content, perms); !written)
    return std::unexpected(os_error_text(written.error().error));
  return {};
}

std::expected<void, FileWriteError> write_file_replacing_errno(const fs::path& path, const fs::path& temporary,
                                                               std::string_view content, fs::perms perms) {
  return write_and_place(path, temporary, content, perms, O_TRUNC);
}

std::expected<void, FileWriteError> place_written_file(const fs::path& temporary, const fs::path& path) {
  auto refused = [&](int error, FileWriteStep step) {
    auto verb = step == FileWriteStep::write ? "cannot write " : "cannot replace ";
    return std::unexpected(FileWriteError{error, verb + path.string() + ": " + std::strerror(error), step});
  };
  int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refused(errno, FileWriteStep::write);
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error) return refused(error, FileWriteStep::write);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return refused(errno, FileWriteStep::rename);
  if (int folder_error = sync_folder_of(path))
    return std::unexpected(
        FileWriteError{folder_error, "cannot sync the folder of " + path.string() + ": " + std::strerror(folder_error),
                       FileWriteStep::folder_sync});
  return {};
}

std::error_code copy_file_contents(const fs::path& from, const fs::path& to) {
  auto failed = copy_file_telling_side(from, to);
  return failed ? failed->error : std::error_code();
}

std::optional<CopyFailure> copy_file_telling_side(const fs::path& from, const fs::path& to) {
  auto failed = [](bool reading) { return CopyFailure{std::error_code(errno, std::system_category()), reading}; };
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed(true);
  struct ::stat info {};
  if (::fstat(in, &info) != 0) {
    auto error = failed(true);
    ::close(in);
    return error;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777);
  if (out < 0) {
    auto error = failed(false);
    ::close(in);
    return error;
  }
  std::optional<CopyFailure> error;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = failed(true);
    if (got <= 0) break;
    for (ssize_t written = 0; written < got && !error;) {
      ssize_t put = ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) error = failed(false);
      else written += put;
    }
    if (error) break;
  }
  ::close(in);
  if (::close(out) != 0 && !error) error = failed(false);
  return error;
}

namespace {

// The writer's process id in a name "<file>.tmp-<pid>-<number>", or "<file>.tmp-<pid>-<number>.<ext>"
// (a working file, whose tools want its extension), or nothing for other names.
std::optional<pid_t> temporary_file_writer(std::string_view name) {
  auto marker = name.rfind(".tmp-");
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  auto rest = name.substr(marker + 5);
  if (auto dot = rest.find('.'); dot != std::string_view::npos) {
    auto extension = rest.substr(dot + 1);
    if (extension.empty() || !std::all_of(extension.begin(), extension.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c));
        }))
      return std::nullopt;
    rest = rest.substr(0, dot);
  }
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  auto digits = [](std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  auto [end, fault] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (fault != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool exists_following_links(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

void remove_file_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::expected<bool, int> rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  struct stat moved {};
  if (::lstat(from.c_str(), &moved) != 0) return std::unexpected(errno);
  if (!S_ISDIR(moved.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) {
      if (errno == EEXIST) return false;
      return std::unexpected(errno);
    }
    ::unlink(from.c_str());
    return true;
  }
  struct stat there {};
  if (::lstat(to.c_str(), &there) == 0) return false;
  if (errno != ENOENT) return std::unexpected(errno);
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno == EEXIST || errno == ENOTEMPTY || errno == ENOTDIR || errno == EISDIR) return false;
  return std::unexpected(errno);
}

fs::path working_file_path(const fs::path& folder, std::string_view stem, std::string_view extension) {
  std::random_device random;
  return folder / (std::string(stem) + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(random()) + "." +
                   std::string(extension));
}

int remove_stale_temporary_files(const fs::path& folder) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    auto name = entry.path().filename().string();
    auto writer = temporary_file_writer(name);
    if (!writer) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // A live writer may still rename it into place.
    if (::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace tovrinax::platform

#include "platform/paths.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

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

fs::path app_runtime_dir(std::string_view identifier) {
  if (const char* xdg = xdg_env("XDG_RUNTIME_DIR")) return fs::path(xdg) / identifier;
  return fs::temp_directory_path() / (std::string(identifier) + "-" + std::to_string(getuid()));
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

void keep_new_files_private() { ::umask(S_IRWXG | S_IRWXO); }

namespace {

// Writes `content` to a new or truncated `temporary` and flushes it to the disk; the errno of the
// first failing step, or 0.
int write_and_sync(int fd, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

int write_temporary(const fs::path& temporary, std::string_view content, fs::perms perms, int open_flags) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | open_flags, static_cast<mode_t>(perms));
  if (fd < 0) return errno;
  int error = write_and_sync(fd, content);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view content, fs::perms perms) {
  std::random_device random;
  auto temp = path;
  temp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(random());
  if (int error = write_temporary(temp, content, perms, O_EXCL)) {
    ::unlink(temp.c_str());
    return std::unexpected("cannot write " + path.string() + ": " + std::strerror(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto error = std::string(std::strerror(errno));
    ::unlink(temp.c_str());
    return std::unexpected("cannot replace " + path.string() + ": " + error);
  }
  return {};
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, const fs::path& temporary,
                                                      std::string_view content, fs::perms perms) {
  if (int error = write_temporary(temporary, content, perms, O_TRUNC)) return std::unexpected(os_error_text(error));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace tovrinax::platform

#include "audio/storage_check.hpp"

#include "platform/free_space.hpp"
#include "text/failure.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace tovrinax::audio {
namespace fs = std::filesystem;

std::optional<int> write_probe(const fs::path& folder) {
  fs::path probe = folder / fmt::format(".tovrinax-write-test-{}", ::getpid());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && ::write(fd, "ok", 2) == 2;
  int write_error = errno;
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    write_error = errno;
  }
  if (fd >= 0) ::unlink(probe.c_str());
  if (!written) return write_error;
  return std::nullopt;
}

std::optional<FailureKind> storage_trouble(const fs::path& folder, std::uint64_t room) {
  if (auto refused = write_probe(folder)) return folder_failure_of_errno(*refused);
  if (auto space = platform::free_bytes(folder); space && *space < room) return FailureKind::disk_full;
  return std::nullopt;
}

}  // namespace tovrinax::audio

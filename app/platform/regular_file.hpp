// Opening a file whose path came from the user, a page or another computer. Such a path may name a
// named pipe, a device, a socket or a folder: open() of a FIFO that nobody writes to never returns,
// and a device has no end. The file is therefore opened without waiting (O_NONBLOCK, O_NOCTTY) and
// kept only when fstat says it is a regular file; the flag is then cleared so reads block as
// usual. Header only, with nothing but the system's headers, so the fuzzing targets use it too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace tovrinax::platform {

class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(RegularFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), error_(other.error_), not_regular_(other.not_regular_), size_(other.size_) {}
  RegularFile& operator=(RegularFile&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
      error_ = other.error_;
      not_regular_ = other.not_regular_;
      size_ = other.size_;
    }
    return *this;
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile() { close(); }

  // `flags` without O_CREAT: the file must exist. O_NONBLOCK is added for the open only.
  static RegularFile open(const std::filesystem::path& path, int flags = O_RDONLY) {
    RegularFile file;
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      file.error_ = errno;
      return file;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      file.error_ = errno;
      ::close(fd);
      return file;
    }
    if (!S_ISREG(info.st_mode)) {
      file.not_regular_ = true;
      file.error_ = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
      ::close(fd);
      return file;
    }
    if (!(flags & O_NONBLOCK)) {
      int status = ::fcntl(fd, F_GETFL);
      if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    file.fd_ = fd;
    file.size_ = static_cast<std::uint64_t>(info.st_size);
    return file;
  }

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives the descriptor away; the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  std::uint64_t size() const { return size_; }
  // Why it did not open: the system's error number (EISDIR for a folder, EINVAL for a pipe,
  // device or socket).
  int error() const { return error_; }
  // The path exists but names a folder, pipe, device or socket.
  bool not_regular() const { return not_regular_; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  int error_ = 0;
  bool not_regular_ = false;
  std::uint64_t size_ = 0;
};

// A regular file read whole, at most `limit` bytes.
struct WholeFile {
  std::string bytes;
  int error = 0;             // the system's error number, 0 when read
  bool not_regular = false;  // a folder, pipe, device or socket
  bool too_large = false;    // more than the limit
  explicit operator bool() const { return error == 0 && !not_regular && !too_large; }
};

inline WholeFile read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  WholeFile whole;
  RegularFile file = RegularFile::open(path);
  if (!file) {
    whole.error = file.error();
    whole.not_regular = file.not_regular();
    return whole;
  }
  if (file.size() > limit) {
    whole.too_large = true;
    return whole;
  }
  whole.bytes.resize(static_cast<std::size_t>(file.size()));
  std::size_t got_total = 0;
  char spare = 0;
  for (;;) {
    // One byte past the stated size shows a file that grew, or one of the kernel's that says it is empty.
    char* into = got_total < whole.bytes.size() ? whole.bytes.data() + got_total : &spare;
    std::size_t room = got_total < whole.bytes.size() ? whole.bytes.size() - got_total : 1;
    ssize_t got = ::read(file.fd(), into, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      whole.error = errno;
      return whole;
    }
    if (got == 0) break;
    if (into == &spare) {
      if (whole.bytes.size() >= limit) {
        whole.too_large = true;
        return whole;
      }
      whole.bytes.push_back(spare);
      whole.bytes.resize(std::min<std::uint64_t>(limit, whole.bytes.size() * 2 + 4096));
    }
    got_total += into == &spare ? 1 : static_cast<std::size_t>(got);
  }
  whole.bytes.resize(got_total);
  return whole;
}

}  // namespace tovrinax::platform

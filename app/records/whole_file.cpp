#include "records/whole_file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace tovrinax {
namespace {

// The stream says only that it failed; the call beneath it left the reason in errno.
std::error_code last_error() {
  int number = errno;
  return number ? std::error_code(number, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(last_error());
  // A folder opens like a file, and its first read throws (as an I/O error may).
  try {
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::unexpected(last_error());
    return bytes;
  } catch (const std::ios_base::failure&) {
    return std::unexpected(last_error());
  }
}

}  // namespace tovrinax

/*
 * Reads fixed ZIP fields straight from a descriptor at absolute offsets, so the descriptor's own
 * file position stays unmoved. The search for the end record loads the file's tail through
 * bytes_at and decodes the comment length in it with little_endian.
 */
#include "packages/zip_fields.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tovrinax::packages {

std::optional<std::string> bytes_at(int fd, std::uint64_t at, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(at + done));
    // An interrupted read is tried again at the same place; end of file or another error gives up
    // the whole request, so a caller gets no partial bytes.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::uint64_t little_endian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  // Goes from the highest byte down: 34 12 with width 2 gives 0x12, then 0x1234. The cast keeps
  // bytes above 0x7f from being sign-extended.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::optional<ZipEndRecord> zip_end_record(int fd, std::uint64_t file_size) {
  constexpr std::size_t end_record = 22;
  // The comment length is a 16-bit field, so the record starts at most 22 + 65535 bytes before the
  // end.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, end_record + 0xffff));
  if (tail_size < end_record) return std::nullopt;
  auto tail = bytes_at(fd, file_size - tail_size, tail_size);
  if (!tail) return std::nullopt;
  // The end record is the signature whose comment runs to the file's end: a comment may hold the
  // signature's bytes too.
  auto end = tail->rfind(std::string_view("PK\x05\x06", 4));
  // The 22 bytes must fit before the length at offset 20 is read. A match at 0 ends the search,
  // since end - 1 would wrap.
  while (end != std::string::npos &&
         (end + end_record > tail->size() || end + end_record + little_endian(*tail, end + 20, 2) != tail->size()))
    end = end == 0 ? std::string::npos : tail->rfind(std::string_view("PK\x05\x06", 4), end - 1);
  if (end == std::string::npos) return std::nullopt;
  return ZipEndRecord{.at = file_size - tail_size + end, .bytes = tail->substr(end, end_record)};
}

}  // namespace tovrinax::packages

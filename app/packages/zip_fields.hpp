// The fixed fields of a ZIP file read where they stand: what the reader checks of a package's
// directory beside libarchive, and the dates the writer puts right after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::packages {

// `size` bytes of the file from `at`, or nothing when the file holds fewer.
std::optional<std::string> bytes_at(int fd, std::uint64_t at, std::size_t size);

// The unsigned number of `width` bytes (at most 8), least significant first, at `at`.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, int width);

// The end record of the central directory: where it starts and its 22 fixed bytes.
struct ZipEndRecord {
  std::uint64_t at = 0;
  std::string bytes;
};
// None when the file's last 64 KiB hold no end record whose comment runs to the file's end.
std::optional<ZipEndRecord> zip_end_record(int fd, std::uint64_t file_size);

}  // namespace tovrinax::packages

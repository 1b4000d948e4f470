// Room left on a disk for the program's own files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tovrinax::platform {

// Bytes an ordinary program may still write on the file system that holds `folder`, or would hold
// it once made (its nearest existing parent is asked); none when the system cannot tell.
std::optional<std::uint64_t> free_bytes(std::filesystem::path folder);

}  // namespace tovrinax::platform

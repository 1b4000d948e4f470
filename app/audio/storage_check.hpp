// Whether a folder takes files now, and if not, why, in the kinds the user is told of: a full
// disk, the folder gone or a file in its place, no permission, a read-only disk. A failed write of
// FFmpeg says none of this itself (it exits with a status, or its pipe breaks), so the folder is
// asked after the failure.
#pragma once

#include "records/failure_kind.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tovrinax::audio {

// Writes the two bytes "ok" into ".tovrinax-write-test-<pid>" in `folder` and removes it again:
// the system's error number when that fails.
std::optional<int> write_probe(const std::filesystem::path& folder);

// Why files cannot be written into `folder`: none when a file can be made there and its disk has
// at least `room` bytes free.
std::optional<FailureKind> storage_trouble(const std::filesystem::path& folder, std::uint64_t room);

}  // namespace tovrinax::audio

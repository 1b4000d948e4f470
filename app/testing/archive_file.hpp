// The installer reads a release from an open file, as the download leaves it: this puts the bytes
// of an archive a test made into a file in memory and installs from it.
#pragma once

#include "platform/unique_fd.hpp"
#include "updates/updater.hpp"

#include <filesystem>
#include <string_view>

namespace tovrinax::testing {

inline platform::UniqueFd memory_file(std::string_view bytes) { return platform::memory_file("archive", bytes); }

inline auto install_archive_bytes(std::string_view archive, const std::filesystem::path& folder,
                                  const std::filesystem::path& program) {
  return updates::install_archive(memory_file(archive).get(), folder, program);
}

}  // namespace tovrinax::testing

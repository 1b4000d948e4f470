// A file written whole into place for a caller whose result is the file itself: settings, a note,
// a mark. A folder that cannot be synced after the rename leaves the file whole under its name, so
// the write is done; only its new name may not outlive a power cut, which the log warns of.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovrinax {

// As platform::write_file_atomic, but with only the folder's sync failing the file is written.
// A file that cannot be written, flushed or renamed is refused as there, the old one kept.
std::expected<void, std::string> write_file_kept(const std::filesystem::path& path, std::string_view content,
                                                 std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                                                std::filesystem::perms::owner_write);
// The same through a temporary file of a fixed name, as platform::write_file_replacing.
std::expected<void, std::string> write_file_kept(const std::filesystem::path& path,
                                                 const std::filesystem::path& temporary, std::string_view content,
                                                 std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                                                std::filesystem::perms::owner_write);

}  // namespace tovrinax

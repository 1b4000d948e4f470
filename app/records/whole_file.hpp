// A file read whole, for the settings files, records and models that are read at once.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tovrinax {

// The file's bytes as they are (NUL bytes included); the system's error when it cannot be opened
// or read to its end. A folder in the file's place is an error, not an empty file.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace tovrinax

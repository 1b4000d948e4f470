// The small language settings files of the configuration folder: {"language": code} objects and
// plain text, read and written without ever failing the caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::text_files {

// The `language` member of a JSON object file, when the file reads and the member is a string.
std::optional<std::string> read_language_file(const std::filesystem::path& file);

// Writes {"language": code} compactly, creating the folder first; failures are ignored.
void write_language_file(const std::filesystem::path& file, std::string_view code);

}  // namespace tovrinax::text_files

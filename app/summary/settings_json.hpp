// The model settings files of the configuration folder ("lmstudio.json", "llm_options.json",
// "llm_swap.json"): read whole, written as two-space indented JSON through a temporary file and a
// rename, so a crash leaves the old settings or the new ones, never half a file.
#pragma once

#include "records/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrinax::summary {

// The file's bytes; none when it cannot be read.
std::optional<std::string> read_settings_file(const std::filesystem::path& file);

// Creates the folder and its parents, then replaces the file; the system's text on failure.
std::expected<void, std::string> write_settings_json(const std::filesystem::path& file, const Json& value);

}  // namespace tovrinax::summary

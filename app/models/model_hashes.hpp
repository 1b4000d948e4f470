// Pinned digests of model files (SHA-256, or SHA-1 where that is all the publisher gives), and the
// digests of files on disk. A pin decides what a download must be where one exists; a hub file
// without one is checked against the digest the hub publishes (models/download_plan.hpp).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::models {

// The expected digest of the file at `url` in lower-case hexadecimal: 64 digits for a SHA-256, 40
// for a SHA-1; or none. Only
// addresses on the hub's HTTPS prefix have one; the rest of the address is compared whole, byte
// for byte (no query removed, no case folded). Pins come from the table built into the program and
// from the maintainer's model catalogue file.
std::optional<std::string> pinned_model_digest(std::string_view url);

// The SHA-256 of the whole file in lower-case hexadecimal, read in one streaming pass; or the I/O
// error's text. Blocking.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// The SHA-256 of `bytes` in lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

// The SHA-1 of the whole file in lower-case hexadecimal, as `sha256_file` does.
std::expected<std::string, std::string> sha1_file(const std::filesystem::path& path);

}  // namespace tovrinax::models

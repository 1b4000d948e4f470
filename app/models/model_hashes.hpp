// Pinned digests of the model files the program offers for download (SHA-256, or SHA-1 where that
// is all the publisher gives), and the check of a downloaded file against its pin. A download address without a pin is not offered at all: a file
// whose digest is unknown can never pass as verified.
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

// Checks a downloaded file against the pin of the address it came from, with the digest the pin
// is (SHA-1 for 40 digits, SHA-256 for 64). No pin: passes without
// opening the file (callers refuse such addresses before downloading). Errors:
//   "disk|<I/O error>"        the file cannot be read;
//   "hash_mismatch|<file name>" the digest differs; the file has been removed.
// Blocking (hashing a file of several gigabytes takes a while): call it from the blocking pool.
std::expected<void, std::string> verify_model_checksum(const std::filesystem::path& path, std::string_view url);

}  // namespace tovrinax::models

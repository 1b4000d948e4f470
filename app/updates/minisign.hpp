// Signatures in minisign's format (Ed25519 through libsodium), as releases are signed: the public
// key and the signature each travel as the base64 text of their minisign file.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovrinax::updates {

// Whether `signature` (base64 of a .minisig file) signs `data` under `public_key` (base64 of a
// .pub file): the key ids match, the signature of the data (or of its BLAKE2b-512 hash for the
// prehashed form) holds, and so does the global signature over it and the trusted comment.
// Nothing on success, else why not.
std::expected<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                 std::string_view data);

// The same for the file open at `file`, read from its start: the prehashed form reads it a block at
// a time, the legacy form (which signs the data itself) through a read-only mapping, so neither
// holds a copy of a file of any size in memory.
std::expected<void, std::string> verify_minisign_file(std::string_view public_key, std::string_view signature, int file);

}  // namespace tovrinax::updates

/*
 * Checks minisign signatures over data in memory or in an open file. Both entry points first let
 * read_signature decode the two texts and match their key ids, then bring the data into the form
 * that was signed: the bytes themselves, or their 64-byte BLAKE2b hash. check_signature then
 * verifies that message and, after it, the trusted comment. Failures come back as text, and the
 * first one ends the check.
 */
#include "updates/minisign.hpp"

#include "records/base64.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tovrinax::updates {
namespace {

// The lines of a minisign file (line feeds, an optional carriage return before each).
std::vector<std::string_view> file_lines(std::string_view text) {
  // The lines are views into `text`, which must outlive them. "a\r\n\r\nb\n" gives "a", "" and
  // "b": empty lines keep their place, as callers pick lines by index, and a final line feed adds
  // no line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

constexpr std::size_t key_id_bytes = 8;

// A signature read and matched to the key: what remains is to check it over the data.
struct Signed {
  std::string key;            // the decoded public key
  std::string signed_part;    // algorithm, key id, signature
  std::string global;         // the signature over the signature and the trusted comment
  std::string trusted;        // the trusted comment
  bool prehashed = false;     // "ED": the signature is over the BLAKE2b-512 hash of the data

  // Points into `key`, past 2 letters and 8 id bytes, so it holds while this object stays alive
  // and in place. The length check in read_signature ensures that the 32 key bytes are there.
  const unsigned char* public_key() const {
    return reinterpret_cast<const unsigned char*>(key.data() + 2 + key_id_bytes);
  }
  const unsigned char* signature() const {
    return reinterpret_cast<const unsigned char*>(signed_part.data() + 2 + key_id_bytes);
  }
};

std::expected<Signed, std::string> read_signature(std::string_view public_key, std::string_view signature) {
  // sodium_init gives 1 when the library is already running, so a repeated call passes and a
  // negative result alone is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("the signature library cannot start"));
  auto key_file = decode_base64(public_key);
  if (!key_file) return std::unexpected(std::string("the public key is not base64"));
  auto key_lines = file_lines(*key_file);
  // Base64 is undone twice: once for the whole file, then for its second line, which holds the key
  // below a comment.
  auto key = key_lines.size() >= 2 ? decode_base64(key_lines[1]) : std::nullopt;
  if (!key || key->size() != 2 + key_id_bytes + crypto_sign_PUBLICKEYBYTES || !key->starts_with("Ed"))
    return std::unexpected(std::string("the public key is not a minisign key"));

  auto signature_file = decode_base64(signature);
  if (!signature_file) return std::unexpected(std::string("the signature is not base64"));
  auto lines = file_lines(*signature_file);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  // The four lines are a comment, the signature, the trusted comment and the global signature.
  if (lines.size() < 4 || !lines[2].starts_with(trusted_prefix))
    return std::unexpected(std::string("the signature is not a minisign signature"));
  auto signed_part = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The exact lengths, 2 + 8 + 64 = 74 bytes and 64, must be settled before the fixed offsets
  // below and in Signed are read.
  if (!signed_part || signed_part->size() != 2 + key_id_bytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("the signature is not a minisign signature"));
  std::string_view algorithm = std::string_view(*signed_part).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(std::string("unknown signature algorithm"));
  // Equal ids prove nothing about the data; they tell a wrong key from a changed file, and
  // check_signature does the proving.
  if (signed_part->compare(2, key_id_bytes, *key, 2, key_id_bytes) != 0)
    return std::unexpected(std::string("the signature was made with another key"));
  // The trusted comment is copied because `lines` views text that ends with this function.
  return Signed{.key = std::move(*key), .signed_part = std::move(*signed_part), .global = std::move(*global),
                .trusted = std::string(lines[2].substr(trusted_prefix.size())), .prehashed = algorithm == "ED"};
}

// Whether the signature holds over `message` (the data, or its hash), and the global signature
// over it and the trusted comment.
std::expected<void, std::string> check_signature(const Signed& found, std::string_view message) {
  if (crypto_sign_verify_detached(found.signature(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), found.public_key()) != 0)
    return std::unexpected(std::string("the signature does not match the file"));
  // The global signature covers the 64 bare signature bytes, without algorithm and key id,
  // followed by the comment without its prefix. An altered comment passes the check above and
  // fails here.
  std::string global_message(reinterpret_cast<const char*>(found.signature()), crypto_sign_BYTES);
  global_message.append(found.trusted);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(found.global.data()),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  found.public_key()) != 0)
    return std::unexpected(std::string("the trusted comment does not match the signature"));
  return {};
}

using Hash = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

std::string_view hash_text(const Hash& hash) { return {reinterpret_cast<const char*>(hash.data()), hash.size()}; }

}  // namespace

std::expected<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                 std::string_view data) {
  auto found = read_signature(public_key, signature);
  if (!found) return std::unexpected(found.error());
  if (!found->prehashed) return check_signature(*found, data);
  Hash hash;
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return check_signature(*found, hash_text(hash));
}

std::expected<void, std::string> verify_minisign_file(std::string_view public_key, std::string_view signature, int file) {
  auto found = read_signature(public_key, signature);
  if (!found) return std::unexpected(found.error());
  // Reads errno when called, so it must directly follow the call that failed.
  auto failed_read = [] { return std::unexpected(fmt::format("the file cannot be read: {}", std::strerror(errno))); };
  if (!found->prehashed) {
    struct stat status {};
    if (::fstat(file, &status) != 0) return failed_read();
    auto size = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of zero, so an empty file is checked as an empty message.
    if (size == 0) return check_signature(*found, {});
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
    if (mapped == MAP_FAILED) return failed_read();
    auto checked = check_signature(*found, std::string_view(static_cast<const char*>(mapped), size));
    ::munmap(mapped, size);
    // The result owns its error text and nothing in it points into the mapping.
    return checked;
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> block(1 << 16);
  // pread keeps its own offset, so the descriptor's position neither matters nor moves. With full
  // reads, 300,019 bytes come as four blocks of 65,536 and one of 37,875; the next read gives 0
  // and ends the loop.
  for (off_t at = 0;;) {
    ssize_t got = ::pread(file, block.data(), block.size(), at);
    // `at` has not moved yet, so an interrupted read is repeated at the same place.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed_read();
    if (got == 0) break;
    crypto_generichash_update(&state, block.data(), static_cast<unsigned long long>(got));
    at += got;
  }
  Hash hash;
  // The length must be the one given to crypto_generichash_init, and the one verify_minisign uses,
  // or the same signature would not hold for both.
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signature(*found, hash_text(hash));
}

}  // namespace tovrinax::updates

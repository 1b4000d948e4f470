#include "updates/minisign.hpp"

#include "records/base64.hpp"

#include <sodium.h>

#include <vector>

namespace tovrinax::updates {
namespace {

// The lines of a minisign file (line feeds, an optional carriage return before each).
std::vector<std::string_view> file_lines(std::string_view text) {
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

}  // namespace

std::expected<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                 std::string_view data) {
  if (sodium_init() < 0) return std::unexpected(std::string("the signature library cannot start"));
  auto key_file = decode_base64(public_key);
  if (!key_file) return std::unexpected(std::string("the public key is not base64"));
  auto key_lines = file_lines(*key_file);
  auto key = key_lines.size() >= 2 ? decode_base64(key_lines[1]) : std::nullopt;
  if (!key || key->size() != 2 + key_id_bytes + crypto_sign_PUBLICKEYBYTES || !key->starts_with("Ed"))
    return std::unexpected(std::string("the public key is not a minisign key"));

  auto signature_file = decode_base64(signature);
  if (!signature_file) return std::unexpected(std::string("the signature is not base64"));
  auto lines = file_lines(*signature_file);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() < 4 || !lines[2].starts_with(trusted_prefix))
    return std::unexpected(std::string("the signature is not a minisign signature"));
  auto signed_part = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!signed_part || signed_part->size() != 2 + key_id_bytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("the signature is not a minisign signature"));
  std::string_view algorithm = std::string_view(*signed_part).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(std::string("unknown signature algorithm"));
  if (signed_part->compare(2, key_id_bytes, *key, 2, key_id_bytes) != 0)
    return std::unexpected(std::string("the signature was made with another key"));

  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 2 + key_id_bytes);
  const auto* sig = reinterpret_cast<const unsigned char*>(signed_part->data() + 2 + key_id_bytes);
  std::string message(data);
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  }
  if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(), pk) != 0)
    return std::unexpected(std::string("the signature does not match the file"));
  std::string global_message(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  global_message.append(lines[2].substr(trusted_prefix.size()));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  pk) != 0)
    return std::unexpected(std::string("the trusted comment does not match the signature"));
  return {};
}

}  // namespace tovrinax::updates

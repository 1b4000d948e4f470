/*
 * Wraps one OpenSSL digest context: construction starts it, updates feed it, and hex() finalises
 * it.
 */
#include "core/sha256.hpp"

#include "records/text_basics.hpp"

#include <openssl/evp.h>

namespace tovrinax {

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalising ends the context, so no update may follow. SHA-256 sets length to 32, giving 64
  // digits.
  EVP_DigestFinal_ex(context_.get(), digest, &length);
  return lowercase_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace tovrinax

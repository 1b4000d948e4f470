// The phone-link server's own certificate: a self-signed ECDSA P-256 certificate made once and
// kept ("cert.der" in the phone-link folder, its private key in the secret store, never in a
// plain file), and the TLS 1.3 server configuration built from it. Phones pin the certificate by
// the fingerprint of its public key, which the pairing QR code carries.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace tovrinax::platform {
class SecretStore;
}

namespace tovrinax::phone_link {

struct PhoneCertificate {
  std::string cert_der;
  std::string key_pkcs8;
  std::string fingerprint;  // base64url of the SHA-256 of the SubjectPublicKeyInfo: 43 characters
};

// Issuer and subject CN "Tovrinax", valid from two days before `now` for 10950 days, random
// 16-byte serial, basicConstraints (critical, no CA) and extKeyUsage serverAuth.
std::expected<PhoneCertificate, std::string> generate_phone_certificate(std::chrono::system_clock::time_point now);

// The fingerprint of the public key in a certificate; an error for bytes that are no certificate.
std::expected<std::string, std::string> certificate_fingerprint(const std::string& cert_der);

// The saved pair when the key still reads and the certificate holds its public key; otherwise a
// new pair, saved (certificate file, then key entry `key_target`). `warn` hears of a saved pair
// that could not be used.
std::expected<PhoneCertificate, std::string> load_or_create_certificate(const std::filesystem::path& folder,
                                                                        platform::SecretStore& secrets,
                                                                        const std::string& key_target,
                                                                        const std::function<void(std::string)>& warn);

// TLS 1.3 only, no client certificates, the one certificate and its key.
std::expected<std::shared_ptr<SSL_CTX>, std::string> build_tls_config(const std::string& cert_der,
                                                                      const std::string& key_pkcs8);

}  // namespace tovrinax::phone_link

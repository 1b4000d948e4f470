/*
 * Creates, keeps and loads the self-signed certificate and private key with which the phone link
 * serves TLS. load_or_create_certificate reuses the saved pair when both halves belong together,
 * and otherwise generates and stores a new one. The certificate lies in a file and the key in the
 * secret store, so each load has to prove that they match. The fingerprint is taken from the
 * public key, and build_tls_config turns the two DER strings into a server context.
 */
#include "phone_link/certificate.hpp"

#include "core/kept_file.hpp"
#include "phone_link/pairing.hpp"
#include "platform/paths.hpp"
#include "platform/secret_store.hpp"
#include "records/base64.hpp"
#include "records/caught.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iterator>

namespace tovrinax::phone_link {
namespace {

// The free function is part of the type, so the pointers below need no deleter passed at
// construction.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;

// Reports the oldest queued error and empties the queue, so that leftovers are not blamed on a
// later failure. With an empty queue only `what` is returned.
std::string openssl_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what).append(": ").append(text);
}

// Encodes in two passes: the first call, without a buffer, gives the length, and the second fills
// the string. The encoder moves the pointer it is given, hence the separate `out`. A failure gives
// an empty string.
template <class T, class Encode>
std::string der_of(T* value, Encode encode) {
  int length = encode(value, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  encode(value, &out);
  return bytes;
}

std::string spki_of(EVP_PKEY* key) { return der_of(key, [](EVP_PKEY* k, unsigned char** out) { return i2d_PUBKEY(k, out); }); }

std::string pkcs8_of(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (!info) return {};
  std::string bytes = der_of(info, [](PKCS8_PRIV_KEY_INFO* i, unsigned char** out) { return i2d_PKCS8_PRIV_KEY_INFO(i, out); });
  PKCS8_PRIV_KEY_INFO_free(info);
  return bytes;
}

// Returns null for bytes that do not parse and for any key that is not an elliptic curve key. The
// parser advances `in`, which is why it is a local copy.
PKeyPtr key_from_pkcs8(const std::string& der) {
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, static_cast<long>(der.size()));
  if (!info) return nullptr;
  PKeyPtr key(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  if (key && !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
  return key;
}

// Hashes the public key structure and not the whole certificate, so a certificate reissued for the
// same key would keep its fingerprint.
std::string fingerprint_of_spki(const std::string& spki) {
  std::string digest(32, '\0');
  unsigned int length = 0;
  EVP_Digest(spki.data(), spki.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(), nullptr);
  return encode_base64url(digest);
}

bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is given as both issuer and subject because it signs itself.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  // Position -1 appends. The certificate takes its own copy, so the extension is freed here
  // whether or not it was added.
  bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// Gives nullopt for whatever makes the saved pair unusable, and the caller then makes a new one.
std::optional<PhoneCertificate> saved_pair(const std::string& cert_der, const std::string& key_text) {
  auto key_der = decode_base64(key_text);
  if (!key_der) return std::nullopt;
  PKeyPtr key = key_from_pkcs8(*key_der);
  if (!key) return std::nullopt;
  std::string spki = spki_of(key.get());
  // A certificate contains its public key structure byte for byte, so finding it shows that the
  // two belong together. The empty check is needed because an empty string is found in every text.
  if (spki.empty() || cert_der.find(spki) == std::string::npos) return std::nullopt;
  // The certificate must also be one: a file that merely holds the key's bytes is no certificate.
  const auto* in = reinterpret_cast<const unsigned char*>(cert_der.data());
  X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(cert_der.size())));
  if (!cert) return std::nullopt;
  return PhoneCertificate{cert_der, *key_der, fingerprint_of_spki(spki)};
}

}  // namespace

std::expected<PhoneCertificate, std::string> generate_phone_certificate(std::chrono::system_clock::time_point now) {
  PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return std::unexpected(openssl_error("key generation failed"));
  std::string pkcs8 = pkcs8_of(key.get());
  // The encoded key is read back at once, by the same function that will load it later, so an
  // unreadable key is never stored.
  if (pkcs8.empty() || !key_from_pkcs8(pkcs8)) return std::unexpected("key unreadable");

  std::string serial;
  try {
    serial = random_bytes(16);
  } catch (const std::exception&) {
    return std::unexpected("no random numbers");
  }
  // Clears the top two bits and sets the next one, so the first byte lies between 0x40 and 0x7F:
  // 0xFF becomes 0x7F and 0x00 becomes 0x40. The serial is therefore positive and always 16 bytes
  // long.
  serial[0] = static_cast<char>((static_cast<unsigned char>(serial[0]) & 0x3F) | 0x40);

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return std::unexpected("signing failed");
  BIGNUM* number = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 16, nullptr);
  // From here `ok` carries the first failure forward and the remaining steps are skipped, so the
  // reported error is the one that caused it.
  bool ok = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok && X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>("Tovrinax"), -1, -1, 0) == 1;
  // The issuer is copied from the subject, so the common name must be added before this.
  ok = ok && X509_set_issuer_name(cert.get(), name) == 1;
  const time_t created = std::chrono::system_clock::to_time_t(now);
  // Valid from 172800 seconds, two days, before now, so a device whose clock runs behind still
  // accepts it. The end is 10950 days ahead, 30 times 365.
  ok = ok && ASN1_TIME_adj(X509_getm_notBefore(cert.get()), created, 0, -172800) != nullptr;
  ok = ok && ASN1_TIME_adj(X509_getm_notAfter(cert.get()), created, 10950, 0) != nullptr;
  ok = ok && X509_set_pubkey(cert.get(), key.get()) == 1;
  ok = ok && add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  ok = ok && add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
  if (!ok) return std::unexpected(openssl_error("signing failed"));
  // Signing comes last because the signature covers all the fields set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return std::unexpected(openssl_error("signing failed"));

  std::string der = der_of(cert.get(), [](X509* c, unsigned char** out) { return i2d_X509(c, out); });
  return PhoneCertificate{std::move(der), std::move(pkcs8), fingerprint_of_spki(spki_of(key.get()))};
}

// Hashes the same structure as generate_phone_certificate does, so both give the same fingerprint
// for one certificate.
std::expected<std::string, std::string> certificate_fingerprint(const std::string& cert_der) {
  const auto* in = reinterpret_cast<const unsigned char*>(cert_der.data());
  X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(cert_der.size())));
  if (!cert) return std::unexpected(openssl_error("not a certificate"));
  std::string spki = der_of(X509_get_X509_PUBKEY(cert.get()),
                            [](X509_PUBKEY* k, unsigned char** out) { return i2d_X509_PUBKEY(k, out); });
  return fingerprint_of_spki(spki);
}

std::expected<PhoneCertificate, std::string> load_or_create_certificate(const std::filesystem::path& folder,
                                                                        platform::SecretStore& secrets,
                                                                        const std::string& key_target,
                                                                        const std::function<void(std::string)>& warn) {
  const auto cert_path = folder / "cert.der";
  auto cert_der = platform::read_whole_file(cert_path);
  auto key_text = secrets.read(key_target);
  // A missing file, a failed read of the secret and an absent secret all lead to a new pair
  // without a warning. Only a pair that is present but does not fit is reported.
  if (cert_der && key_text && *key_text) {
    if (auto pair = saved_pair(*cert_der, **key_text)) return *pair;
    if (warn) warn("phone link: the saved certificate cannot be used, making a new one");
  }
  auto made = generate_phone_certificate(std::chrono::system_clock::now());
  if (!made) return made;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  // The key is stored before the certificate. If the second write fails, the new key does not
  // match an older certificate, saved_pair refuses them at the next load, and a fresh pair is
  // made.
  TRY(secrets.write(key_target, encode_base64(made->key_pkcs8)));
  // Whole under its name, its folder alone not synced, the certificate is the link's.
  if (auto written = write_file_kept(cert_path, folder / "cert.der.tmp", made->cert_der); !written)
    return std::unexpected(written.error());
  return made;
}

std::expected<std::shared_ptr<SSL_CTX>, std::string> build_tls_config(const std::string& cert_der,
                                                                      const std::string& key_pkcs8) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) return std::unexpected(openssl_error("TLS setup failed"));
  SSL_CTX* ctx = context.get();
  // Minimum and maximum are the same, so a client that cannot speak TLS 1.3 is turned away.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
    return std::unexpected(openssl_error("TLS 1.3 unavailable"));
  // Clients are not asked for a certificate, so TLS alone does not tell who is connecting.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  // No sessions are cached for a later connection to resume.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_use_certificate_ASN1(ctx, static_cast<int>(cert_der.size()),
                                   reinterpret_cast<const unsigned char*>(cert_der.data())) != 1)
    return std::unexpected(openssl_error("the certificate is unusable"));
  // The certificate is set first so that the key can be checked against it. The context holds its
  // own reference to the key, which lets `key` be released on return.
  PKeyPtr key = key_from_pkcs8(key_pkcs8);
  if (!key || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
    return std::unexpected(openssl_error("the private key is unusable"));
  return context;
}

}  // namespace tovrinax::phone_link

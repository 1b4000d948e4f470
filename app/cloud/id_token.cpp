/*
 * Accepts an ID token only when its signature verifies with a key from its issuer's JSON Web Key
 * Set. verify_id_token_signature takes the issuer's KeySet from KeptKeySets or downloads it, then
 * hands the token to KeySet::check. KeySet::parse has by then turned the JWK entries into OpenSSL
 * keys; check picks one by the token's header and passes it to verify. An unknown_key result from
 * a kept set leads to one more download, while invalid ends the call. The kept map is touched only
 * under its mutex, and the sets in it are const and replaced whole.
 */
#include "cloud/id_token.hpp"

#include "core/log.hpp"
#include "records/base64.hpp"
#include "records/caught.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace tovrinax::cloud {

namespace {

constexpr std::string_view signature_target = "app_lib::cloud::auth";
constexpr std::size_t key_set_limit = 256 * 1024;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Decides the key type that fits, whether PSS padding is set, and whether the signature must first
// be turned into DER.
enum class Family { rsa, rsa_pss, ecdsa };

struct Algorithm {
  std::string_view name;
  Family family;
  const EVP_MD* (*digest)();
  std::string_view curve;  // ECDSA only: the JWK "crv"
  std::size_t half;        // ECDSA only: bytes of r (and of s) in the signature
};

// KeySet looks names up here and not in the header's accepted_signature_algorithms, so a change to
// one list needs the same change in the other. The digest is kept as a function and called only in
// verify.
constexpr Algorithm algorithms[] = {
    {"RS256", Family::rsa, EVP_sha256, "", 0},       {"RS384", Family::rsa, EVP_sha384, "", 0},
    {"RS512", Family::rsa, EVP_sha512, "", 0},       {"PS256", Family::rsa_pss, EVP_sha256, "", 0},
    {"PS384", Family::rsa_pss, EVP_sha384, "", 0},   {"PS512", Family::rsa_pss, EVP_sha512, "", 0},
    {"ES256", Family::ecdsa, EVP_sha256, "P-256", 32}, {"ES384", Family::ecdsa, EVP_sha384, "P-384", 48},
    {"ES512", Family::ecdsa, EVP_sha512, "P-521", 66},
};

const Algorithm* algorithm_named(std::string_view name) {
  for (const auto& algorithm : algorithms)
    if (algorithm.name == name) return &algorithm;
  return nullptr;
}

// A member of another JSON type counts as absent, so callers handle one case instead of two.
std::optional<std::string> text_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

struct BnFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

// Builds a public RSA key from big-endian modulus and exponent bytes. Null on any failure, which
// makes KeySet::parse drop the entry.
Pkey rsa_key(const std::string& n, const std::string& e) {
  std::unique_ptr<BIGNUM, BnFree> modulus(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr));
  std::unique_ptr<BIGNUM, BnFree> exponent(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr));
  if (!modulus || !exponent) return nullptr;
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (!build) return nullptr;
  OSSL_PARAM* params = nullptr;
  // The builder only refers to the two numbers until OSSL_PARAM_BLD_to_param copies them, so both
  // must outlive that call; the builder itself can go right after it, whether or not it succeeded.
  if (OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, modulus.get()) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, exponent.get()) == 1)
    params = OSSL_PARAM_BLD_to_param(build);
  OSSL_PARAM_BLD_free(build);
  if (!params) return nullptr;
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  // If this fails, key stays null and the caller gets an empty Pkey.
  if (context && EVP_PKEY_fromdata_init(context) == 1) EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  return Pkey(key);
}

Pkey ec_key(std::string_view curve, const std::string& x, const std::string& y, std::size_t half) {
  // Maps the JWK curve name to the name OpenSSL knows. A curve outside these three gives null and
  // is refused on the next line.
  const char* group = curve == "P-256" ? "prime256v1" : curve == "P-384" ? "secp384r1" : curve == "P-521" ? "secp521r1" : nullptr;
  // JWK coordinates have a fixed width, leading zeros included. Without the exact length the
  // joined point could be split between x and y at the wrong byte.
  if (!group || x.size() != half || y.size() != half) return nullptr;
  // The uncompressed point form: a 0x04 byte, then x, then y. For P-256 that is 1 + 32 + 32 = 65
  // bytes.
  std::string point = "\x04" + x + y;
  // These entries point at group and point without copying them, so both must live until
  // EVP_PKEY_fromdata has run.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  if (context && EVP_PKEY_fromdata_init(context) == 1) EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(context);
  return Pkey(key);
}

// The raw r||s of a JWS ECDSA signature as the DER form the crypto library verifies.
std::optional<std::string> ecdsa_der(std::string_view raw, std::size_t half) {
  // The two halves have no separator, so only the exact length tells where s starts: 64 bytes for
  // ES256, 132 for ES512.
  if (raw.size() != 2 * half) return std::nullopt;
  ECDSA_SIG* signature = ECDSA_SIG_new();
  if (!signature) return std::nullopt;
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data() + half), static_cast<int>(half), nullptr);
  // On success the signature object owns r and s and frees them itself. On failure they still
  // belong to this function, hence the separate BN_free calls, which accept null.
  if (!r || !s || ECDSA_SIG_set0(signature, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(signature);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer, which is copied below and released
  // with OPENSSL_free.
  int length = i2d_ECDSA_SIG(signature, &der);
  ECDSA_SIG_free(signature);
  if (length <= 0) return std::nullopt;
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

// True only when every step succeeds; a setup failure and a wrong signature look the same to the
// caller.
bool verify(EVP_PKEY* key, const Algorithm& algorithm, std::string_view signed_part, std::string_view signature) {
  // Declared at function level because signature is pointed at it for ECDSA and read again at the
  // end.
  std::string der;
  if (algorithm.family == Family::ecdsa) {
    auto converted = ecdsa_der(signature, algorithm.half);
    if (!converted) return false;
    der = std::move(*converted);
    signature = der;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* key_context = nullptr;
  // The init call sets key_context, which belongs to context and must not be freed here. The PSS
  // settings can only be made after it; without them an RSA key would be checked with PKCS#1 v1.5
  // padding.
  if (!context || EVP_DigestVerifyInit(context.get(), &key_context, algorithm.digest(), nullptr, key) != 1) return false;
  if (algorithm.family == Family::rsa_pss &&
      (EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(key_context, RSA_PSS_SALTLEN_DIGEST) != 1))
    return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
}

}  // namespace

struct PublishedKey {
  std::string kid;     // empty when the key has none
  std::string alg;     // empty when the key names none
  std::string kty;     // "RSA" or "EC"
  std::string curve;   // EC only
  Pkey key;

  // A key with alg "RS256" refuses an RS512 token although both are RSA. An RSA key that names no
  // alg fits all six RSA algorithms.
  bool fits(const Algorithm& algorithm) const {
    if (!alg.empty() && alg != algorithm.name) return false;
    if (algorithm.family == Family::ecdsa) return kty == "EC" && curve == algorithm.curve;
    return kty == "RSA";
  }
};

// Defaulted here, after PublishedKey is complete, because destroying the vector's unique_ptr
// elements needs the full type; the header only declares it.
KeySet::KeySet() = default;
KeySet::KeySet(KeySet&&) noexcept = default;
KeySet& KeySet::operator=(KeySet&&) noexcept = default;
KeySet::~KeySet() = default;

// A bad entry is skipped and does not fail the set, so an object whose "keys" array holds nothing
// usable yields an empty KeySet, not nullopt.
std::optional<KeySet> KeySet::parse(std::string_view json) {
  // With exceptions off, bad JSON gives a discarded value, which is no object and so fails the
  // next test.
  auto document = Json::parse(json, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  auto keys = document.find("keys");
  if (keys == document.end() || !keys->is_array()) return std::nullopt;
  KeySet set;
  for (const auto& entry : *keys) {
    if (!entry.is_object()) continue;
    auto use = text_member(entry, "use");
    // "use" is optional in a JWK; an entry without it is kept.
    if (use && *use != "sig") continue;
    auto published = std::make_unique<PublishedKey>();
    published->kid = text_member(entry, "kid").value_or("");
    published->alg = text_member(entry, "alg").value_or("");
    published->kty = text_member(entry, "kty").value_or("");
    if (!published->alg.empty() && !algorithm_named(published->alg)) continue;
    auto bytes = [&](const char* name) -> std::optional<std::string> {
      auto text = text_member(entry, name);
      return text ? decode_base64url(*text) : std::nullopt;
    };
    if (published->kty == "RSA") {
      auto n = bytes("n");
      auto e = bytes("e");
      if (!n || !e) continue;
      published->key = rsa_key(*n, *e);
      // Keys too short to stand are not trusted, whoever publishes them.
      if (published->key && EVP_PKEY_get_bits(published->key.get()) < 2048) published->key.reset();
    } else if (published->kty == "EC") {
      published->curve = text_member(entry, "crv").value_or("");
      auto x = bytes("x");
      auto y = bytes("y");
      // 521 bits need 66 bytes. An unknown curve also lands on 66, but ec_key refuses it by name.
      std::size_t half = published->curve == "P-256" ? 32 : published->curve == "P-384" ? 48 : 66;
      if (!x || !y) continue;
      published->key = ec_key(published->curve, *x, *y, half);
    }
    if (published->key) set.keys_.push_back(std::move(published));
  }
  return set;
}

// The order of the tests matters to the caller: unknown_key can cause a download, so a malformed
// token or an unaccepted algorithm is answered with invalid before any key is looked for.
SignatureCheck KeySet::check(std::string_view token) const {
  auto first = token.find('.');
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  // Exactly two dots are required. In "aa.bb.cc" they are at 2 and 5, so the signature starts at 6
  // and the signed part is the first 5 characters, "aa.bb".
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return SignatureCheck::invalid;
  auto header_bytes = decode_base64url(token.substr(0, first));
  auto signature = decode_base64url(token.substr(second + 1));
  if (!header_bytes || !signature || signature->empty()) return SignatureCheck::invalid;
  auto header = Json::parse(*header_bytes, nullptr, false);
  if (!header.is_object() || header.contains("crit")) return SignatureCheck::invalid;
  auto name = text_member(header, "alg");
  const Algorithm* algorithm = name ? algorithm_named(*name) : nullptr;
  // "none", the HMAC family (whose secret would be a published key) and anything unknown.
  if (!algorithm) return SignatureCheck::invalid;
  const PublishedKey* chosen = nullptr;
  if (auto kid = text_member(header, "kid")) {
    // Matches on the id alone. A key of the wrong type under that id is therefore found here and
    // ends as invalid below, not as unknown_key. If several keys share an id, the last one is
    // used.
    for (const auto& key : keys_)
      if (key->kid == *kid) chosen = key.get();
    if (!chosen) return SignatureCheck::unknown_key;
  } else {
    std::size_t fitting = 0;
    for (const auto& key : keys_)
      if (key->fits(*algorithm)) {
        chosen = key.get();
        ++fitting;
      }
    // No fitting key may mean the set is out of date, so it is reported as unknown. Two or more
    // are ambiguous, and a new download is not asked for.
    if (fitting != 1) return fitting == 0 ? SignatureCheck::unknown_key : SignatureCheck::invalid;
  }
  if (!chosen->fits(*algorithm)) return SignatureCheck::invalid;
  // The signature covers the encoded header and payload exactly as received, so the original text
  // is passed on and not the parsed JSON.
  return verify(chosen->key.get(), *algorithm, token.substr(0, second), *signature) ? SignatureCheck::valid
                                                                                   : SignatureCheck::invalid;
}

std::string key_set_endpoint(std::string_view issuer) {
  return std::string(issuer) + "/protocol/openid-connect/certs";
}

namespace {

std::expected<KeySet, CloudError> fetch_key_set(const net::NetModeHandle& mode, std::string_view issuer) {
  auto clients = TRY(sign_in_server_clients(mode));
  auto response = net::send_http_request(net::prepare_get(clients, key_set_endpoint(issuer)));
  if (!response) return std::unexpected(cloud_error_of(response.error()));
  int status = response->status();
  // The body is read before the status is judged, so a failed read is reported ahead of a status
  // other than 200.
  auto body = TRY(read_cloud_response_limited(std::move(*response), key_set_limit));
  if (status != 200) {
    LOG_WARN(signature_target, "Sign-in server answered {} for its keys", status);
    return std::unexpected(CloudError::server);
  }
  auto set = KeySet::parse(body);
  if (!set) {
    LOG_WARN(signature_target, "The sign-in server's keys could not be read");
    return std::unexpected(CloudError::server);
  }
  return std::move(*set);
}

std::expected<std::shared_ptr<const KeySet>, CloudError> fresh_key_set(const net::NetModeHandle& mode, KeptKeySets& kept,
                                                                       std::string_view issuer) {
  auto fetched = TRY(fetch_key_set(mode, issuer));
  auto set = std::make_shared<const KeySet>(std::move(fetched));
  // Taken only after the download, so a slow server does not hold up other callers. Two callers
  // may then fetch the same issuer at once, and the later one's set stays in the map.
  std::lock_guard lock(kept.mutex);
  kept.by_issuer[std::string(issuer)] = set;
  return set;
}

}  // namespace

std::expected<void, CloudError> verify_id_token_signature(const net::NetModeHandle& mode, KeptKeySets& kept,
                                                          std::string_view token,
                                                          std::string_view issuer) {
  std::shared_ptr<const KeySet> keys;
  {
    std::lock_guard lock(kept.mutex);
    auto found = kept.by_issuer.find(issuer);
    // Copying the shared_ptr keeps this set alive after the lock is released, even if another
    // caller replaces the map entry meanwhile.
    if (found != kept.by_issuer.end()) keys = found->second;
  }
  // Limits a call to one download: a set fetched just now that lacks the key is not fetched again.
  bool fetched_now = false;
  if (!keys) {
    auto fresh = TRY(fresh_key_set(mode, kept, issuer));
    keys = std::move(fresh);
    fetched_now = true;
  }
  auto checked = keys->check(token);
  if (checked == SignatureCheck::unknown_key && !fetched_now) {
    // A key the kept set does not hold: the server may have rotated its keys since.
    auto fresh = TRY(fresh_key_set(mode, kept, issuer));
    checked = fresh->check(token);
  }
  if (checked == SignatureCheck::valid) return {};
  LOG_WARN(signature_target, "The ID token's signature was refused ({})",
           checked == SignatureCheck::unknown_key ? "a key the sign-in server does not publish" : "not valid");
  return std::unexpected(CloudError::login_unverified);
}

}  // namespace tovrinax::cloud

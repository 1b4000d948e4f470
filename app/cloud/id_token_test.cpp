/*
 * Tests KeySet with keys and tokens made on the spot. rsa_key and ec_key generate a pair and its
 * JWK, token builds a compact JWS that sign signs with the private half, and the tests feed the
 * JWKs to KeySet::parse and the tokens to KeySet::check. Nothing here uses the network; of the
 * endpoint, only its address text is compared.
 */
#include "cloud/id_token.hpp"
#include "records/base64.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <memory>

namespace tovrinax::cloud {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string b64(std::string_view bytes) { return encode_base64url(bytes); }

// Width 0 gives the shortest form, as used for the RSA numbers. EC coordinates pass 32, because a
// value with a zero top byte would otherwise come out as 31 bytes and KeySet::parse would drop the
// key.
std::string bn_bytes(EVP_PKEY* key, const char* name, std::size_t width = 0) {
  BIGNUM* number = nullptr;
  // OpenSSL allocates the number because the pointer starts as null, so it is freed here.
  EVP_PKEY_get_bn_param(key, name, &number);
  std::string bytes(width ? width : static_cast<std::size_t>(BN_num_bytes(number)), '\0');
  BN_bn2binpad(number, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  BN_free(number);
  return bytes;
}

// A key pair as a sign-in server holds it, with its public half as a JWK.
struct SigningKey {
  Pkey key;
  Json jwk;
};

// The JWK names no "alg", so one key can serve the RS256, RS512 and PS256 cases. A smaller bits
// value makes a key that parse must drop.
SigningKey rsa_key(std::string kid, int bits = 2048) {
  Pkey key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  Json jwk = {{"kty", "RSA"}, {"kid", kid}, {"use", "sig"}, {"n", b64(bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_N))},
              {"e", b64(bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_E))}};
  return {std::move(key), jwk};
}

// Leaves out "use", which also covers entries that do not state their purpose.
SigningKey ec_key(std::string kid) {
  Pkey key(EVP_EC_gen("P-256"));
  Json jwk = {{"kty", "EC"}, {"kid", kid}, {"crv", "P-256"},
              {"x", b64(bn_bytes(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32))},
              {"y", b64(bn_bytes(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32))}};
  return {std::move(key), jwk};
}

// Mirrors the steps of verify in id_token.cpp: the digest follows from the end of the name, the
// padding from its start. PSS options must match on both sides or genuine tokens would fail.
std::string sign(EVP_PKEY* key, std::string_view alg, std::string_view input) {
  const EVP_MD* digest = alg.ends_with("384") ? EVP_sha384() : alg.ends_with("512") ? EVP_sha512() : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* key_context = nullptr;
  EVP_DigestSignInit(context.get(), &key_context, digest, nullptr, key);
  if (alg.starts_with("PS")) {
    EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(key_context, RSA_PSS_SALTLEN_DIGEST);
  }
  std::size_t length = 0;
  // The first call, without a buffer, only asks for the largest possible length. The second writes
  // the signature and sets the real length, which for DER-coded ECDSA can be shorter, hence the
  // resize.
  EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string signature(length, '\0');
  EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  signature.resize(length);
  if (!alg.starts_with("ES")) return signature;
  // DER to the raw r||s of JWS.
  const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(signature.size()));
  // Two numbers of 32 bytes each, which fits P-256 only, so ES256 is the one ECDSA algorithm this
  // helper can produce. The padded write keeps leading zeros, and so the fixed split at byte 32.
  std::string raw(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(parsed), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(parsed), reinterpret_cast<unsigned char*>(raw.data() + 32), 32);
  ECDSA_SIG_free(parsed);
  return raw;
}

// Already encoded, ready to be the middle segment. KeySet::check does not look inside it.
const std::string claims = b64(R"({"email":"ana@example.com"})");

// The header must hold "alg", as it also selects how the token is signed. Tokens with an algorithm
// that is not accepted are put together by hand in the cases.
std::string token(EVP_PKEY* key, const Json& header) {
  auto signed_part = b64(header.dump()) + "." + claims;
  return signed_part + "." + b64(sign(key, header["alg"].get<std::string>(), signed_part));
}

TEST(IdTokenSignature, only_a_published_key_with_an_accepted_algorithm_signs_a_token) {
  auto rsa = rsa_key("r1");
  auto ec = ec_key("e1");
  auto stranger = rsa_key("r1");  // the same key id, another key
  Json pinned = rsa_key("pinned").jwk;
  pinned["alg"] = "RS256";
  auto keys = KeySet::parse(Json{{"keys", {rsa.jwk, ec.jwk}}}.dump());
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);

  auto genuine = token(rsa.key.get(), {{"alg", "RS256"}, {"kid", "r1"}});
  auto payload_start = genuine.find('.') + 1;
  // Replaces only the middle segment: the header up to the first dot and everything from the
  // second dot on stay, so the signature is real but belongs to other claims.
  auto changed = genuine.substr(0, payload_start) + b64(R"({"email":"attacker@evil.test"})") +
                 genuine.substr(genuine.find('.', payload_start));
  struct Case {
    const char* what;
    std::string token;
    SignatureCheck expected;
  };
  // The set holds one RSA and one EC key, so an ES256 token without a key id has a single
  // candidate. The rows with "none" differ in where they stop: an empty signature is refused
  // first, while a filled one gets as far as the algorithm lookup.
  const std::vector<Case> cases = {
      {"RS256", genuine, SignatureCheck::valid},
      {"RS512", token(rsa.key.get(), {{"alg", "RS512"}, {"kid", "r1"}}), SignatureCheck::valid},
      {"PS256", token(rsa.key.get(), {{"alg", "PS256"}, {"kid", "r1"}}), SignatureCheck::valid},
      {"ES256", token(ec.key.get(), {{"alg", "ES256"}, {"kid", "e1"}}), SignatureCheck::valid},
      {"no key id: the one key of the type", token(ec.key.get(), {{"alg", "ES256"}}), SignatureCheck::valid},
      {"claims changed after signing", changed, SignatureCheck::invalid},
      {"signed by another key under a published id", token(stranger.key.get(), {{"alg", "RS256"}, {"kid", "r1"}}),
       SignatureCheck::invalid},
      {"a key id the set does not hold", token(rsa.key.get(), {{"alg", "RS256"}, {"kid", "r9"}}), SignatureCheck::unknown_key},
      {"alg none", b64(R"({"alg":"none"})") + "." + claims + ".", SignatureCheck::invalid},
      {"alg none with a signature", b64(R"({"alg":"none","kid":"r1"})") + "." + claims + ".c2ln", SignatureCheck::invalid},
      {"HS256", b64(R"({"alg":"HS256","kid":"r1"})") + "." + claims + ".c2ln", SignatureCheck::invalid},
      {"an RSA algorithm on the EC key", token(rsa.key.get(), {{"alg", "RS256"}, {"kid", "e1"}}), SignatureCheck::invalid},
      {"extensions asked for", token(rsa.key.get(), {{"alg", "RS256"}, {"kid", "r1"}, {"crit", {"exp"}}}),
       SignatureCheck::invalid},
      {"two segments", b64(R"({"alg":"RS256"})") + "." + claims, SignatureCheck::invalid},
      {"four segments", genuine + ".x", SignatureCheck::invalid},
      {"a header that is no JSON", b64("{") + "." + claims + ".c2ln", SignatureCheck::invalid},
      {"a signature outside base64url", genuine + "+", SignatureCheck::invalid},
  };
  // EXPECT lets the remaining rows run after a failure, and the text in what names the row that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(keys->check(c.token), c.expected) << c.what;

  // A key that names its algorithm signs only with it.
  auto pinned_set = KeySet::parse(Json{{"keys", {rsa.jwk, pinned}}}.dump());
  ASSERT_TRUE(pinned_set);
  // The first key names no algorithm and the second names RS256, so both fit and the count is 2.
  // The result is invalid although the first key did sign the token.
  EXPECT_EQ(pinned_set->check(token(rsa.key.get(), {{"alg", "RS256"}})), SignatureCheck::invalid)
      << "two keys fit a token without a key id";
}

// Seven entries go in and one key comes out; each of the other six breaks a different rule of
// KeySet::parse.
TEST(IdTokenSignature, key_sets_keep_only_keys_that_can_sign) {
  auto weak = rsa_key("weak", 1024);
  auto good = rsa_key("good");
  // Copies of the good key, here and for other_alg below, so that only the changed "use" or "alg"
  // can be the reason they are dropped.
  Json encryption = good.jwk;
  encryption["kid"] = "enc";
  encryption["use"] = "enc";
  Json secret = {{"kty", "oct"}, {"kid", "s"}, {"k", "c2VjcmV0"}};
  Json broken = {{"kty", "RSA"}, {"kid", "b"}, {"n", "!!"}, {"e", "AQAB"}};
  Json other_alg = good.jwk;
  other_alg["kid"] = "hs";
  other_alg["alg"] = "HS256";
  auto set = KeySet::parse(Json{{"keys", {weak.jwk, good.jwk, encryption, secret, broken, other_alg, 7}}}.dump());
  ASSERT_TRUE(set);
  EXPECT_EQ(set->size(), 1u);
  // A dropped key is as good as unpublished: its token gets unknown_key, not invalid.
  EXPECT_EQ(set->check(token(weak.key.get(), {{"alg", "RS256"}, {"kid", "weak"}})), SignatureCheck::unknown_key);
  EXPECT_EQ(set->check(token(good.key.get(), {{"alg", "RS256"}, {"kid", "good"}})), SignatureCheck::valid);

  // Covers text that does not parse, JSON that is no object, and an object whose "keys" is missing
  // or no array.
  for (const char* not_a_set : {"", "[]", R"({"keys":{}})", R"({"other":[]})", "{"}) EXPECT_FALSE(KeySet::parse(not_a_set)) << not_a_set;
  EXPECT_EQ(key_set_endpoint("https://login.example/realms/r"), "https://login.example/realms/r/protocol/openid-connect/certs");
}

}  // namespace
}  // namespace tovrinax::cloud

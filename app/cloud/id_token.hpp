// The ID token's signature, checked against the keys the sign-in server publishes beside its
// fixed endpoints ("{issuer}/protocol/openid-connect/certs", a JSON Web Key Set). Without this an
// unsigned token ("alg": "none"), one signed with any other key, or a genuine one whose claims were
// changed (another e-mail) would be taken as the account. The key set is kept per issuer for the
// process and fetched again once when a token names a key it does not hold (the server rotated
// its keys). Algorithms: RSA (RS256/384/512, PS256/384/512) and ECDSA (ES256/384/512); a key that
// names its algorithm or its use is used only for that.
#pragma once

#include "cloud/account.hpp"

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::cloud {

std::string key_set_endpoint(std::string_view issuer);

// The signature algorithms accepted, in the JOSE names.
inline constexpr std::string_view accepted_signature_algorithms[] = {"RS256", "RS384", "RS512", "PS256", "PS384",
                                                                     "PS512", "ES256", "ES384", "ES512"};

enum class SignatureCheck {
  valid,
  unknown_key,  // the token names a key the set does not hold
  invalid,      // malformed, an algorithm outside the list, or a signature that does not verify
};

// One published key, made into a key the crypto library verifies with.
struct PublishedKey;

class KeySet {
 public:
  KeySet();
  KeySet(KeySet&&) noexcept;
  KeySet& operator=(KeySet&&) noexcept;
  ~KeySet();

  // The usable keys of a JWKS document; keys of other types, of encryption use, RSA keys under
  // 2048 bits and malformed ones are passed over. None when the text is no key set at all.
  static std::optional<KeySet> parse(std::string_view json);
  std::size_t size() const { return keys_.size(); }

  // The compact JWS's signature against the set: its header's "alg" must be one of the accepted
  // ones and agree with the key's type and curve (and with its "alg" when the key names one), its
  // "kid" picks the key (without one, the set must hold exactly one key for the algorithm), and a
  // header that asks for extensions ("crit") is refused.
  SignatureCheck check(std::string_view token) const;

 private:
  std::vector<std::unique_ptr<PublishedKey>> keys_;
};

// The key sets of the sign-in servers an App has fetched, by issuer.
struct KeptKeySets {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const KeySet>, std::less<>> by_issuer;
};

// The signature of an ID token of `issuer`, with the key set fetched and kept in `kept` as
// described above: nothing when it verifies; "cloud.login.unverified" when it does not; the
// transport's kind ("cloud.offline", "cloud.netoff", "cloud.server") when the key set cannot be had.
std::expected<void, CloudError> verify_id_token_signature(const net::NetModeHandle& mode, KeptKeySets& kept,
                                                          std::string_view token,
                                                          std::string_view issuer);

}  // namespace tovrinax::cloud

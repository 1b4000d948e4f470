// The browser sign-in: a one-time listener on 127.0.0.1 takes the browser's redirect, the code is
// exchanged with the PKCE verifier, the ID token is checked and the account saved.
#pragma once

#include "cloud/account.hpp"
#include "cloud/id_token.hpp"
#include "text/ui_language.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovrinax::platform {
class Credentials;
}

namespace tovrinax::cloud {

struct CallbackCode {
  std::string code;
};
struct CallbackRefused {};
struct CallbackReject {
  int status;  // 400, 404 or 405
};
// A redirect to this sign-in's callback that carries another state (or none): the browser came
// back from another sign-in, an old tab perhaps, or someone forged the request. It is answered
// with a page that says so, and the sign-in goes on waiting for its own redirect.
struct CallbackWrongState {};
using CallbackCheck = std::variant<CallbackCode, CallbackRefused, CallbackReject, CallbackWrongState>;

// Checks one request head on the listener: GET /callback, Host 127.0.0.1:port, the state, the
// optional "iss", then "error" or a non-empty "code".
CallbackCheck check_callback_request(std::string_view request, std::uint16_t port, std::string_view state,
                                     std::string_view issuer);
// The first value of `name` in the query of `url`, form-decoded.
std::optional<std::string> find_query_value(std::string_view url, std::string_view name);
// The product as the sign-in pages name it: "Mirola", a release candidate's "Mirola RC".
std::string_view sign_in_product_name(bool release_candidate);
// The page the browser shows after the redirect.
std::string render_sign_in_page(InterfaceLanguage language, std::string_view product, bool received);
// The page for a redirect of another sign-in: what happened and what to do.
std::string render_wrong_state_page(InterfaceLanguage language, std::string_view product);

inline constexpr std::chrono::seconds sign_in_time_limit{300};

class SignInToken;

// The App's running sign-in, which a later sign-in or a cancel ends.
struct PendingSignIn {
  std::mutex mutex;
  std::shared_ptr<SignInToken> token;
};

struct SignInServices {
  const platform::Credentials* secrets = nullptr;
  // The App's network switch: no sign-in traffic while it is offline.
  net::NetModeHandle net_mode;
  std::shared_ptr<PendingSignIn> pending = std::make_shared<PendingSignIn>();
  // Where the new account's access token and the server's key set are kept.
  std::shared_ptr<AccessTokenCache> access_token = std::make_shared<AccessTokenCache>();
  std::shared_ptr<KeptKeySets> key_sets = std::make_shared<KeptKeySets>();
  // Hands the authorization address to the desktop's browser; an error when it could not.
  std::function<std::expected<void, std::string>(const std::string& url)> open_browser;
  // Runs once the account is saved (a pass of the sharing sync).
  std::function<void()> signed_in;
  std::chrono::milliseconds time_limit = sign_in_time_limit;
  // A release candidate signs in at the issuer its test setup names, and says so on its pages.
  bool release_candidate = false;
  // The App's interface language: the sign-in page's locale at the start, and the answer page the
  // browser shows in the language in force when it comes back (the user may switch meanwhile).
  std::shared_ptr<const InterfaceLanguageSetting> language = std::make_shared<InterfaceLanguageSetting>();
};

// Signs in through the browser; the account's e-mail (possibly empty), or what failed. A later
// sign-in or `cancel_pending_sign_in` ends a running one with "cloud.login.cancelled".
std::expected<std::string, CloudError> sign_in_with_browser(const SignInServices& services);
void cancel_pending_sign_in(PendingSignIn& pending);

}  // namespace tovrinax::cloud

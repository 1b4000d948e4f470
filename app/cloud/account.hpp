// The online account: where the makers' sign-in server and online service are, the signed-in
// account kept in the secret store, the sign-in protocol's requests (authorization code with PKCE,
// OpenID Connect), the process-wide access-token cache, and the online-summary consent file.
#pragma once

#include "net/http_client.hpp"
#include "platform/elapsed_clock.hpp"
#include "platform/secret_store.hpp"
#include "records/json.hpp"
#include "text/ui_language.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


namespace tovrinax::cloud {

// What went wrong, in the order the pages know them; each has a "cloud." message key.
enum class CloudError : std::uint8_t {
  signin, expired, consent, quota, done, toolong, busy, offline, netoff, localonly, server, paused, unverified,
  tooshort, refused, update, terms, suspended, deleted, empty, running, keystore, login_cancelled, login_timeout,
  login_failed, storage,
  // The ID token's signature did not verify against the server's published keys.
  login_unverified,
  // The keyring that keeps the account is locked, and the user dismissed its unlock prompt.
  keyring_locked,
};

// "cloud.signin", "cloud.login.cancelled", ...
std::string_view cloud_error_key(CloudError error);

inline constexpr std::string_view client_id = "tovrinax-desktop";
inline constexpr std::string_view account_secret_name = "online-account";

struct CloudEndpoints {
  std::string issuer;    // never ends in "/"
  std::string api_base;  // never ends in "/"
};

// The makers' addresses; a release candidate takes TOVRINAX_CLOUD_ISSUER and TOVRINAX_CLOUD_API
// instead when both are set and both are local service addresses. Read afresh at every call.
CloudEndpoints resolve_cloud_endpoints(bool release_candidate);
// An http(s) address at exactly 127.0.0.1 or localhost, without user name or password.
bool is_local_service_url(std::string_view text);

// The signed-in account as stored: {"issuer":…,"refresh_token":…,"email":…}.
struct SavedAccount {
  std::string issuer;
  std::string refresh_token;
  std::string email;
};

std::string write_saved_account(const SavedAccount& account);
// The record when it parses and was saved at `issuer` (byte for byte).
std::optional<SavedAccount> load_saved_account_for_issuer(std::string_view stored, std::string_view issuer);
std::expected<void, CloudError> save_online_account(const platform::Credentials& secrets, const SavedAccount& account);
// The saved account of the configured issuer (a release candidate's may be another); none without
// a usable one; "cloud.locked" while the keyring that keeps it stays locked (`prompt` says whether
// its unlock prompt may be shown again after a dismissed one).
std::expected<std::optional<SavedAccount>, CloudError> load_saved_account(const platform::Credentials& secrets,
                                                                         bool release_candidate,
                                                                         platform::UnlockPrompt prompt);
// Its e-mail (possibly empty); none without a usable account or while the keyring stays locked. A
// dismissed unlock prompt is not shown again.
std::optional<std::string> load_online_account(const platform::Credentials& secrets, bool release_candidate);

// The e-mail of an ID token whose claims name this client, the issuer and the nonce and which has
// not expired (60 s of grace); none when any check fails. Only the claims: its signature is
// checked by `verify_id_token_signature` (id_token.hpp) before the claims are trusted.
std::optional<std::string> check_id_token(std::string_view token, std::string_view issuer, std::string_view nonce,
                                          std::int64_t now_seconds);
// "email", else "preferred_username", else empty text.
std::string id_token_email(const Json& claims);

// ---- protocol pieces ---------------------------------------------------------------------

// 32 random bytes as base64url: 43 characters.
std::string random_url_token();
// Base64url of the SHA-256 of the verifier (PKCE method S256).
std::string pkce_challenge(std::string_view verifier);
// The interface language's tag for the sign-in pages ("zh-TW", "en", "ja", ...): the pages of the
// sign-in server speak the language the program does.
std::string_view sign_in_locale(InterfaceLanguage language);

std::string authorization_endpoint(std::string_view issuer);
std::string token_endpoint(std::string_view issuer);

// The sign-in page's address at `issuer`, asking for a code sent back to `redirect_uri`.
struct AuthorizationRequest {
  std::string_view issuer;
  std::string_view redirect_uri;
  std::string_view state;
  std::string_view nonce;
  std::string_view code_challenge;
  std::string_view locale;
};
std::expected<std::string, CloudError> build_authorization_url(const AuthorizationRequest& request);

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// "a=1&b=2", each value percent-encoded.
std::string encode_form(const FormPairs& pairs);

struct Tokens {
  std::string access_token;
  std::optional<std::string> id_token;
  std::uint64_t expires_in = 0;
  std::optional<std::string> refresh_token;
};

// The token endpoint's 200 answer; none when it is unreadable.
std::optional<Tokens> parse_tokens(std::string_view body);
// What a non-200 answer means: "cloud.expired" for invalid_grant with 400 or 401, else "cloud.server".
CloudError token_error_for(int status, std::string_view body);

inline constexpr std::size_t token_answer_limit = 65'536;

// The HTTP clients of a request to the sign-in server: 30 s in all, 15 s to connect, no
// redirects; "cloud.netoff" in offline mode.
std::expected<net::HttpClientPair, CloudError> sign_in_server_clients(const net::NetModeHandle& mode);
// Posts `form` to the token endpoint of `issuer`.
std::expected<Tokens, CloudError> request_cloud_tokens(const net::NetModeHandle& mode, std::string_view issuer,
                                                       const FormPairs& form);

// The whole body, at most `limit` bytes.
std::expected<std::string, CloudError> read_cloud_response_limited(net::NetResponse response, std::size_t limit);
// The kind of a transport failure.
CloudError cloud_error_of(const net::NetError& error);

// ---- access tokens -----------------------------------------------------------------------

// The server's lifetime of a token is real time: one cached before the computer slept past it is
// fetched afresh, not sent to be refused.
struct CachedAccessToken {
  std::string access_token;
  platform::ElapsedTime expires_at;
};

CachedAccessToken cached_access_token_from(const Tokens& tokens,
                                           platform::ElapsedTime now = platform::ElapsedClock::now());

// The App's access token; sign-in and sign-out change it under `lock()`.
class AccessTokenCache {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // Callers hold the lock.
  std::optional<CachedAccessToken>& entry() { return entry_; }

 private:
  std::mutex mutex_;
  std::optional<CachedAccessToken> entry_;
};

// A valid access token: the one `cache` keeps unless `force`, else one fetched with the saved
// refresh token (a rotated refresh token is saved) and kept. An "invalid_grant" answer forgets the
// account and the consent in `data_folder`. A dismissed unlock prompt of the keyring is not shown
// again ("cloud.locked").
std::expected<std::string, CloudError> fetch_cloud_access_token(const net::NetModeHandle& mode, AccessTokenCache& cache,
                                                                const platform::Credentials& secrets,
                                                                bool release_candidate,
                                                                const std::filesystem::path& data_folder, bool force);

// ---- online-summary consent --------------------------------------------------------------

inline constexpr std::string_view consent_version = "cloud-summary-2026-11-27";
inline constexpr std::string_view consent_file_name = "cloud-consent.json";

std::expected<void, CloudError> accept_cloud_consent(const std::filesystem::path& folder, std::string_view version,
                                                     std::chrono::system_clock::time_point now);
bool load_cloud_consent(const std::filesystem::path& folder);
void remove_cloud_consent(const std::filesystem::path& folder);

}  // namespace tovrinax::cloud

/*
 * Carries the online account through its life: choosing endpoints, building the sign-in address,
 * checking ID token claims, trading a refresh token for an access token, and keeping the account
 * in the secret store and the consent in a JSON file. An access token request tries the shared
 * cache, then the stored account, then the token endpoint, and a rotated refresh token is stored
 * before the cache is filled. Stored accounts are tied to the issuer in force, so changing the
 * issuer makes an old record read as absent. Expected failures travel as CloudError values, and
 * JSON is parsed without exceptions, so malformed text ends in the same paths as missing fields.
 */
#include "cloud/account.hpp"

#include "core/config.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "net/net_mode.hpp"
#include "net/url.hpp"
#include "platform/paths.hpp"
#include "platform/secret_store.hpp"
#include "records/address_encoding.hpp"
#include "records/base64.hpp"
#include "records/caught.hpp"
#include "records/whole_file.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace tovrinax::cloud {
namespace {

constexpr std::string_view auth_target = "app_lib::cloud::auth";
constexpr std::string_view consent_target = "app_lib::cloud::consent";

// The makers' service (set by the build); a release candidate may point both at local stand-ins.
constexpr std::string_view builtin_issuer = TOVRINAX_CLOUD_BUILTIN_ISSUER;
constexpr std::string_view builtin_api_base = TOVRINAX_CLOUD_BUILTIN_API;

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// A variable that is set but empty comes back as empty text, not as absent. The JSON dump is used
// purely as a UTF-8 check, because it throws on invalid bytes; its result is discarded.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // Copied at once, because the pointer from getenv can be invalidated by a later change to the
  // environment.
  std::string text(value);
  // Text that is not UTF-8 counts as absent.
  try {
    (void)Json(text).dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return text;
}

// Expects an issuer without a trailing slash; with one, the address would hold a double slash.
std::string endpoint(std::string_view issuer, std::string_view name) {
  return fmt::format("{}/protocol/openid-connect/{}", issuer, name);
}

}  // namespace

std::string_view cloud_error_key(CloudError error) {
  // Indexed by the enumerator's numeric value, so the order must match CloudError exactly:
  // login_cancelled is 22 and finds "cloud.login.cancelled". A new enumerator needs its key at the
  // same position and a larger array size.
  static constexpr std::array<std::string_view, 28> keys = {
      "cloud.signin",   "cloud.expired",  "cloud.consent",    "cloud.quota",     "cloud.done",
      "cloud.toolong",  "cloud.busy",     "cloud.offline",    "cloud.netoff",    "cloud.localonly",
      "cloud.server",   "cloud.paused",   "cloud.unverified", "cloud.tooshort",  "cloud.refused",
      "cloud.update",   "cloud.terms",    "cloud.suspended",  "cloud.deleted",   "cloud.empty",
      "cloud.running",  "cloud.keystore", "cloud.login.cancelled", "cloud.login.timeout", "cloud.login.failed",
      "cloud.storage",  "cloud.login.unverified", "cloud.locked",
  };
  return keys[static_cast<std::size_t>(error)];
}

bool is_local_service_url(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return false;
  if (url->has_credentials) return false;
  return url->host == "127.0.0.1" || url->host == "localhost";
}

CloudEndpoints resolve_cloud_endpoints(bool release_candidate) {
  CloudEndpoints endpoints{without_trailing_slashes(std::string(builtin_issuer)),
                           without_trailing_slashes(std::string(builtin_api_base))};
  if (!release_candidate) return endpoints;
  auto issuer = environment_text("TOVRINAX_CLOUD_ISSUER");
  auto api = environment_text("TOVRINAX_CLOUD_API");
  // The two overrides count as a pair: if one is absent or not local, both are dropped, so the
  // issuer and the service address come from the same source.
  if (!issuer || !api || !is_local_service_url(*issuer) || !is_local_service_url(*api)) return endpoints;
  return {without_trailing_slashes(*issuer), without_trailing_slashes(*api)};
}

// The keys keep their insertion order in the stored text. load_saved_account_for_issuer reads the
// same three names, so renaming one here makes existing records unreadable.
std::string write_saved_account(const SavedAccount& account) {
  Json record = Json::object();
  record["issuer"] = account.issuer;
  record["refresh_token"] = account.refresh_token;
  record["email"] = account.email;
  return record.dump();
}

std::optional<SavedAccount> load_saved_account_for_issuer(std::string_view stored, std::string_view issuer) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // ends in the same return as a JSON array or number.
  auto record = Json::parse(stored, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  auto issuer_value = record.find("issuer");
  auto token = record.find("refresh_token");
  if (issuer_value == record.end() || !issuer_value->is_string() || token == record.end() || !token->is_string())
    return std::nullopt;
  SavedAccount account{issuer_value->get<std::string>(), token->get<std::string>(), {}};
  // A missing e-mail is tolerated and stays empty, but one of another type, null included, rejects
  // the whole record.
  if (auto email = record.find("email"); email != record.end()) {
    if (!email->is_string()) return std::nullopt;
    account.email = email->get<std::string>();
  }
  // Keeps a refresh token from being used at a sign-in server other than the one it was saved for,
  // for example after a release candidate's override changes.
  if (account.issuer != issuer) return std::nullopt;
  return account;
}

std::expected<void, CloudError> save_online_account(const platform::Credentials& secrets, const SavedAccount& account) {
  auto written = secrets.write_chunked_secret(account_secret_name, write_saved_account(account));
  if (!written) {
    // The store's own error text goes to the log, while the caller gets the single keystore kind
    // that has a message key.
    LOG_WARN(auth_target, "Online account could not be saved in Credential Manager: {}", written.error());
    return std::unexpected(CloudError::keystore);
  }
  return {};
}

std::expected<std::optional<SavedAccount>, CloudError> load_saved_account(const platform::Credentials& secrets,
                                                                         bool release_candidate,
                                                                         platform::UnlockPrompt prompt) {
  auto stored = secrets.read_chunked_secret(account_secret_name, prompt);
  if (!stored) {
    // A locked keyring is kept apart because an account may well exist behind it. Other read
    // errors are reported as no account, which fetch_cloud_access_token turns into a sign-in
    // request.
    if (stored.error() == platform::keyring_locked_error) return std::unexpected(CloudError::keyring_locked);
    return std::optional<SavedAccount>();
  }
  // The outer value says the read worked; the inner one is empty when nothing is stored under the
  // name.
  if (!*stored) return std::optional<SavedAccount>();
  return load_saved_account_for_issuer(**stored, resolve_cloud_endpoints(release_candidate).issuer);
}

std::optional<std::string> load_online_account(const platform::Credentials& secrets, bool release_candidate) {
  auto account = load_saved_account(secrets, release_candidate, platform::UnlockPrompt::unless_declined);
  // Folds a locked keyring and a missing account into one answer, so callers that must tell them
  // apart need load_saved_account.
  if (!account || !*account) return std::nullopt;
  return (*account)->email;
}

std::string id_token_email(const Json& claims) {
  // The first claim that holds a string wins, even an empty one; a missing or non-string "email"
  // falls through to "preferred_username".
  for (const char* name : {"email", "preferred_username"}) {
    auto found = claims.find(name);
    if (found != claims.end() && found->is_string()) return found->get<std::string>();
  }
  return {};
}

std::optional<std::string> check_id_token(std::string_view token, std::string_view issuer, std::string_view nonce,
                                          std::int64_t now_seconds) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto rest = token.substr(first + 1);
  // Takes the text between the first and second dot. Without a second dot, find gives npos and
  // substr takes the rest, so "h.payload" is read too. Header and signature are not looked at
  // here.
  auto segment = rest.substr(0, rest.find('.'));
  auto bytes = decode_base64url(segment);
  if (!bytes) return std::nullopt;
  auto claims = Json::parse(*bytes, nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  auto is_client = [](const Json& value) { return value.is_string() && value.get<std::string>() == client_id; };
  auto aud = claims.find("aud");
  if (aud == claims.end()) return std::nullopt;
  // With several audiences, being listed is not enough: "azp" must also name this client. A single
  // string audience is accepted without "azp".
  if (aud->is_array()) {
    bool named = false;
    for (const auto& entry : *aud) named = named || is_client(entry);
    auto azp = claims.find("azp");
    if (!named || azp == claims.end() || !is_client(*azp)) return std::nullopt;
  } else if (!is_client(*aud)) {
    return std::nullopt;
  }
  auto text_claim_is = [&](const char* name, std::string_view expected) {
    auto found = claims.find(name);
    return found != claims.end() && found->is_string() && found->get<std::string>() == expected;
  };
  if (!text_claim_is("iss", issuer) || !text_claim_is("nonce", nonce)) return std::nullopt;
  auto exp = claims.find("exp");
  // Integers of either sign pass this test, while a fraction such as 1.7e9 is refused.
  if (exp == claims.end() || !exp->is_number_integer()) return std::nullopt;
  // A huge unsigned value stays in the future.
  if (!exp->is_number_unsigned() || exp->get<std::uint64_t>() < static_cast<std::uint64_t>(INT64_MAX) - 60) {
    if (!(now_seconds < exp->get<std::int64_t>() + 60)) return std::nullopt;
  }
  return id_token_email(claims);
}

// ---- protocol pieces ---------------------------------------------------------------------

std::string random_url_token() {
  std::array<unsigned char, 32> bytes{};
  // Throwing here keeps the zero-filled buffer from ever being encoded as a token when the
  // generator fails.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
  return encode_base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string pkce_challenge(std::string_view verifier) {
  // The buffer has room for the largest digest OpenSSL supports; SHA-256 sets length to 32, and
  // just those bytes are encoded.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return encode_base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string_view sign_in_locale(InterfaceLanguage language) { return interface_language_code(language); }

std::string authorization_endpoint(std::string_view issuer) { return endpoint(issuer, "auth"); }
std::string token_endpoint(std::string_view issuer) { return endpoint(issuer, "token"); }

std::string encode_form(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Testing the output for emptiness is enough to place the separators, because even a pair with
    // an empty name has already written its "=".
    if (!out.empty()) out += '&';
    out += encode_query_value(name);
    out += '=';
    out += encode_query_value(value);
  }
  return out;
}

std::expected<std::string, CloudError> build_authorization_url(const AuthorizationRequest& request) {
  auto address = authorization_endpoint(request.issuer);
  // Parsed before the query is added, so an issuer that gives no usable address fails here and not
  // in the browser. The result is built from the parser's serialized form, not from the raw text.
  auto parsed = net::parse_url(address);
  if (!parsed || parsed->host.empty()) return std::unexpected(CloudError::login_failed);
  FormPairs query = {{"response_type", "code"},
                     {"client_id", std::string(client_id)},
                     {"redirect_uri", std::string(request.redirect_uri)},
                     {"scope", "openid"},
                     {"state", std::string(request.state)},
                     {"nonce", std::string(request.nonce)},
                     {"code_challenge", std::string(request.code_challenge)},
                     {"code_challenge_method", "S256"},
                     {"ui_locales", std::string(request.locale)}};
  return fmt::format("{}?{}", parsed->serialized, encode_form(query));
}

std::optional<Tokens> parse_tokens(std::string_view body) {
  auto answer = Json::parse(body, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  Tokens tokens;
  auto access = answer.find("access_token");
  if (access == answer.end() || !access->is_string()) return std::nullopt;
  tokens.access_token = access->get<std::string>();
  // Returns false just for a value of the wrong type. A missing or null field returns true and
  // leaves the optional empty, so the answer stays usable.
  auto optional_text = [&](const char* name, std::optional<std::string>& into) {
    auto found = answer.find(name);
    if (found == answer.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    into = found->get<std::string>();
    return true;
  };
  if (!optional_text("id_token", tokens.id_token) || !optional_text("refresh_token", tokens.refresh_token))
    return std::nullopt;
  if (auto expires = answer.find("expires_in"); expires != answer.end()) {
    // Refuses "300", -1 and null alike. A missing field leaves 0, which cached_access_token_from
    // turns into a 30 s lifetime.
    if (!expires->is_number_unsigned()) return std::nullopt;
    tokens.expires_in = expires->get<std::uint64_t>();
  }
  return tokens;
}

CloudError token_error_for(int status, std::string_view body) {
  auto answer = Json::parse(body, nullptr, false);
  // Status and body must agree, because "expired" makes fetch_cloud_access_token delete the saved
  // account. A 403 carrying invalid_grant, or a 400 with an HTML page, stays a server error and
  // the account survives.
  if ((status == 400 || status == 401) && answer.is_object()) {
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string() && error->get<std::string>() == "invalid_grant")
      return CloudError::expired;
  }
  return CloudError::server;
}

CloudError cloud_error_of(const net::NetError& error) {
  // Tested first, so the program's offline mode is reported as such and not as a failed
  // connection.
  if (error.kind == net::NetErrorKind::offline) return CloudError::netoff;
  if (error.is_connect()) return CloudError::offline;
  return CloudError::server;
}

std::expected<std::string, CloudError> read_cloud_response_limited(net::NetResponse response, std::size_t limit) {
  std::string body;
  while (true) {
    auto chunk = net::read_body_chunk(response);
    if (!chunk) return std::unexpected(cloud_error_of(chunk.error()));
    if (!*chunk) return body;
    // Checked before appending, so the body never grows past the limit. A body of exactly the
    // limit passes, and one byte more fails.
    if (body.size() + (*chunk)->size() > limit) return std::unexpected(CloudError::server);
    body += **chunk;
  }
}

std::expected<net::HttpClientPair, CloudError> sign_in_server_clients(const net::NetModeHandle& mode) {
  // A local sign-in server would be reached whatever the switch says; the program's offline mode
  // still means no sign-in traffic at all.
  if (!net::read_net_mode(mode)) return std::unexpected(CloudError::netoff);
  net::HttpClientOptions options;
  options.timeout = std::chrono::seconds(30);
  options.connect_timeout = std::chrono::seconds(15);
  options.no_redirects = true;
  auto clients = net::build_http_client_pair(mode, options);
  if (!clients) return std::unexpected(CloudError::server);
  return std::move(*clients);
}

std::expected<Tokens, CloudError> request_cloud_tokens(const net::NetModeHandle& mode, std::string_view issuer,
                                                       const FormPairs& form) {
  auto clients = TRY(sign_in_server_clients(mode));
  auto request = net::prepare_post(clients, token_endpoint(issuer));
  request.header("Content-Type", "application/x-www-form-urlencoded").body(encode_form(form));
  auto response = net::send_http_request(std::move(request));
  if (!response) return std::unexpected(cloud_error_of(response.error()));
  int status = response->status();
  // Read before the status is examined, because token_error_for needs the body of a refusal as
  // well. An oversized or broken-off error answer is therefore reported by the reader's own error.
  auto body = TRY(read_cloud_response_limited(std::move(*response), token_answer_limit));
  if (status == 200) {
    auto tokens = parse_tokens(body);
    if (!tokens) return std::unexpected(CloudError::server);
    return *tokens;
  }
  LOG_WARN(auth_target, "Sign-in server answered {}", status);
  return std::unexpected(token_error_for(status, body));
}

// ---- access tokens -----------------------------------------------------------------------

CachedAccessToken cached_access_token_from(const Tokens& tokens, platform::ElapsedTime now) {
  // Taking 30 s off makes a token count as stale before the server drops it: 300 becomes 270 and
  // 61 becomes 31. Up to 60 the result is fixed at 30, since plain subtraction would turn 0 into
  // -30.
  auto lifetime = tokens.expires_in <= 60 ? std::chrono::seconds(30)
                                          : std::chrono::seconds(static_cast<std::int64_t>(tokens.expires_in) - 30);
  return {tokens.access_token, now + lifetime};
}

std::expected<std::string, CloudError> fetch_cloud_access_token(const net::NetModeHandle& mode, AccessTokenCache& cache,
                                                                const platform::Credentials& secrets,
                                                                bool release_candidate,
                                                                const std::filesystem::path& data_folder, bool force) {
  auto issuer = resolve_cloud_endpoints(release_candidate).issuer;
  // Held across the network request, so a second caller waits and then finds the token the first
  // one cached, instead of spending the same refresh token again.
  auto lock = cache.lock();
  // Comes before the keyring and the network, so a cached token is served in offline mode too. An
  // entry expiring exactly now is already stale.
  if (!force && cache.entry() && cache.entry()->expires_at > platform::ElapsedClock::now())
    return cache.entry()->access_token;
  auto account = TRY(load_saved_account(secrets, release_candidate, platform::UnlockPrompt::unless_declined));
  if (!account) {
    cache.entry().reset();
    return std::unexpected(CloudError::signin);
  }
  auto tokens = request_cloud_tokens(mode, issuer, {{"grant_type", "refresh_token"},
                                              {"client_id", std::string(client_id)},
                                              {"refresh_token", account->refresh_token}});
  if (!tokens) {
    // Other failures leave the account, the consent and the cache entry alone, so a later call can
    // try again with the same refresh token.
    if (tokens.error() == CloudError::expired) {
      secrets.delete_chunked_secret(account_secret_name);
      remove_cloud_consent(data_folder);
      cache.entry().reset();
    }
    return std::unexpected(tokens.error());
  }
  // Saved before the access token is cached: if the store refuses the write, the call fails with
  // the keystore error and the new token is not kept. Without a new refresh token the stored one
  // stays in use.
  if (tokens->refresh_token) {
    account->refresh_token = *tokens->refresh_token;
    TRY(save_online_account(secrets, *account));
  }
  cache.entry() = cached_access_token_from(*tokens);
  return tokens->access_token;
}

// ---- online-summary consent --------------------------------------------------------------

std::expected<void, CloudError> accept_cloud_consent(const std::filesystem::path& folder, std::string_view version,
                                                     std::chrono::system_clock::time_point now) {
  // Checked before the disk is touched, so a refused version leaves an existing consent file as it
  // was.
  if (version != consent_version) return std::unexpected(CloudError::consent);
  Json record = Json::object();
  record["version"] = std::string(version);
  // Rounded down to whole seconds, because the formatter would otherwise print a fraction;
  // 18:30:05.250 is written as 18:30:05Z.
  record["accepted_at"] = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(now));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Brings a folder error and a write error into one text, so both take the same log line and
  // storage error. The write is skipped when the folder could not be made.
  std::expected<void, std::string> written = error ? std::unexpected(error.message()) : std::expected<void, std::string>{};
  if (written) written = write_file_kept(folder / consent_file_name, record.dump(2));
  if (!written) {
    LOG_WARN(consent_target, "The online consent could not be saved: {}", written.error());
    return std::unexpected(CloudError::storage);
  }
  return {};
}

bool load_cloud_consent(const std::filesystem::path& folder) {
  auto text = read_file(folder / consent_file_name);
  if (!text) return false;
  auto record = Json::parse(*text, nullptr, false);
  if (!record.is_object()) return false;
  auto version = record.find("version");
  auto accepted = record.find("accepted_at");
  // The acceptance time must be present as text, but its content is not interpreted.
  if (version == record.end() || !version->is_string() || accepted == record.end() || !accepted->is_string())
    return false;
  return version->get<std::string>() == consent_version;
}

void remove_cloud_consent(const std::filesystem::path& folder) {
  std::error_code error;
  // Removing a file that does not exist sets no error, so repeated calls stay silent; a real
  // failure is logged and not reported to the caller.
  std::filesystem::remove(folder / consent_file_name, error);
  if (error) LOG_WARN(consent_target, "The online consent could not be removed: {}", error.message());
}

}  // namespace tovrinax::cloud

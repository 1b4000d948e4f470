/*
 * Exercises the account code in three settings: pure functions fed with literal input, the consent
 * file in a temporary folder, and the access token fetch against a local test server. The endpoint
 * overrides are environment variables shared by the whole process, so the fixtures that set them
 * unset them again in TearDown. Temporary folders carry the process id, which keeps parallel test
 * processes apart. Within a test the steps often build on each other: what is saved, cached or
 * counted earlier decides what a later call should return.
 */
#include "cloud/account.hpp"

#include "core/config.hpp"
#include "net/net_mode.hpp"
#include "platform/secret_store.hpp"
#include "provider_stand_in.hpp"
#include "records/base64.hpp"
#include "testing/computer_sleep.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <unistd.h>

namespace tovrinax::cloud {
namespace {

namespace fs = std::filesystem;

// The signature is plain filler, which is enough because check_id_token reads the middle segment
// alone.
std::string token_with_claims(const Json& claims) {
  return encode_base64url(R"({"alg":"RS256"})") + "." + encode_base64url(claims.dump()) + ".signature";
}

constexpr std::string_view issuer = "http://127.0.0.1:4000/realms/tovrinax";
// A fixed time passed in as an argument, so the expiry cases do not depend on the real clock.
constexpr std::int64_t now = 1'800'000'000;

// Claims that pass each check, so that a case which changes one of them shows the effect of that
// claim alone.
Json good_claims() {
  return Json{{"iss", issuer}, {"aud", "tovrinax-desktop"}, {"nonce", "n-1"}, {"exp", now + 300},
              {"email", "ana@example.com"}};
}

// The refused rows each break one condition: credentials, another loopback address, another
// scheme, a leading space, or no scheme at all.
TEST(CloudAddresses, only_plain_http_addresses_at_the_two_loopback_names_are_local) {
  struct Case {
    const char* text;
    bool local;
  };
  for (const auto& [text, local] : std::vector<Case>{
           {"http://127.0.0.1:8080/realms/x", true},
           {"https://localhost", true},
           {"http://LOCALHOST:9000/", true},
           {"http://user@localhost:9000", false},
           {"http://user:pw@127.0.0.1", false},
           {"http://[::1]:9000", false},
           {"http://127.0.0.2", false},
           {"ftp://localhost", false},
           {" http://localhost", false},
           {"localhost:9000", false},
       })
    EXPECT_EQ(is_local_service_url(text), local) << text;
}

class CloudOverride : public ::testing::Test {
 protected:
  // Without this, a later test in the same process would resolve the overridden addresses.
  void TearDown() override {
    ::unsetenv("TOVRINAX_CLOUD_ISSUER");
    ::unsetenv("TOVRINAX_CLOUD_API");
  }
  // A null argument leaves that variable as it is, so a test can change one address and keep the
  // other from an earlier call.
  void set(const char* issuer_value, const char* api) {
    if (issuer_value) ::setenv("TOVRINAX_CLOUD_ISSUER", issuer_value, 1);
    if (api) ::setenv("TOVRINAX_CLOUD_API", api, 1);
  }
};

TEST_F(CloudOverride, counts_only_in_a_release_candidate_with_both_local_addresses) {
  auto builtin = resolve_cloud_endpoints(false);
  EXPECT_TRUE(builtin.issuer.starts_with("https://"));
  EXPECT_FALSE(builtin.issuer.ends_with("/"));
  // A release candidate with neither variable set still uses the built-in addresses.
  EXPECT_EQ(resolve_cloud_endpoints(true).issuer, builtin.issuer);
  set("http://127.0.0.1:4000/realms/t///", "http://localhost:4001/");
  // Both variables are valid here, so this shows that an ordinary build ignores them.
  EXPECT_EQ(resolve_cloud_endpoints(false).issuer, builtin.issuer);
  auto overridden = resolve_cloud_endpoints(true);
  EXPECT_EQ(overridden.issuer, "http://127.0.0.1:4000/realms/t");
  EXPECT_EQ(overridden.api_base, "http://localhost:4001");
  set(nullptr, "https://api.example.com");
  // The issuer from the first call is still set and local, yet the non-local service address
  // discards it as well.
  EXPECT_EQ(resolve_cloud_endpoints(true).issuer, builtin.issuer);
  EXPECT_EQ(resolve_cloud_endpoints(true).api_base, builtin.api_base);
  ::unsetenv("TOVRINAX_CLOUD_API");
  // One variable alone is not enough, even though the remaining issuer is a valid local address.
  EXPECT_EQ(resolve_cloud_endpoints(true).issuer, builtin.issuer);
}

TEST(CloudSavedAccount, loads_only_for_the_same_issuer_with_a_refresh_token) {
  std::string stored = write_saved_account({std::string(issuer), "r-1", "ana@example.com"});
  // Comparing the whole text pins the key names and their order, which records already in a user's
  // store depend on.
  EXPECT_EQ(stored, R"({"issuer":"http://127.0.0.1:4000/realms/tovrinax","refresh_token":"r-1","email":"ana@example.com"})");
  auto loaded = load_saved_account_for_issuer(stored, issuer);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->refresh_token, "r-1");
  // One added slash is enough to make the record belong to another issuer, as the comparison does
  // no normalizing.
  EXPECT_FALSE(load_saved_account_for_issuer(stored, std::string(issuer) + "/"));
  // Unknown keys are ignored and a missing e-mail reads as empty, whereas the missing refresh
  // token further down rejects the record.
  auto without_email = load_saved_account_for_issuer(R"({"issuer":"i","refresh_token":"r","extra":1})", "i");
  ASSERT_TRUE(without_email);
  EXPECT_EQ(without_email->email, "");
  EXPECT_FALSE(load_saved_account_for_issuer(R"({"issuer":"i","email":"e"})", "i"));
  EXPECT_FALSE(load_saved_account_for_issuer("not json", "i"));
}

TEST(CloudSavedAccount, a_refused_write_is_a_keystore_failure) {
  auto store = std::make_shared<platform::MemorySecretStore>();
  platform::Credentials secrets(store, "Tovrinax");
  ASSERT_TRUE(save_online_account(secrets, {"i", "r", "e"}));
  // value() succeeds and the optional inside is empty: a record of another issuer is no account,
  // not an error.
  EXPECT_FALSE(load_saved_account(secrets, false, platform::UnlockPrompt::ask).value());  // saved at another issuer than the configured one
  // The earlier save worked with the same store, so the failure that follows comes from the
  // refusal alone.
  store->refuse_writes("locked");
  EXPECT_EQ(save_online_account(secrets, {"i", "r2", "e"}).error(), CloudError::keystore);
}

// The two expiry rows sit on either side of the 60 s grace. At 59 s ago the check is now < now + 1
// and passes; at 60 s ago it is now < now and fails.
TEST(CloudIdToken, every_claim_check_decides) {
  struct Case {
    const char* what;
    Json change;
    // Empty means the token was refused; empty text means it was accepted but names nobody, as in
    // the last case.
    std::optional<std::string> email;
  };
  std::vector<Case> cases = {
      {"all good", Json::object(), "ana@example.com"},
      {"other audience", {{"aud", "someone"}}, std::nullopt},
      {"array audience without azp", {{"aud", Json::array({"other", "tovrinax-desktop"})}}, std::nullopt},
      {"array audience with azp", {{"aud", Json::array({"other", "tovrinax-desktop"})}, {"azp", "tovrinax-desktop"}},
       "ana@example.com"},
      {"other issuer", {{"iss", "http://127.0.0.1:4000/realms/tovrinax/"}}, std::nullopt},
      {"other nonce", {{"nonce", "n-2"}}, std::nullopt},
      {"expired 59 s ago", {{"exp", now - 59}}, "ana@example.com"},
      {"expired 60 s ago", {{"exp", now - 60}}, std::nullopt},
      {"exp as a fraction", {{"exp", 1.7e9}}, std::nullopt},
      {"no exp", {{"exp", nullptr}}, std::nullopt},
      {"preferred_username", {{"email", nullptr}, {"preferred_username", "ana"}}, "ana"},
      {"no name at all", {{"email", nullptr}}, ""},
  };
  for (const auto& [what, change, email] : cases) {
    Json claims = good_claims();
    // A null in the change removes the claim and another value replaces it, so a case can test
    // absence without rebuilding the whole set.
    for (const auto& [key, value] : change.items()) {
      if (value.is_null())
        claims.erase(key);
      else
        claims[key] = value;
    }
    EXPECT_EQ(check_id_token(token_with_claims(claims), issuer, "n-1", now), email) << what;
  }
}

TEST(CloudIdToken, the_claims_segment_is_strict_base64url) {
  auto payload = good_claims().dump();
  auto segment = encode_base64url(payload);
  // Trailing "=" padding is tolerated.
  EXPECT_TRUE(check_id_token("h." + segment + "==.s", issuer, "n-1", now));
  // No second dot: the rest of the text counts as the claims segment.
  EXPECT_TRUE(check_id_token("h." + segment, issuer, "n-1", now));
  // Without a dot there is no claims segment to find, even though the text itself decodes to good
  // claims.
  EXPECT_FALSE(check_id_token(segment, issuer, "n-1", now));
  // Claims whose standard base64 holds "+" or "/" are refused in that form.
  Json odd = good_claims();
  // Chosen so that its encoding needs a character in which the two base64 alphabets differ.
  odd["email"] = "~~~~~~>>>>>>";
  auto url_form = encode_base64url(odd.dump());
  // If neither character occurred, the standard and URL forms would be identical and the refusal
  // below would prove nothing.
  ASSERT_NE(url_form.find_first_of("-_"), std::string::npos);
  std::string standard = url_form;
  // Swaps just the two differing characters, so both tokens carry the same bytes and differ in
  // alphabet alone.
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  EXPECT_TRUE(check_id_token("h." + url_form + ".s", issuer, "n-1", now));
  EXPECT_FALSE(check_id_token("h." + standard + ".s", issuer, "n-1", now));
}

TEST(CloudProtocol, random_values_and_the_pkce_challenge) {
  auto a = random_url_token(), b = random_url_token(), c = random_url_token();
  for (const auto& value : {a, b, c}) {
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, without padding.
    EXPECT_EQ(value.size(), 43u);
    EXPECT_EQ(value.find_first_of("=+/"), std::string::npos);
  }
  // With 256 random bits a chance repeat is out of the question in practice, so equal values would
  // mean the generator is not being used.
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(CloudProtocol, the_authorization_address_carries_nine_parameters_in_order) {
  auto address = build_authorization_url({.issuer = issuer,
                                          .redirect_uri = "http://127.0.0.1:5000/callback",
                                          .state = "s",
                                          .nonce = "n",
                                          .code_challenge = "c",
                                          .locale = sign_in_locale(InterfaceLanguage::fr)});
  ASSERT_TRUE(address);
  // The full text fixes the parameter order as well as the encoding: the colons and slashes of the
  // redirect address must appear as %3A and %2F.
  EXPECT_EQ(*address,
            "http://127.0.0.1:4000/realms/tovrinax/protocol/openid-connect/auth?response_type=code&client_id="
            "tovrinax-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&scope=openid&state=s&nonce=n&"
            "code_challenge=c&code_challenge_method=S256&ui_locales=fr");
  // Every interface language asks for its own pages; a value outside the ten reads as Traditional Chinese.
  const std::pair<InterfaceLanguage, std::string_view> locales[] = {
      {InterfaceLanguage::zh_tw, "zh-TW"}, {InterfaceLanguage::en, "en"}, {InterfaceLanguage::fr, "fr"},
      {InterfaceLanguage::zh_cn, "zh-CN"}, {InterfaceLanguage::es, "es"}, {InterfaceLanguage::pt_br, "pt-BR"},
      {InterfaceLanguage::ja, "ja"},       {InterfaceLanguage::de, "de"}, {InterfaceLanguage::ko, "ko"},
      {InterfaceLanguage::hi, "hi"},       {static_cast<InterfaceLanguage>(10), "zh-TW"}};
  for (const auto& [language, locale] : locales) EXPECT_EQ(sign_in_locale(language), locale) << locale;
  // The endpoint path is appended to this text first, and the result still does not parse as an
  // address, so no sign-in page is built.
  EXPECT_EQ(build_authorization_url({.issuer = "not an address",
                                     .redirect_uri = "r",
                                     .state = "s",
                                     .nonce = "n",
                                     .code_challenge = "c",
                                     .locale = "en"})
                .error(),
            CloudError::login_failed);
}

TEST(CloudProtocol, token_answers) {
  // The access token is the one required field; a missing lifetime reads as 0 and not as a
  // failure.
  auto only_access = parse_tokens(R"({"access_token":"a"})");
  ASSERT_TRUE(only_access);
  EXPECT_FALSE(only_access->id_token);
  EXPECT_FALSE(only_access->refresh_token);
  EXPECT_EQ(only_access->expires_in, 0u);
  auto full = parse_tokens(R"({"access_token":"a","id_token":"i","refresh_token":"r","expires_in":300,"x":1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->refresh_token, "r");
  EXPECT_EQ(full->expires_in, 300u);
  // In turn: no access token, a lifetime as text, a negative lifetime, a JSON value that is not an
  // object, and text that is not JSON.
  for (const char* bad : {R"({"id_token":"i"})", R"({"access_token":"a","expires_in":"300"})",
                          R"({"access_token":"a","expires_in":-1})", "[]", "no"})
    EXPECT_FALSE(parse_tokens(bad)) << bad;

  struct Case {
    int status;
    const char* body;
    CloudError error;
  };
  // The 403 row has the same body as the first two, so it shows that the status matters; the
  // invalid_request row shows the same for the body.
  for (const auto& [status, body, error] : std::vector<Case>{
           {400, R"({"error":"invalid_grant"})", CloudError::expired},
           {401, R"({"error":"invalid_grant"})", CloudError::expired},
           {403, R"({"error":"invalid_grant"})", CloudError::server},
           {400, R"({"error":"invalid_request"})", CloudError::server},
           {400, "<html>", CloudError::server},
       })
    EXPECT_EQ(token_error_for(status, body), error) << status << body;
}

TEST(CloudProtocol, a_cached_token_lives_thirty_seconds_less_but_at_least_thirty) {
  auto start = platform::ElapsedClock::now();
  struct Case {
    std::uint64_t expires_in;
    int served_seconds;
  };
  // 61 is the first value where subtracting 30 applies and gives 31. Without the floor, 45 would
  // give 15 and 0 would give -30.
  for (const auto& [expires_in, served] : std::vector<Case>{{300, 270}, {61, 31}, {60, 30}, {45, 30}, {0, 30}}) {
    // The start time is passed in, so the difference is exact however long the test takes.
    auto entry = cached_access_token_from(Tokens{"a", {}, expires_in, {}}, start);
    EXPECT_EQ(entry.expires_at - start, std::chrono::seconds(served)) << expires_in;
  }
}

class CloudConsent : public ::testing::Test {
 protected:
  // The folder is named but not created, so a test can begin with it missing.
  void SetUp() override { folder_ = fs::temp_directory_path() / fmt::format("cloud-consent-{}", ::getpid()); }
  void TearDown() override { fs::remove_all(folder_); }
  // Writes the file directly, bypassing accept_cloud_consent, to plant contents that function
  // would not produce.
  void write(std::string_view text) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / consent_file_name) << text;
  }
  std::string read() {
    std::ifstream file(folder_ / consent_file_name);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  fs::path folder_;
};

TEST_F(CloudConsent, only_the_current_version_is_accepted_and_counts) {
  // A missing folder counts as no consent and raises no error.
  EXPECT_FALSE(load_cloud_consent(folder_));
  // 5250 ms adds 5.25 s, so the expected time ending in 05Z shows that the fraction is cut off.
  auto at = std::chrono::sys_days{std::chrono::December / 15 / 2026} + std::chrono::hours(18) +
            std::chrono::minutes(30) + std::chrono::milliseconds(5250);
  // Neither "made" nor its parent exists yet, so this also covers the creation of nested folders.
  ASSERT_TRUE(accept_cloud_consent(folder_ / "made", consent_version, at));
  std::ifstream file(folder_ / "made" / consent_file_name);
  std::string text(std::istreambuf_iterator<char>(file), {});
  EXPECT_EQ(text, "{\n  \"version\": \"cloud-summary-2026-11-27\",\n  \"accepted_at\": \"2026-12-15T18:30:05Z\"\n}");
  EXPECT_TRUE(load_cloud_consent(folder_ / "made"));

  // Well formed but of another version, so the version comparison is what refuses it.
  write(R"({"version":"cloud-summary-2026-01-01","accepted_at":"x"})");
  EXPECT_FALSE(load_cloud_consent(folder_));
  for (std::string_view wrong : {"cloud-summary-2026-11-28", ""})
    EXPECT_EQ(accept_cloud_consent(folder_, wrong, at).error(), CloudError::consent);
  // The refused calls must leave the planted file byte for byte unchanged.
  EXPECT_EQ(read(), R"({"version":"cloud-summary-2026-01-01","accepted_at":"x"})");
  // The current version replaces the older record in the same file.
  ASSERT_TRUE(accept_cloud_consent(folder_, consent_version, at));
  EXPECT_TRUE(load_cloud_consent(folder_));
}

TEST_F(CloudConsent, damaged_files_count_as_no_consent_and_removal_is_quiet) {
  // The first text lacks the acceptance time. The second is a complete record followed by more
  // text, which makes the whole file unparsable.
  for (std::string_view text : {R"({"version":"cloud-summary-2026-11-27"})",
                                R"({"version":"cloud-summary-2026-11-27","accepted_at":"x"} trailing)"}) {
    write(text);
    EXPECT_FALSE(load_cloud_consent(folder_)) << text;
  }
  remove_cloud_consent(folder_);
  EXPECT_FALSE(fs::exists(folder_ / consent_file_name));
  // The file is already gone by now; a second removal must neither throw nor fail.
  remove_cloud_consent(folder_);
}

}  // namespace
}  // namespace tovrinax::cloud

namespace tovrinax::cloud {
namespace {

// The path of the issuer set in SetUp plus the suffix token_endpoint adds; if the two drift apart,
// the prepared answers and the request counts miss the real requests.
constexpr std::string_view token_path = "/realms/t/protocol/openid-connect/token";

// The access-token fetch against a sign-in server stand-in, in a release candidate pointed at it.
class CloudTokenFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Switched on here because request_cloud_tokens refuses to send while the mode is off.
    mode_->set(true);
    ::setenv("TOVRINAX_CLOUD_ISSUER", server_.url("/realms/t").c_str(), 1);
    ::setenv("TOVRINAX_CLOUD_API", server_.url().c_str(), 1);
    folder_ = fs::temp_directory_path() / fmt::format("cloud-fetch-{}", ::getpid());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    ::unsetenv("TOVRINAX_CLOUD_ISSUER");
    ::unsetenv("TOVRINAX_CLOUD_API");
    fs::remove_all(folder_);
  }
  // Takes the issuer from the same function the fetch uses; a record saved under another one would
  // load as no account.
  void save(std::string refresh) {
    ASSERT_TRUE(save_online_account(secrets_, {resolve_cloud_endpoints(true).issuer, std::move(refresh), "ana@example.com"}));
  }
  void answer(int status, std::string body) { server_.answer("POST", std::string(token_path), {status, std::move(body)}); }
  std::size_t requests() const { return server_.count("POST", std::string(token_path)); }

  stand_in::ProviderStandIn server_;
  // Kept in memory, so the tests leave the real keyring alone.
  platform::Credentials secrets_{std::make_shared<platform::MemorySecretStore>(), "Tovrinax RC"};
  net::NetModeHandle mode_ = std::make_shared<net::NetModeChannel>();  // the test's own switch
  AccessTokenCache cache_;
  fs::path folder_;
};

// A token cached before the computer slept past its lifetime is not sent to be refused.
TEST_F(CloudTokenFetch, a_token_cached_before_the_computer_slept_is_fetched_afresh_on_waking) {
  save("r-1");
  answer(200, R"({"access_token":"a-1","expires_in":300})");
  // The token is kept for 270 s and the sleep lasts an hour, so the entry has expired on waking
  // although the process itself barely ran.
  auto seen = testing::run_across_sleep(std::chrono::hours(1), [&](const std::function<void()>& sleep) {
    auto fetch = [&] {
      auto token = fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, false);
      return token ? *token : std::string("failed");
    };
    auto first = fetch();
    auto cached = fetch();
    sleep();
    auto after = fetch();
    return fmt::format("{} {} {}", first, cached, after);
  });
  // Skipped where the sleep cannot be staged, since the result would then say nothing about the
  // cache.
  if (!seen) GTEST_SKIP() << seen.error();
  EXPECT_EQ(*seen, "a-1 a-1 a-1");
  // The server hands out the same token both times, so the texts cannot tell a cached answer from
  // a fetched one; the request count does.
  EXPECT_EQ(requests(), 2u) << "once at first and once on waking";
}

TEST_F(CloudTokenFetch, refreshes_once_rotates_the_refresh_token_and_serves_from_the_cache) {
  // With no saved account the call ends before the network, which the zero count below confirms.
  EXPECT_EQ(fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, false).error(), CloudError::signin);
  EXPECT_EQ(requests(), 0u);
  save("r-1");
  answer(200, R"({"access_token":"a-1","refresh_token":"r-2","expires_in":300})");
  EXPECT_EQ(fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, false), "a-1");
  EXPECT_EQ(load_saved_account(secrets_, true, platform::UnlockPrompt::ask).value()->refresh_token, "r-2");
  auto sent = server_.requests().back();
  // The request carries the old refresh token r-1, while the store already holds its replacement
  // r-2.
  EXPECT_EQ(sent.body, "grant_type=refresh_token&client_id=tovrinax-desktop&refresh_token=r-1");
  EXPECT_EQ(sent.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, false), "a-1");
  EXPECT_EQ(requests(), 1u);
  answer(200, R"({"access_token":"a-2","expires_in":300})");
  // The cached a-1 is still valid at this point, so getting a-2 shows that force passes over the
  // cache.
  EXPECT_EQ(fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, true), "a-2");
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(load_saved_account(secrets_, true, platform::UnlockPrompt::ask).value()->refresh_token, "r-2");  // kept without a new one
}

TEST_F(CloudTokenFetch, invalid_grant_forgets_the_account_and_the_consent) {
  save("r-1");
  ASSERT_TRUE(accept_cloud_consent(folder_, consent_version, std::chrono::system_clock::now()));
  answer(400, R"({"error":"invalid_grant"})");
  EXPECT_EQ(fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, false).error(), CloudError::expired);
  EXPECT_FALSE(secrets_.read_chunked_secret(account_secret_name).value());
  EXPECT_FALSE(load_cloud_consent(folder_));
  // The second call reports signin and not expired, and the count stays at one, because the
  // account was deleted and there is nothing left to send.
  EXPECT_EQ(fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, false).error(), CloudError::signin);
  EXPECT_EQ(requests(), 1u);
}

TEST_F(CloudTokenFetch, other_failures_keep_the_account) {
  save("r-1");
  for (int status : {500, 403}) {
    // The body says invalid_grant on purpose: with 500 or 403 it must not cost the user the
    // account.
    answer(status, R"({"error":"invalid_grant"})");
    EXPECT_EQ(fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, false).error(), CloudError::server) << status;
  }
  EXPECT_TRUE(load_saved_account(secrets_, true, platform::UnlockPrompt::ask).value());
  // From here the server answers well but the rotated refresh token cannot be stored, so the whole
  // fetch must fail and leave the cache empty.
  dynamic_cast<platform::MemorySecretStore&>(secrets_.store()).refuse_writes("locked");
  answer(200, R"({"access_token":"a-1","refresh_token":"r-2"})");
  EXPECT_EQ(fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, false).error(), CloudError::keystore);
  EXPECT_FALSE(cache_.entry());
}

TEST_F(CloudTokenFetch, offline_only_the_cached_token_is_served) {
  save("r-1");
  answer(200, R"({"access_token":"a-1","expires_in":300})");
  ASSERT_EQ(fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, false), "a-1");
  // Switched off after the first fetch, so the cache holds a valid token. The plain call is served
  // from it, while the forced one needs the network and gets netoff without a request.
  mode_->set(false);
  EXPECT_EQ(fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, false), "a-1");
  EXPECT_EQ(fetch_cloud_access_token(mode_, cache_, secrets_, true, folder_, true).error(), CloudError::netoff);
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(load_saved_account(secrets_, true, platform::UnlockPrompt::ask).value());
}

TEST_F(CloudTokenFetch, token_answers_are_read_up_to_the_limit) {
  std::string exact = R"({"access_token":"a"})";
  // JSON allows trailing spaces, so the padded text stays a valid answer and its size is what the
  // test varies: 65,536 bytes pass and 65,537 fail.
  exact.resize(token_answer_limit, ' ');
  answer(200, exact);
  EXPECT_TRUE(request_cloud_tokens(mode_, resolve_cloud_endpoints(true).issuer, {{"grant_type", "x"}}));
  answer(200, exact + " ");
  EXPECT_EQ(request_cloud_tokens(mode_, resolve_cloud_endpoints(true).issuer, {{"grant_type", "x"}}).error(), CloudError::server);
}

}  // namespace
}  // namespace tovrinax::cloud

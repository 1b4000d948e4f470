/*
 * Builds what a request to the online service needs, sends it, and reads the meeting columns that
 * decide whether sharing applies. A context carries callbacks for the account and the token, and
 * call_cloud_api asks them anew on each attempt, so a sign-out or a switch to offline during a
 * long pass takes effect at the next request. Every call ends as answered, not sent or unknown,
 * and callers must keep these apart, since after an unknown outcome the service may have acted.
 * Database failures become an error or a plain false and do not leave as exceptions.
 */
#include "share_sync/cloud_api.hpp"

#include "core/app.hpp"
#include "database/sqlite/pool.hpp"
#include "glossary/pass.hpp"
#include "platform/secret_store.hpp"
#include "records/text_basics.hpp"
#include "share_sync/foundation.hpp"

#include <fmt/format.h>

namespace tovrinax::share_sync {
namespace {

CloudCallOutcome not_sent(std::optional<std::string> issue = std::nullopt) {
  return {.kind = CloudCallOutcome::Kind::not_sent, .status = 0, .body = {}, .issue = std::move(issue)};
}

// None when the signed-in account may send for `owner_email`, else the outcome that ends the call.
std::optional<CloudCallOutcome> account_refusal(const CloudApiContext& context, std::string_view owner_email) {
  // An unset callback counts as signed out; calling an empty std::function would throw.
  auto email = context.account_email ? context.account_email() : std::nullopt;
  if (!email) return not_sent("signin");
  if (!equal_ignoring_ascii_case(*email, owner_email)) return not_sent("other_account");
  return std::nullopt;
}

}  // namespace

// The callbacks own copies of what they capture, data_folder included, so the context may outlive
// the arguments given here.
CloudApiContext make_cloud_api_context(App& app, const std::filesystem::path& data_folder) {
  CloudApiContext context;
  bool release_candidate = is_release_candidate(app.config());
  context.api_base = cloud::resolve_cloud_endpoints(release_candidate).api_base;
  context.net_mode = net::net_mode(app);
  auto secrets = app.state().try_get<platform::Credentials>();
  context.account_email = [secrets, release_candidate]() -> std::optional<std::string> {
    if (!secrets) return std::nullopt;
    return cloud::load_online_account(*secrets, release_candidate);
  };
  // The token cache comes from the app's state and not from this context, so contexts made later
  // for the same app can find it again.
  context.access_token = [secrets, mode = context.net_mode, cache = app.state().get_or_make<cloud::AccessTokenCache>(),
                          release_candidate, data_folder](bool force) -> std::expected<std::string, CloudError> {
    if (!secrets) return std::unexpected(CloudError::signin);
    return cloud::fetch_cloud_access_token(mode, *cache, *secrets, release_candidate, data_folder, force);
  };
  // Holds the app weakly, so a stored context does not keep it alive; once the app is gone the
  // pass is skipped. The result is dropped, so a pass that reports failure does not by itself stop
  // the caller.
  context.glossary_pass = [weak = app.weak_from_this()](const std::string& meeting_id) {
    if (auto live = weak.lock()) (void)glossary::apply_glossary_before_summary(*live, meeting_id);
  };
  return context;
}

std::expected<net::HttpClientPair, CloudError> build_cloud_http_client(const net::NetModeHandle& mode,
                                                                      std::chrono::seconds total) {
  net::HttpClientOptions options;
  // The limit for requests that set none of their own; call_cloud_api replaces it for package
  // uploads.
  options.timeout = total;
  options.connect_timeout = std::chrono::seconds(15);
  options.no_redirects = true;
  auto clients = net::build_http_client_pair(mode, options);
  if (!clients) return std::unexpected(CloudError::server);
  return std::move(*clients);
}

// Checks the switch and the account, gets a token, checks again, sends, then sorts the result.
// Only a 401 leads to another round; every other path returns from within the loop.
CloudCallOutcome call_cloud_api(const CloudApiContext& context, const net::HttpClientPair& clients,
                                CloudCallTarget target, const CloudRequestBody& body) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!context.online()) return not_sent();
    if (auto refused = account_refusal(context, target.owner_email)) return *refused;
    // The first attempt accepts a cached token. The second forces a refresh, since the service has
    // just refused the one in hand.
    auto token = context.access_token(attempt == 1);
    if (!token) {
      // Token errors the user can cure by signing in share one issue, lack of a connection gives
      // none, and the rest count as a server problem.
      switch (token.error()) {
        case CloudError::signin:
        case CloudError::expired:
        case CloudError::keystore: return not_sent("signin");
        case CloudError::offline:
        case CloudError::netoff: return not_sent();
        default: return not_sent("server");
      }
    }
    const auto* package = std::get_if<body::Package>(&body);
    // Asked as late as possible, after the token, so that a meeting unshared or trashed in the
    // meantime is not uploaded. A package without a pool cannot be checked and is not sent.
    if (package && (!package->pool || !meeting_still_shared(*package->pool, package->meeting_id))) return not_sent();
    // Fetching a token can take time, and the account or the network switch may have changed since
    // the first checks.
    if (auto refused = account_refusal(context, target.owner_email)) return *refused;
    if (!context.online()) return not_sent();

    std::string url = context.api_base;
    url.append(target.path);
    const auto* call = std::get_if<body::Call>(&body);
    std::string_view method = call                                          ? std::string_view(call->method)
                              : package                                     ? "POST"
                              : std::holds_alternative<body::JsonValue>(body) ? "PUT"
                                                                            : "GET";
    auto request = net::prepare_request(clients, method, url);
    request.header("Authorization", fmt::format("Bearer {}", *token)).header("X-QV-Client-Version", client_version);
    if (const auto* json = std::get_if<body::JsonValue>(&body)) request.json(json->value);
    if (call && call->value) request.json(*call->value);
    if (package) {
      request.header("Content-Type", package->content_type).body(package->bytes);
      // Five minutes for an upload, in place of the limit the clients were built with.
      request.timeout(std::chrono::seconds(300));
    }
    auto response = net::send_http_request(std::move(request));
    if (!response) {
      // Without a connection the service cannot have seen the request, so it is reported as not
      // sent. Other failures, such as a timeout while waiting, give the default outcome, unknown.
      if (response.error().is_connect()) return not_sent();
      return {};
    }
    int status = response->status();
    if (status == 401) continue;
    auto answer = cloud::read_cloud_response_limited(std::move(*response), cloud_answer_limit);
    // A body that cannot be read within the limit also gives unknown, even though the status had
    // arrived.
    if (!answer) return {};
    return {.kind = CloudCallOutcome::Kind::answered, .status = status, .body = std::move(*answer), .issue = {}};
  }
  // Reached only after two 401 answers. The service refused both requests, so the call counts as
  // not sent and asks for a new sign-in.
  return not_sent("signin");
}

std::expected<std::optional<ShareSyncRow>, CloudError> load_share_sync_row(database::ConnectionPool& pool,
                                                                           std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT share_level, share_emails, synced_at, server_meeting_id, server_owner, server_emails,\n"
        "                share_confirmed, share_issue, share_link, share_link_expires,\n"
        "                deleted_at IS NOT NULL AS trashed\n"
        "         FROM meetings WHERE id = ?",
        meeting_id);
    // An absent meeting is a successful read holding no row; the error side is kept for database
    // failures.
    if (!row.step()) return std::nullopt;
    using Text = std::optional<std::string>;
    // Columns are read by position, so this list and the SELECT must change together.
    return ShareSyncRow{.share_level = row.get<std::int64_t>(0),
                        .share_emails = row.get<Text>(1),
                        .synced_at = row.get<Text>(2),
                        .server_meeting_id = row.get<Text>(3),
                        .server_owner = row.get<Text>(4),
                        .server_emails = row.get<Text>(5),
                        .share_confirmed = row.get<std::int64_t>(6),
                        .share_issue = row.get<Text>(7),
                        .share_link = row.get<Text>(8),
                        .share_link_expires = row.get<Text>(9),
                        .trashed = row.get<std::int64_t>(10) != 0};
  } catch (const std::exception& error) {
    return std::unexpected(log_share_db_error(error));
  }
}

bool meeting_still_shared(database::ConnectionPool& pool, std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT COUNT(*) FROM meetings WHERE id = ? AND share_level > 1 AND deleted_at IS NULL", meeting_id);
    return row.step() && row.get<std::int64_t>(0) == 1;
  } catch (const std::exception&) {
    // A failed check holds the upload back, because the meeting may no longer be shared.
    return false;
  }
}

bool is_valid_server_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    // Plain ASCII ranges, independent of the locale. "/", ".", "?" and "%" do not pass, so an id
    // such as "a/b" cannot add a path segment or a query.
    bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!fits) return false;
  }
  return true;
}

}  // namespace tovrinax::share_sync

// Requests to the makers' online service: the context they run in (API base, network switch, the
// signed-in account's e-mail, access tokens and the glossary pass before an upload), the one
// authorised request with its outcomes, and the sharing row of a meeting that the sync reads.
#pragma once

#include "cloud/account.hpp"
#include "net/http_client.hpp"
#include "records/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}
}  // namespace tovrinax

namespace tovrinax::share_sync {

using cloud::CloudError;

struct CloudApiContext {
  std::string api_base;  // no trailing "/"
  net::NetModeHandle net_mode;
  std::function<std::optional<std::string>()> account_email;
  std::function<std::expected<std::string, CloudError>(bool force_refresh)> access_token;
  std::function<void(const std::string& meeting_id)> glossary_pass;

  bool online() const { return net_mode->read().online; }
};

// The context for one pass, command or summary run of the program `app`.
CloudApiContext make_cloud_api_context(App& app, const std::filesystem::path& data_folder);

namespace body {
struct Empty {};
struct JsonValue {
  Json value;
};
// A meeting package upload: sent only while the meeting is still shared.
struct Package {
  std::string content_type;
  std::string bytes;
  database::ConnectionPool* pool = nullptr;
  std::string meeting_id;
};
// Any method, with a JSON body or none.
struct Call {
  std::string method;
  std::optional<Json> value;
};
}  // namespace body
// Empty is a GET, JsonValue a PUT, Package a POST; Call names its method.
using CloudRequestBody = std::variant<body::Empty, body::JsonValue, body::Package, body::Call>;

struct CloudCallOutcome {
  enum class Kind { answered, not_sent, unknown };
  Kind kind = Kind::unknown;
  int status = 0;
  std::string body;
  // With not_sent: "signin", "other_account" or "server"; none when nothing was sent for a
  // passing reason (offline, no connection, the meeting is no longer shared).
  std::optional<std::string> issue;

  bool answered() const { return kind == Kind::answered; }
  bool success() const { return answered() && status >= 200 && status <= 299; }
};

inline constexpr std::size_t cloud_answer_limit = 1'048'576;
inline constexpr std::string_view client_version = "desktop/2.1.9";

// Where a call goes: the path under the service's address, for the meeting of the account
// `owner_email` (a call for another account than the signed-in one is not sent).
struct CloudCallTarget {
  std::string_view owner_email;
  std::string_view path;
};
// The request with a bearer token; one more try with a fresh token after a 401.
CloudCallOutcome call_cloud_api(const CloudApiContext& context, const net::HttpClientPair& clients,
                                CloudCallTarget target, const CloudRequestBody& body);

// Clients for the online service: `total` for a whole request, 15 s to connect, no redirects.
std::expected<net::HttpClientPair, CloudError> build_cloud_http_client(const net::NetModeHandle& mode,
                                                                      std::chrono::seconds total);

// ---- a meeting's sharing row ---------------------------------------------------------------

struct ShareSyncRow {
  std::int64_t share_level = 1;
  std::optional<std::string> share_emails;
  std::optional<std::string> synced_at;
  std::optional<std::string> server_meeting_id;
  std::optional<std::string> server_owner;
  std::optional<std::string> server_emails;
  std::int64_t share_confirmed = 0;
  std::optional<std::string> share_issue;
  std::optional<std::string> share_link;
  std::optional<std::string> share_link_expires;
  bool trashed = false;
};

// None when no meeting has the id; a failed read is logged and gives storage.
std::expected<std::optional<ShareSyncRow>, CloudError> load_share_sync_row(database::ConnectionPool& pool,
                                                                           std::string_view meeting_id);
// Shared (level above 1) and not in the trash; false when the read fails.
bool meeting_still_shared(database::ConnectionPool& pool, std::string_view meeting_id);
// 1 to 64 ASCII letters, digits, "-" or "_": fit for a request path.
bool is_valid_server_id(std::string_view id);

}  // namespace tovrinax::share_sync

/*
 * Passes requests from the collaboration panel to the online service, limited to a fixed table of
 * methods and route patterns. The command reads the page's JSON into a request, prepares the pool,
 * clients and context, and hands them to forward_collab_request. That function decides whose
 * account the call belongs to, fills the ids into the path, sends it and returns the status with
 * the parsed body. Failures travel as CollabFailure values and become command errors only at the
 * outer edge. An HTTP error status is no such failure: it goes back to the page as an answer.
 */
#include "share_sync/collab_forward.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "records/caught.hpp"
#include "share_sync/foundation.hpp"
#include "text/messages.hpp"

#include <array>

#include <fmt/format.h>

namespace tovrinax::share_sync {
namespace {

constexpr std::string_view collab_target = "app_lib::share_sync::collab";
// A question to the meeting waits for the service's language model.
constexpr auto collab_time_limit = std::chrono::seconds(120);

// The route is a pattern compared as it stands, with "{m}" for the meeting's online id and "{id}"
// for an item's id.
struct CollabRoute {
  std::string_view method;
  std::string_view route;
};

// Every call of the collaboration panel; nothing else is sent for the pages.
constexpr std::array<CollabRoute, 21> collab_routes = {{
    {"GET", "/meetings/{m}/comments"},
    {"POST", "/meetings/{m}/comments"},
    {"PATCH", "/comments/{id}"},
    {"DELETE", "/comments/{id}"},
    {"GET", "/meetings/{m}/mentionable"},
    {"GET", "/meetings/{m}/bookmarks"},
    {"POST", "/meetings/{m}/bookmarks"},
    {"DELETE", "/bookmarks/{id}"},
    {"GET", "/meetings/{m}/clips"},
    {"POST", "/meetings/{m}/clips"},
    {"DELETE", "/clips/{id}"},
    {"POST", "/clips/{id}/shares"},
    {"POST", "/public/clips/open"},
    {"GET", "/meetings/{m}/action-items"},
    {"POST", "/meetings/{m}/action-items"},
    {"PATCH", "/action-items/{id}"},
    {"DELETE", "/action-items/{id}"},
    {"POST", "/meetings/{m}/action-items/from-summary"},
    {"GET", "/me/action-items"},
    {"POST", "/ask/meetings/{m}"},
    {"POST", "/ask"},
}};

// Both parts must match exactly: PATCH with "/comments/{id}" passes, while "/comments/5" or a
// lower-case "patch" does not. Pages therefore send the pattern and the ids separately.
bool allowed(std::string_view method, std::string_view route) {
  for (const auto& known : collab_routes)
    if (known.method == method && known.route == route) return true;
  return false;
}

// One replacement is enough, as no route in the table repeats a placeholder. The inserted ids have
// passed is_valid_server_id, so they contain no braces that could be taken for another
// placeholder.
void replace_once(std::string& text, std::string_view from, std::string_view to) {
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

// The prefix of the key matters: collab_command throws "cloud." keys as they are and turns
// "collab." keys into text first. A new key has to follow the same split.
std::string_view failure_key(CollabFailure failure) {
  switch (failure) {
    case CollabFailure::not_allowed: return "collab.notAllowed";
    case CollabFailure::not_shared: return "collab.notShared";
    case CollabFailure::other_account: return "collab.otherAccount";
    case CollabFailure::signin: return "cloud.signin";
    case CollabFailure::offline: return "cloud.offline";
    case CollabFailure::server: return "cloud.server";
    case CollabFailure::storage: return "cloud.storage";
  }
  return "cloud.server";
}

// The owner of the meeting's online copy and the copy's id; not_shared while there is none.
std::expected<std::pair<std::string, std::string>, CollabFailure> online_copy(database::ConnectionPool& pool,
                                                                              const std::optional<std::string>& meeting) {
  // The route needs a meeting and the request names none, so the request itself is at fault and
  // not the state of sharing.
  if (!meeting) return std::unexpected(CollabFailure::not_allowed);
  auto row = load_share_sync_row(pool, *meeting);
  // Two layers: the outer one is a failed read, the inner one a meeting that does not exist here.
  if (!row) return std::unexpected(CollabFailure::storage);
  if (!*row) return std::unexpected(CollabFailure::not_shared);
  const auto& share = **row;
  // Level 2 and up is shared, the same limit as in meeting_still_shared. The id is checked too,
  // because it goes into the request path.
  if (share.trashed || share.share_level < 2 || !share.server_meeting_id || !share.server_owner ||
      !is_valid_server_id(*share.server_meeting_id))
    return std::unexpected(CollabFailure::not_shared);
  return std::pair(*share.server_owner, *share.server_meeting_id);
}

// The meetings an answer cites are named by their online ids; each one this computer holds gets
// its local id beside it, so the page can link to its own copy.
void add_local_meeting_ids(database::ConnectionPool& pool, Json& body) {
  // An answer of another shape is left as it is.
  if (!body.is_object()) return;
  auto citations = body.find("citations");
  if (citations == body.end() || !citations->is_array()) return;
  try {
    auto connection = pool.acquire();
    // Citations are changed in place, and one without a local match gets no extra field. If a
    // query throws halfway, those already handled keep their local ids and the answer is still
    // delivered.
    for (auto& citation : *citations) {
      if (!citation.is_object()) continue;
      auto online = citation.find("meeting_id");
      if (online == citation.end() || !online->is_string()) continue;
      // Should several local meetings carry the same online id, the order makes the choice
      // repeatable: the smallest local id wins.
      auto row = connection->query(
          "SELECT id FROM meetings WHERE server_meeting_id = ? AND deleted_at IS NULL ORDER BY id LIMIT 1",
          online->get<std::string>());
      if (row.step()) citation["local_meeting_id"] = row.get<std::string>(0);
    }
  } catch (const std::exception& error) {
    LOG_WARN(collab_target, "The cited meetings could not be looked up: {}", error.what());
  }
}

// The request is read by hand: whatever does not fit is refused with the panel's own text.
CollabAnswer collab_command(CommandContext& context, Arg<"request", Json> given) {
  const Json& args = *given;
  if (!args.is_object()) throw CommandError(app_text(context.app(), "collab.notAllowed"));
  // Absent and null both mean "not given", while any other non-string, such as a number, ends the
  // command.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw CommandError(app_text(context.app(), "collab.notAllowed"));
    return found->get<std::string>();
  };
  // A missing method or route becomes an empty string, which matches nothing in the table and is
  // refused later as not allowed.
  CollabRequest request{.method = text("method").value_or(""),
                        .route = text("route").value_or(""),
                        .meeting_id = text("meetingId"),
                        .item_id = text("id"),
                        .status = text("status"),
                        .body = std::nullopt};
  // Any JSON type is accepted here; forward_collab_request insists on an object.
  if (auto body = args.find("body"); body != args.end() && !body->is_null()) request.body = *body;

  // Throws in every case. The return type is there so that callers can write "return fail(...)" in
  // one line.
  auto fail = [&](CollabFailure failure) -> CollabAnswer {
    auto key = failure_key(failure);
    if (key.starts_with("cloud.")) throw CommandError(std::string(key));
    throw CommandError(app_text(context.app(), key));
  };
  auto pool = database::library_pool(context.app());
  if (!pool) return fail(CollabFailure::storage);
  auto folder = context.app().data_dir();
  if (!folder) return fail(CollabFailure::storage);
  auto clients = build_cloud_http_client(net::net_mode(context.app()), collab_time_limit);
  if (!clients) return fail(CollabFailure::server);
  auto api = make_cloud_api_context(context.app(), *folder);
  // Asked before forwarding so that a switched-off network gets its own message. Further on,
  // call_cloud_api reports it without an issue, and it would come out as "cloud.offline".
  if (!api.online()) throw CommandError(std::string(cloud::cloud_error_key(CloudError::netoff)));
  auto answer = forward_collab_request(*pool, api, *clients, request);
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

}  // namespace

bool collab_route_names_meeting(std::string_view route) { return route.find("{m}") != std::string_view::npos; }

// Turns a pattern into a path: "/comments/{id}" with item "c_1" gives "/api/v1/comments/c_1". The
// table is checked here as well, so the function also holds when called on its own.
std::expected<std::string, CollabFailure> collab_request_path(const CollabRequest& request,
                                                              std::string_view server_meeting_id) {
  if (!allowed(request.method, request.route)) return std::unexpected(CollabFailure::not_allowed);
  std::string path = fmt::format("/api/v1{}", request.route);
  if (collab_route_names_meeting(request.route)) {
    // For routes without a meeting the caller passes an empty id, which is why it is checked only
    // here.
    if (!is_valid_server_id(server_meeting_id)) return std::unexpected(CollabFailure::not_shared);
    replace_once(path, "{m}", server_meeting_id);
  }
  if (request.route.find("{id}") != std::string::npos) {
    // Ids of the service are letters, digits, "-" and "_": nothing else can reach the path.
    if (!request.item_id || !is_valid_server_id(*request.item_id)) return std::unexpected(CollabFailure::not_allowed);
    replace_once(path, "{id}", *request.item_id);
  }
  // The one route with a query. Only three fixed words can follow "status=", so no escaping is
  // needed, and no status means "open". On other routes a status is refused rather than ignored.
  if (request.route == "/me/action-items") {
    auto status = request.status.value_or("open");
    if (status != "open" && status != "done" && status != "all") return std::unexpected(CollabFailure::not_allowed);
    path += "?status=" + status;
  } else if (request.status) {
    return std::unexpected(CollabFailure::not_allowed);
  }
  return path;
}

// Refuses a bad request before reading the account or the database, then settles the owner, builds
// the path and sends. The owner goes along with the call so that call_cloud_api can stop it when
// another account is signed in.
std::expected<CollabAnswer, CollabFailure> forward_collab_request(database::ConnectionPool& pool, const CloudApiContext& api,
                                                          const net::HttpClientPair& clients,
                                                          const CollabRequest& request) {
  if (!allowed(request.method, request.route)) return std::unexpected(CollabFailure::not_allowed);
  bool sends_body = request.method == "POST" || request.method == "PATCH";
  // A body is refused with GET and DELETE, and an array or a bare string is refused with the other
  // methods.
  if (request.body && (!sends_body || !request.body->is_object())) return std::unexpected(CollabFailure::not_allowed);

  std::string owner;
  std::string server_meeting;
  // Without an account nothing online can be reached, shared or not: that is what the user is told.
  auto email = api.account_email ? api.account_email() : std::nullopt;
  if (!email) return std::unexpected(CollabFailure::signin);
  if (collab_route_names_meeting(request.route)) {
    // The owner comes from the meeting's row and may differ from the signed-in account; the call
    // then ends as other_account.
    auto copy = TRY(online_copy(pool, request.meeting_id));
    std::tie(owner, server_meeting) = std::move(copy);
  } else {
    // Items, "my action items" and questions to all meetings are the signed-in account's own.
    owner = *email;
  }
  auto path = TRY(collab_request_path(request, server_meeting));

  body::Call call{.method = request.method, .value = std::nullopt};
  // POST and PATCH send an object even when the page gave none, so a request without a body goes
  // out as {}.
  if (sends_body) call.value = request.body.value_or(Json::object());
  auto outcome = call_cloud_api(api, clients, {.owner_email = owner, .path = path}, call);
  if (outcome.kind == CloudCallOutcome::Kind::not_sent) {
    // An outcome without an issue equals none of these words and falls through to offline. That
    // includes a failed connection.
    if (outcome.issue == "signin") return std::unexpected(CollabFailure::signin);
    if (outcome.issue == "other_account") return std::unexpected(CollabFailure::other_account);
    if (outcome.issue == "server") return std::unexpected(CollabFailure::server);
    return std::unexpected(CollabFailure::offline);
  }
  // The service may have carried out the request although its answer was lost, so it is not
  // repeated here.
  if (!outcome.answered()) {
    LOG_WARN(collab_target, "{} {} got no readable answer", request.method, request.route);
    return std::unexpected(CollabFailure::server);
  }
  // Parsing does not throw: an empty or unreadable body becomes null and the status still reaches
  // the page.
  Json body = outcome.body.empty() ? Json(nullptr) : Json::parse(outcome.body, nullptr, false);
  if (body.is_discarded()) body = nullptr;
  if (!outcome.success()) LOG_INFO(collab_target, "{} {} answered {}", request.method, request.route, outcome.status);
  else if (request.route.starts_with("/ask")) add_local_meeting_ids(pool, body);
  return CollabAnswer{outcome.status, std::move(body)};
}

void register_collab_commands(CommandTable& table) { table.add("cloud_collab_request", RunMode::task, collab_command); }

}  // namespace tovrinax::share_sync

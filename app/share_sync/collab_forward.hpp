// The online collaboration of a shared meeting (comments, mentions, bookmarks, clips, action items
// and questions to the meeting), asked for by the pages and sent on by the program, which holds
// the account's token: only the routes of that collaboration, with the local meeting id turned
// into the online copy's id.
#pragma once

#include "records/record.hpp"
#include "share_sync/cloud_api.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::share_sync {

// What a page asks for: a route of the collaboration as "/meetings/{m}/comments", with {m} the
// meeting and {id} an item; `status` only for "/me/action-items".
struct CollabRequest {
  std::string method;
  std::string route;
  std::optional<std::string> meeting_id;
  std::optional<std::string> item_id;
  std::optional<std::string> status;
  std::optional<Json> body;
};

enum class CollabFailure : std::uint8_t {
  not_allowed,    // not a route and method of the collaboration, or an unfit id, status or body
  not_shared,     // the meeting has no online copy (yet)
  other_account,  // the online copy belongs to another account
  signin,
  offline,  // the network switch is off, or the service could not be reached
  server,   // no answer could be read
  storage,
};

// The request path below the API base ("/api/v1/meetings/srv-1/comments"); not_allowed for a
// route or method outside the collaboration, a missing or unfit item id, or an unknown status.
// `server_meeting_id` fills {m} and must already be checked.
std::expected<std::string, CollabFailure> collab_request_path(const CollabRequest& request,
                                                              std::string_view server_meeting_id);
// The route names the meeting ({m}).
bool collab_route_names_meeting(std::string_view route);

// The service's answer to one call: its status and the JSON it sent (null when none or unreadable),
// which the panel reads by the service's own rules.
struct CollabAnswer {
  int status = 0;
  Json body;
};
constexpr auto record_layout(std::type_identity<CollabAnswer>) {
  return record<CollabAnswer>("CollabAnswer", field<&CollabAnswer::status>("status"),
                              field<&CollabAnswer::body>("body"));
}

// Sends the request for the signed-in account. The citations of an answer to a question gain
// "local_meeting_id" where this computer holds the cited meeting.
std::expected<CollabAnswer, CollabFailure> forward_collab_request(database::ConnectionPool& pool, const CloudApiContext& api,
                                                          const net::HttpClientPair& clients,
                                                          const CollabRequest& request);

// cloud_collab_request.
void register_collab_commands(CommandTable& table);

}  // namespace tovrinax::share_sync

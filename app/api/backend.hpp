// The backend server on this computer: its fixed address, the two checks whether it answers, and
// the account profile requests sent to it.
#pragma once

#include "net/http_client.hpp"
#include "records/record.hpp"

#include <functional>
#include <optional>
#include <string>

namespace tovrinax::api {

inline constexpr std::string_view backend_base_url = "http://localhost:5167";

// The backend's base address, without a trailing "/". Logs the origin it uses.
std::string resolve_backend_base_url();

// Every request to the backend: connect within 10 s, the whole request within 30 s.
net::HttpClientOptions backend_client();

struct Profile {
  std::string id;
  std::optional<std::string> name;
  std::string email;
  std::optional<std::string> company;
  std::optional<std::string> position;
  std::string created_at;
  std::string updated_at;
};

constexpr auto record_layout(std::type_identity<Profile>) {
  return record<Profile>("Profile", field<&Profile::id>("id"), field<&Profile::name>("name"),
                         field<&Profile::email>("email"), field<&Profile::company>("company"),
                         field<&Profile::position>("position"), field<&Profile::created_at>("created_at"),
                         field<&Profile::updated_at>("updated_at"));
}

struct BackendTarget {
  std::string base_url;
  net::HttpClientOptions client;
  net::NetModeHandle mode;  // the App's network switch
  InterfaceLanguage language = InterfaceLanguage::zh_tw;  // the App's, in which failures are worded
};

// "Backend is reachable. Status: {}" or throws CommandError. Blocking.
std::string test_backend_connection(const BackendTarget& target, const std::optional<std::string>& auth_token);
// "Backend connection successful! Status: {}, URL: {}" or throws CommandError. Blocking.
std::string debug_backend_connection(const BackendTarget& target);

// How an answer is read: the JSON value as the caller wants it; a RecordError refuses it.
using AnswerDecoder = std::function<Json(const Json&)>;

// Any JSON value, with the members of every object in ascending key order.
Json decode_any_json(const Json& answer);
// A `Profile`, every key written.
Json decode_profile(const Json& answer);

// One call of the back end: `path` may carry a query; the token, when given, goes as bearer.
struct ApiRequest {
  std::string_view method;
  std::string_view path;
  std::optional<std::string> auth_token;
  std::string body;
  AnswerDecoder decode;
};
// Sends the body to base_url + path and answers the decoded answer; throws CommandError with the
// text to show. Blocking.
Json send_api_request(const BackendTarget& target, const ApiRequest& request);

}  // namespace tovrinax::api

#include "api/backend.hpp"

#include "api/command_support.hpp"
#include "core/log.hpp"
#include "database/summary_repository.hpp"
#include "net/url.hpp"
#include "records/caught.hpp"

namespace tovrinax::api {
namespace {

using namespace std::chrono_literals;

// The answer's status line and headers; its body is read by the caller.
std::expected<net::NetResponse, net::NetError> send_to_backend(const BackendTarget& target, std::string_view method,
                                                               const std::string& url,
                                                               const std::optional<std::string>& auth_token,
                                                               const std::optional<std::string>& body) {
  auto clients = TRY(net::build_http_client_pair(target.mode, target.client));
  auto request = net::prepare_request(clients, method, url);
  if (auth_token) request.header("Authorization", "Bearer " + *auth_token);
  if (body) request.header("Content-Type", "application/json").body(*body);
  return net::send_http_request(std::move(request));
}

std::string route_of(std::string_view path) { return std::string(path.substr(0, path.find('?'))); }

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

using AuthToken = Arg<"authToken", std::optional<std::string>>;

Json profile_command(CommandContext& ctx, std::string_view requested, std::string_view path, const Json& body,
                     const std::optional<std::string>& token, const AnswerDecoder& decode) {
  LOG_INFO(log_target, "{}; auth_present={}", requested, token.has_value());
  return blocking(ctx, [&]() -> Json {
    BackendTarget target{resolve_backend_base_url(), backend_client(), net::net_mode(ctx.app()), interface_language(ctx.app())};
    return send_api_request(target, {.method = "POST", .path = path, .auth_token = token, .body = write_json(body),
                                     .decode = decode});
  });
}

// What the backend answered a change of a profile, its objects' keys in ascending order.
using BackendAnswer = Untyped<"the backend's answer to a change, passed on as it came">;

}  // namespace

// Of a key given twice the last value counts.
Json decode_any_json(const Json& answer) { return database::with_sorted_keys(answer); }

Json decode_profile(const Json& answer) { return to_json_value(read_value<Profile>(answer)); }

std::string resolve_backend_base_url() {
  std::string url(backend_base_url);
  LOG_INFO(log_target, "Using configured API origin={}", net::url_origin_for_log(url));
  return url;
}

net::HttpClientOptions backend_client() { return {.timeout = 30s, .connect_timeout = 10s}; }

std::string test_backend_connection(const BackendTarget& target, const std::optional<std::string>& auth_token) {
  LOG_DEBUG(log_target, "Testing connection to origin={}", net::url_origin_for_log(target.base_url));
  auto answer = send_to_backend(target, "GET", target.base_url + "/docs", auth_token, std::nullopt);
  if (!answer) {
    LOG_DEBUG(log_target, "Backend connection failed; error_class={}", net::net_error_class(answer.error()));
    throw CommandError(net::logged_net_failure(target.language, log_target, "Failed to connect to backend", answer.error()));
  }
  auto status = net::status_text(answer->status());
  LOG_DEBUG(log_target, "Backend responded with status: {}", status);
  return fmt::format("Backend is reachable. Status: {}", status);
}

std::string debug_backend_connection(const BackendTarget& target) {
  LOG_DEBUG(log_target, "Configured backend origin={}", net::url_origin_for_log(target.base_url));
  auto check_url = target.base_url + "/docs";
  LOG_DEBUG(log_target, "Testing connection to origin={}", net::url_origin_for_log(check_url));
  auto answer = send_to_backend(target, "GET", check_url, std::nullopt, std::nullopt);
  if (!answer) {
    LOG_ERROR(log_target, "Backend connection failed; error_class={}", net::net_error_class(answer.error()));
    throw CommandError(net::logged_net_failure(target.language, log_target, "Backend connection failed", answer.error()));
  }
  auto status = net::status_text(answer->status());
  LOG_DEBUG(log_target, "✓ Backend responded with status: {}", status);
  return fmt::format("Backend connection successful! Status: {}, URL: {}", status, target.base_url);
}

Json send_api_request(const BackendTarget& target, const ApiRequest& request) {
  std::string_view method = request.method;
  std::string_view path = request.path;
  std::string url = target.base_url + std::string(path);
  auto route = route_of(path);
  auto origin = net::url_origin_for_log(url);
  LOG_INFO(log_target, "API request started; method={}, route={}, origin={}", method, route, origin);
  std::string verb = ascii_uppercase(method);
  if (verb != "GET" && verb != "POST" && verb != "PUT" && verb != "DELETE")
    throw CommandError(fmt::format("Unsupported HTTP method: {}", method));

  if (!request.auth_token) LOG_WARN(log_target, "API request has no authorization token");
  auto answer = send_to_backend(target, verb, url, request.auth_token, request.body);
  if (!answer) {
    LOG_ERROR(log_target, "API request failed; method={}, route={}, origin={}, error_class={}", method, route, origin,
              net::net_error_class(answer.error()));
    throw CommandError(net::logged_net_failure(target.language, log_target, "Request failed", answer.error()));
  }
  int code = answer->status();
  auto status = net::status_text(code);
  auto text = net::read_text_body(std::move(*answer));
  if (code < 200 || code > 299) {
    // The server's own words when they can be read.
    std::string words = text ? *text : std::string("Unknown error");
    LOG_ERROR(log_target, "API response failed; method={}, route={}, origin={}, status={}, response_bytes={}", method,
              route, origin, status, words.size());
    throw CommandError(fmt::format("HTTP {}: {}", status, words));
  }
  if (!text) {
    LOG_ERROR(log_target, "API response read failed; method={}, route={}, origin={}, error_class={}", method, route,
              origin, net::net_error_class(text.error()));
    throw CommandError(net::logged_net_failure(target.language, log_target, "Failed to read response", text.error()));
  }
  LOG_INFO(log_target, "API response received; method={}, route={}, origin={}, status={}, response_bytes={}", method,
           route, origin, status, text->size());
  try {
    return request.decode(parse_json(*text));
  } catch (const RecordError& error) {
    LOG_ERROR(log_target, "API response parse failed; method={}, route={}, origin={}, status={}, error_class=json",
              method, route, origin, status);
    throw CommandError(fmt::format("Failed to parse JSON: {}", error.what()));
  }
}

void register_backend_commands(CommandTable& table) {
  table.add("test_backend_connection", RunMode::task, [](CommandContext& ctx, AuthToken token) {
    LOG_DEBUG(log_target, "Testing backend connection...");
    return blocking(ctx, [&] { return test_backend_connection({resolve_backend_base_url(), backend_client(), net::net_mode(ctx.app()), interface_language(ctx.app())}, *token); });
  });
  table.add("debug_backend_connection", RunMode::task, [](CommandContext& ctx) -> std::string {
    LOG_DEBUG(log_target, "=== DEBUG: Testing backend connection ===");
    return blocking(ctx, [&] { return debug_backend_connection({resolve_backend_base_url(), backend_client(), net::net_mode(ctx.app()), interface_language(ctx.app())}); });
  });
  table.add("api_get_profile", RunMode::task, [](CommandContext& ctx, Arg<"email", std::string> email, AuthToken token) {
    Json body{{"email", *email}};
    return JsonAs<Profile>{profile_command(ctx, "Profile lookup requested", "/get-profile", body, *token, decode_profile)};
  });
  table.add("api_save_profile", RunMode::task,
            [](CommandContext& ctx, Arg<"id", std::string> id, Arg<"email", std::string> email, AuthToken token) {
    Json body{{"id", *id}, {"email", *email}};
    return BackendAnswer{profile_command(ctx, "Profile save requested", "/save-profile", body, *token, decode_any_json)};
  });
  table.add("api_update_profile", RunMode::task,
            [](CommandContext& ctx, Arg<"email", std::string> email, Arg<"company", std::string> company,
               Arg<"position", std::string> position, AuthToken token) {
    Json body{{"email", *email}, {"company", *company}, {"position", *position}};
    return BackendAnswer{profile_command(ctx, "Profile update requested", "/update-profile", body, *token, decode_any_json)};
  });
}

}  // namespace tovrinax::api

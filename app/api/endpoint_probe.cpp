#include "api/endpoint_probe.hpp"

#include "api/command_support.hpp"
#include "core/log.hpp"
#include "net/url.hpp"
#include "records/text_basics.hpp"

namespace tovrinax::api {
namespace {

using namespace std::chrono_literals;

// choices[0].message has `content` or `reasoning_content` (a null content counts).
bool is_chat_completion(const Json& answer) {
  if (!answer.is_object()) return false;
  auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty()) return false;
  const Json& first = choices->front();
  if (!first.is_object()) return false;
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return false;
  return message->contains("content") || message->contains("reasoning_content");
}

EndpointValidated test_connection_command(CommandContext& ctx, Arg<"endpoint", std::string> endpoint,
                                          Arg<"apiKey", std::optional<std::string>> api_key,
                                          Arg<"model", std::string> model) {
  EndpointProbe probe{std::move(endpoint.value), std::move(api_key.value), std::move(model.value)};
  return blocking(ctx, [&] { return test_custom_openai_connection(interface_language(ctx.app()), net::net_mode(ctx.app()), probe); });
}

}  // namespace

net::HttpClientOptions endpoint_probe_client() { return {.timeout = 30s, .connect_timeout = 10s}; }

EndpointValidated test_custom_openai_connection(InterfaceLanguage language, const net::NetModeHandle& mode, const EndpointProbe& probe,
                                   const net::HttpClientOptions& client) {
  auto origin = net::url_origin_for_log(probe.endpoint);
  LOG_INFO(log_target, "Custom OpenAI connection test requested; endpoint_origin={}, model={}", origin, probe.model);
  if (!probe.endpoint.starts_with("http://") && !probe.endpoint.starts_with("https://"))
    throw CommandError("Endpoint must start with http:// or https://");

  std::string base = probe.endpoint;
  while (base.ends_with('/')) base.pop_back();
  Json chat = Json::object();
  chat["max_tokens"] = 5;
  chat["messages"] = Json::array({Json{{"content", "Hi"}, {"role", "user"}}});
  chat["model"] = probe.model;
  auto clients = net::build_http_client_pair(mode, client);
  if (!clients) throw CommandError(net::logged_net_failure(language, log_target, "Connection failed", clients.error()));
  auto request = net::prepare_post(*clients, base + "/chat/completions");
  request.json(chat);
  if (probe.api_key && !trim_whitespace(*probe.api_key).empty())
    request.header("Authorization", "Bearer " + *probe.api_key);

  auto answer = net::send_http_request(std::move(request));
  if (!answer) {
    LOG_ERROR(log_target, "Custom OpenAI connection request failed; endpoint_origin={}, error_class={}", origin,
              net::net_error_class(answer.error()));
    throw CommandError(net::logged_net_failure(language, log_target, "Connection failed", answer.error()));
  }
  // A body that cannot be read counts as empty.
  int code = answer->status();
  std::string body = net::read_text_body(std::move(*answer)).value_or(std::string());
  auto status = net::status_text(code);
  LOG_INFO(log_target, "Custom OpenAI connection response; endpoint_origin={}, status={}, response_bytes={}", origin,
           status, body.size());
  if (code < 200 || code > 299) {
    LOG_WARN(log_target, "Custom OpenAI connection failed; endpoint_origin={}, status={}", origin, status);
    throw CommandError(fmt::format("Connection failed with status {}: {}", status, body));
  }
  Json parsed;
  try {
    parsed = parse_json(body);
  } catch (const RecordError& error) {
    LOG_WARN(log_target, "Custom OpenAI response is invalid JSON; endpoint_origin={}, status={}", origin, status);
    throw CommandError(fmt::format("Endpoint is reachable but returned invalid JSON: {}. Response: {}", error.what(), body));
  }
  if (!is_chat_completion(parsed)) {
    LOG_WARN(log_target, "Custom OpenAI response is not compatible; endpoint_origin={}, status={}", origin, status);
    throw CommandError(
        "Endpoint is reachable but doesn't appear to be OpenAI-compatible. Response is missing 'choices' array or "
        "'message.content' / 'message.reasoning_content' field.");
  }
  LOG_INFO(log_target, "Custom OpenAI connection validated; endpoint_origin={}, status={}", origin, status);
  return {code, "Connection successful and response validated", "success"};
}

void register_endpoint_probe_command(CommandTable& table) {
  table.add("api_test_custom_openai_connection", RunMode::task, test_connection_command);
}

}  // namespace tovrinax::api

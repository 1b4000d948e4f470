// The connection test of a custom OpenAI-compatible chat endpoint: one tiny chat request, and a
// check that the answer has the shape of a chat-completions answer. Every outcome is one text the
// settings page shows as it is.
#pragma once

#include "net/http_client.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace tovrinax::api {

struct EndpointProbe {
  std::string endpoint;
  std::optional<std::string> api_key;
  std::string model;
};

// 30 s for the whole request, 10 s to connect.
net::HttpClientOptions endpoint_probe_client();

// What a chat endpoint that answered as one should is answered: its HTTP status, "success" and a line.
struct EndpointValidated {
  int http_status = 0;
  std::string message;
  std::string status;
};

constexpr auto record_layout(std::type_identity<EndpointValidated>) {
  using V = EndpointValidated;
  return record<V>("EndpointValidated", field<&V::http_status>("http_status"), field<&V::message>("message"),
                   field<&V::status>("status"));
}

// Answers on success; throws CommandError with the text to show otherwise,
// a failure worded in `language`. Blocking.
EndpointValidated test_custom_openai_connection(InterfaceLanguage language, const net::NetModeHandle& mode, const EndpointProbe& probe,
                                   const net::HttpClientOptions& client = endpoint_probe_client());

}  // namespace tovrinax::api

// The connection test of a custom OpenAI-compatible chat endpoint: one tiny chat request, and a
// check that the answer has the shape of a chat-completions answer. Every outcome is one text the
// settings page shows as it is.
#pragma once

#include "net/http_client.hpp"
#include "records/json.hpp"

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

// {http_status, message, status} on success; throws CommandError with the text to show otherwise,
// a failure worded in `language`. Blocking.
Json test_custom_openai_connection(InterfaceLanguage language, const net::NetModeHandle& mode, const EndpointProbe& probe,
                                   const net::HttpClientOptions& client = endpoint_probe_client());

}  // namespace tovrinax::api

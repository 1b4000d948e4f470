// The program's HTTP client: one blocking request at a time through libcurl, run from the blocking
// pool. A request to this computer bypasses proxies and the offline rule; any other request is
// refused while the program is offline and abandoned when it goes offline during the transfer.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::net {

struct HttpClientOptions {
  std::optional<std::chrono::milliseconds> timeout;          // the whole request: connect, send, receive
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::string> user_agent;
  int max_redirects = 10;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT", "DELETE"
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names in lower case
  std::string body;
};

enum class NetErrorKind {
  offline,  // refused or abandoned because the program is offline
  timeout,
  connect,
  decode,  // the body could not be read
  status,
  request,  // anything else: bad address, TLS, a broken transfer
};

struct NetError {
  NetErrorKind kind;
  std::string text;  // the client's own description, or the offline refusal text
  // Set when the answer's status line and headers had arrived and reading its body failed: the
  // server did answer, with this status.
  std::optional<int> answered_status = std::nullopt;
};

// The text shown for an error: the offline refusal text, or the client's description.
std::string display_net_error(const NetError& error);

// The class log lines name: "timeout", "connect", "decode", "status" or "request" (also offline).
std::string_view net_error_class(const NetError& error);

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(int status);

// True when the address names this computer; such requests skip proxies and the offline rule.
bool is_local_url(std::string_view url);

// Sends the request and reads the whole answer. A header name or value holding a line break or a
// NUL is refused before anything is sent, so no text can add headers of its own. Blocking.
std::expected<HttpResponse, NetError> send_http_request(const HttpClientOptions& options, const HttpRequest& request);

}  // namespace tovrinax::net

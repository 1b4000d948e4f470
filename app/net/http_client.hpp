// The program's HTTP layer on libcurl: the only road by which its own code makes HTTP requests.
//
//   auto clients = default_http_client(net_mode(app));
//   auto request = prepare_get(clients, "https://api.example.com/v1/models");
//   request.header("Authorization", "Bearer " + key);
//   auto response = send_http_request(std::move(request));   // status and headers are in
//   if (!response) ... display_net_error(language, response.error());
//   auto body = read_json_body(std::move(*response));          // the body is read here
//
// A request to this computer (127.0.0.0/8, [::1], "localhost") goes out on the pair's local client,
// without proxies and whatever the network switch says. Any other request goes out on the general
// client only while the switch is online and is abandoned, with `NetErrorKind::offline`, the moment
// it turns offline, also while its body is being read. Redirects are followed by the rule that a
// hop may leave this computer only on the general client while the switch is online, never leads
// from an outside address into this computer or a private network, and never from https to http.
//
// Everything here blocks the calling thread (run it from the blocking pool); a transfer waiting on
// the network sleeps until data arrives, the switch moves or its cancellation token fires.
//
// Two settings are read from the environment when a client is built, as the proxy variables are:
//   TOVRINAX_HTTP_CONNECT_TO  comma-separated "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries: the
//                             connection for HOST:PORT goes to CONNECT-HOST:CONNECT-PORT instead
//                             (the address and TLS name stay those of HOST);
//   TOVRINAX_HTTP_CA_FILE     a PEM file whose certificates replace the system's trusted roots.
#pragma once

#include "core/failure.hpp"
#include "net/net_mode.hpp"
#include "records/caught.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovrinax::net {

struct HttpClientOptions {
  std::optional<std::size_t> pool_max_idle_per_host;  // local client only; absent = no limit
  std::optional<std::string> user_agent;               // absent = no User-Agent header
  std::optional<std::chrono::milliseconds> timeout;    // the whole request, body included
  std::optional<std::chrono::milliseconds> connect_timeout;
  bool no_redirects = false;  // a 3xx answer is handed back as the response
  std::optional<bool> tcp_nodelay;
};

enum class NetErrorKind {
  offline,    // refused or abandoned because of the network switch
  http,       // the HTTP client failed: see `HttpFailure`
  cancelled,  // the request's cancellation token fired
};

// `timeout` is a limit of the client or the request (HttpClientOptions::timeout, NetRequest::timeout,
// connect_timeout) and ends the exchange; `wait` is a wait of the caller's own (answer_within, a
// read's wait) that ran out.
// `too_large` is an answer whose body (counted after decompression) passed the limit its reader set.
enum class HttpFailure { none, build, connect, timeout, wait, redirect, body, decode, other, too_large };

struct NetError {
  NetErrorKind kind = NetErrorKind::http;
  HttpFailure failure = HttpFailure::none;
  std::string text;  // the HTTP client's own description, for the log
  // What the user is told: no network, a name not resolved, a refusal, a broken connection.
  FailureKind told = FailureKind::connection_lost;
  // The status with which the user's proxy refused to open the way to the server (407: it wants a
  // user name and password); 0 when no proxy refused.
  int proxy_status = 0;

  bool is_timeout() const { return kind == NetErrorKind::http && failure == HttpFailure::timeout; }
  // No connection could be made (refused, unreachable, name not resolved).
  bool is_connect() const { return kind == NetErrorKind::http && failure == HttpFailure::connect; }
};

// The offline refusal; what the user is told comes from its kind.
NetError offline_net_error();

// The sentence shown to the user in the interface language: the "net.offline" text, or what the
// failure's kind tells (the client's own description goes to the log, `debug_net_error`).
std::string display_net_error(InterfaceLanguage language, const NetError& error);
// The same as a failure text that carries its kind to the page ("noNetwork|…").
std::string net_failure_text(InterfaceLanguage language, const NetError& error);
// Logs "<what>: <the client's description>" under `target` and gives the failure text: for a
// failure the caller hands on to a page.
std::string logged_net_failure(InterfaceLanguage language, std::string_view target, std::string_view what,
                               const NetError& error);
// A server's error status as a failure text ("serverError|… (HTTP 404) …"), logged the same way.
std::string logged_status_failure(InterfaceLanguage language, std::string_view target, std::string_view what,
                                  int status);
// "Offline", "Cancelled", or "Http(<kind>: <text>)".
std::string debug_net_error(const NetError& error);
// The class log lines name: "offline", "cancelled", "timeout", "connect", "redirect", "decode" or
// "request".
std::string_view net_error_class(const NetError& error);

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(int status);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The most a whole-body read holds: far above any list, status or reply the program asks for, far
// below what would hurt the computer. A body is counted after decompression, so a small
// compressed answer that unpacks to gigabytes stops here too.
inline constexpr std::uint64_t max_whole_body_bytes = 32ull * 1024 * 1024;

struct ClientCore;

// A reference-counted client: copies share one pool of idle connections.
class HttpClient {
 public:
  bool is_local() const;

 private:
  friend std::expected<HttpClient, NetError> build_http_client(const HttpClientOptions&, bool, const NetModeHandle&);
  friend struct Exchange;
  std::shared_ptr<ClientCore> core_;
};

struct HttpClientPair {
  HttpClient local;    // loopback hosts: no proxy, redirects only to loopback hosts
  HttpClient general;  // everything else: the user's proxies, no idle connection kept
  NetModeHandle mode;
};

// A pair whose outside requests go out while `mode` is online.
std::expected<HttpClientPair, NetError> build_http_client_pair(const NetModeHandle& mode,
                                                               const HttpClientOptions& options = {});
std::expected<HttpClient, NetError> build_http_client(const HttpClientOptions& options, bool local,
                                                      const NetModeHandle& mode);
// A new pair from the default options; a client that cannot be built ends the calling task.
HttpClientPair default_http_client(const NetModeHandle& mode);

class NetResponse;

// A prepared request bound to the client its URL chose. A header or URL that is not valid stays in
// the request and is reported when it is sent; nothing is sent then.
class NetRequest {
 public:
  NetRequest& header(std::string_view name, std::string_view value);
  NetRequest& headers(const HttpHeaders& headers);
  // The body and "Content-Type: application/json".
  NetRequest& json(const Json& body);
  NetRequest& body(std::string bytes);
  // A limit for this request from the start of sending until its body has been read.
  NetRequest& timeout(std::chrono::milliseconds limit);
  // The request, and the reading of its body, end with `NetErrorKind::cancelled` once `token` fires.
  NetRequest& cancel_with(std::stop_token token);
  // Sending fails with `HttpFailure::wait` when the answer's headers have not arrived by then.
  NetRequest& answer_within(std::chrono::milliseconds limit);
  // A 3xx answer is handed back as the response, as `HttpClientOptions::no_redirects` does for
  // every request of a client.
  NetRequest& no_redirects();

  bool local() const { return local_; }
  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }

 private:
  friend NetRequest prepare_request(const HttpClientPair&, std::string_view, std::string_view);
  friend std::expected<NetResponse, NetError> send_http_request(NetRequest request);
  friend struct Exchange;

  std::string method_;
  std::string url_;
  HttpHeaders headers_;
  std::optional<std::string> body_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::chrono::milliseconds> answer_within_;
  std::stop_token cancel_;
  bool no_redirects_ = false;
  std::optional<std::string> builder_error_;
  HttpClient client_;
  NetModeHandle mode_;
  bool local_ = false;
};

// One request of `method` ("GET", "POST", "PUT", "DELETE", ...) on the client that `url` chooses:
// the local client when it parses and its host is a loopback host, else the general client.
NetRequest prepare_request(const HttpClientPair& clients, std::string_view method, std::string_view url);
NetRequest prepare_get(const HttpClientPair& clients, std::string_view url);
NetRequest prepare_post(const HttpClientPair& clients, std::string_view url);
NetRequest prepare_delete(const HttpClientPair& clients, std::string_view url);

struct Exchange;

// An answer whose status line and headers are in and whose body has not been read yet. It keeps
// the request's watch on the network switch (when it went out under the online rule) until the
// body has been read; dropping it closes an unfinished exchange.
class NetResponse {
 public:
  explicit NetResponse(std::unique_ptr<Exchange> exchange);
  NetResponse(NetResponse&&) noexcept;
  NetResponse& operator=(NetResponse&&) noexcept;
  ~NetResponse();

  int status() const;
  bool success() const { return status() >= 200 && status() <= 299; }
  // Names in lower case, in the order received.
  const HttpHeaders& headers() const;
  // The first value of the header `name` (any case).
  std::optional<std::string> header(std::string_view name) const;
  // The address that answered, after redirects.
  const std::string& url() const;
  // The Content-Length the server announced: the bytes on the wire, which the body read here
  // matches unless the server compressed it (downloads that count bytes ask for
  // "Accept-Encoding: identity").
  std::optional<std::uint64_t> content_length() const;
  // True when the answer is held to the network switch.
  bool guarded() const;
  // The body may bring at most `bytes` (after decompression); a read past them fails with
  // `HttpFailure::too_large` and the transfer ends. The whole-body readers set their own limit.
  void limit_body(std::uint64_t bytes);

 private:
  friend std::expected<std::optional<std::string>, NetError> read_body_chunk(
      NetResponse& response, std::optional<std::chrono::milliseconds> wait);
  friend std::expected<std::string, NetError> read_body_bytes(NetResponse response, std::uint64_t limit);
  friend std::expected<std::string, NetError> read_reply_text_cancellable(NetResponse response,
                                                                          std::optional<std::stop_token> cancel);
  std::unique_ptr<Exchange> exchange_;
};

std::expected<NetResponse, NetError> send_http_request(NetRequest request);

// The next piece of the body as it arrives; none at its end. Once a read has failed, every later
// read gives the same error. With `wait`, a read that gets nothing within it fails with
// `HttpFailure::wait` and leaves the exchange open: the next read goes on where it stopped.
std::expected<std::optional<std::string>, NetError> read_body_chunk(
    NetResponse& response, std::optional<std::chrono::milliseconds> wait = std::nullopt);
// The whole body as bytes, at most `limit` of them (else `HttpFailure::too_large`); the readers
// below hold the same limit.
std::expected<std::string, NetError> read_body_bytes(NetResponse response, std::uint64_t limit = max_whole_body_bytes);
// The whole body parsed as JSON; a body that is not JSON is an `HttpFailure::decode` error.
std::expected<Json, NetError> read_json_body(NetResponse response);
// The whole body read straight into a record by the record rules.
template <class T>
std::expected<T, NetError> read_json_body_as(NetResponse response);
// The whole body as text, decoded by the Content-Type's charset and a byte-order mark.
std::expected<std::string, NetError> read_text_body(NetResponse response);

inline constexpr std::string_view reply_cancelled_text = "Summary generation was cancelled";
// `read_text_body` that also ends when `cancel` fires: then with `NetErrorKind::cancelled` and the
// text "Summary generation was cancelled", even when the switch turned offline at the same moment.
std::expected<std::string, NetError> read_reply_text_cancellable(NetResponse response,
                                                                 std::optional<std::stop_token> cancel);

// The body as a stream of items: chunks, and at most one error, after which it ends.
class BodyStream {
 public:
  explicit BodyStream(NetResponse response) : response_(std::move(response)) {}
  // None once the stream has ended.
  std::optional<std::expected<std::string, NetError>> next();

 private:
  NetResponse response_;
  bool ended_ = false;
};

BodyStream guarded_body_stream(NetResponse response);

// The body split into lines at "\n" (a "\r" before it is dropped), for streamed replies of one JSON
// object per line and for event streams. Lines are split on bytes, so a character cut between two
// chunks arrives whole. A line longer than `max_whole_body_bytes` ends the body with
// `HttpFailure::too_large`.
class BodyLines {
 public:
  explicit BodyLines(NetResponse response) : stream_(std::move(response)) {}
  // The next line; none at the end of the body. A last line without "\n" is given too when
  // `keep_unterminated_tail` was set.
  std::optional<std::expected<std::string, NetError>> next();
  void keep_unterminated_tail(bool keep) { keep_tail_ = keep; }

 private:
  BodyStream stream_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool ended_ = false;
  bool keep_tail_ = false;
};

// One event of a text/event-stream body.
struct ServerSentEvent {
  std::string event = "message";
  std::string data;  // the "data" lines joined with "\n"
  std::optional<std::string> id;
};

// Server-sent events read from a body as the HTML standard parses them: "field: value" lines,
// comments starting with ":", an event dispatched at each blank line that follows data.
class ServerSentEvents {
 public:
  explicit ServerSentEvents(NetResponse response) : lines_(std::move(response)) {}
  std::optional<std::expected<ServerSentEvent, NetError>> next();

 private:
  BodyLines lines_;
};

// Runs network work that does not go through `send_http_request` as a whole, only while `mode`
// is online: offline at the start, the work never runs; when the switch turns offline, its token
// fires (hand it to the requests it makes) and whatever it returns is replaced by the offline error.
template <class F>
auto run_while_online(const NetModeHandle& mode, F&& work)
    -> std::expected<std::invoke_result_t<F, std::stop_token>, NetError>;

// ---- implementation of the templates ---------------------------------------------------------

namespace detail {
NetError decode_error(std::string_view text);

// Fires a stop source when `mode` turns offline; none when it is offline now.
class OfflineStop {
 public:
  static std::optional<std::unique_ptr<OfflineStop>> start(const NetModeHandle& mode);
  ~OfflineStop();
  std::stop_token token() const { return source_.get_token(); }
  bool went_offline() const { return watch_.went_offline(); }

 private:
  explicit OfflineStop(NetModeWatch watch);
  NetModeWatch watch_;
  std::stop_source source_;
  std::uint64_t waker_ = 0;
};
}  // namespace detail

template <class T>
std::expected<T, NetError> read_json_body_as(NetResponse response) {
  auto json = TRY(read_json_body(std::move(response)));
  try {
    return read_value<T>(json);
  } catch (const RecordError& error) {
    return std::unexpected(detail::decode_error(error.what()));
  }
}

template <class F>
auto run_while_online(const NetModeHandle& mode, F&& work)
    -> std::expected<std::invoke_result_t<F, std::stop_token>, NetError> {
  auto guard = detail::OfflineStop::start(mode);
  if (!guard) return std::unexpected(offline_net_error());
  using Result = std::invoke_result_t<F, std::stop_token>;
  if constexpr (std::is_void_v<Result>) {
    std::forward<F>(work)((*guard)->token());
    if ((*guard)->went_offline()) return std::unexpected(offline_net_error());
    return {};
  } else {
    auto result = std::forward<F>(work)((*guard)->token());
    if ((*guard)->went_offline()) return std::unexpected(offline_net_error());
    return result;
  }
}

}  // namespace tovrinax::net

/*
 * Sends HTTP requests through libcurl on the caller's thread and hands the answer's body back
 * piece by piece. `prepare_request` picks the local or the general client by the address's host,
 * `send_http_request` checks the network switch and creates an `Exchange`, and that follows
 * redirects until the final headers are in. `NetResponse` then owns the exchange, and
 * `read_body_chunk` drives the same transfer further; the whole-body, line and event readers are
 * built on it. The switch and the stop tokens wake a sleeping transfer, and `drive` acts on them.
 */
#include "net/http_client.hpp"

#include "core/log.hpp"
#include "net/curl_library.hpp"
#include "net/offline.hpp"
#include "net/text_decoding.hpp"
#include "net/url.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace tovrinax::net {

namespace {

using Clock = std::chrono::steady_clock;

// Compared with a count that starts at 1 for the first address: the tenth redirect is judged at 10
// and followed, the eleventh at 11 and refused.
constexpr std::size_t max_followed_redirects = 10;
constexpr std::string_view refused_leaving = "redirect refused: it would leave this computer";
constexpr std::string_view refused_too_many = "too many redirects";
constexpr std::string_view refused_inward = "redirect refused: it would lead from the outside into this computer or its network";
constexpr std::string_view refused_downgrade = "redirect refused: it would leave https for plain http";


// `told` is what the user gets to hear. It is set here for the two failures known by their kind;
// `send_error` and `decode_error` set it themselves afterwards.
NetError http_error(HttpFailure failure, std::string text) {
  NetError error{NetErrorKind::http, failure, std::move(text)};
  // An answer larger than the program reads is the server's fault, not a broken connection's; so
  // is a redirect the program does not follow.
  if (failure == HttpFailure::too_large) error.told = FailureKind::server_error;
  if (failure == HttpFailure::redirect) error.told = FailureKind::redirect_refused;
  return error;
}

NetError cancelled_error() { return NetError{NetErrorKind::cancelled, HttpFailure::none, "the request was cancelled"}; }

std::string trim_line(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// The code of a status line "HTTP/1.1 404 Not Found"; 0 when it holds none.
int status_of(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  int code = 0;
  // Takes the three characters after the first space, which must all be digits: "HTTP/2 200" gives
  // 200, while "4x4" stops at the 'x' and gives 0.
  auto digits = line.substr(space + 1, 3);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  return error == std::errc{} && end == digits.data() + digits.size() ? code : 0;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool breaks_header_line(std::string_view text) {
  // The length is given because the set contains a NUL, at which a plain literal would end.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Control characters shown as "?", so an error text stays on one line.
std::string printable(std::string_view text) {
  std::string out(text);
  // The cast matters where `char` is signed: bytes of UTF-8 text above 0x7f would be negative
  // there, count as below 0x20 and be replaced.
  for (auto& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// The host a connect-to entry "HOST:PORT:CONNECT-HOST:CONNECT-PORT" connects to (an IPv6
// address without its brackets).
std::string_view connect_to_target_host(std::string_view entry) {
  // Works from the end, since the target stands last: "a:443:b:8443" loses its port and becomes
  // "a:443:b", whose part after the last colon is "b". For "a:443:[::1]:8443" the brackets mark
  // the host, which gives "::1".
  auto port = entry.rfind(':');
  if (port == std::string_view::npos || port == 0) return {};
  auto host = entry.substr(0, port);
  if (host.ends_with(']')) {
    auto open = host.rfind('[');
    return open == std::string_view::npos ? std::string_view{} : host.substr(open + 1, host.size() - open - 2);
  }
  auto colon = host.rfind(':');
  return colon == std::string_view::npos ? std::string_view{} : host.substr(colon + 1);
}

std::vector<std::string> split_list(const char* value) {
  std::vector<std::string> items;
  // An unset variable means an empty list. Blank items are dropped too, so "a, ,b" gives "a" and
  // "b".
  if (!value) return items;
  std::string_view text(value);
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = trim_line(text.substr(0, comma));
    if (!item.empty()) items.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

// Headers that carry credentials go no further than the origin they were meant for.
bool is_credential_header(std::string_view name) {
  auto lower = ascii_lowercase(name);
  return lower == "authorization" || lower == "proxy-authorization" || lower == "cookie" || lower == "x-api-key";
}

std::string origin_of(const ParsedUrl& url) {
  // Two addresses share an origin only when scheme, host and port all agree; `follow` uses this to
  // decide whether credentials go along.
  return url.scheme + "://" + url.host + (url.port ? ":" + std::to_string(*url.port) : std::string());
}

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// Holds a plain pointer and may run on whichever thread fires a token or moves the switch. It must
// therefore be unregistered before the engine is destroyed or given to another request.
struct WakeMulti {
  CURLM* multi;
  void operator()() const { curl().multi_wakeup(multi); }
};

}  // namespace

// ---- clients ---------------------------------------------------------------------------------

struct ClientCore {
  // A client holds its core by shared pointer, and an exchange holds a client, so the options, the
  // connect-to list and the idle engines stay alive as long as a transfer uses them.
  HttpClientOptions options;
  bool local = false;
  NetModeHandle mode;
  curl_slist* connect_to_list = nullptr;  // read by curl only; lives as long as the client
  std::optional<std::string> ca_file;

  // The local client keeps the transfer engines of finished requests with their open
  // connections, so the next request to the same server can reuse one.
  std::mutex idle_mutex;
  std::vector<MultiHandle> idle;

  // Without entries the pointer is null, which curl accepts here.
  ~ClientCore() { curl().slist_free_all(connect_to_list); }

  // Only the local client reuses connections, and without a stated maximum it does; a maximum of 0
  // turns reuse off.
  bool reuses_connections() const { return local && options.pool_max_idle_per_host.value_or(1) > 0; }

  MultiHandle take_multi() {
    {
      std::lock_guard lock(idle_mutex);
      // Takes the engine given back last. An engine serves one exchange at a time, so with none
      // idle a new one is made; `arm` reports a null result.
      if (!idle.empty()) {
        auto multi = std::move(idle.back());
        idle.pop_back();
        return multi;
      }
    }
    return MultiHandle(curl().multi_init());
  }

  void give_back(MultiHandle multi) {
    if (!reuses_connections()) return;
    std::lock_guard lock(idle_mutex);
    // The maximum counts idle engines: with 2 of them kept and a maximum of 2, the third is
    // destroyed, with its connections, when `multi` goes out of scope.
    if (options.pool_max_idle_per_host && idle.size() >= *options.pool_max_idle_per_host) return;
    idle.push_back(std::move(multi));
  }
};

bool HttpClient::is_local() const { return core_ && core_->local; }

std::expected<HttpClient, NetError> build_http_client(const HttpClientOptions& options, bool local,
                                                      const NetModeHandle& mode) {
  // Must come first: `curl()` used below, and in the core's destructor, relies on the library
  // having been loaded.
  if (auto loaded = curl_functions(); !loaded)
    return std::unexpected(http_error(HttpFailure::build, fmt::format("builder error: {}", loaded.error())));
  auto core = std::make_shared<ClientCore>();
  core->options = options;
  core->local = local;
  core->mode = mode;
  for (const auto& entry : split_list(std::getenv("TOVRINAX_HTTP_CONNECT_TO"))) {
    // Four fields need three colons at least, and an IPv6 address brings more. A malformed entry
    // fails the build instead of being skipped, so a mistyped setting does not go unnoticed.
    if (std::count(entry.begin(), entry.end(), ':') < 3)
      return std::unexpected(http_error(HttpFailure::build, fmt::format("builder error: invalid connect-to entry `{}`", entry)));
    // The loopback client's requests go out whatever the switch says: an entry that would send one
    // of them to another computer is not its to follow (the general client, bound by the switch,
    // keeps it).
    if (local && !is_loopback_host(connect_to_target_host(entry))) continue;
    core->connect_to_list = curl().slist_append(core->connect_to_list, entry.c_str());
  }
  // A variable that is set but empty counts as not set.
  if (const char* ca = std::getenv("TOVRINAX_HTTP_CA_FILE"); ca && *ca) core->ca_file = ca;
  // The text becomes part of a header line, where a line break would start another header. It does
  // not pass through `NetRequest::header`, so it is checked here.
  if (options.user_agent && breaks_header_line(*options.user_agent))
    return std::unexpected(http_error(HttpFailure::build, "builder error: invalid user agent"));
  HttpClient client;
  client.core_ = std::move(core);
  return client;
}

std::expected<HttpClientPair, NetError> build_http_client_pair(const NetModeHandle& mode,
                                                               const HttpClientOptions& options) {
  // Both clients get the same options and the same switch. The flag alone makes the difference: no
  // proxy, kept connections and redirects confined to this computer for the local one.
  auto local = TRY(build_http_client(options, true, mode));
  auto general = TRY(build_http_client(options, false, mode));
  return HttpClientPair{std::move(local), std::move(general), mode};
}

HttpClientPair default_http_client(const NetModeHandle& mode) {
  auto pair = build_http_client_pair(mode);
  // Throws where `build_http_client_pair` answers an error, for instance when libcurl cannot be
  // loaded.
  if (!pair) throw std::runtime_error("HTTP client: " + debug_net_error(pair.error()));
  return std::move(*pair);
}

// ---- requests --------------------------------------------------------------------------------

NetRequest prepare_request(const HttpClientPair& clients, std::string_view method, std::string_view url) {
  // Does not fail: a bad address is noted in `builder_error_` and comes out of
  // `send_http_request`, so that callers can chain the setters without testing each step.
  NetRequest request;
  request.method_ = std::string(method);
  request.url_ = std::string(url);
  request.mode_ = clients.mode;
  auto parsed = parse_url(url);
  request.local_ = parsed && is_loopback_host(parsed->host);
  // An address that cannot be parsed gets the general client, but the error noted below keeps it
  // from being sent.
  request.client_ = request.local_ ? clients.local : clients.general;
  if (!parsed)
    request.builder_error_ = "builder error: relative URL without a base or not a valid URL";
  else if (parsed->scheme != "http" && parsed->scheme != "https")
    request.builder_error_ = fmt::format("builder error: URL scheme is not allowed: {}", parsed->scheme);
  return request;
}

NetRequest prepare_get(const HttpClientPair& clients, std::string_view url) { return prepare_request(clients, "GET", url); }
NetRequest prepare_post(const HttpClientPair& clients, std::string_view url) { return prepare_request(clients, "POST", url); }
NetRequest prepare_delete(const HttpClientPair& clients, std::string_view url) {
  return prepare_request(clients, "DELETE", url);
}

NetRequest& NetRequest::header(std::string_view name, std::string_view value) {
  // A header that could end the line would let the value add headers of its own.
  if (!is_http_token(name) || breaks_header_line(value)) {
    // The first mistake is kept and later ones do not replace it. The faulty header is left out,
    // and the noted error fails the request at sending. The name is made printable because it goes
    // into that text.
    if (!builder_error_) builder_error_ = fmt::format("builder error: invalid header `{}`", printable(name));
    return *this;
  }
  // Appends without looking for the same name, so setting a header twice sends it twice.
  headers_.emplace_back(std::string(name), std::string(value));
  return *this;
}

NetRequest& NetRequest::headers(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) header(name, value);
  return *this;
}

NetRequest& NetRequest::json(const Json& body) {
  // Removes an earlier Content-Type in whatever letter case, so that one goes out. One added after
  // `json` would be sent as a second line.
  std::erase_if(headers_, [](const auto& h) { return ascii_lowercase(h.first) == "content-type"; });
  headers_.emplace_back("Content-Type", "application/json");
  body_ = write_json(body);
  return *this;
}

NetRequest& NetRequest::body(std::string bytes) {
  // Sets no Content-Type: curl labels a POST without one as form data, so other content needs its
  // own header.
  body_ = std::move(bytes);
  return *this;
}

NetRequest& NetRequest::timeout(std::chrono::milliseconds limit) {
  // Covers the whole exchange including redirects and the reading of the body, and can only
  // shorten the client's own limit, not lengthen it.
  timeout_ = limit;
  return *this;
}

NetRequest& NetRequest::answer_within(std::chrono::milliseconds limit) {
  // Ends with the final answer's headers; the body that follows may take longer.
  answer_within_ = limit;
  return *this;
}

NetRequest& NetRequest::no_redirects() {
  no_redirects_ = true;
  return *this;
}

NetRequest& NetRequest::cancel_with(std::stop_token token) {
  // Replaces a token given before; one token is kept.
  cancel_ = std::move(token);
  return *this;
}

// ---- one exchange: a request, its redirects and the body of its answer ------------------------

struct Exchange {
  // curl keeps the addresses of this object and of its error buffer during a hop, so an exchange
  // must not move; it lives behind a `unique_ptr`, and moving a response moves just that pointer.
  HttpClient client;
  std::optional<NetModeWatch> watch;
  std::stop_token cancel;        // the request's own token, looked at after the switch
  std::stop_token reader_cancel;  // a reader's token, looked at before the switch
  std::string method;
  std::string url;
  HttpHeaders request_headers;
  std::optional<std::string> body;
  std::optional<Clock::time_point> deadline;
  std::optional<Clock::time_point> answer_deadline;
  bool no_redirects = false;

  // One engine for all hops of the exchange, so that the callbacks below are registered once.
  // `easy` and `header_list` belong to a single hop.
  MultiHandle multi;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // 0 means that none is registered, as for a request to this computer, which has no watch.
  std::uint64_t waker = 0;
  std::optional<std::stop_callback<WakeMulti>> on_cancel;
  std::optional<std::stop_callback<WakeMulti>> on_reader_cancel;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // The answer of the current hop.
  int block_status = 0;
  // Header lines gather here and move to `headers` once the block turns out to be a final answer.
  HttpHeaders block_headers;
  bool headers_done = false;
  int status = 0;
  HttpHeaders headers;
  // Body bytes that curl delivered and no reader has taken yet. Some may arrive together with the
  // headers, before anybody reads.
  std::string pending;
  // Set when curl reports the transfer done, which can be while `pending` still holds bytes;
  // `body_ended` is set when a reader has been told of the end.
  bool finished = false;
  CURLcode result = CURLE_OK;
  bool body_ended = false;
  // Once set, the exchange is over, and further reads answer this same error.
  std::optional<NetError> failed;
  std::optional<std::uint64_t> body_limit;  // set by the reader; counts the decoded bytes
  std::uint64_t body_seen = 0;
  bool over_limit = false;

  Exchange(NetRequest&& request, std::optional<NetModeWatch> guard)
      : client(std::move(request.client_)),
        watch(std::move(guard)),
        cancel(std::move(request.cancel_)),
        method(std::move(request.method_)),
        url(std::move(request.url_)),
        request_headers(std::move(request.headers_)),
        body(std::move(request.body_)),
        no_redirects(request.no_redirects_ || client.core_->options.no_redirects) {
    // `client` is declared first and has been moved in by now, as the initialiser of
    // `no_redirects` above also needs; the request's own client is empty.
    const auto& options = client.core_->options;
    std::optional<std::chrono::milliseconds> limit = options.timeout;
    // The shorter limit wins: a client's 30 s and a request's 60 s give 30 s. Both limits become
    // points in time here, so redirects do not start them anew.
    if (request.timeout_ && (!limit || *request.timeout_ < *limit)) limit = request.timeout_;
    if (limit) deadline = Clock::now() + *limit;
    if (request.answer_within_) answer_deadline = Clock::now() + *request.answer_within_;
  }

  ~Exchange() {
    // Callbacks go first. Destroying a stop callback waits for one running on another thread, so
    // no wake-up can reach the engine after it is given back or destroyed.
    on_cancel.reset();
    on_reader_cancel.reset();
    if (waker) watch->mode->remove_waker(waker);
    // Only an exchange read to its end returns its engine for reuse; after an error or a half-read
    // body the engine is destroyed with its connections.
    bool clean = finished && result == CURLE_OK && body_ended && !failed;
    end_hop();
    if (multi && clean) client.core_->give_back(std::move(multi));
  }

  // Wakes the transfer when the switch moves or a token fires.
  std::optional<NetError> arm() {
    // Called once, before the first hop; the callbacks need the engine to exist.
    multi = client.core_->take_multi();
    if (!multi) return http_error(HttpFailure::other, "error sending request: the HTTP client could not be created");
    if (watch) waker = watch->mode->add_waker(WakeMulti{multi.get()});
    // If the token has fired already, the callback runs right here; `drive` looks at the token
    // before any work, so nothing is sent in that case.
    if (cancel.stop_possible()) on_cancel.emplace(cancel, WakeMulti{multi.get()});
    return std::nullopt;
  }

  void watch_reader_token(std::stop_token token) {
    reader_cancel = std::move(token);
    // Needs the engine, so it can only be called on an exchange that has been armed.
    on_reader_cancel.emplace(reader_cancel, WakeMulti{multi.get()});
  }

  void end_hop() {
    if (easy) {
      // curl wants this order: take the transfer out of the engine, free it, then free the header
      // list it was using. The nulled pointers make a second call do nothing, and the engine
      // itself stays for the next hop.
      curl().multi_remove_handle(multi.get(), easy);
      curl().easy_cleanup(easy);
      easy = nullptr;
    }
    if (header_list) {
      curl().slist_free_all(header_list);
      header_list = nullptr;
    }
  }

  NetError abandon(NetError error) {
    // Frees `easy`, so an error text that asks curl for details has to be made before the call, as
    // with `abandon(send_error())`, where the argument is evaluated first.
    end_hop();
    failed = error;
    return error;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    auto bytes = size * count;
    // Past the limit the transfer ends here, before the bytes are kept: a body never grows beyond
    // its limit, however fast it arrives or however far it unpacks.
    if (x->body_limit && bytes > *x->body_limit - std::min(*x->body_limit, x->body_seen)) {
      // Taking fewer bytes than offered makes curl end the transfer with a write error; the flag
      // lets `body_error` name the real cause. With a limit of 100 and 90 bytes seen there is room
      // for 10, so a chunk of 11 ends up here and none of it is kept. The `min` keeps the
      // subtraction from wrapping when more than the limit has been seen.
      x->over_limit = true;
      return 0;
    }
    x->body_seen += bytes;
    x->pending.append(data, bytes);
    return bytes;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    // curl hands over one header line per call, with its line break and without a closing NUL, so
    // the length must be used.
    std::string_view line(data, size * count);
    // A new status line (after a 100 Continue) starts a new header set.
    if (line.starts_with("HTTP/")) {
      x->block_headers.clear();
      x->block_status = status_of(line);
    } else if (trim_line(line).empty()) {
      // An empty line closes the block. A 1xx block is interim and is dropped when the next status
      // line arrives; from 200 on it is the answer.
      if (x->block_status >= 200) {
        x->status = x->block_status;
        x->headers = std::move(x->block_headers);
        x->block_headers.clear();
        x->headers_done = true;
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Names are stored in lower case, which `NetResponse::header` relies on. Repeated headers
      // stay separate entries in their order of arrival.
      x->block_headers.emplace_back(ascii_lowercase(line.substr(0, colon)), trim_line(line.substr(colon + 1)));
    }
    return size * count;
  }

  std::optional<NetError> start_hop() {
    const ClientCore& core = *client.core_;
    const auto& options = core.options;
    long limit_ms = 0;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // The time left is worked out anew for each hop: with a limit of 10 s and 4 s spent on a
      // redirect, the next hop gets 6000 ms. Nothing left must fail here, because curl takes 0 as
      // "no limit".
      if (left <= 0) return http_error(HttpFailure::timeout, "error sending request: operation timed out");
      limit_ms = static_cast<long>(left);
    }
    easy = curl().easy_init();
    if (!easy) return http_error(HttpFailure::other, "error sending request: the HTTP client could not be created");
    // Clears what the hop before left behind, so that a redirect's headers or body are not
    // mistaken for the answer's.
    headers_done = false;
    block_status = status = 0;
    block_headers.clear();
    headers.clear();
    pending.clear();
    body_seen = 0;
    over_limit = false;
    finished = false;
    result = CURLE_OK;
    error_buffer[0] = '\0';

    curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, hop by hop, so that each hop is judged before it connects.
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // A caller that names its own encodings (a download asking for "identity") gets the bytes as
    // sent, never unpacked behind its back; everyone else gets what curl can decode.
    bool own_encoding = std::any_of(request_headers.begin(), request_headers.end(),
                                    [](const auto& h) { return ascii_lowercase(h.first) == "accept-encoding"; });
    if (own_encoding) curl().easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    else curl().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // A proxy's answer to CONNECT is no answer of the server.
    curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Requests to this computer bypass proxies, including one named in the environment, which
    // could not reach the program's own loopback servers.
    if (core.local) {
      curl().easy_setopt(easy, CURLOPT_PROXY, "");
      curl().easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
    // Closes the connection after the transfer, as on the general client, whose engines are not
    // kept.
    if (!core.reuses_connections()) curl().easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    if (limit_ms > 0) curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(limit_ms, 1L));
    // Raised to at least 1 ms, since curl would take 0 as its own default limit.
    if (options.connect_timeout)
      curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(options.connect_timeout->count(), 1)));
    if (options.user_agent) curl().easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent->c_str());
    if (options.tcp_nodelay) curl().easy_setopt(easy, CURLOPT_TCP_NODELAY, *options.tcp_nodelay ? 1L : 0L);
    if (core.ca_file) curl().easy_setopt(easy, CURLOPT_CAINFO, core.ca_file->c_str());

    if (method == "GET") {
      curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      // Besides sending HEAD, this tells curl that no body follows; otherwise it would wait for
      // the announced length.
      curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
      curl().easy_setopt(easy, CURLOPT_POST, 1L);
    } else {
      // Changes just the word sent, as for DELETE.
      curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
      // The size is given so that a body containing NUL bytes goes out whole. curl does not copy
      // the data, so `body` must stay unchanged until `end_hop`; `follow` drops it only after
      // that.
      curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    } else if (method == "POST") {
      // A POST without a body needs an explicit size of 0, or curl would read the body from its
      // default source, standard input.
      curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl().easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    }

    // curl would otherwise ask for "100 Continue" on larger bodies and wait for it.
    header_list = curl().slist_append(header_list, "Expect:");
    for (const auto& [name, value] : request_headers) {
      // curl takes "Name:" with nothing behind it as an order to leave the header out; "Name;"
      // sends it with an empty value.
      auto line = value.empty() ? name + ";" : name + ": " + value;
      header_list = curl().slist_append(header_list, line.c_str());
    }
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
    if (core.connect_to_list) curl().easy_setopt(easy, CURLOPT_CONNECT_TO, core.connect_to_list);

    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, this);
    // Only registers the transfer; it starts to move with the first `multi_perform` in `drive`.
    if (curl().multi_add_handle(multi.get(), easy) != CURLM_OK)
      return http_error(HttpFailure::other, "error sending request: the transfer could not be started");
    return std::nullopt;
  }

  // Runs the transfer until `ready` holds or it has finished, or until `until` has passed (the
  // exchange stays open then). At every wake-up a reader's token is looked at first, then the
  // switch, then the request's token, then the work.
  template <class Ready>
  std::optional<NetError> drive(Ready ready, std::optional<Clock::time_point> until = std::nullopt) {
    for (;;) {
      // These three checks come before `ready`, so a stop or a switch-off wins even when bytes are
      // already waiting; `abandon` then ends the exchange for good.
      if (reader_cancel.stop_requested()) return abandon(cancelled_error());
      if (watch && watch->went_offline()) return abandon(offline_net_error());
      if (cancel.stop_requested()) return abandon(cancelled_error());
      if (ready() || finished) return std::nullopt;
      // The one error here that leaves the exchange open: a reader may call again and carry on
      // with the same transfer. `run_until_answer` closes it itself.
      if (until && Clock::now() >= *until) return http_error(HttpFailure::wait, "no data arrived within the wait");
      int running = 0;
      if (auto code = curl().multi_perform(multi.get(), &running); code != CURLM_OK)
        return abandon(http_error(HttpFailure::other, fmt::format("error sending request: {}", curl().multi_strerror(code))));
      int left = 0;
      while (CURLMsg* message = curl().multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          finished = true;
          // Copied out at once, because curl's message is not valid after the next read of the
          // queue.
          result = message->data.result;
        }
      }
      // Goes back to the top instead of returning, so that the tokens and the switch are looked at
      // once more before success is reported.
      if (ready() || finished) continue;
      // An upper bound for one sleep; arriving data and `WakeMulti` end it sooner.
      int wait_ms = 1000;
      if (until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
        // The cast to whole milliseconds rounds down, and the 1 makes up for it: with 2.6 ms left
        // it gives 2, and the sleep is 3 ms. Without it the last fraction would be spent spinning
        // with a wait of 0. With 5 s left the wait is 1000.
        wait_ms = static_cast<int>(std::clamp<long long>(left + 1, 0, wait_ms));
      }
      curl().multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }
  }

  std::string curl_detail() const {
    // curl's own text for this transfer is more exact when there is one; the general phrase for
    // the result code is the fallback.
    std::string detail = error_buffer[0] ? error_buffer : curl().easy_strerror(result);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    return detail;
  }

  NetError send_error() const {
    HttpFailure failure = HttpFailure::other;
    // Sorts the result for the program's use, while `told_kind` chooses what the user hears.
    // Results not listed stay `other`.
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT:
        failure = HttpFailure::timeout;
        break;
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        failure = HttpFailure::connect;
        break;
      default:
        break;
    }
    auto error = http_error(failure, fmt::format("error sending request: {}", curl_detail()));
    error.told = told_kind();
    // A proxy that answers the tunnel's CONNECT with a refusal: the server was never reached.
    long connect_code = 0;
    // Needs `easy` alive, so this runs before `abandon`. It comes last because a proxy's refusal
    // overrides the kind chosen from the result code: a 407 from the proxy is kept in
    // `proxy_status` and told as refused.
    curl().easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (connect_code >= 400) {
      error.proxy_status = static_cast<int>(connect_code);
      error.told = FailureKind::refused;
    }
    return error;
  }

  // What the user is told about a transfer that could not start.
  FailureKind told_kind() const {
    switch (result) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return FailureKind::name_not_resolved;
      case CURLE_COULDNT_CONNECT: {
        long os_error = 0;
        curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
        // The system's error number separates a computer without a route to the network from a
        // server that turned the connection down.
        return os_error == ENETUNREACH || os_error == EHOSTUNREACH || os_error == ENETDOWN ? FailureKind::no_network
                                                                                           : FailureKind::refused;
      }
      default:
        // Also covers a timeout, whose own kind is kept in `failure` alone.
        return FailureKind::connection_lost;
    }
  }

  NetError body_error() const {
    // Tested first: in this case curl's result is just a write error, or there is no error at all
    // when `limit_body` finds too many bytes already received.
    if (over_limit)
      return http_error(HttpFailure::too_large,
                        fmt::format("error reading a body from connection: the answer is larger than {} bytes", *body_limit));
    auto failure = result == CURLE_OPERATION_TIMEDOUT ? HttpFailure::timeout : HttpFailure::body;
    return http_error(failure, fmt::format("error reading a body from connection: {}", curl_detail()));
  }

  // The redirect rule: a hop may leave this computer only on the general client while the switch
  // is online at the moment of the redirect; at most ten hops. A hop never leads nearer than the
  // address it comes from (an outside server must not send the program to this computer or its
  // private network) and never from https to plain http.
  std::optional<std::string_view> refuse_redirect(const ParsedUrl& target, std::size_t visited) const {
    // Read afresh at each redirect. A client without a switch counts as offline here, so it may be
    // redirected to a loopback host only.
    bool online = client.core_->mode && client.core_->mode->read().online;
    // The local client may not be led to another computer even while online, since its requests go
    // out without looking at the switch.
    bool acceptable = (!client.core_->local && online) || is_loopback_host(target.host);
    if (!acceptable) return refused_leaving;
    // `url` is the address of the current hop, as `follow` updates it, so each step is judged
    // against the one before it and not against the first address.
    if (auto current = parse_url(url)) {
      if (current->scheme == "https" && target.scheme == "http") return refused_downgrade;
      if (static_cast<int>(host_reach(target.host)) < static_cast<int>(host_reach(current->host))) return refused_inward;
    }
    if (visited > max_followed_redirects) return refused_too_many;
    return std::nullopt;
  }

  // Sends the request and follows its redirects until an answer's headers are in.
  std::optional<NetError> run_until_answer() {
    if (auto error = arm()) return error;
    std::size_t visited = 1;
    for (;;) {
      if (auto error = start_hop()) return abandon(*error);
      // The answer deadline is one point in time for all hops together. Errors other than the wait
      // have already ended the exchange inside `drive`; the wait leaves it open, so it is closed
      // here.
      if (auto error = drive([this] { return headers_done; }, answer_deadline)) {
        if (error->failure == HttpFailure::wait)
          return abandon(http_error(HttpFailure::wait, "error sending request: no answer arrived within the wait"));
        return error;
      }
      // Finished without final headers: no answer came. A transfer that breaks after its headers
      // counts as answered here, and the reader of the body gets the error.
      if (!headers_done) return abandon(send_error());
      if (no_redirects || !is_redirect_status(status)) return std::nullopt;
      char* location = nullptr;
      // curl has already resolved a relative Location against the current address.
      curl().easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
      if (!location) return std::nullopt;  // a 3xx without a Location is the answer
      // Copied, because curl's string goes away with `easy` in `end_hop`.
      std::string next(location);
      auto target = parse_url(next);
      if (!target || (target->scheme != "http" && target->scheme != "https"))
        return abandon(http_error(HttpFailure::redirect,
                                  fmt::format("error following redirect: the location is not a web address")));
      if (auto refused = refuse_redirect(*target, visited))
        return abandon(http_error(HttpFailure::redirect, fmt::format("error following redirect: {}", *refused)));
      // The redirect's own body is dropped unread. `status` stays set until the next `start_hop`,
      // and `follow` still needs it.
      end_hop();
      ++visited;
      follow(next, *target);
    }
  }

  void follow(const std::string& next, const ParsedUrl& target) {
    // Credentials are erased from the exchange itself, so a chain that returns to the first origin
    // does not get them back. An unreadable current address counts as a change of origin.
    auto current = parse_url(url);
    if (!current || origin_of(*current) != origin_of(target))
      std::erase_if(request_headers, [](const auto& h) { return is_credential_header(h.first); });
    // 303, and 301/302 after a POST, continue as GET without the body.
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
      // A POST answered with 302 goes on as GET, whereas 307 and 308 repeat the method and the
      // body. A DELETE stays a DELETE after 301 but becomes GET after 303.
      method = "GET";
      body.reset();
      // These two describe the body that is no longer sent.
      std::erase_if(request_headers, [](const auto& h) {
        auto name = ascii_lowercase(h.first);
        return name == "content-type" || name == "content-length";
      });
    }
    url = next;
  }
};

// ---- errors ----------------------------------------------------------------------------------

NetError offline_net_error() {
  return NetError{NetErrorKind::offline, HttpFailure::none, "the network switch is off", FailureKind::offline};
}

std::string display_net_error(InterfaceLanguage language, const NetError& error) {
  // A proxy's refusal gets its own sentence with the status number, since the server itself was
  // not reached.
  if (error.proxy_status != 0) return lookup_message(language, "net.proxyRefused", {{"status", std::to_string(error.proxy_status)}});
  return failure_sentence(language, error.told);
}

std::string net_failure_text(InterfaceLanguage language, const NetError& error) {
  if (error.proxy_status != 0) return failure_text_with(error.told, display_net_error(language, error));
  return failure_text(language, error.told);
}

std::string logged_net_failure(InterfaceLanguage language, std::string_view target, std::string_view what,
                               const NetError& error) {
  // The technical detail goes to the log, and the caller gets the sentence meant for the user.
  LOG_WARN(target, "{}: {}", what, debug_net_error(error));
  return net_failure_text(language, error);
}

std::string logged_status_failure(InterfaceLanguage language, std::string_view target, std::string_view what,
                                  int status) {
  LOG_WARN(target, "{}: {}", what, status_text(status));
  return failure_text(language, FailureKind::server_error, {{"status", std::to_string(status)}});
}

std::string debug_net_error(const NetError& error) {
  switch (error.kind) {
    case NetErrorKind::offline:
      return "Offline";
    case NetErrorKind::cancelled:
      return "Cancelled";
    case NetErrorKind::http:
      break;
  }
  // An example: a refused connection reads "Http(connect: error sending request: ...)", with
  // curl's detail at the end.
  return fmt::format("Http({}: {})", net_error_class(error), error.text);
}

std::string_view net_error_class(const NetError& error) {
  switch (error.kind) {
    case NetErrorKind::offline:
      return "offline";
    case NetErrorKind::cancelled:
      return "cancelled";
    case NetErrorKind::http:
      break;
  }
  // Several failures share a class: a wait that ran out counts as a timeout, and an answer that is
  // too large counts as "decode". Failures without a case of their own, such as `build`, are
  // "request".
  switch (error.failure) {
    case HttpFailure::timeout:
    case HttpFailure::wait:
      return "timeout";
    case HttpFailure::connect:
      return "connect";
    case HttpFailure::redirect:
      return "redirect";
    case HttpFailure::body:
    case HttpFailure::decode:
    case HttpFailure::too_large:
      return "decode";
    default:
      return "request";
  }
}

std::string status_text(int status) {
  static constexpr std::pair<int, std::string_view> phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : phrases)
    if (code == status) return fmt::format("{} {}", code, phrase);
  // Pads to three digits, so 7 would read "007 <unknown status code>".
  return fmt::format("{:03} <unknown status code>", status);
}

namespace detail {

NetError decode_error(std::string_view text) {
  auto error = http_error(HttpFailure::decode, fmt::format("error decoding response body: {}", text));
  error.told = FailureKind::server_error;  // the server answered, with something that cannot be read
  return error;
}

std::optional<std::unique_ptr<OfflineStop>> OfflineStop::start(const NetModeHandle& mode) {
  // Answers nothing while offline, so the caller learns that before starting any work.
  auto watch = read_net_mode(mode);
  if (!watch) return std::nullopt;
  // On the heap, because the waker holds this object's address and it must not move.
  return std::unique_ptr<OfflineStop>(new OfflineStop(std::move(*watch)));
}

OfflineStop::OfflineStop(NetModeWatch watch) : watch_(std::move(watch)) {
  waker_ = watch_.mode->add_waker([this] {
    if (watch_.went_offline()) source_.request_stop();
  });
  // The switch may have gone off between the read in `start` and the registration above, when no
  // waker was there to hear it. A second stop request does nothing.
  if (watch_.went_offline()) source_.request_stop();
}

// Removed while `source_` and `watch_`, which the waker uses, still exist.
OfflineStop::~OfflineStop() { watch_.mode->remove_waker(waker_); }

}  // namespace detail

// ---- sending and reading ---------------------------------------------------------------------

std::expected<NetResponse, NetError> send_http_request(NetRequest request) {
  // Mistakes noted while the request was being prepared come out here, before the switch is looked
  // at or anything is sent.
  if (request.builder_error_) return std::unexpected(http_error(HttpFailure::build, *request.builder_error_));
  auto parsed = parse_url(request.url_);
  std::optional<NetModeWatch> watch;
  // A request for this computer goes out unguarded; anything else only while online.
  if (!(request.local_ && parsed && is_loopback_host(parsed->host))) {
    // Gives a watch only while online. The exchange keeps it, so going offline later also ends a
    // transfer that is already running.
    watch = read_net_mode(request.mode_);
    if (!watch) return std::unexpected(offline_net_error());
  }
  auto exchange = std::make_unique<Exchange>(std::move(request), std::move(watch));
  // On failure the exchange is destroyed on return, which ends the transfer and closes its
  // connection.
  if (auto error = exchange->run_until_answer()) return std::unexpected(*error);
  return NetResponse(std::move(exchange));
}

NetResponse::NetResponse(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
// A response that was moved from holds no exchange, so its accessors must not be called any more.
NetResponse::NetResponse(NetResponse&&) noexcept = default;
NetResponse& NetResponse::operator=(NetResponse&&) noexcept = default;
NetResponse::~NetResponse() = default;

int NetResponse::status() const { return exchange_->status; }
const HttpHeaders& NetResponse::headers() const { return exchange_->headers; }
// The address that answered, which after redirects is not the one asked for.
const std::string& NetResponse::url() const { return exchange_->url; }
bool NetResponse::guarded() const { return exchange_->watch.has_value(); }
void NetResponse::limit_body(std::uint64_t bytes) {
  Exchange& x = *exchange_;
  x.body_limit = bytes;
  // Bytes that came with the headers count too.
  if (x.body_seen > bytes && !x.failed) {
    x.over_limit = true;
    // The returned error is not needed here: it is stored in the exchange, and the next read
    // answers it.
    x.abandon(x.body_error());
  }
}

std::optional<std::string> NetResponse::header(std::string_view name) const {
  auto wanted = ascii_lowercase(name);
  // The first match is answered when a header came several times.
  for (const auto& [key, value] : exchange_->headers)
    if (key == wanted) return value;
  return std::nullopt;
}

std::optional<std::uint64_t> NetResponse::content_length() const {
  auto value = header("content-length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  // The whole value must be a number that fits: "12abc", "-1" and a value beyond 64 bits all give
  // none. It counts the bytes as sent, so it can differ from the body's size when curl unpacks a
  // compressed answer.
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc{} || end != value->data() + value->size()) return std::nullopt;
  return length;
}

std::expected<std::optional<std::string>, NetError> read_body_chunk(NetResponse& response,
                                                                    std::optional<std::chrono::milliseconds> wait) {
  Exchange& x = *response.exchange_;
  // A failure and an end are remembered, so calling again after either gives the same answer
  // without touching curl.
  if (x.failed) return std::unexpected(*x.failed);
  if (x.body_ended) return std::optional<std::string>();
  std::optional<Clock::time_point> until;
  if (wait) until = Clock::now() + *wait;
  // When only the wait ran out, nothing is stored as failed and a later call continues the same
  // transfer.
  if (auto error = x.drive([&x] { return !x.pending.empty(); }, until)) return std::unexpected(*error);
  // Bytes are handed out before the result is looked at: what arrived ahead of a broken connection
  // is delivered first, and the next call reports the break.
  if (!x.pending.empty()) return std::optional<std::string>(std::exchange(x.pending, {}));
  if (x.result != CURLE_OK) return std::unexpected(x.abandon(x.body_error()));
  x.body_ended = true;
  return std::optional<std::string>();
}

std::expected<std::string, NetError> read_body_bytes(NetResponse response, std::uint64_t limit) {
  // Keeps the lower limit: if the caller has set 1000 and this one is 5000, 1000 stays in force.
  if (!response.exchange_->body_limit || *response.exchange_->body_limit > limit) response.limit_body(limit);
  std::string body;
  for (;;) {
    auto chunk = TRY(read_body_chunk(response));
    if (!chunk) return body;
    body += *chunk;
  }
}

std::expected<Json, NetError> read_json_body(NetResponse response) {
  auto bytes = TRY(read_body_bytes(std::move(response)));
  // The parser reports bad JSON by throwing; from here on it is an ordinary decode error.
  try {
    return parse_json(bytes);
  } catch (const RecordError& error) {
    return std::unexpected(detail::decode_error(error.what()));
  }
}

std::expected<std::string, NetError> read_text_body(NetResponse response) {
  // Read first, because the response is moved away on the next line and the decoder needs the
  // character set named there.
  auto content_type = response.header("content-type");
  auto bytes = TRY(read_body_bytes(std::move(response)));
  return decode_text_body(bytes, content_type);
}

std::expected<std::string, NetError> read_reply_text_cancellable(NetResponse response,
                                                                 std::optional<std::stop_token> cancel) {
  if (!cancel) return read_text_body(std::move(response));
  // The exchange does not change its address when the response is moved on, so the callback set
  // here stays valid during the reading.
  response.exchange_->watch_reader_token(*cancel);
  auto text = read_text_body(std::move(response));
  // Applies whichever token fired, the reader's or the request's own; other errors pass unchanged.
  if (!text && text.error().kind == NetErrorKind::cancelled)
    return std::unexpected(NetError{NetErrorKind::cancelled, HttpFailure::none, std::string(reply_cancelled_text)});
  return text;
}

std::optional<std::expected<std::string, NetError>> BodyStream::next() {
  // An error or the end is reported once; after that the stream answers nothing.
  if (ended_) return std::nullopt;
  auto chunk = read_body_chunk(response_);
  if (!chunk) {
    ended_ = true;
    return std::unexpected(chunk.error());
  }
  if (!*chunk) {
    ended_ = true;
    return std::nullopt;
  }
  return std::move(**chunk);
}

BodyStream guarded_body_stream(NetResponse response) { return BodyStream(std::move(response)); }

std::optional<std::expected<std::string, NetError>> BodyLines::next() {
  for (;;) {
    // Starts where the last search stopped: after "abc" without a newline, `scanned_` is 3, and
    // when "de\n" is added the search begins at the 'd'. Long lines arriving in small pieces are
    // thus not searched again from the start.
    auto newline = buffer_.find('\n', scanned_);
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      if (line.ends_with('\r')) line.pop_back();
      buffer_.erase(0, newline + 1);
      // What is left behind the line has not been searched yet.
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size();
    // One line is held whole, so it gets the limit of a whole body.
    if (buffer_.size() > max_whole_body_bytes) {
      ended_ = true;
      buffer_.clear();
      scanned_ = 0;
      return std::unexpected(http_error(
          HttpFailure::too_large,
          fmt::format("error reading a body from connection: a line of the answer is larger than {} bytes", max_whole_body_bytes)));
    }
    // Comes after the search, so complete lines still in the buffer are handed out after the
    // stream has ended.
    if (ended_) {
      if (keep_tail_ && !buffer_.empty()) {
        // Empties the buffer, so the unfinished last line is handed out once and the next call
        // answers the end.
        std::string tail = std::exchange(buffer_, {});
        scanned_ = 0;
        if (tail.ends_with('\r')) tail.pop_back();
        return tail;
      }
      return std::nullopt;
    }
    auto item = stream_.next();
    if (!item) {
      ended_ = true;
      continue;
    }
    if (!*item) {
      // The unfinished line stays in the buffer; with `keep_tail_` the next call still hands it
      // out.
      ended_ = true;
      return std::unexpected(item->error());
    }
    buffer_ += **item;
  }
}

std::optional<std::expected<ServerSentEvent, NetError>> ServerSentEvents::next() {
  ServerSentEvent event;
  bool has_data = false;
  for (;;) {
    auto line = lines_.next();
    if (!line) return std::nullopt;  // an event cut off by the end of the body is dropped
    if (!*line) return std::unexpected(line->error());
    std::string_view text = **line;
    // A byte order mark is taken off whichever line it starts, as the first line is not singled
    // out.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text.empty()) {
      // An empty line ends an event, but one without data is not delivered: its name and id are
      // dropped by the reset below.
      if (has_data) {
        // Each data line added a line break, and the last one is surplus: the lines "a" and "b"
        // give "a\nb".
        if (event.data.ends_with('\n')) event.data.pop_back();
        return event;
      }
      event = ServerSentEvent{};
      continue;
    }
    // Lines beginning with a colon are comments, which servers send to keep the connection open.
    if (text.front() == ':') continue;
    // Only the first colon divides: "data: x: y" gives the field "data" and the value "x: y". A
    // line without a colon is a field with an empty value.
    auto colon = text.find(':');
    std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    // Takes off one space at most; further spaces belong to the value.
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "event") {
      event.event = value.empty() ? "message" : std::string(value);
    } else if (field == "data") {
      event.data.append(value);
      event.data += '\n';
      has_data = true;
    } else if (field == "id" && value.find('\0') == std::string_view::npos) {
      // An id containing a NUL is ignored, and so are fields not named here, such as "retry".
      event.id = std::string(value);
    }
  }
}

}  // namespace tovrinax::net

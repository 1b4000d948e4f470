#include "net/http_client.hpp"

#include "net/net_mode.hpp"
#include "net/offline.hpp"
#include "net/url.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>

namespace tovrinax::net {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  bool local = false;
  bool follows_redirects = false;
  std::string body;
  HttpHeaders headers;
  std::optional<std::string> went_offline;
  std::uint64_t offline_count = 0;  // switches to offline seen when the request went out
  int block_status = 0;           // status of the header block being read
  bool block_has_location = false;
  std::optional<int> final_status;  // the answer whose body is being read
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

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
  auto digits = line.substr(space + 1, 3);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  return error == std::errc{} && end == digits.data() + digits.size() ? code : 0;
}

bool is_followed_redirect(const Transfer& transfer) {
  static constexpr int codes[] = {301, 302, 303, 307, 308};
  return transfer.follows_redirects && transfer.block_has_location &&
         std::find(std::begin(codes), std::end(codes), transfer.block_status) != std::end(codes);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new status line (after a redirect or a 100 Continue) starts a new header set.
  if (line.starts_with("HTTP/")) {
    transfer->headers.clear();
    transfer->block_status = status_of(line);
    transfer->block_has_location = false;
  } else if (trim_line(line).empty()) {
    // The end of a header block: unless it is an interim answer or a redirect curl follows, this is
    // the answer, and what fails from here on fails while its body is read.
    if (transfer->block_status >= 200 && !is_followed_redirect(*transfer)) transfer->final_status = transfer->block_status;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "location") transfer->block_has_location = true;
    transfer->headers.emplace_back(std::move(name), trim_line(line.substr(colon + 1)));
  }
  return size * count;
}

bool breaks_header_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Polled by curl during the transfer: a remote request ends as soon as the program goes offline.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->local) return 0;
  // A switch to offline ends the request even when the switch is back on by now.
  auto mode = read_net_mode();
  if (mode.online && mode.offline_count == transfer->offline_count) return 0;
  transfer->went_offline = net_offline_text();
  return 1;
}

NetErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return NetErrorKind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NetErrorKind::connect;
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR:
      return NetErrorKind::decode;
    default:
      return NetErrorKind::request;
  }
}

}  // namespace

std::string display_net_error(const NetError& error) { return error.text; }

std::string_view net_error_class(const NetError& error) {
  switch (error.kind) {
    case NetErrorKind::timeout:
      return "timeout";
    case NetErrorKind::connect:
      return "connect";
    case NetErrorKind::decode:
      return "decode";
    case NetErrorKind::status:
      return "status";
    case NetErrorKind::offline:
    case NetErrorKind::request:
      break;
  }
  return "request";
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
  return fmt::format("{:03} <unknown status code>", status);
}

bool is_local_url(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && is_loopback_host(parsed->host);
}

std::expected<HttpResponse, NetError> send_http_request(const HttpClientOptions& options, const HttpRequest& request) {
  Transfer transfer;
  transfer.local = is_local_url(request.url);
  transfer.offline_count = read_net_mode().offline_count;
  transfer.follows_redirects = options.max_redirects > 0;
  if (!transfer.local) {
    if (auto refusal = offline_error_text()) return std::unexpected(NetError{NetErrorKind::offline, *refusal});
  }
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || breaks_header_line(name) || breaks_header_line(value) || name.find(':') != std::string::npos)
      return std::unexpected(NetError{NetErrorKind::request, fmt::format("builder error: invalid header `{}`", name)});
  }

  global_init_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(NetError{NetErrorKind::request, "the HTTP client could not be created"});
  CURL* handle = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Only web addresses, also after a redirect: never file:// or other schemes a server names.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  // A proxy's answer to CONNECT is no answer of the server.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (transfer.local) curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  if (options.timeout) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  if (options.connect_timeout)
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
  if (options.user_agent) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent->c_str());

  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  // curl would otherwise ask for "100 Continue" on larger bodies and wait for it.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  for (const auto& [name, value] : request.headers) {
    auto line = value.empty() ? name + ";" : name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  CURLcode code = curl_easy_perform(handle);
  if (transfer.went_offline)
    return std::unexpected(NetError{NetErrorKind::offline, *transfer.went_offline, transfer.final_status});
  if (code != CURLE_OK) {
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    if (transfer.final_status) {
      auto kind = code == CURLE_OPERATION_TIMEDOUT ? NetErrorKind::timeout : NetErrorKind::decode;
      return std::unexpected(NetError{kind, fmt::format("error decoding response body: {}", detail), transfer.final_status});
    }
    return std::unexpected(NetError{kind_of(code), fmt::format("error sending request: {}", detail)});
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{static_cast<int>(status), std::move(transfer.headers), std::move(transfer.body)};
}

}  // namespace tovrinax::net

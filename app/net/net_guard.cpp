#include "net/net_guard.hpp"

#include "core/log.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace tovrinax {
namespace {

constexpr std::string_view guard_target = "app_lib::net::guard";

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// The scheme before the first ":", lower-cased; nothing when the text does not start with one.
std::optional<std::string> scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(url[0])))
    return std::nullopt;
  for (char c : url.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return lowercase(url.substr(0, colon));
}

// The host as a URL parser reads it (user info, port and IPv4 spellings resolved), lower-cased;
// nothing when the address does not parse.
std::optional<std::string> host_of(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  auto status = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
  if (status == CURLUE_NO_HOST) return std::string();
  if (status != CURLUE_OK) return std::nullopt;
  std::string result = lowercase(host);
  curl_free(host);
  return result;
}

bool is_loopback_address(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address;
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address;
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

bool navigation_allowed(std::string_view url) {
  auto scheme = scheme_of(url);
  if (!scheme) return false;
  static constexpr std::array<std::string_view, 5> open_schemes = {own_page_scheme, "asset", "about", "data", "blob"};
  if (std::find(open_schemes.begin(), open_schemes.end(), *scheme) != open_schemes.end()) return true;
  if (*scheme == "file") {
    auto host = host_of(url);
    return host && (host->empty() || *host == "localhost");
  }
  if (*scheme == "http" || *scheme == "https") {
    auto host = host_of(url);
    if (!host || host->empty()) return false;
    return *host == "localhost" || *host == command_host || *host == local_file_host || *host == page_host ||
           is_loopback_address(*host);
  }
  return false;
}

bool NetGuardPlugin::check(std::string_view url) const {
  if (navigation_allowed(url)) return true;
  LOG_WARN(guard_target, "A window was stopped from leaving the program ({} link)", scheme_of(url).value_or("unknown"));
  return false;
}

NetGuardPlugin build_net_guard_plugin() { return NetGuardPlugin{"net-guard"}; }

}  // namespace tovrinax

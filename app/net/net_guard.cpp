#include "net/net_guard.hpp"

#include "core/log.hpp"
#include "net/url.hpp"
#include "records/text_basics.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace tovrinax {
namespace {

constexpr std::string_view guard_target = "app_lib::net::guard";

// The scheme before the first ":", lower-cased; nothing when the text does not start with one.
std::optional<std::string> scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(url[0])))
    return std::nullopt;
  for (char c : url.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return ascii_lowercase(url.substr(0, colon));
}

// The host as the URL parser reads it (user info, port and IPv4 spellings resolved), lower-cased;
// empty for "file:///..."; nothing when the address does not parse.
std::optional<std::string> host_of(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed) return std::nullopt;
  return parsed->host;
}

}  // namespace

bool is_allowed_navigation(std::string_view url) {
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
    return net::is_loopback_host(*host) || *host == command_host || *host == local_file_host || *host == page_host;
  }
  return false;
}

bool NetGuardPlugin::check(std::string_view url) const {
  if (is_allowed_navigation(url)) return true;
  LOG_WARN(guard_target, "A window was stopped from leaving the program ({} link)", scheme_of(url).value_or("unknown"));
  return false;
}

NetGuardPlugin build_net_guard_plugin() { return NetGuardPlugin{"net-guard"}; }

}  // namespace tovrinax

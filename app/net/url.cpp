/*
 * Turns address text into a ParsedUrl through curl's URL handle, and judges hosts without any
 * lookup on the network. parse_url reads each piece out of the handle, normalises it, writes it
 * back and lets curl print the whole. url_origin_for_log builds on that result, while
 * is_loopback_host and host_reach take the host alone, IPv6 still in its brackets. The two host
 * checks differ: host_reach counts more names and addresses as this computer, so one can't stand
 * in for the other.
 */
#include "net/url.hpp"

#include "net/curl_library.hpp"
#include "records/text_basics.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tovrinax::net {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl().url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// curl allocates the text it hands out, so it is copied and then given back through curl's own
// free. An absent piece and a failed read both come back as no value.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl().url_get(handle, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl().free(value);
  return text;
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // curl would otherwise guess a scheme or accept text after the address.
  if (text.find("://") == std::string_view::npos) return std::nullopt;
  // Read as unsigned so that bytes of 0x80 and above pass; as negative chars they would fall under
  // the 0x20 test.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  if (!curl_functions()) return std::nullopt;
  UrlHandle handle(curl().url());
  if (!handle) return std::nullopt;
  std::string owned(text);
  // The flag lets curl parse schemes it can't transfer itself. The copy above supplies the
  // terminating zero that a string_view doesn't promise.
  if (curl().url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  ParsedUrl url;
  url.scheme = ascii_lowercase(part(handle.get(), CURLUPART_SCHEME).value_or(""));
  url.host = ascii_lowercase(part(handle.get(), CURLUPART_HOST).value_or(""));
  url.has_credentials = part(handle.get(), CURLUPART_USER).has_value() || part(handle.get(), CURLUPART_PASSWORD).has_value();
  if (auto port = part(handle.get(), CURLUPART_PORT)) {
    int number = 0;
    auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    // The error catches a number too large for int, the end position catches digits followed by
    // other text.
    if (error != std::errc{} || end != port->data() + port->size()) return std::nullopt;
    // https with 443 leaves port empty, http with 443 keeps it. A scheme without a known default
    // compares against no value, so its port is kept.
    if (number != default_port(url.scheme)) url.port = number;
  }
  // Written out again with the normalised scheme, host and port.
  curl().url_set(handle.get(), CURLUPART_SCHEME, url.scheme.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (!url.host.empty()) curl().url_set(handle.get(), CURLUPART_HOST, url.host.c_str(), 0);
  curl().url_set(handle.get(), CURLUPART_PORT, url.port ? std::to_string(*url.port).c_str() : nullptr, 0);
  url.serialized = part(handle.get(), CURLUPART_URL).value_or(owned);
  return url;
}

std::string url_origin_for_log(std::string_view text) {
  auto url = parse_url(text);
  if (!url || url->host.empty()) return "<invalid-url>";
  std::string origin = url->scheme + "://" + url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

bool is_loopback_host(std::string_view host) {
  std::string text(host);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    // Only ::1 itself; an IPv4-mapped address is not this computer's loopback.
    in6_addr address;
    // Comparing the parsed bytes makes longer spellings such as [0:0:0:0:0:0:0:1] match too.
    return inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &address) == 1 &&
           std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
  }
  // The URL parser has written every IPv4 spelling out as four decimal parts.
  if (in_addr address; inet_pton(AF_INET, text.c_str(), &address) == 1) return (ntohl(address.s_addr) >> 24) == 127;
  // Exactly the name: "localhost." and names below it may resolve anywhere.
  return ascii_lowercase(text) == "localhost";
}

namespace {

HostReach ipv4_reach(std::uint32_t address) {
  auto in = [address](std::uint32_t network, int bits) { return (address >> (32 - bits)) == (network >> (32 - bits)); };
  if (in(0x7F000000, 8) || in(0x00000000, 8)) return HostReach::this_computer;
  if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xA9FE0000, 16) || in(0x64400000, 10))
    return HostReach::private_network;
  return HostReach::outside;
}

}  // namespace

HostReach host_reach(std::string_view host) {
  std::string text = ascii_lowercase(host);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    in6_addr address;
    if (inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &address) != 1) return HostReach::outside;
    const auto* bytes = address.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return HostReach::this_computer;
    if (IN6_IS_ADDR_V4MAPPED(&address) || IN6_IS_ADDR_V4COMPAT(&address)) {
      std::uint32_t v4 = (std::uint32_t(bytes[12]) << 24) | (std::uint32_t(bytes[13]) << 16) |
                         (std::uint32_t(bytes[14]) << 8) | std::uint32_t(bytes[15]);
      return ipv4_reach(v4);
    }
    if ((bytes[0] & 0xFE) == 0xFC || IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_SITELOCAL(&address))
      return HostReach::private_network;
    return HostReach::outside;
  }
  if (in_addr address; inet_pton(AF_INET, text.c_str(), &address) == 1) return ipv4_reach(ntohl(address.s_addr));
  std::string_view name = text;
  if (name.ends_with('.')) name.remove_suffix(1);
  // The dot in ".localhost" keeps a name such as "mylocalhost" outside.
  if (name == "localhost" || name.ends_with(".localhost")) return HostReach::this_computer;
  return HostReach::outside;
}

}  // namespace tovrinax::net

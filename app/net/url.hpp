// Addresses as the HTTP layer and the commands that hand addresses to the desktop read them:
// absolute "scheme://host..." addresses parsed with curl's URL parser, their origin for log lines
// (never user, password, path or query), and whether a host is this computer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::net {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in brackets; empty for "file:///..."
  std::optional<int> port;  // only a port other than the scheme's default
  std::string serialized;   // the address written out again in this normal form
  bool has_credentials = false;  // a user name or a password is written in it
};

// An absolute address with "://"; none for anything else (no scheme, "mailto:", bad syntax).
std::optional<ParsedUrl> parse_url(std::string_view text);

// "scheme://host" plus ":port" when the port is not the scheme's default; "<invalid-url>" when the
// text is no address with a host.
std::string url_origin_for_log(std::string_view text);

// The host of a parsed URL names this computer: 127.0.0.0/8, [::1], or the name "localhost" in any
// ASCII case (not "localhost.", not names below it).
bool is_loopback_host(std::string_view host);

// How far away the host of a parsed URL is, as a redirect is judged: this computer (loopback, the
// unspecified address, "localhost" and names below it), a private network (RFC 1918, shared and
// link-local addresses, IPv6 unique-local and link-local), or the outside (every other address,
// and every other name).
enum class HostReach { this_computer, private_network, outside };
HostReach host_reach(std::string_view host);

}  // namespace tovrinax::net

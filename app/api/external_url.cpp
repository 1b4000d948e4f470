#include "api/external_url.hpp"

#include "records/text_basics.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tovrinax::api {
namespace {

// Addresses are read as a browser's address bar reads them (the WHATWG URL Standard), so that a
// link that works in the browser works here, and the browser is handed exactly the address it
// would have made of it: host in its ASCII form, path, query and fragment percent-encoded.

constexpr std::string_view invalid_url = "Invalid external URL";
constexpr std::string_view scheme_refused = "Only HTTPS external URLs are allowed";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Control characters and blanks at either end are dropped, tabs and line breaks inside removed.
std::string tidied(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

enum class EncodeSet { fragment, special_query, path, userinfo };

bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c >= 0x7f) return true;  // controls, DEL and every byte of a non-ASCII character
  std::string_view extra;
  switch (set) {
    case EncodeSet::fragment: extra = " \"<>`"; break;
    case EncodeSet::special_query: extra = " \"#<>'"; break;
    case EncodeSet::path: extra = " \"#<>?`{}"; break;
    case EncodeSet::userinfo: extra = " \"#<>?^`{}/:;=@[\\]|"; break;
  }
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_encoded(std::string_view text, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (needs_encoding(c, set)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values past 2^32 are
// capped, as they fail the range check all the same.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = radix == 16 ? (is_hex_digit(c) ? hex_value(c) : -1) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A host whose last label is a number is an IPv4 address, or no host at all.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_host(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// "[...]" in its shortest form: lower-case hex, the first longest run of two or more zero pieces
// written as "::".
std::optional<std::string> ipv6_host(std::string_view inside) {
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET6, std::string(inside).c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) best = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i < 7) out += ':';
  }
  return out + "]";
}

// The host of an http(s)-like address: IPv6 in brackets, IPv4 in any of its spellings, or a domain
// name turned into its ASCII form by UTS #46, the mapping browsers use.
std::optional<std::string> special_host(std::string_view text) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']')) return std::nullopt;
    return ipv6_host(text.substr(1, text.size() - 2));
  }
  auto domain = percent_decoded(text);
  if (domain.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string ascii(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  auto length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), ascii.data(),
                                       static_cast<int32_t>(ascii.size()), &info, &status);
  uidna_close(idna);
  // Browsers neither check hyphens nor DNS lengths.
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || length <= 0) return std::nullopt;
  ascii.resize(static_cast<std::size_t>(length));
  for (unsigned char c : ascii)
    if (is_forbidden_domain_char(c)) return std::nullopt;
  if (ends_in_a_number(ascii)) return ipv4_host(ascii);
  return ascii;
}

struct Authority {
  std::string_view userinfo;  // before the last "@", if any
  std::string_view host;
  std::optional<std::string_view> port;
};

Authority split_authority(std::string_view text) {
  Authority authority;
  if (auto at = text.rfind('@'); at != std::string_view::npos) {
    authority.userinfo = text.substr(0, at);
    text.remove_prefix(at + 1);
  }
  bool in_brackets = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') in_brackets = true;
    if (text[i] == ']') in_brackets = false;
    if (text[i] == ':' && !in_brackets) {
      authority.port = text.substr(i + 1);
      text = text.substr(0, i);
      break;
    }
  }
  authority.host = text;
  return authority;
}

struct Port {
  bool valid = true;
  std::optional<int> number;  // none: the scheme's default
};

// Digits only, at most 65535; an empty port or the scheme's default port is no port.
Port parse_port(std::optional<std::string_view> text, std::string_view scheme) {
  if (!text || text->empty()) return {};
  int port = 0;
  for (char c : *text) {
    if (!is_digit(c)) return {.valid = false};
    port = port * 10 + (c - '0');
    if (port > 65535) return {.valid = false};
  }
  if (port == default_port(scheme)) return {};
  return {.number = port};
}

bool is_single_dot(std::string_view segment) { return segment == "." || ascii_lowercase(segment) == "%2e"; }

bool is_double_dot(std::string_view segment) {
  auto lower = ascii_lowercase(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A path of an http(s)-like address, "\" read as "/", with "." and ".." segments resolved.
std::string special_path(std::string_view text) {
  if (text.empty()) return "/";
  text.remove_prefix(1);  // the "/" (or "\") that ended the authority
  std::vector<std::string> segments;
  for (std::size_t start = 0;;) {
    auto end = text.find_first_of("/\\", start);
    auto segment = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    bool last = end == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encoded(segment, EncodeSet::path));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

struct WebAddress {
  std::string scheme;
  bool has_host = false;
  std::string serialized;  // written out for http(s)-like schemes only
};

// The address of an http(s)-like scheme after "scheme:": slashes before the host are optional, as
// in "https:example.org".
std::optional<WebAddress> parse_special(std::string scheme, std::string_view rest) {
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  auto authority_end = rest.find_first_of("/\\?#");
  auto authority = split_authority(rest.substr(0, authority_end));
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  auto host = special_host(authority.host);
  if (!host) return std::nullopt;
  auto port = parse_port(authority.port, scheme);
  if (!port.valid) return std::nullopt;

  std::string userinfo;
  if (!authority.userinfo.empty()) {
    auto colon = authority.userinfo.find(':');
    auto user = percent_encoded(authority.userinfo.substr(0, colon), EncodeSet::userinfo);
    auto password = colon == std::string_view::npos
                        ? std::string()
                        : percent_encoded(authority.userinfo.substr(colon + 1), EncodeSet::userinfo);
    if (!user.empty() || !password.empty()) userinfo = user + (password.empty() ? "" : ":" + password) + "@";
  }
  auto fragment_at = rest.find('#');
  auto fragment = fragment_at == std::string_view::npos ? std::optional<std::string_view>() : rest.substr(fragment_at + 1);
  rest = rest.substr(0, fragment_at);
  auto query_at = rest.find('?');
  auto query = query_at == std::string_view::npos ? std::optional<std::string_view>() : rest.substr(query_at + 1);
  rest = rest.substr(0, query_at);

  WebAddress address{.scheme = std::move(scheme), .has_host = true};
  address.serialized = address.scheme + "://" + userinfo + *host + (port.number ? ":" + std::to_string(*port.number) : "") +
                       special_path(rest);
  if (query) address.serialized += "?" + percent_encoded(*query, EncodeSet::special_query);
  if (fragment) address.serialized += "#" + percent_encoded(*fragment, EncodeSet::fragment);
  return address;
}

// Any other scheme is only checked, never written out: "//" starts a host of any text but the
// forbidden characters, everything else ("mailto:", "javascript:", "data:") is an opaque path.
std::optional<WebAddress> parse_other(std::string scheme, std::string_view rest) {
  WebAddress address{.scheme = std::move(scheme)};
  if (!rest.starts_with("//")) return address;
  rest.remove_prefix(2);
  auto authority = split_authority(rest.substr(0, rest.find_first_of("/?#")));
  if (authority.host.starts_with('[')) {
    if (!authority.host.ends_with(']') || !ipv6_host(authority.host.substr(1, authority.host.size() - 2)))
      return std::nullopt;
  } else {
    for (unsigned char c : authority.host)
      if (is_forbidden_host_char(c)) return std::nullopt;
  }
  if (!parse_port(authority.port, address.scheme).valid) return std::nullopt;
  address.has_host = !authority.host.empty();
  return address;
}

std::optional<WebAddress> parse_web_address(std::string_view input) {
  auto text = tidied(input);
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  auto scheme = ascii_lowercase(std::string_view(text).substr(0, colon));
  auto rest = std::string_view(text).substr(colon + 1);
  // A file address is refused whatever it names, so its own rules need not be followed here.
  if (scheme == "file") return WebAddress{.scheme = scheme};
  if (is_special(scheme)) return parse_special(std::move(scheme), rest);
  return parse_other(std::move(scheme), rest);
}

}  // namespace

std::expected<std::string, std::string> validate_external_url(std::string_view url) {
  auto address = parse_web_address(url);
  if (!address) return std::unexpected(std::string(invalid_url));
  if (address->scheme != "https" || !address->has_host) return std::unexpected(std::string(scheme_refused));
  return address->serialized;
}

}  // namespace tovrinax::api

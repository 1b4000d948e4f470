#include "api/external_url.hpp"

#include "net/url.hpp"
#include "records/text_basics.hpp"

namespace tovrinax::api {
namespace {

constexpr std::string_view invalid_url = "Invalid external URL";
constexpr std::string_view scheme_refused = "Only HTTPS external URLs are allowed";

bool is_scheme_char(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme before the first ":" in lower case; none when the text does not start with one.
std::optional<std::string> scheme_of(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
  return ascii_lowercase(text.substr(0, colon));
}

// As a browser reads a typed address: control characters and blanks at either end are dropped,
// tabs and line breaks inside are removed.
std::string tidied(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

std::expected<std::string, std::string> validate_external_url(std::string_view url) {
  auto text = tidied(url);
  auto scheme = scheme_of(text);
  if (!scheme) return std::unexpected(std::string(invalid_url));
  std::optional<net::ParsedUrl> parsed;
  if (text.find("://") != std::string::npos) {
    parsed = net::parse_url(text);
    if (!parsed) return std::unexpected(std::string(invalid_url));
  }
  if (*scheme != "https") return std::unexpected(std::string(scheme_refused));
  if (!parsed) return std::unexpected(std::string(invalid_url));
  if (parsed->host.empty()) return std::unexpected(std::string(scheme_refused));
  return parsed->serialized;
}

}  // namespace tovrinax::api

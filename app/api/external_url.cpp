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

bool has_control_or_space(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::expected<std::string, std::string> validate_external_url(std::string_view url) {
  auto scheme = scheme_of(url);
  if (!scheme) return std::unexpected(std::string(invalid_url));
  if (*scheme == "mailto") {
    auto address = url.substr(url.find(':') + 1);
    if (address.empty() || has_control_or_space(address)) return std::unexpected(std::string(invalid_url));
    return "mailto:" + std::string(address);
  }
  if (*scheme != "http" && *scheme != "https") return std::unexpected(std::string(scheme_refused));
  auto parsed = net::parse_url(url);
  if (!parsed) return std::unexpected(std::string(invalid_url));
  if (parsed->host.empty()) return std::unexpected(std::string(scheme_refused));
  return parsed->serialized;
}

}  // namespace tovrinax::api

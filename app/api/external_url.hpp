// The check of an outside address before it is handed to the desktop's opener: only web pages
// (http, https, with a host) and e-mail addresses (mailto) leave the program; file, javascript and
// every other scheme are refused.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovrinax::api {

// The address written out again in normal form, or "Invalid external URL" / "Only HTTPS external
// URLs are allowed".
std::expected<std::string, std::string> validate_external_url(std::string_view url);

}  // namespace tovrinax::api

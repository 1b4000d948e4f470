// The check of an outside address before it is handed to the desktop's opener: only https pages
// with a host leave the program; http, file, mailto, javascript and every other scheme are refused.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovrinax::api {

// The address as a browser reads it, written out again (scheme and host in lower case, an
// international host in its ASCII form, "/" for an empty path, no default port, what needs it
// percent-encoded), or "Invalid external URL" / "Only HTTPS external URLs are allowed".
std::expected<std::string, std::string> validate_external_url(std::string_view url);

}  // namespace tovrinax::api

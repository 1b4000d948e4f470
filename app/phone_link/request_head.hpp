// The head of one HTTP/1.1 request as the phone-link server reads it from a phone: the request
// line and the header fields, with strict limits, since every byte comes from the network.
// Plain C++20 with no other dependency, so the fuzz target can build it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::phone_link {

inline constexpr std::size_t max_request_head_bytes = 16384;
inline constexpr std::size_t max_request_header_fields = 100;

struct RequestHead {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target without its query; "/" when empty
  bool http_1_0 = false;
  // Names in ASCII lower case; values without surrounding blanks and tabs, otherwise unchanged.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first field of that (lower-case) name; none when absent.
  std::optional<std::string_view> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

enum class HeadStatus { incomplete, complete, bad };

struct HeadParse {
  HeadStatus status = HeadStatus::incomplete;
  RequestHead head;
  std::size_t consumed = 0;  // bytes of the head, blank line included, when complete
};

// Reads the head at the start of `buffer`. Incomplete while the blank line has not arrived (and
// the buffer is still within `max_bytes`); bad for a malformed request line or field, an
// obsolete folded line, more than `max_request_header_fields` fields or a head over `max_bytes`.
// Lines end with CRLF.
HeadParse parse_request_head(std::string_view buffer, std::size_t max_bytes = max_request_head_bytes);

// Every byte visible ASCII (0x20 to 0x7E) or a tab.
bool is_visible_ascii(std::string_view value);

// An unsigned decimal number that fits in 64 bits, one leading "+" allowed, nothing else (no
// blanks, no "-").
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace tovrinax::phone_link

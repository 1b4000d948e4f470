/*
 * Splits the bytes received so far into a request line and header fields, or says that more are
 * needed or that the head is malformed. parse_request_head finds the end of the head first and
 * only then reads it line by line; the first malformed line ends the work. Nothing is kept between
 * calls, so the caller passes the whole buffer again once more bytes have come.
 */
#include "phone_link/request_head.hpp"

#include "records/text_basics.hpp"

#include <limits>

namespace tovrinax::phone_link {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// Exactly two blanks are allowed: "GET  /a HTTP/1.1" has three and is refused. The head is written
// only after the method and the target have passed.
bool parse_request_line(std::string_view line, RequestHead& head) {
  auto first = line.find(' ');
  if (first == std::string_view::npos) return false;
  auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return false;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (method.size() > 16 || !is_token(method)) return false;
  if (target.empty() || target.front() != '/') return false;
  // Bytes from 0x80 up are refused whether char is signed or not: signed they are negative and
  // fall under the first test, unsigned they fall under the second.
  for (char c : target)
    if (c <= 0x20 || c >= 0x7F) return false;
  if (version == "HTTP/1.0") {
    head.http_1_0 = true;
  } else if (version != "HTTP/1.1") {
    return false;
  }
  head.method = std::string(method);
  head.target = std::string(target);
  // Cut at the query, then at a fragment: "/a?x=1" and "/a#b" both give "/a".
  std::string_view path = target.substr(0, target.find('?'));
  path = path.substr(0, path.find('#'));
  head.path = path.empty() ? "/" : std::string(path);
  return true;
}

bool parse_field(std::string_view line, RequestHead& head) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  if (!is_token(name)) return false;  // also refuses a blank before the colon
  std::string_view value = trim_spaces_and_tabs(line.substr(colon + 1));
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == 0x7F || (byte < 0x20 && c != '\t')) return false;
  }
  head.headers.emplace_back(ascii_lowercase(name), std::string(value));
  return true;
}

}  // namespace

// The view points into headers and holds only while this head lives unchanged.
std::optional<std::string_view> RequestHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

std::size_t RequestHead::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& field : headers)
    if (field.first == name) ++n;
  return n;
}

HeadParse parse_request_head(std::string_view buffer, std::size_t max_bytes) {
  HeadParse result;
  auto end = buffer.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // A bare line feed is no line end here; a head that cannot end within the limit is refused
    // at once rather than read further.
    result.status = buffer.size() > max_bytes ? HeadStatus::bad : HeadStatus::incomplete;
    return result;
  }
  if (end + 4 > max_bytes) {
    result.status = HeadStatus::bad;
    return result;
  }
  std::string_view text = buffer.substr(0, end + 2);  // every line with its CRLF
  std::size_t position = 0;
  bool first_line = true;
  while (position < text.size()) {
    auto line_end = text.find("\r\n", position);
    // The text ends with a CRLF, so line_end is always found here.
    std::string_view line = text.substr(position, line_end - position);
    position = line_end + 2;
    if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
      result.status = HeadStatus::bad;
      return result;
    }
    // Stays false for a line that starts with a blank or tab, which is how folded lines are
    // refused.
    bool ok = false;
    if (first_line) {
      ok = parse_request_line(line, result.head);
      first_line = false;
    } else if (!line.empty() && line.front() != ' ' && line.front() != '\t') {
      // Tested before the field is added: the hundredth is still taken, the next one makes the
      // head bad.
      ok = result.head.headers.size() < max_request_header_fields && parse_field(line, result.head);
    }
    if (!ok) {
      result.status = HeadStatus::bad;
      // Drops the fields read so far, so a refused request hands on nothing half read.
      result.head = RequestHead{};
      return result;
    }
  }
  result.status = HeadStatus::complete;
  // The body starts here: for "GET / HTTP/1.1" without fields, 14 + 4 = 18.
  result.consumed = end + 4;
  return result;
}

// The empty text passes. parse_field lets bytes from 0x80 up through, so code that needs plain
// text asks here for the value it uses.
bool is_visible_ascii(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (c != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) { return parse_unsigned(value); }

}  // namespace tovrinax::phone_link

/*
 * Works on the bytes of a text, with knowledge of UTF-8 only where a character may take several
 * bytes. The trimming functions and the date function return views into their argument, so that
 * text must outlive the result; the others that produce text build a new string. Letter case is
 * changed by ASCII arithmetic, so the locale has no influence.
 */
#include "records/text_basics.hpp"

#include "records/utf8.hpp"

#include <algorithm>
#include <array>

namespace tovrinax {
namespace {

// UTF-8 forms of the White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> wide_spaces = {
    "\u3000", "\u00A0", "\u0085", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
};

// Length of the white space character at the start (or end) of `text`; 0 when there is none.
std::size_t space_at(std::string_view text, bool at_end) {
  if (text.empty()) return 0;
  char edge = at_end ? text.back() : text.front();
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
  for (std::string_view space : wide_spaces) {
    if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

// Each turn removes one whole white space character, up to three bytes, so a multi-byte character
// is never cut. A text of white space only ends up empty.
std::string_view trim_whitespace(std::string_view text) {
  while (std::size_t n = space_at(text, false)) text.remove_prefix(n);
  while (std::size_t n = space_at(text, true)) text.remove_suffix(n);
  return text;
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string ascii_uppercase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes must be compared first, because std::equal reads as many bytes from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string lowercase_hex(std::string_view bytes) {
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  // Unsigned bytes keep the index within 0 to 15: 0xAF gives digits 10 and 15, written as af.
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::string_view date_of_time_stamp(std::string_view stamp) {
  // The byte after the tenth must not be a continuation byte (10xxxxxx), or the cut would split a
  // character. A text of ten bytes or fewer comes back whole.
  if (stamp.size() > 10 && (static_cast<unsigned char>(stamp[10]) & 0xC0) != 0x80) return stamp.substr(0, 10);
  return stamp;
}

std::string safe_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // As a signed char, every byte from 0x80 up would be negative, count as below 0x20 and turn
    // non-ASCII letters into underscores.
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool refused = c < 0x20 || c == 0x7F || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
    // C1 control characters U+0080 … U+009F are C2 80 … C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += '_';
        ++i;
        continue;
      }
    }
    out += refused ? '_' : static_cast<char>(c);
  }
  // Trimming comes after the replacement, so a tab at an end has already become an underscore and
  // stays, while outer spaces go.
  return std::string(trim_whitespace(out));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    // Keeps where the sequence began, so that a valid character is copied with its original bytes.
    std::size_t from = at;
    if (next_code_point(bytes, at))
      out.append(bytes.substr(from, at - from));
    else
      append_utf8(out, replacement_character);
  }
  return out;
}

}  // namespace tovrinax

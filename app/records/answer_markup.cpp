/*
 * Finds chat-template markers and plain tags in text, and cuts out tagged blocks. The searches
 * work on byte offsets, with npos for no match.
 */
#include "records/answer_markup.hpp"

#include <algorithm>
#include <array>

namespace tovrinax {
namespace {

// Markers outside the "<|name|>" and "<｜name｜>" forms.
constexpr std::array<std::string_view, 6> fixed_markers = {"<start_of_turn>", "<end_of_turn>", "<|turn>", "<turn|>",
                                                           "[INST]", "[/INST]"};

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where the first name between `open` and `close` begins (at its `open`), or npos.
std::size_t first_delimited_name(std::string_view text, std::string_view open, std::string_view close) {
  // Resumes one byte further after a failed match, so "<|<|a|>" is still found, at offset 2.
  for (auto at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    // The window bounds the search for `close` but leaves room for it after a name of the greatest
    // length.
    auto name = text.substr(at + open.size(), longest_marker_name + close.size());
    auto end = name.find(close);
    if (end == 0 || end == std::string_view::npos || end > longest_marker_name) continue;
    if (std::none_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char c) { return is_blank(c) || c == '<' || c == '>' || c == '|'; }))
      return at;
  }
  return std::string_view::npos;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

}  // namespace

std::size_t first_template_marker(std::string_view text) {
  // npos is the largest value, so min picks the earliest match and stays npos when there is none.
  std::size_t first = std::min(first_delimited_name(text, "<|", "|>"), first_delimited_name(text, "<｜", "｜>"));
  for (std::string_view marker : fixed_markers) first = std::min(first, text.find(marker));
  return first;
}

bool holds_template_marker(std::string_view text) { return first_template_marker(text) != std::string_view::npos; }

// With no names given, any tag name counts. Names compare case-sensitively.
bool holds_markup_tag(std::string_view text, std::span<const std::string_view> names) {
  for (auto at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    auto rest = text.substr(at + 1);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty() || !is_letter(rest.front())) continue;
    std::size_t length = 1;
    while (length < rest.size() && is_name_char(rest[length])) ++length;
    // Only a bare "<name>" or "</name>" counts; attributes or a space before ">" rule it out.
    if (length == rest.size() || rest[length] != '>') continue;
    auto name = rest.substr(0, length);
    if (names.empty() || std::find(names.begin(), names.end(), name) != names.end()) return true;
  }
  return false;
}

// With "<t>" and "</t>", "a<t<t>x</t>>b</t>c" first becomes "a<t>b</t>c", then "ac". `open` must
// not be empty: each pass removes at least that much, which ends the loop.
void drop_tagged_blocks(std::string& text, std::string_view open, std::string_view close) {
  // Looked for from the start again: the text either side of a dropped block may spell one more.
  for (auto at = text.find(open); at != std::string::npos; at = text.find(open)) {
    auto end = text.find(close, at);
    if (end == std::string::npos) {
      // A block that is never closed runs to the end of the text.
      text.resize(at);
      return;
    }
    text.erase(at, end + close.size() - at);
  }
}

}  // namespace tovrinax

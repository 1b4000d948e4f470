/*
 * Turns a language model's reply into usable data and prepares the text and items that go into a
 * prompt. A reply is cut down to one JSON object and repaired where quotes, commas or closing
 * brackets are wrong or absent. A summary is split into numbered sections, rendered with [S1]
 * style labels, and a reference in a reply is resolved against the same list, so both steps must
 * use the same sections. Lengths are counted in code points, which is why text is decoded before
 * it is cut. The functions keep no state between calls.
 */
#include "projects/reply_reading.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/answer_markup.hpp"

#include <unicode/uchar.h>

#include <array>

namespace tovrinax::projects {
namespace {

using meeting_search::decode_utf8;
using meeting_search::encode_utf8;

// An upper bound for all statuses together; resolved items have the lower cap below within it.
constexpr std::size_t prompt_items = 80;
constexpr std::size_t resolved_items = 20;
constexpr std::size_t cut_section_minimum = 200;

void erase_all(std::string& text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Cuts a comma (and the white space after it) that ends the output.
void drop_trailing_comma(std::u32string& out) {
  // White space after the comma goes with it, but white space without a comma before it stays.
  auto end = out.size();
  while (end > 0 && meeting_search::is_white_space(out[end - 1])) --end;
  if (end > 0 && out[end - 1] == U',') out.resize(end - 1);
}

// The stack holds the closing brackets still owed, innermost last, so it is walked backwards. With
// {"a":[1, and both brackets open, the comma is dropped and the result is {"a":[1]}.
std::u32string close_containers(std::u32string out, const std::u32string& stack) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    drop_trailing_comma(out);
    out.push_back(*it);
  }
  return out;
}

bool parses(const std::string& text) { return Json::accept(text); }

// Covers letters of all scripts and also number characters that are not decimal digits, such as
// Roman numerals and superscripts.
bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::u32string trimmed_chars(std::string_view text) {
  auto chars = decode_utf8(text);
  return std::u32string(meeting_search::trim_white_space(chars));
}

std::string trim_text(std::string_view text) { return encode_utf8(trimmed_chars(text)); }

struct KindWords {
  ItemKind kind;
  std::vector<std::string_view> words;
};

}  // namespace

// Copies the first object character by character, repairing as it goes, and stops when its
// outermost bracket closes. If the input ends earlier, the object is closed by force or cut back
// to an earlier point. Empty only when the reply has no opening brace; an object that closed by
// itself is returned without a parse check.
std::optional<std::string> extract_llm_json(std::string_view reply) {
  std::string text(reply);
  // Removed first, because a brace inside the reasoning would otherwise be taken for the start of
  // the object.
  drop_tagged_blocks(text, "<think>", "</think>");
  erase_all(text, "```json");
  erase_all(text, "```JSON");
  erase_all(text, "```");
  auto start = text.find('{');
  if (start == std::string::npos) return std::nullopt;
  auto input = decode_utf8(std::string_view(text).substr(start));

  std::u32string out;
  out.reserve(input.size() + 8);
  std::u32string stack;
  // Places where the output can be cut and still be closed: the length of out and the brackets
  // owed at that moment. They are recorded only outside strings, so a cut never lands inside one.
  std::vector<std::pair<std::size_t, std::u32string>> checkpoints;
  // The opening quote decides what ends a string: a plain one ends at a straight quote, a curly
  // one at the right curly quote.
  enum class In { none, plain, curly } in = In::none;
  bool escaped = false;
  for (char32_t c : input) {
    if (in == In::none) {
      if (c == U'"' || c == U'\u201D') {
        out.push_back(U'"');
        in = In::plain;
      } else if (c == U'\u201C') {
        out.push_back(U'"');
        in = In::curly;
      } else if (c == U',') {
        // Taken before the comma is written, so cutting here also removes the comma and the
        // unfinished member after it.
        checkpoints.emplace_back(out.size(), stack);
        out.push_back(c);
      } else if (c == U'{' || c == U'[') {
        stack.push_back(c == U'{' ? U'}' : U']');
        out.push_back(c);
        checkpoints.emplace_back(out.size(), stack);
      } else if (c == U'}' || c == U']') {
        drop_trailing_comma(out);
        if (!stack.empty() && stack.back() == c) stack.pop_back();
        out.push_back(c);
        if (stack.empty()) return encode_utf8(out);
      } else {
        out.push_back(c);
      }
      continue;
    }
    // Must come before the quote tests: an escaped quote belongs to the string and may not end it.
    if (escaped) {
      out.push_back(c);
      escaped = false;
    } else if ((in == In::plain && c == U'"') || (in == In::curly && c == U'\u201D')) {
      out.push_back(U'"');
      in = In::none;
    } else if (c == U'\t') {
      // JSON does not allow raw control characters in a string, so tabs and line feeds are written
      // as escapes.
      out += U"\\t";
    } else if (c == U'\n') {
      out += U"\\n";
    } else if (c == U'\r') {
      // dropped
    } else if (in == In::curly && c == U'"') {
      out += U"\\\"";
    } else if (c == U'\\') {
      out.push_back(c);
      escaped = true;
    } else {
      out.push_back(c);
    }
  }

  // A copy, since the checkpoints below hold lengths into the unclosed out.
  std::u32string closed = out;
  if (in != In::none) {
    // A backslash left at the end would escape the quote added next and leave the string open.
    if (escaped && !closed.empty()) closed.pop_back();
    closed.push_back(U'"');
  }
  auto candidate = encode_utf8(close_containers(std::move(closed), stack));
  if (parses(candidate)) return candidate;
  // Newest first, to lose as little as possible. For {"a":1,"b": the forced close gives a member
  // without a value, and the cut before the comma gives {"a":1}. At worst the cut after the first
  // brace gives {}.
  for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it) {
    auto earlier = encode_utf8(close_containers(out.substr(0, it->first), it->second));
    if (parses(earlier)) return earlier;
  }
  return candidate;
}

// Looks for the words anywhere in the text, group by group, so table order settles a tie: "risk
// decision" is a decision, although risk comes first in the text.
std::optional<ItemKind> parse_item_kind(std::string_view word) {
  static const std::array<KindWords, 4> table = {{
      {ItemKind::decision, {"decision", "decide", "決定", "決議", "結論"}},
      {ItemKind::todo, {"todo", "to-do", "action", "task", "待辦", "任務", "行動", "追蹤"}},
      {ItemKind::issue, {"issue", "risk", "problem", "question", "blocker", "問題", "風險", "疑問", "卡關"}},
      {ItemKind::info, {"info", "fact", "number", "metric", "note", "資訊", "數字", "數據", "事實", "背景", "其他"}},
  }};
  auto lowered = meeting_search::lowercase(trim_text(word));
  if (lowered.empty()) return std::nullopt;
  for (const auto& group : table) {
    for (auto candidate : group.words)
      if (lowered.find(candidate) != std::string::npos) return group.kind;
  }
  return std::nullopt;
}

std::string normalize_item_text(std::string_view text) {
  std::u32string kept;
  for (char32_t c : decode_utf8(text))
    if (is_alphanumeric(c)) kept.push_back(c);
  return encode_utf8(meeting_search::lowercase(kept));
}

// The ellipsis comes on top of the limit: "abcdef" with a limit of 3 gives "abc…", four
// characters.
std::string shorten_text(std::string_view text, std::size_t max_chars) {
  auto chars = trimmed_chars(text);
  if (chars.size() <= max_chars) return encode_utf8(chars);
  return encode_utf8(chars.substr(0, max_chars)) + "…";
}

std::vector<SummarySection> split_summary_sections(std::string_view summary) {
  std::vector<SummarySection> sections;
  std::string title;
  std::string body;
  // Text before the first heading becomes a section with an empty title. A heading without body
  // text yields no section and uses up no number, so indexes run from 1 without gaps and equal
  // position plus one.
  auto close = [&] {
    auto trimmed = trim_text(body);
    if (!trimmed.empty()) sections.push_back({title, std::move(trimmed), sections.size() + 1});
    title.clear();
    body.clear();
  };
  std::size_t at = 0;
  while (at < summary.size()) {
    auto end = summary.find('\n', at);
    std::string_view line = summary.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? summary.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto chars = decode_utf8(line);
    std::size_t lead = 0;
    while (lead < chars.size() && meeting_search::is_white_space(chars[lead])) ++lead;
    std::size_t hashes = 0;
    while (lead + hashes < chars.size() && chars[lead + hashes] == U'#') ++hashes;
    std::size_t after = lead + hashes;
    // "#tag" has no space after the mark and stays body text, as does a line with seven marks.
    bool heading = hashes >= 1 && hashes <= 6 && (after == chars.size() || chars[after] == U' ');
    if (heading) {
      std::u32string rest(meeting_search::trim_white_space(std::u32string_view(chars).substr(after)));
      std::size_t from = 0;
      std::size_t to = rest.size();
      while (from < to && rest[from] == U'*') ++from;
      while (to > from && rest[to - 1] == U'*') --to;
      auto heading_title = encode_utf8(meeting_search::trim_white_space(std::u32string_view(rest).substr(from, to - from)));
      // A heading with nothing left after removing marks and asterisks does not start a section;
      // the line is kept as body.
      if (!heading_title.empty()) {
        close();
        title = std::move(heading_title);
        continue;
      }
    }
    body.append(line);
    body.push_back('\n');
  }
  close();
  return sections;
}

std::string render_sections_for_prompt(const std::vector<SummarySection>& sections, std::size_t budget_chars) {
  std::u32string out;
  for (const auto& section : sections) {
    std::string piece = section.title.empty()
                            ? "[S" + std::to_string(section.index) + "]\n" + section.body + "\n\n"
                            : "[S" + std::to_string(section.index) + "] " + section.title + "\n" + section.body + "\n\n";
    auto chars = decode_utf8(piece);
    if (out.size() + chars.size() <= budget_chars) {
      out += chars;
      continue;
    }
    // A remainder of 200 characters or less is left unused instead of showing a scrap of the
    // section. Rendering stops here even if a later section would fit, and the closing note is
    // added beyond the budget.
    std::size_t remainder = budget_chars > out.size() ? budget_chars - out.size() : 0;
    if (remainder > cut_section_minimum) out += chars.substr(0, remainder);
    return encode_utf8(out) + "…（以下省略）\n";
  }
  return encode_utf8(out);
}

std::optional<std::size_t> resolve_section_ref(const Json& value, const std::vector<SummarySection>& sections) {
  auto in_range = [&](std::uint64_t n) -> std::optional<std::size_t> {
    if (n >= 1 && n <= sections.size()) return static_cast<std::size_t>(n);
    return std::nullopt;
  };
  if (value.is_number_unsigned()) return in_range(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    return n < 0 ? std::nullopt : in_range(static_cast<std::uint64_t>(n));
  }
  if (!value.is_string()) return std::nullopt;
  auto reference = trim_text(value.get<std::string>());
  // A text of nothing but brackets is erased whole, as the search then returns npos.
  reference.erase(0, reference.find_first_not_of('['));
  reference = trim_text(reference);
  std::string upper = reference;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool dropped_s = !upper.empty() && upper[0] == 'S';
  std::string_view rest = std::string_view(upper).substr(dropped_s ? 1 : 0);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // After an S more text may follow, so "S3 Risks" means section 3. Without it the whole text must
  // be digits, which leaves "2026 plan" to the title search.
  if (digits > 0 && (dropped_s || digits == rest.size())) {
    // Nineteen digits always fit in 64 bits, so stoull cannot throw.
    if (digits > 19) return std::nullopt;
    auto n = std::stoull(std::string(rest.substr(0, digits)));
    return in_range(n);
  }
  while (!reference.empty() && reference.back() == ']') reference.pop_back();
  reference = trim_text(reference);
  // An empty reference would be found in every title; untitled sections are skipped below for the
  // same reason.
  if (reference.empty() || sections.empty()) return std::nullopt;
  for (const auto& section : sections) {
    if (section.title.empty()) continue;
    if (section.title.find(reference) != std::string::npos || reference.find(section.title) != std::string::npos)
      return section.index;
  }
  return std::nullopt;
}

// The result points into items, which must outlive it unchanged. With 50 open items, noted ones
// get up to 2 * 30 / 3 = 20 places and resolved ones the last 10.
std::vector<const Item*> select_items_for_prompt(const std::vector<Item>& items) {
  auto last_of = [&](ItemStatus status, std::size_t keep) {
    std::vector<const Item*> chosen;
    for (const auto& item : items)
      if (item.status == status) chosen.push_back(&item);
    // Keeps the end of the list, so the earliest items are the ones dropped.
    if (chosen.size() > keep) chosen.erase(chosen.begin(), chosen.end() - static_cast<std::ptrdiff_t>(keep));
    return chosen;
  };
  auto open = last_of(ItemStatus::open, prompt_items);
  std::size_t n = open.size();
  auto noted = last_of(ItemStatus::noted, 2 * (prompt_items - n) / 3);
  std::size_t q = noted.size();
  // Uses the number of noted items actually chosen, so places they leave free pass to resolved
  // ones, up to 20.
  auto resolved = last_of(ItemStatus::resolved, std::min(resolved_items, prompt_items - n - q));
  open.insert(open.end(), noted.begin(), noted.end());
  open.insert(open.end(), resolved.begin(), resolved.end());
  return open;
}

}  // namespace tovrinax::projects

/*
 * Picks the transcript lines for a notes update and turns the model's Markdown reply into the next
 * LiveNotes. The reply is read twice: parse_live_notes first scans its headings to choose between
 * matching them by name or by position, then read_live_notes files each item line under the
 * section last opened. apply_copilot_notes_reply either refuses the result or stamps it with
 * progress carried on from the previous notes. Nothing is kept between calls, so the caller holds
 * the current notes and passes them back in.
 */
#include "copilot/notes.hpp"

#include "meeting_search/unicode_text.hpp"
#include "summary/llm_reply.hpp"
#include "text/messages.hpp"

#include <array>
#include <cmath>

namespace tovrinax::copilot {

using meeting_search::decode_utf8;
using meeting_search::encode_utf8;
using meeting_search::is_white_space;

namespace {

constexpr std::size_t batch_chars = 6000;
constexpr std::size_t section_items = 15;
constexpr std::size_t item_chars = 200;
// The order matches the indices section_of_heading returns and the order of LiveNotes::sections().
constexpr std::array<std::string_view, 4> section_titles = {"重點", "決定", "數字", "待辦"};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Works on code points so that a mark such as "：" is compared whole rather than byte by byte. The
// result is a view into the caller's characters, which must outlive it.
std::u32string_view trim_chars(std::u32string_view text, std::u32string_view set) {
  while (!text.empty() && set.find(text.front()) != std::u32string_view::npos) text.remove_prefix(1);
  while (!text.empty() && set.find(text.back()) != std::u32string_view::npos) text.remove_suffix(1);
  return text;
}

// Which section a heading names: 0 key points, 1 decisions, 2 numbers, 3 action items.
std::optional<std::size_t> section_of_heading(std::string_view heading) {
  // "**Decisions:**" is trimmed to "Decisions", lowercased and matched as section 1. Chinese words
  // may stand anywhere in the name but English ones must begin it, and the first match wins, so
  // "Key decisions" is section 0.
  auto chars = decode_utf8(heading);
  auto name = encode_utf8(trim_chars(chars, U" \t\r\n\u3000#*:："));
  name = trim_text(name);
  auto lower = meeting_search::lowercase(name);
  // Simplified Chinese headings too: the prompt asks a simplified-Chinese user's notes in it.
  if (contains(name, "重點") || contains(name, "要點") || contains(name, "摘要") || contains(name, "重点") ||
      contains(name, "要点") || lower.starts_with("key"))
    return 0;
  if (contains(name, "決定") || contains(name, "決議") || contains(name, "决定") || contains(name, "决议") ||
      lower.starts_with("decision"))
    return 1;
  if (contains(name, "數字") || contains(name, "數據") || contains(name, "数字") || contains(name, "数据") ||
      lower.starts_with("number"))
    return 2;
  if (contains(name, "待辦") || contains(name, "行動") || contains(name, "待办") || contains(name, "行动") ||
      lower.starts_with("action") || lower.starts_with("todo"))
    return 3;
  return std::nullopt;
}

// The length check keeps a lone "**", which both starts and ends with the mark, from counting as a
// heading.
bool is_heading_line(std::string_view line) {
  return line.starts_with("#") || (line.size() >= 4 && line.starts_with("**") && line.ends_with("**"));
}

std::string_view remove_list_marker(std::string_view line) {
  if (line.size() <= 1) return line;
  for (std::string_view marker : {"- ", "* ", "• "})
    if (line.starts_with(marker)) return line.substr(marker.size());
  // A number of one to three digits counts as a marker: "12. Ship it" has its dot at 2 and yields
  // "Ship it", while "2024. Review" stays whole.
  auto dot = line.find(". ");
  if (dot != std::string_view::npos && dot >= 1 && dot <= 3) {
    bool digits = true;
    for (std::size_t i = 0; i < dot; ++i) digits = digits && line[i] >= '0' && line[i] <= '9';
    if (digits) return line.substr(dot + 2);
  }
  return line;
}

}  // namespace

NotesWindow select_notes_window(const std::vector<TranscriptLine>& lines, double covered_until) {
  NotesWindow window;
  std::size_t first = 0;
  while (first < lines.size() && !(lines[first].end > covered_until + 0.01)) ++first;
  // Nothing new to cover gives an empty window with `more` false.
  if (first == lines.size()) return window;
  std::size_t total = char_count(lines[first].text);
  window.lines.push_back(lines[first]);
  std::size_t next = first + 1;
  for (; next < lines.size(); ++next) {
    auto count = char_count(lines[next].text);
    // Stopping before the line that would overflow keeps lines whole: after 5900 characters, a
    // line of 150 would make 6050 and is left for the next batch. The first line was added without
    // this test, so an overlong one cannot block progress.
    if (total + count > batch_chars) break;
    total += count;
    window.lines.push_back(lines[next]);
  }
  window.more = next < lines.size();
  return window;
}

std::pair<std::optional<double>, std::string> split_note_time_prefix(std::string_view line) {
  auto chars = decode_utf8(line);
  std::u32string_view text = chars;
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  constexpr std::array<std::pair<char32_t, char32_t>, 4> pairs = {
      {{U'[', U']'}, {U'(', U')'}, {U'（', U'）'}, {U'【', U'】'}}};
  // A bracket whose content is not a time is left alone, so "[draft] Budget" keeps its bracket as
  // part of the text, while "[12:34] - Budget" gives the time and "Budget".
  for (auto [open, close] : pairs) {
    if (text.empty() || text.front() != open) continue;
    auto closing = text.find(close, 1);
    if (closing == std::u32string_view::npos) continue;
    auto time = parse_clock_time(encode_utf8(text.substr(1, closing - 1)));
    if (!time) continue;
    auto rest = text.substr(closing + 1);
    while (!rest.empty() && (is_white_space(rest.front()) || rest.front() == U'-' || rest.front() == U':' ||
                             rest.front() == U'：'))
      rest.remove_prefix(1);
    return {time, encode_utf8(rest)};
  }
  std::size_t space = 0;
  while (space < text.size() && !is_white_space(text[space])) ++space;
  // An unbracketed time needs white space after it and a colon inside it. The colon keeps a
  // leading quantity, as in "300 units sold", from being taken for a time.
  if (space < text.size()) {
    auto token = text.substr(0, space);
    if (token.find(U':') != std::u32string_view::npos) {
      if (auto time = parse_clock_time(encode_utf8(token))) {
        auto rest = text.substr(space + 1);
        while (!rest.empty() && is_white_space(rest.front())) rest.remove_prefix(1);
        return {time, encode_utf8(rest)};
      }
    }
  }
  return {std::nullopt, encode_utf8(text)};
}

bool is_empty_note_item(std::string_view text) {
  auto chars = decode_utf8(text);
  // Brackets and full stops are stripped before the comparison, so "（無）。" becomes "無" and counts
  // as empty. The whole remainder must match, so "none of the rooms" is a real item.
  auto left = encode_utf8(trim_chars(meeting_search::trim_white_space(chars), U"().（）。"));
  if (left.empty()) return true;
  // The word for "none" in every language the prompts ask notes in, where a model writes it for an
  // empty section or an empty answer.
  for (std::string_view word :
       {"-", "無", "N/A", "none", "None", "沒有", "尚無", "暫無", "目前沒有", "无", "没有", "尚无", "暂无", "目前没有",
        "keine", "Keine", "nichts", "Nichts", "aucun", "Aucun", "aucune", "Aucune", "rien", "Rien", "ninguno",
        "Ninguno", "ninguna", "Ninguna", "nada", "Nada", "nenhum", "Nenhum", "nenhuma", "Nenhuma", "なし", "特になし",
        "없음", "कोई नहीं"})
    if (left == word) return true;
  return false;
}

namespace {

// `by_place`: the headings are the four sections in the order the prompt asks them, whatever
// they are called (a model writing in another language names them in it).
std::optional<LiveNotes> read_live_notes(const std::string& text, bool by_place) {
  LiveNotes notes;
  std::size_t headings_seen = 0;
  // These point into `notes`, so items pushed through them land in the value returned.
  auto sections = notes.sections();
  constexpr std::size_t none = 4;
  std::size_t current = none;  // the section the item lines go to
  bool recognised = false;
  std::size_t at = 0;
  // The `<=` with `at = end + 1` reads a last line that has no newline and still ends the loop on
  // empty text.
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    auto line = trim_text(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.starts_with("```")) continue;
    bool hash = line.starts_with("#");
    bool marked = line.size() >= 4 && line.starts_with("**") && line.ends_with("**");
    // Plain headings are accepted when short: "Numbers:" is exactly eight characters and
    // qualifies.
    bool colon = char_count(line) <= 8 && (line.ends_with(":") || line.ends_with("："));
    if (by_place && (hash || marked)) {
      // Stays below four because parse_live_notes sets `by_place` only after counting exactly four
      // headings with the same test. If the two tests came to differ, this index could run past
      // the sections.
      current = headings_seen++;
      recognised = true;
      continue;
    }
    if (hash || marked || colon) {
      if (auto section = section_of_heading(line)) {
        current = *section;
        recognised = true;
        continue;
      }
      // An unknown marked heading closes the open section, so its items are dropped instead of
      // joining the section before. An unknown short line ending in a colon is kept as an item if
      // a section is open.
      if (hash || marked) {
        current = none;
        continue;
      }
      if (current == none) continue;
    }
    if (current == none) continue;
    auto [time, rest] = split_note_time_prefix(remove_list_marker(line));
    auto item = trim_text(rest);
    // A marker can also follow an unbracketed time: "12:34 - Budget" leaves "- Budget" after the
    // split.
    std::size_t lead = 0;
    while (lead < item.size() && (item[lead] == '-' || item[lead] == '*')) ++lead;
    item = trim_text(std::string_view(item).substr(lead));
    auto& list = *sections[current];
    // Once a section is full, later items are dropped and the earliest stay.
    if (is_empty_note_item(item) || list.size() >= section_items) continue;
    list.push_back({truncate_with_ellipsis(item, item_chars), time});
  }
  // No heading recognised means unreadable, which the caller tells apart from recognised sections
  // without items.
  if (!recognised) return std::nullopt;
  return notes;
}

}  // namespace

std::optional<LiveNotes> parse_live_notes(std::string_view reply) {
  auto text = summary::strip_think_blocks(reply).text;
  // Four headings of which some name no section, and the others name the section of their place,
  // are the four sections in their order.
  std::size_t headings = 0, named = 0;
  bool in_place = true;
  for (std::size_t at = 0; at <= text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    auto line = trim_text(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (!is_heading_line(line)) continue;
    if (auto section = section_of_heading(line)) {
      ++named;
      in_place = in_place && *section == headings;
    }
    ++headings;
  }
  // "Key points, Entscheidungen, Numbers, Aufgaben" has two named headings, both in their own
  // places, so all four are read by position. With "Numbers" first, `in_place` turns false and
  // names decide, as they do when all four are named.
  return read_live_notes(text, headings == 4 && named < 4 && in_place);
}

std::expected<LiveNotes, std::string> apply_copilot_notes_reply(InterfaceLanguage language, const LiveNotes& previous,
                                                                std::string_view reply, double covered_until,
                                                                const std::string& updated_at) {
  auto parsed = parse_live_notes(reply);
  if (!parsed) return std::unexpected(lookup_message(language, "copilot.notesUnreadable"));
  // An empty reply is accepted while the previous notes are empty too, and refused once there is
  // something to lose.
  if (parsed->empty() && !previous.empty()) return std::unexpected(lookup_message(language, "copilot.notesEmpty"));
  // A time that cannot belong to the covered transcript is removed but its item stays. With
  // `covered_until` at 600, 600.8 is kept and 605 is cleared.
  for (auto* section : parsed->sections())
    for (auto& item : *section)
      if (item.t && (!std::isfinite(*item.t) || *item.t < 0 || *item.t > covered_until + 1)) item.t.reset();
  // Coverage does not move backwards, and a NaN leaves it where it was.
  parsed->covered_until = std::isnan(covered_until) ? previous.covered_until
                                                    : std::max(previous.covered_until, covered_until);
  parsed->revision = previous.revision + 1;
  parsed->updated_at = updated_at;
  return *parsed;
}

std::string render_live_notes_markdown(const LiveNotes& notes) {
  std::string out;
  auto sections = notes.sections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    out.append("## ").append(section_titles[i]).append("\n");
    // is_empty_note_item recognises this placeholder, so it does not come back as an item when the
    // Markdown is parsed again.
    if (sections[i]->empty()) out.append("- （無）\n");
    for (const auto& item : *sections[i]) {
      out.append("- ");
      if (item.t) out.append("[").append(clock_text(*item.t)).append("] ");
      out.append(item.text).append("\n");
    }
    // The blank line separates sections; the one after the last section is trimmed off below.
    out.append("\n");
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace tovrinax::copilot

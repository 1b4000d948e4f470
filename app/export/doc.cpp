#include "export/doc.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "text/replace_all.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <functional>
#include <set>
#include <span>

namespace tovrinax::export_docs {
namespace {

using meeting_search::decode_utf8;
using meeting_search::encode_utf8;
using meeting_search::is_white_space;

std::string trimmed(std::string_view text) { return std::string(trim_whitespace(text)); }

bool starts_with_web_scheme(std::string_view target) {
  return target.starts_with("http://") || target.starts_with("https://");
}

bool escapable(char32_t c) {
  return std::u32string_view(U"\\`*_[]()#|>-").find(c) != std::u32string_view::npos;
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Whether the "<" at `at` opens an autolink that Markdown readers show as a link:
// "<https://mirola.app>" (a scheme of two letters or more, then a colon) or "<ana@example.com>",
// up to a ">" with no space or "<" between.
bool opens_autolink(std::u32string_view s, std::size_t at) {
  auto close = s.find(U'>', at + 1);
  if (close == std::u32string_view::npos) return false;
  auto inside = s.substr(at + 1, close - at - 1);
  if (inside.empty() || std::ranges::any_of(inside, [](char32_t c) { return c <= 0x20 || c == U'<' || is_white_space(c); }))
    return false;
  auto colon = inside.find(U':');
  if (colon != std::u32string_view::npos && colon >= 2 && colon <= 32 && is_ascii_letter(inside.front()) &&
      std::ranges::all_of(inside.substr(0, colon), [](char32_t c) {
        return is_ascii_letter(c) || (c >= U'0' && c <= U'9') || c == U'+' || c == U'.' || c == U'-';
      }))
    return true;
  auto at_sign = inside.find(U'@');
  return at_sign != std::u32string_view::npos && at_sign > 0 && at_sign + 1 < inside.size() &&
         inside.find(U'@', at_sign + 1) == std::u32string_view::npos;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::string normal = replace_all(text, "\r\n", "\n");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < normal.size()) {
    auto end = normal.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(normal.substr(start));
      break;
    }
    lines.push_back(normal.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string_view trim_leading_whitespace(std::string_view text) {
  auto whole = trim_whitespace(text);
  if (whole.empty()) return whole;
  return text.substr(static_cast<std::size_t>(whole.data() - text.data()));
}

std::string remove_all_whitespace(std::string_view text) {
  std::u32string out;
  for (char32_t c : decode_utf8(text))
    if (!is_white_space(c)) out.push_back(c);
  return encode_utf8(out);
}

bool is_rule_line(std::string_view line) {
  auto squeezed = remove_all_whitespace(line);
  if (squeezed.size() < 3) return false;
  char first = squeezed[0];
  if (first != '-' && first != '*' && first != '_') return false;
  return std::all_of(squeezed.begin(), squeezed.end(), [&](char c) { return c == first; });
}

bool is_delimiter_row(std::string_view line) {
  auto cells = split_table_row(line);
  return std::all_of(cells.begin(), cells.end(), [](const std::string& cell) {
    return !cell.empty() && cell.find_first_not_of("-: ") == std::string::npos && cell.find('-') != std::string::npos;
  });
}

std::vector<Runs> read_cells(std::string_view line) {
  std::vector<Runs> cells;
  for (const auto& cell : split_table_row(line)) cells.push_back(parse_inline(replace_br_tags(cell)));
  return cells;
}

// The heading level and text of a line, when it is a heading.
std::optional<std::pair<int, std::string>> heading_of(std::string_view line) {
  auto rest = trim_leading_whitespace(line);
  std::size_t hashes = 0;
  while (hashes < rest.size() && rest[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return std::nullopt;
  if (hashes < rest.size() && rest[hashes] != ' ') return std::nullopt;
  std::string text = trimmed(rest.substr(hashes));
  while (!text.empty() && text.back() == '#') text.pop_back();
  return std::pair{static_cast<int>(hashes), trimmed(text)};
}

}  // namespace

DocRun plain_run(std::string text) { return DocRun{.text = std::move(text)}; }
DocRun literal_run(std::string text) { return DocRun{.text = std::move(text), .literal = true}; }

std::string runs_text(const Runs& runs) {
  std::string out;
  for (const auto& run : runs) out += run.text;
  return out;
}

Runs merge_runs(Runs runs) {
  Runs out;
  for (auto& run : runs) {
    if (run.text.empty()) continue;
    if (!out.empty()) {
      auto& last = out.back();
      if (last.bold == run.bold && last.italic == run.italic && last.code == run.code && last.link == run.link &&
          last.literal == run.literal) {
        last.text += run.text;
        continue;
      }
    }
    out.push_back(std::move(run));
  }
  return out;
}

std::string replace_br_tags(std::string_view text) {
  return replace_all(replace_all(replace_all(text, "<br>", "\n"), "<br/>", "\n"), "<br />", "\n");
}

std::vector<std::string> split_table_row(std::string_view line) {
  std::string_view rest = trim_whitespace(line);
  if (rest.starts_with('|')) rest.remove_prefix(1);
  if (rest.ends_with('|')) rest.remove_suffix(1);
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t at = 0; at < rest.size(); ++at) {
    char c = rest[at];
    if (c == '|') {
      cells.push_back(trimmed(cell));
      cell.clear();
    } else if (c == '\\' && at + 1 < rest.size()) {
      if (rest[at + 1] == '|') {
        cell += '|';
      } else {
        cell += c;
        cell += rest[at + 1];
      }
      ++at;
    } else {
      cell += c;
    }
  }
  cells.push_back(trimmed(cell));
  return cells;
}

std::optional<ListMarker> parse_list_marker(std::string_view line) {
  int indent = 0;
  std::size_t at = 0;
  for (; at < line.size() && (line[at] == ' ' || line[at] == '\t'); ++at) indent += line[at] == '\t' ? 4 : 1;
  ListMarker marker;
  marker.depth = static_cast<std::uint8_t>(std::min(indent / 2, 3));
  std::string_view rest = trim_leading_whitespace(line);
  std::string_view after;
  if (rest.starts_with("- ") || rest.starts_with("* ") || rest.starts_with("+ ")) {
    after = rest.substr(2);
  } else if (rest.starts_with("\u2022 ")) {
    after = rest.substr(std::string_view("\u2022 ").size());
  } else {
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 4 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3) return std::nullopt;
    auto tail = rest.substr(digits);
    if (!tail.starts_with(". ") && !tail.starts_with(") ")) return std::nullopt;
    marker.ordered = true;
    std::from_chars(rest.data(), rest.data() + digits, marker.number);
    after = tail.substr(2);
  }
  if (after.starts_with("[ ] ")) {
    marker.task = false;
    after.remove_prefix(4);
  } else if (after.starts_with("[x] ") || after.starts_with("[X] ")) {
    marker.task = true;
    after.remove_prefix(4);
  } else if (after == "[ ]") {
    marker.task = false;
    after = {};
  }
  marker.text = trimmed(after);
  return marker;
}

Runs parse_inline(std::string_view text) {
  std::u32string s = decode_utf8(text);
  const std::size_t n = s.size();
  Runs out;
  std::u32string pending;
  bool bold = false;
  bool italic = false;
  auto emit = [&] {
    if (pending.empty()) return;
    out.push_back(DocRun{.text = encode_utf8(pending), .bold = bold, .italic = italic});
    pending.clear();
  };
  std::size_t i = 0;
  while (i < n) {
    char32_t c = s[i];
    if ((c == U'*' || c == U'_') && i + 1 < n && s[i + 1] == c) {
      if (bold) {
        emit();
        bold = false;
        i += 2;
        continue;
      }
      if (s.find(std::u32string{c, c}, i + 2) != std::u32string::npos) {
        emit();
        bold = true;
        i += 2;
        continue;
      }
    }
    if (c == U'*') {
      bool closing_only = i + 1 >= n || is_white_space(s[i + 1]) || s[i + 1] == U'*';
      if (italic) {
        emit();
        italic = false;
      } else if (closing_only || (i > 0 && s[i - 1] == U'*') || s.find(U'*', i + 1) == std::u32string::npos) {
        pending.push_back(c);
      } else {
        emit();
        italic = true;
      }
      ++i;
      continue;
    }
    if (c == U'`') {
      auto close = s.find(U'`', i + 1);
      if (close != std::u32string::npos) {
        emit();
        if (close > i + 1)
          out.push_back(DocRun{.text = encode_utf8(s.substr(i + 1, close - i - 1)), .bold = bold, .italic = italic, .code = true});
        i = close + 1;
        continue;
      }
    }
    if (c == U'[') {
      auto bracket = s.find(U']', i + 1);
      if (bracket != std::u32string::npos && bracket + 1 < n && s[bracket + 1] == U'(') {
        auto paren = s.find(U')', bracket + 2);
        if (paren != std::u32string::npos) {
          emit();
          std::string target = encode_utf8(s.substr(bracket + 2, paren - bracket - 2));
          bool web = starts_with_web_scheme(target);
          for (auto run : parse_inline(encode_utf8(s.substr(i + 1, bracket - i - 1)))) {
            run.link = web ? std::optional(target) : std::nullopt;
            run.bold = run.bold || bold;
            run.italic = run.italic || italic;
            out.push_back(std::move(run));
          }
          i = paren + 1;
          continue;
        }
      }
    }
    if (c == U'<' && !opens_autolink(s, i)) {
      // The other documents and the page show a tag as text: a literal run, so that a Markdown
      // writer does not hand it to a reader as HTML ("<b>Q3</b>" bold, a "<script>" dropped).
      emit();
      out.push_back(DocRun{.text = "<", .bold = bold, .italic = italic, .literal = true});
      ++i;
      continue;
    }
    if (c == U'\\' && i + 1 < n && escapable(s[i + 1])) {
      // A literal run of its own, so that a Markdown writer escapes it again.
      emit();
      out.push_back(DocRun{.text = encode_utf8(s.substr(i + 1, 1)), .bold = bold, .italic = italic, .literal = true});
      i += 2;
      continue;
    }
    pending.push_back(c);
    ++i;
  }
  emit();
  return merge_runs(std::move(out));
}

namespace {

// The opening line of a block of code: three or more backticks or tildes, then the language.
struct Fence {
  char mark;
  std::size_t length;
  std::string language;
};

std::optional<Fence> fence_of(std::string_view trim) {
  if (!trim.starts_with("```") && !trim.starts_with("~~~")) return std::nullopt;
  const char mark = trim.front();
  const std::size_t length = std::min(trim.find_first_not_of(mark), trim.size());
  // The fence's first word names the language: "```python title", "``` js".
  std::string language(trim_whitespace(trim.substr(length)));
  language = language.substr(0, language.find_first_of(" \t`"));
  return Fence{mark, length, std::move(language)};
}

// Adds the block of code whose fence stands at `lines[at]` and answers the index of the line
// after it. It ends at a line beginning with at least as many of the same marks (a longer fence
// can so hold a shorter one) or at the end of the text. A fence indented under a list item: its
// lines lose as much of their indentation as the fence has, and keep the rest.
std::size_t read_code_block(const std::vector<std::string>& lines, std::size_t at, const Fence& fence, Blocks& blocks) {
  const std::size_t indent = lines[at].find_first_not_of(" \t");
  const std::string closing(fence.length, fence.mark);
  std::string code;
  std::size_t k = at + 1;
  for (; k < lines.size() && !trim_whitespace(lines[k]).starts_with(closing); ++k) {
    if (k > at + 1) code += '\n';
    std::string_view code_line = lines[k];
    code += code_line.substr(std::min({indent, code_line.find_first_not_of(" \t"), code_line.size()}));
  }
  blocks.push_back(Paragraph{{DocRun{.text = code, .code = true}}, true, fence.language});
  return k + 1;
}

}  // namespace

Blocks parse_markdown(std::string_view text) {
  auto lines = split_lines(text);
  Blocks blocks;
  std::vector<std::string> paragraph;
  std::vector<DocListItem> items;
  int list_start = 1;
  auto close_paragraph = [&] {
    if (paragraph.empty()) return;
    std::string joined;
    for (std::size_t k = 0; k < paragraph.size(); ++k) {
      if (k) joined += '\n';
      joined += paragraph[k];
    }
    blocks.push_back(Paragraph{parse_inline(replace_br_tags(joined))});
    paragraph.clear();
  };
  auto close_list = [&] {
    if (items.empty()) return;
    blocks.push_back(List{std::move(items), list_start});
    items.clear();
  };
  std::size_t at = 0;
  while (at < lines.size()) {
    const std::string& line = lines[at];
    std::string trim = trimmed(line);
    if (trim.empty()) {
      close_paragraph();
      bool next_item = at + 1 < lines.size() && parse_list_marker(lines[at + 1]).has_value();
      if (!items.empty() && !next_item) close_list();
      ++at;
      continue;
    }
    if (auto fence = fence_of(trim)) {
      close_paragraph();
      close_list();
      at = read_code_block(lines, at, *fence, blocks);
      continue;
    }
    if (auto heading = heading_of(line)) {
      close_paragraph();
      close_list();
      if (!heading->second.empty())
        blocks.push_back(Heading{static_cast<std::uint8_t>(heading->first), parse_inline(heading->second)});
      ++at;
      continue;
    }
    if (paragraph.empty() && is_rule_line(line)) {
      close_list();
      blocks.push_back(Rule{});
      ++at;
      continue;
    }
    if (trim.starts_with('|') && at + 1 < lines.size() && is_delimiter_row(lines[at + 1])) {
      close_paragraph();
      close_list();
      Table table;
      table.header = read_cells(line);
      at += 2;
      while (at < lines.size() && trim_whitespace(lines[at]).starts_with('|')) {
        auto row = read_cells(lines[at]);
        row.resize(table.header.size());
        table.rows.push_back(std::move(row));
        ++at;
      }
      blocks.push_back(std::move(table));
      continue;
    }
    if (trim.starts_with('>')) {
      close_paragraph();
      close_list();
      // The quote's lines without their marker and the one space after it; a block of code in
      // them is read as one, kept between the quote's parts.
      std::vector<std::string> inner;
      for (; at < lines.size(); ++at) {
        std::string_view quoted = trim_whitespace(lines[at]);
        if (!quoted.starts_with('>')) break;
        quoted.remove_prefix(1);
        if (quoted.starts_with(' ')) quoted.remove_prefix(1);
        inner.emplace_back(quoted);
      }
      std::string quote;
      bool first = true;
      auto close_quote = [&] {
        if (first) return;
        blocks.push_back(Quote{parse_inline(replace_br_tags(quote))});
        quote.clear();
        first = true;
      };
      for (std::size_t k = 0; k < inner.size();) {
        std::string inner_trim = trimmed(inner[k]);
        if (auto fence = fence_of(inner_trim)) {
          close_quote();
          k = read_code_block(inner, k, *fence, blocks);
          continue;
        }
        if (!first) quote += '\n';
        quote += inner_trim;
        first = false;
        ++k;
      }
      close_quote();
      continue;
    }
    if (auto marker = parse_list_marker(line)) {
      close_paragraph();
      if (items.empty()) list_start = marker->ordered && marker->depth == 0 ? marker->number : 1;
      items.push_back(DocListItem{.runs = parse_inline(replace_br_tags(marker->text)),
                                  .ordered = marker->ordered,
                                  .task = marker->task,
                                  .depth = marker->depth});
      ++at;
      continue;
    }
    if (!items.empty() && (line.starts_with("  ") || line.starts_with('\t'))) {
      auto& runs = items.back().runs;
      runs.push_back(plain_run("\n"));
      for (auto& run : parse_inline(replace_br_tags(trim))) runs.push_back(std::move(run));
      runs = merge_runs(std::move(runs));
      ++at;
      continue;
    }
    close_list();
    paragraph.push_back(trim);
    ++at;
  }
  close_paragraph();
  close_list();
  return blocks;
}

void lower_headings(Blocks& blocks, int by) {
  for (auto& block : blocks)
    if (auto* heading = std::get_if<Heading>(&block))
      heading->level = static_cast<std::uint8_t>(std::min(heading->level + by, 6));
}

void nest_headings(Blocks& blocks, int parent_level) {
  // Each heading goes one level below the nearest earlier heading of a higher rank in the text,
  // or right below the parent when there is none: "#" then "###" becomes parent + 1, parent + 2.
  struct Open {
    int written;  // the level in the text
    int placed;
  };
  std::vector<Open> open;
  for (auto& block : blocks) {
    auto* heading = std::get_if<Heading>(&block);
    if (!heading) continue;
    int written = heading->level;
    while (!open.empty() && open.back().written >= written) open.pop_back();
    int placed = std::min((open.empty() ? parent_level : open.back().placed) + 1, 6);
    open.push_back({written, placed});
    heading->level = static_cast<std::uint8_t>(placed);
  }
}

// ---- To-dos ----
namespace {

constexpr std::string_view todo_heading_words[] = {"待辦", "行動項目", "後續行動", "行動事項", "工作項目", "action item",
                                                   "action items", "to-do", "todo", "next steps", "下一步"};
// A table's columns as a summary in another language heads them too ("| Verantwortlich | Aufgabe |
// Fällig |", "| 担当者 | タスク | 期限 |").
constexpr std::string_view task_words[] = {"task", "事項", "任務", "工作", "待辦", "內容", "項目", "行動", "事项", "任务",
                                           "待办", "内容", "项目", "行动", "aufgabe", "tâche", "tarea", "tarefa",
                                           "compito", "taak", "задач", "タスク", "할 일", "작업", "कार्य"};
constexpr std::string_view owner_words[] = {"owner", "負責", "執行", "assignee", "who", "负责", "执行", "verantwortlich",
                                            "zuständig", "responsable", "responsável", "responsabile",
                                            "verantwoordelijk", "ответствен", "担当", "담당", "ज़िम्मेदार", "जिम्मेदार"};
constexpr std::string_view due_words[] = {"due", "期限", "截止", "日期", "deadline", "時間", "fällig", "frist",
                                          "termin", "échéance", "fecha", "prazo", "scadenza", "срок", "期日",
                                          "기한", "마감", "समय सीमा", "तिथि"};
constexpr std::string_view placeholders[] = {"", "-", "\u2014", "\u2013", "N/A", "n/a", "無", "TBD", "未定", "未指定"};

// A summary's headings are written in its language, which may be any the user chose: the words of
// a heading over decisions and of one over to-dos in the interface languages and a few more summary
// languages other than English and Traditional Chinese (lower-cased). A heading naming decisions
// names no to-dos, "Entscheidungen und Aufgaben" too. A word of a writing with spaces must begin a
// word of the heading: "ação" is in "Informação", "acción" in "Transacción".
constexpr std::string_view decision_heading_words[] = {
    "decis", "décision", "entscheid", "beschl", "决定", "决议", "结论", "결정", "निर्णय"};
constexpr std::string_view todo_word_starts[] = {
    "aufgabe", "aktionspunkt", "maßnahme", "massnahme", "nächste schritte", "tâche", "à faire", "actions à mener",
    "prochaines étapes", "acción", "acciones", "tarea", "próximos pasos", "ação", "ações", "tarefa", "próximos passos",
    "azioni", "compiti", "actiepunt", "volgende stappen", "задач", "поручени", "कार्य आइटम", "कार्य बिंदु", "कार्रवाई",
    "करने योग्य", "करने के काम", "अगले कदम", "कार्य योजना"};
constexpr std::string_view todo_heading_words_of_other_languages[] = {
    "アクション", "タスク", "やること", "対応事項", "次のステップ", "실행 항목", "액션", "할 일", "후속 조치", "조치 사항",
    "다음 단계", "待办", "任务", "行动", "跟进", "追踪"};
// Words that name to-dos only as a word of their own that no other noun follows: Hindi "कार्य"
// (tasks) begins "कार्यक्रम" (the programme) and "कार्यसूची" (the agenda), and before a noun it
// qualifies that noun, as in "कार्य सूची" (the agenda too) and "कार्य प्रगति" (the work's progress).
constexpr std::string_view todo_whole_words[] = {"कार्य"};
// What may follow such a word in a heading of to-dos: "कार्य और ज़िम्मेदारियाँ" (tasks and duties).
constexpr std::string_view heading_joining_words[] = {"और", "एवं", "तथा"};
// Dutch "taken" (tasks) opens its heading; after a noun it is English ("Steps taken").
constexpr std::string_view todo_first_words[] = {"taken"};

bool holds_any(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// Whether a word of `text` begins at byte `at`: at its start, after an ASCII character other than
// a letter or digit, or after white space.
bool begins_word_at(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  auto before = static_cast<unsigned char>(text[at - 1]);
  if (before < 0x80) return std::isalnum(before) == 0;
  auto from = at - 1;
  while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  auto chars = decode_utf8(text.substr(from, at - from));
  return !chars.empty() && is_white_space(chars.back());
}

// Whether a word of `text` ends at byte `at`: at its end, before an ASCII character other than a
// letter, digit or hyphen (which joins a compound: "कार्य-सूची", the agenda), or before white space.
bool ends_word_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  auto after = static_cast<unsigned char>(text[at]);
  if (after < 0x80) return std::isalnum(after) == 0 && after != '-';
  auto chars = decode_utf8(text.substr(at, std::min<std::size_t>(4, text.size() - at)));
  return !chars.empty() && is_white_space(chars.front());
}

// Whether a word of `words` stands in `text` where a word of it begins and `ends_well` takes the
// byte after it.
bool holds_word(std::string_view text, std::span<const std::string_view> words,
                const std::function<bool(std::size_t)>& ends_well) {
  return std::ranges::any_of(words, [&](std::string_view word) {
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
      if (begins_word_at(text, at) && ends_well(at + word.size())) return true;
    return false;
  });
}

bool begins_a_word_with_any(std::string_view text, std::span<const std::string_view> words) {
  return holds_word(text, words, [](std::size_t) { return true; });
}

// Whether a word of `words` stands in `text` as a word of its own that ends the heading's words,
// or that punctuation or a joining word follows.
bool holds_last_noun(std::string_view text, std::span<const std::string_view> words) {
  return holds_word(text, words, [&](std::size_t end) {
    if (!ends_word_at(text, end)) return false;
    auto after = text.substr(std::min(text.find_first_not_of(" \t", end), text.size()));
    if (after.empty() || (static_cast<unsigned char>(after.front()) < 0x80 && std::isalnum(static_cast<unsigned char>(after.front())) == 0))
      return true;
    return std::ranges::any_of(heading_joining_words, [&](std::string_view joining) {
      return after.starts_with(joining) && ends_word_at(after, joining.size());
    });
  });
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&words)[N]) {
  auto lower = meeting_search::lowercase(text);
  return std::any_of(std::begin(words), std::end(words), [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

template <std::size_t N>
std::optional<std::size_t> find_column(const std::vector<std::string>& header, const std::string_view (&words)[N]) {
  for (std::size_t k = 0; k < header.size(); ++k)
    if (contains_any(header[k], words)) return k;
  return std::nullopt;
}

std::optional<std::string> table_cell_text(const std::vector<Runs>& row, std::optional<std::size_t> column) {
  if (!column || *column >= row.size()) return std::nullopt;
  return todo_cell_text(runs_text(row[*column]));
}

void add_item_todo(std::vector<TodoItem>& out, const DocListItem& item) {
  std::string text = trimmed(replace_all(runs_text(item.runs), "\n", " "));
  if (!text.empty()) out.push_back({.text = std::move(text)});
}

}  // namespace

bool names_decisions_in_summary_language(std::string_view lowered) { return holds_any(lowered, decision_heading_words); }

bool names_todos_in_summary_language(std::string_view lowered) {
  auto opening = lowered.substr(std::min(lowered.find_first_not_of(" \t*_#"), lowered.size()));
  return holds_any(lowered, todo_heading_words_of_other_languages) || begins_a_word_with_any(lowered, todo_word_starts) ||
         holds_last_noun(lowered, todo_whole_words) ||
         std::ranges::any_of(todo_first_words, [&](std::string_view word) {
           return opening.starts_with(word) && ends_word_at(opening, word.size());
         });
}

bool is_todo_heading(std::string_view text) {
  if (contains_any(text, todo_heading_words)) return true;
  auto lowered = meeting_search::lowercase(text);
  return !names_decisions_in_summary_language(lowered) && names_todos_in_summary_language(lowered);
}

TodoColumns todo_table_columns(const std::vector<std::string>& header) {
  TodoColumns columns;
  columns.text = find_column(header, task_words).value_or(0);
  columns.owner = find_column(header, owner_words);
  columns.due = find_column(header, due_words);
  if (columns.owner == columns.text) columns.owner.reset();
  if (columns.due == columns.text) columns.due.reset();
  return columns;
}

namespace {

// The time column's names as the templates and their translations write them, whole: "時間" is
// also part of names of a due date ("完成時間").
constexpr std::string_view time_names[] = {"time", "timestamp", "出處時間", "出处时间", "時間", "时间", "zeit",
                                           "heure", "tiempo", "hora", "tempo", "tijd", "время", "時刻", "시간", "समय"};
// Words that stand beside a column's word in its name: "Due date", "Fecha límite", "Data di
// scadenza", "負責人", "完成時間", "담당자".
constexpr std::string_view column_name_joining_words[] = {"date", "data", "límite", "limite", "final", "de", "di",
                                                          "выполнения", "完成", "人", "者", "자", "일", "日"};
// The most letters of an ending a word of a space-writing script takes in a column's name
// ("Owners", "Verantwortlicher", "Fälligkeit", "Ответственный"); a longer one is another word
// ("Terminplanung", "Taskforce").
constexpr std::size_t column_word_ending_letters = 4;

// Whether the lowered `rest` of a list line's label is made of a column's words alone, each
// perhaps with its ending, and of words that join them; `named` once a column's word was among them.
bool made_of_column_words(std::string_view rest, bool named) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return named;
  auto made_after = [&](const auto& words, bool column) {
    return std::ranges::any_of(words, [&](std::string_view word) {
      if (!rest.starts_with(word)) return false;
      auto after = rest.substr(word.size());
      if (made_of_column_words(after, named || column)) return true;
      // Scripts written with spaces between words inflect them; the others join whole words.
      if (!column || static_cast<unsigned char>(word.front()) >= 0xE0) return false;
      auto ending = after.substr(0, after.find(' '));
      return decode_utf8(ending).size() <= column_word_ending_letters &&
             made_of_column_words(after.substr(ending.size()), true);
    });
  };
  return made_after(owner_words, true) || made_after(due_words, true) || made_after(task_words, true) ||
         made_after(time_names, true) || made_after(column_name_joining_words, false);
}

}  // namespace

std::optional<TodoColumn> todo_column_named(std::string_view name) {
  auto lowered = meeting_search::lowercase(trimmed(name));
  if (std::ranges::find(time_names, std::string_view(lowered)) != std::end(time_names)) return TodoColumn::time;
  if (contains_any(lowered, owner_words)) return TodoColumn::owner;
  if (contains_any(lowered, due_words)) return TodoColumn::due;
  if (contains_any(lowered, task_words)) return TodoColumn::task;
  return std::nullopt;
}

bool LabelledTodoLines::take(std::string_view item) {
  constexpr std::string_view wide_colon = "\uFF1A";
  auto colon = std::min(item.find(':'), item.find(wide_colon));
  if (colon == std::string_view::npos) return false;
  auto label = trimmed(item.substr(0, colon));
  // A label is a column's name, not a sentence that happens to hold a colon.
  if (label.empty() || label.size() > 40 || std::ranges::count(label, ' ') > 2) return false;
  // Nor an ordinary to-do whose first words hold a column's word ("Task force: …", "项目经理：…").
  if (!made_of_column_words(meeting_search::lowercase(label), false)) return false;
  auto column = todo_column_named(label);
  if (!column) return false;
  auto value = item.substr(colon + (item[colon] == ':' ? 1 : wide_colon.size()));
  lines_.push_back({*column, std::move(label), trimmed(value), std::string(item)});
  return true;
}

std::vector<LabelledTodo> LabelledTodoLines::end() {
  std::vector<LabelledTodo> todos;
  if (std::ranges::none_of(lines_, [](const Line& line) { return line.column == TodoColumn::task; })) {
    for (auto& line : lines_) todos.push_back({.text = std::move(line.item)});
    lines_.clear();
    return todos;
  }
  LabelledTodo row;
  std::set<TodoColumn> seen;
  auto end_row = [&] {
    if (!row.text.empty()) todos.push_back(std::move(row));
    row = {};
    seen.clear();
  };
  for (auto& line : lines_) {
    if (line.column == TodoColumn::time) continue;
    if (!seen.insert(line.column).second) {
      end_row();
      seen.insert(line.column);
    }
    auto value = todo_cell_text(line.value);
    if (!value) continue;
    if (line.column == TodoColumn::task) row.text = std::move(*value);
    if (line.column == TodoColumn::owner) row.owner = std::move(*value);
    if (line.column == TodoColumn::due) {
      row.due = std::move(*value);
      row.due_column = std::move(line.label);
    }
  }
  end_row();
  lines_.clear();
  return todos;
}

std::optional<std::string> todo_cell_text(std::string_view cell) {
  std::string text = trimmed(cell);
  if (std::find(std::begin(placeholders), std::end(placeholders), text) != std::end(placeholders)) return std::nullopt;
  return text;
}

namespace {

// A summary may head a section with a line in bold ("**Action items**") in place of a "#" heading,
// as the to-do import reads it: such a line counts as a heading below every "#" level.
constexpr int bold_line_level = 7;

struct SectionHeading {
  int level = 0;
  std::string text;
};

// The heading a block stands for: a "#" heading, or a paragraph of one line all in bold.
std::optional<SectionHeading> section_heading(const DocBlock& block) {
  if (const auto* heading = std::get_if<Heading>(&block)) return SectionHeading{heading->level, runs_text(heading->runs)};
  const auto* paragraph = std::get_if<Paragraph>(&block);
  if (!paragraph) return std::nullopt;
  bool bold = false;
  for (const auto& run : paragraph->runs) {
    if (trimmed(run.text).empty()) continue;
    if (!run.bold) return std::nullopt;
    bold = true;
  }
  auto text = runs_text(paragraph->runs);
  if (!bold || text.find('\n') != std::string::npos) return std::nullopt;
  return SectionHeading{bold_line_level, trimmed(text)};
}

}  // namespace

std::vector<TodoItem> extract_todos(const Blocks& blocks) {
  std::vector<TodoItem> out;
  bool inside = false;
  int section_level = 0;
  for (const auto& block : blocks) {
    if (auto heading = section_heading(block)) {
      if (is_todo_heading(heading->text)) {
        inside = true;
        section_level = heading->level;
      } else if (inside && heading->level <= section_level) {
        inside = false;
      }
    } else if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
      if (!inside) continue;
      for (const auto& line : split_lines(runs_text(paragraph->runs))) {
        std::string text = trimmed(line);
        if (!text.empty()) out.push_back({.text = std::move(text)});
      }
    } else if (const auto* list = std::get_if<List>(&block)) {
      LabelledTodoLines labelled;
      auto end_labelled = [&] {
        for (auto& todo : labelled.end()) out.push_back({.text = std::move(todo.text), .owner = std::move(todo.owner), .due = std::move(todo.due)});
      };
      for (const auto& item : list->items) {
        if (!(inside ? item.task != true : item.task == false)) continue;
        if (inside && labelled.take(trimmed(replace_all(runs_text(item.runs), "\n", " ")))) continue;
        end_labelled();
        add_item_todo(out, item);
      }
      end_labelled();
    } else if (const auto* table = std::get_if<Table>(&block)) {
      if (!inside) continue;
      std::vector<std::string> header;
      for (const auto& cell : table->header) header.push_back(runs_text(cell));
      const auto columns = todo_table_columns(header);
      for (const auto& row : table->rows) {
        auto text = table_cell_text(row, columns.text);
        if (!text) continue;
        out.push_back({.text = *text, .owner = table_cell_text(row, columns.owner), .due = table_cell_text(row, columns.due)});
      }
    }
  }
  return out;
}

Blocks strip_todo_sections(Blocks blocks) {
  Blocks out;
  bool inside = false;
  int section_level = 0;
  for (auto& block : blocks) {
    if (auto heading = section_heading(block)) {
      if (inside && heading->level > section_level) continue;
      if (is_todo_heading(heading->text)) {
        inside = true;
        section_level = heading->level;
        continue;
      }
      inside = false;
      out.push_back(std::move(block));
      continue;
    }
    if (!inside) out.push_back(std::move(block));
  }
  return out;
}

std::string format_due_text(Language language, std::string_view due) {
  auto lower = meeting_search::lowercase(due);
  switch (language) {
    case 1:
      if (lower.starts_with("by ") || lower.starts_with("before ")) return std::string(due);
      return fmt::format("by {}", due);
    case 2:
      if (lower.starts_with("avant ") || lower.starts_with("d\u2019ici ") || lower.starts_with("d'ici ")) return std::string(due);
      return fmt::format("d\u2019ici {}", due);
    case 4:
      if (lower.starts_with("antes ") || lower.starts_with("para ")) return std::string(due);
      return fmt::format("para {}", due);
    case 5:
      if (lower.starts_with("até ") || lower.starts_with("antes ")) return std::string(due);
      return fmt::format("até {}", due);
    case 6:
      if (due.ends_with("まで")) return std::string(due);
      return fmt::format("{}まで", due);
    case 7:
      if (lower.starts_with("bis ") || lower.starts_with("vor ")) return std::string(due);
      return fmt::format("bis {}", due);
    case 8:
      if (due.ends_with("까지")) return std::string(due);
      return fmt::format("{}까지", due);
    case 9:
      if (due.ends_with("तक")) return std::string(due);
      return fmt::format("{} तक", due);
    default:
      break;
  }
  if (due.ends_with("前")) return std::string(due);
  return fmt::format("{} 前", due);
}

std::string format_todo_line(const TodoItem& item, Language language) {
  std::vector<std::string> extras;
  if (item.owner && !item.owner->empty()) extras.push_back(*item.owner);
  if (item.due && !item.due->empty()) extras.push_back(format_due_text(language, *item.due));
  if (extras.empty()) return item.text;
  return writes_ascii_punctuation(language) ? fmt::format("{} ({})", item.text, fmt::join(extras, ", "))
               : fmt::format("{}（{}）", item.text, fmt::join(extras, language == 6 ? "、" : "，"));
}

std::string format_todos_text(const std::vector<TodoItem>& items, Language language) {
  if (language >= export_language_count) language = 0;
  std::string out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) out += '\n';
    out += format_todo_line(items[k], language);
  }
  return out;
}

}  // namespace tovrinax::export_docs

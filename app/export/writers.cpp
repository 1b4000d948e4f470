#include "export/writers.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "records/word_cut.hpp"
#include "text/replace_all.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace tovrinax::export_docs {
namespace {

std::string trim_white_space_end(std::string text) {
  auto u = meeting_search::decode_utf8(text);
  while (!u.empty() && meeting_search::is_white_space(u.back())) u.pop_back();
  return meeting_search::encode_utf8(u);
}

std::string markdown_runs(const Runs& runs, bool escape_pipes);

std::string markdown_table_row(const std::vector<Runs>& cells) {
  std::vector<std::string> texts;
  // A literal text's "|" gets its one backslash here, with every other "|" of the row: two would
  // end the cell for pandoc.
  for (const auto& cell : cells)
    texts.push_back(replace_all(replace_all(markdown_runs(cell, false), "|", "\\|"), "\n", "<br>"));
  return fmt::format("| {} |\n", fmt::join(texts, " | "));
}

// A nested item is indented to where the text of the item above it at a shallower depth begins
// (two spaces under "-", three under "1.", four under "10."), as CommonMark needs to keep it
// inside that item; a line of an item's own text is indented to where its text begins.
std::string markdown_list(const List& list) {
  std::array<int, 4> counters{list.start - 1};
  std::array<std::optional<std::size_t>, 4> text_columns;
  std::string out;
  for (const auto& item : list.items) {
    int depth = std::min<int>(item.depth, 3);
    for (int deeper = depth + 1; deeper < 4; ++deeper) {
      counters[deeper] = 0;
      text_columns[deeper].reset();
    }
    ++counters[depth];
    std::string marker;
    if (item.task) marker = *item.task ? "- [x]" : "- [ ]";
    else marker = item.ordered ? fmt::format("{}.", counters[depth]) : "-";
    std::size_t column = 0;
    for (int shallower = depth - 1; shallower >= 0; --shallower) {
      if (!text_columns[shallower]) continue;
      column = *text_columns[shallower];
      break;
    }
    // A task's box is part of its text: what nests under it is indented as under "-".
    const std::size_t text_column = column + (item.task ? 1 : marker.size()) + 1;
    text_columns[depth] = text_column;
    std::string text = replace_all(render_markdown_runs(item.runs), "\n", "\n" + std::string(text_column, ' '));
    out += fmt::format("{}{} {}\n", std::string(column, ' '), marker, text);
  }
  return out + "\n";
}

std::string markdown_quote(const Quote& quote) {
  std::string text = render_markdown_runs(quote.runs);
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && line.ends_with('\r')) line.pop_back();
    out += fmt::format("> {}\n", line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out + "\n";
}

// A block of code between fences longer than any run of backticks in it, its lines as they are.
std::string markdown_code_block(const Paragraph& paragraph) {
  std::string code = runs_text(paragraph.runs);
  std::size_t longest = 0;
  for (std::size_t at = 0; at < code.size();) {
    std::size_t end = code.find_first_not_of('`', at);
    if (end == std::string::npos) end = code.size();
    longest = std::max(longest, end - at);
    at = code.find('`', end);
    if (at == std::string::npos) break;
  }
  std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  return fmt::format("{}{}\n{}{}{}\n\n", fence, paragraph.code_language, code, code.empty() ? "" : "\n", fence);
}

// ASCII punctuation and the Unicode punctuation and symbol classes, as CommonMark's emphasis
// rules count them.
bool is_markdown_punctuation(char32_t c) {
  if (c < 0x80) return std::ispunct(static_cast<int>(c)) != 0;
  auto kind = u_charType(static_cast<UChar32>(c));
  switch (kind) {
    case U_DASH_PUNCTUATION: case U_START_PUNCTUATION: case U_END_PUNCTUATION: case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION: case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

bool is_word_character(char32_t c) { return !meeting_search::is_white_space(c) && !is_markdown_punctuation(c); }

// The characters of a literal text that get a backslash, so that CommonMark readers, and the
// additions of GitHub's and Obsidian's, read them as written: anywhere, the marks of emphasis,
// code, links, HTML, entities, strikethrough, math, superscripts, tags, highlights and comments
// ("*", "_", "`", "[", "<", "&amp;", "~", "$", "^", "#", "==", "%%"), and outside a table cell the
// "|" of a table's rows; at the start of a line, those of a quote, a list item and a heading's
// underline ("> ", "- ", "+ ", "1. ", "2) ", "===").
std::vector<bool> literal_markup(std::u32string_view text, bool line_start, bool escape_pipes) {
  std::vector<bool> marks(text.size(), false);
  bool at_line_start = line_start;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char32_t c = text[k];
    const char32_t previous = k > 0 ? text[k - 1] : 0;
    const char32_t next = k + 1 < text.size() ? text[k + 1] : 0;
    if (c == U'\n') {
      at_line_start = true;
      continue;
    }
    if (at_line_start && (c == U' ' || c == U'\t')) continue;
    if (at_line_start) {
      at_line_start = false;
      if (c == U'>' || c == U'-' || c == U'+' || c == U'=') {
        marks[k] = true;
        continue;
      }
      std::size_t end = k;
      while (end < text.size() && end - k < 9 && text[end] >= U'0' && text[end] <= U'9') ++end;
      if (end > k && end < text.size() && (text[end] == U'.' || text[end] == U')')) marks[end] = true;
    }
    switch (c) {
      case U'\\': case U'`': case U'*': case U'_': case U'[': case U']': case U'<': case U'~': case U'$': case U'^':
      case U'#':
        marks[k] = true;
        break;
      case U'&': {
        // Only where it opens an entity ("&amp;", "&#39;", "&#x27;"): "R&D" stays as it is.
        std::size_t end = k + 1;
        if (end < text.size() && text[end] == U'#') ++end;
        const std::size_t name = end;
        while (end < text.size() && text[end] < 0x80 && std::isalnum(static_cast<int>(text[end])) != 0) ++end;
        marks[k] = end > name && end < text.size() && text[end] == U';';
        break;
      }
      case U'=': case U'%':
        marks[k] = previous == c || next == c;
        break;
      case U'|':
        marks[k] = escape_pipes;
        break;
      default:
        break;
    }
  }
  return marks;
}

// `text` from `begin` to `end`, with a backslash before each character that `marks` names.
std::u32string with_backslashes(std::u32string_view text, const std::vector<bool>& marks, std::size_t begin, std::size_t end) {
  std::u32string out;
  for (std::size_t k = begin; k < end; ++k) {
    if (!marks.empty() && marks[k]) out += U'\\';
    out += text[k];
  }
  return out;
}

// A literal text's line ends as line feeds: a carriage return, alone or before a line feed, ends a
// line for a Markdown reader too, where the marks at a line's start and the hard line breaks of a
// paragraph look only for line feeds.
std::u32string with_line_feeds(std::u32string text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != U'\r') out += text[k];
    else if (k + 1 >= text.size() || text[k + 1] != U'\n') out += U'\n';
  }
  return out;
}

std::string escape_literal(std::string_view text) {
  auto decoded = meeting_search::decode_utf8(text);
  return meeting_search::encode_utf8(with_backslashes(decoded, literal_markup(decoded, true, true), 0, decoded.size()));
}

std::string markdown_runs(const Runs& runs, bool escape_pipes) {
  // Neighbouring runs of the same emphasis and link are written as one, literal or not, so a
  // character the text escaped keeps the emphasis around it whole ("**\_\_init\_\_**"). A code
  // span stands alone.
  struct Span {
    std::size_t first, last;  // the runs
  };
  std::vector<Span> spans;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const DocRun& run = runs[k];
    if (!spans.empty()) {
      const DocRun& before = runs[spans.back().last];
      if (!run.code && !before.code && run.bold == before.bold && run.italic == before.italic && run.link == before.link) {
        spans.back().last = k;
        continue;
      }
    }
    spans.push_back({k, k});
  }
  // Each span's text as it will stand, before emphasis: a neighbour's first or last character
  // decides whether an emphasis marker next to it opens or closes.
  std::vector<std::u32string> texts;
  for (const Span& span : spans) {
    std::u32string text;
    for (std::size_t k = span.first; k <= span.last; ++k) {
      auto part = meeting_search::decode_utf8(runs[k].text);
      if (runs[k].literal && !runs[k].code) part = with_line_feeds(std::move(part));
      text += part;
    }
    if (runs[span.first].code) text = U"`" + text + U"`";
    texts.push_back(std::move(text));
  }
  std::u32string out;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const auto& run = runs[spans[k].first];
    std::u32string_view text = texts[k];
    // A literal text's markup characters, each to be written after a backslash; a code span's
    // text needs none.
    std::vector<bool> marks;
    if (!run.code) {
      for (std::size_t r = spans[k].first; r <= spans[k].last; ++r) {
        const DocRun& part = runs[r];
        auto part_text = meeting_search::decode_utf8(part.text);
        if (!part.literal) {
          marks.insert(marks.end(), part_text.size(), false);
          continue;
        }
        part_text = with_line_feeds(std::move(part_text));
        const bool line_start = marks.empty() ? out.empty() || out.back() == U'\n' : text[marks.size() - 1] == U'\n';
        auto part_marks = literal_markup(part_text, line_start, escape_pipes);
        marks.insert(marks.end(), part_marks.begin(), part_marks.end());
      }
    }
    auto piece = [&](std::size_t begin, std::size_t end) { return with_backslashes(text, marks, begin, end); };
    std::string_view marker = run.bold && run.italic ? "***" : run.bold ? "**" : run.italic ? "*" : "";
    bool emphasised = !marker.empty() && !meeting_search::trim_white_space(text).empty();
    std::u32string written;
    if (!emphasised) {
      written = piece(0, text.size());
    } else {
      // CommonMark opens emphasis only before a non-space and closes it only after one, and next
      // to punctuation only when the other side is a space or punctuation too: white space and,
      // where needed, punctuation at the ends stay outside the markers ("**Name:** text",
      // "**王小明**：text"). A code span is kept whole.
      std::size_t begin = 0, end = text.size();
      while (begin < end && meeting_search::is_white_space(text[begin])) ++begin;
      while (end > begin && meeting_search::is_white_space(text[end - 1])) --end;
      char32_t before = begin > 0 ? text[begin - 1] : !out.empty() ? out.back() : U' ';
      char32_t after = end < text.size() ? text[end] : k + 1 < spans.size() && !texts[k + 1].empty() ? texts[k + 1].front() : U' ';
      if (!run.code) {
        // One mark put outside is enough: the marker then stands between two marks, which lets it
        // open or close, and the name keeps the emoji or bracket it ends in ("**山田 🎤**：").
        // Marks alone beside a word get no emphasis.
        bool marks_only = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin),
                                      text.begin() + static_cast<std::ptrdiff_t>(end), is_markdown_punctuation);
        if (marks_only && (is_word_character(before) || is_word_character(after))) begin = end;
        if (begin < end && is_word_character(before) && is_markdown_punctuation(text[begin])) ++begin;
        if (begin < end && is_word_character(after) && is_markdown_punctuation(text[end - 1])) --end;
      }
      written = piece(0, begin);
      if (begin < end) {
        auto wrapped = meeting_search::decode_utf8(marker);
        written += wrapped + piece(begin, end) + wrapped;
      }
      written += piece(end, text.size());
    }
    if (run.link) {
      std::u32string target = meeting_search::decode_utf8(*run.link);
      // A target with spaces or parentheses is only a link in its pointed-bracket form.
      bool plain = target.find_first_of(U" ()<>") == std::u32string::npos;
      written = U"[" + written + U"](" + (plain ? target : U"<" + target + U">") + U")";
    }
    out += written;
  }
  return meeting_search::encode_utf8(out);
}

}  // namespace

std::string render_markdown_runs(const Runs& runs) { return markdown_runs(runs, true); }

std::string render_markdown_blocks(const Blocks& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    if (const auto* heading = std::get_if<Heading>(&block)) {
      out += fmt::format("{} {}\n\n", std::string(heading->level, '#'), render_markdown_runs(heading->runs));
    } else if (const auto* paragraph = std::get_if<Paragraph>(&block); paragraph && paragraph->code_block) {
      out += markdown_code_block(*paragraph);
    } else if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
      out += replace_all(render_markdown_runs(paragraph->runs), "\n", "  \n") + "\n\n";
    } else if (const auto* list = std::get_if<List>(&block)) {
      out += markdown_list(*list);
    } else if (const auto* table = std::get_if<Table>(&block)) {
      out += markdown_table_row(table->header);
      out += "|";
      for (std::size_t k = 0; k < std::max<std::size_t>(table->header.size(), 1); ++k) out += " --- |";
      out += "\n";
      for (const auto& row : table->rows) out += markdown_table_row(row);
      out += "\n";
    } else if (const auto* quote = std::get_if<Quote>(&block)) {
      out += markdown_quote(*quote);
    } else if (std::holds_alternative<Rule>(block)) {
      out += "---\n\n";
    } else if (const auto* meta = std::get_if<Meta>(&block)) {
      for (const auto& row : meta->rows)
        out += fmt::format("- **{}**{}{}\n", row.label, writes_full_width(row.label) ? "\uff1a" : ": ",
                           render_markdown_runs(row.value));
      out += "\n";
    }
  }
  return out;
}

std::string render_document_markdown(const ExportDoc& document) {
  return trim_white_space_end(fmt::format("# {}\n\n{}", escape_literal(document.title), render_markdown_blocks(document.blocks))) +
         "\n";
}

std::string escape_html(std::string_view text) {
  return replace_all(replace_all(replace_all(replace_all(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;"), "\"", "&quot;");
}

}  // namespace tovrinax::export_docs

#include "export/writers.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "text/replace_all.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tovrinax::export_docs {
namespace {

std::string trim_white_space_end(std::string text) {
  auto u = meeting_search::decode_utf8(text);
  while (!u.empty() && meeting_search::is_white_space(u.back())) u.pop_back();
  return meeting_search::encode_utf8(u);
}

bool has_cjk_ideograph(std::string_view text) {
  for (char32_t c : meeting_search::decode_utf8(text))
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  return false;
}

std::string markdown_table_row(const std::vector<Runs>& cells) {
  std::vector<std::string> texts;
  for (const auto& cell : cells)
    texts.push_back(replace_all(replace_all(render_markdown_runs(cell), "|", "\\|"), "\n", "<br>"));
  return fmt::format("| {} |\n", fmt::join(texts, " | "));
}

std::string markdown_list(const List& list) {
  std::array<int, 4> counters{};
  std::string out;
  for (const auto& item : list.items) {
    int depth = std::min<int>(item.depth, 3);
    for (int deeper = depth + 1; deeper < 4; ++deeper) counters[deeper] = 0;
    ++counters[depth];
    std::string marker;
    if (item.task) marker = *item.task ? "- [x]" : "- [ ]";
    else marker = item.ordered ? fmt::format("{}.", counters[depth]) : "-";
    std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    std::string text = replace_all(render_markdown_runs(item.runs), "\n", fmt::format("\n{}  ", indent));
    out += fmt::format("{}{} {}\n", indent, marker, text);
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

std::string html_list(const List& list) {
  struct Open {
    int depth;
    std::string_view tag;
  };
  std::vector<Open> stack;
  std::string out;
  for (const auto& item : list.items) {
    std::string_view tag = item.ordered && !item.task ? "ol" : "ul";
    int depth = item.depth;
    bool placed = false;
    while (!stack.empty()) {
      auto& top = stack.back();
      if (top.depth > depth) {
        out += fmt::format("</li></{}>", top.tag);
        stack.pop_back();
        continue;
      }
      if (top.depth == depth) {
        if (top.tag != tag) {
          out += fmt::format("</li></{}><{}>", top.tag, tag);
          top.tag = tag;
        } else {
          out += "</li>";
        }
        placed = true;
      }
      break;
    }
    if (!placed) {
      out += fmt::format("<{}>", tag);
      stack.push_back({depth, tag});
    }
    out += item.task ? "<li class=\"task\">" : "<li>";
    if (item.task) out += *item.task ? "\u2611 " : "\u2610 ";
    out += render_html_runs(item.runs);
  }
  while (!stack.empty()) {
    out += fmt::format("</li></{}>", stack.back().tag);
    stack.pop_back();
  }
  return out + "\n";
}

constexpr std::string_view print_style_sheet =
    "\n"
    "@page { size: A4; margin: 18mm 16mm 18mm 16mm; }\n"
    "html, body { margin: 0; padding: 0; }\n"
    "body { font-family: \"Microsoft JhengHei\", \"\u5fae\u8edf\u6b63\u9ed1\u9ad4\", Calibri, \"Segoe UI\", \"Noto Sans CJK TC\", sans-serif; "
    "font-size: 11pt; line-height: 1.6; color: #111; }\n"
    "h1 { font-size: 20pt; margin: 0 0 10pt; }\n"
    "h2 { font-size: 15pt; margin: 16pt 0 6pt; border-bottom: 1px solid #ccc; padding-bottom: 2pt; }\n"
    "h3 { font-size: 13pt; margin: 12pt 0 4pt; }\n"
    "h4, h5, h6 { font-size: 11.5pt; margin: 10pt 0 4pt; }\n"
    "h1, h2, h3, h4, h5, h6 { page-break-after: avoid; break-after: avoid; }\n"
    "p { margin: 0 0 6pt; }\n"
    "ul, ol { margin: 0 0 6pt; padding-left: 18pt; }\n"
    "li.task { list-style: none; margin-left: -14pt; }\n"
    "table { border-collapse: collapse; width: 100%; margin: 4pt 0 8pt; font-size: 10pt; }\n"
    "th, td { border: 1px solid #bbb; padding: 3pt 5pt; vertical-align: top; text-align: left; }\n"
    "th { background: #f0f0f0; }\n"
    "tr { page-break-inside: avoid; break-inside: avoid; }\n"
    "table.meta td:first-child { width: 22%; background: #f7f7f7; font-weight: bold; }\n"
    "blockquote { margin: 4pt 0 8pt; padding-left: 8pt; border-left: 3px solid #ccc; color: #555; }\n"
    "code { font-family: Consolas, monospace; font-size: 9.5pt; background: #f4f4f4; }\n"
    "hr { border: 0; border-top: 1px solid #ccc; margin: 10pt 0; }\n"
    ".url { color: #555; font-size: 9pt; }\n";

int clamp_level(int level) { return std::clamp(level, 1, 6); }

}  // namespace

std::string render_markdown_runs(const Runs& runs) {
  std::string out;
  for (const auto& run : runs) {
    std::string text = run.text;
    if (run.code) text = fmt::format("`{}`", text);
    if (run.italic && !trim_whitespace(text).empty()) text = fmt::format("*{}*", text);
    if (run.bold && !trim_whitespace(text).empty()) text = fmt::format("**{}**", text);
    if (run.link) text = fmt::format("[{}]({})", text, *run.link);
    out += text;
  }
  return out;
}

std::string render_markdown_blocks(const Blocks& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    if (const auto* heading = std::get_if<Heading>(&block)) {
      out += fmt::format("{} {}\n\n", std::string(heading->level, '#'), render_markdown_runs(heading->runs));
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
        out += fmt::format("- **{}**{}{}\n", row.label, has_cjk_ideograph(row.label) ? "\uff1a" : ": ",
                           render_markdown_runs(row.value));
      out += "\n";
    }
  }
  return out;
}

std::string render_document_markdown(const ExportDoc& document) {
  return trim_white_space_end(fmt::format("# {}\n\n{}", document.title, render_markdown_blocks(document.blocks))) + "\n";
}

std::string escape_html(std::string_view text) {
  return replace_all(replace_all(replace_all(replace_all(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;"), "\"", "&quot;");
}

std::string render_html_runs(const Runs& runs) {
  std::string out;
  for (const auto& run : runs) {
    std::string text = replace_all(escape_html(run.text), "\n", "<br>");
    if (run.code) text = fmt::format("<code>{}</code>", text);
    if (run.italic) text = fmt::format("<em>{}</em>", text);
    if (run.bold) text = fmt::format("<strong>{}</strong>", text);
    if (run.link) text += fmt::format("<span class=\"url\">\uff08{}\uff09</span>", escape_html(*run.link));
    out += text;
  }
  return out;
}

std::string render_print_html(const ExportDoc& document) {
  std::string title = escape_html(document.title);
  std::string out = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"zh-Hant\"><head><meta charset=\"utf-8\"><title>{}</title><style>{}</style></head><body>\n"
      "<h1>{}</h1>\n",
      title, print_style_sheet, title);
  for (const auto& block : document.blocks) {
    if (const auto* heading = std::get_if<Heading>(&block)) {
      int level = clamp_level(heading->level);
      out += fmt::format("<h{}>{}</h{}>\n", level, render_html_runs(heading->runs), level);
    } else if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
      out += fmt::format("<p>{}</p>\n", render_html_runs(paragraph->runs));
    } else if (const auto* list = std::get_if<List>(&block)) {
      out += html_list(*list);
    } else if (const auto* table = std::get_if<Table>(&block)) {
      out += "<table><thead><tr>";
      for (const auto& cell : table->header) out += fmt::format("<th>{}</th>", render_html_runs(cell));
      out += "</tr></thead><tbody>";
      for (const auto& row : table->rows) {
        out += "<tr>";
        for (const auto& cell : row) out += fmt::format("<td>{}</td>", render_html_runs(cell));
        out += "</tr>";
      }
      out += "</tbody></table>\n";
    } else if (const auto* quote = std::get_if<Quote>(&block)) {
      out += fmt::format("<blockquote>{}</blockquote>\n", render_html_runs(quote->runs));
    } else if (std::holds_alternative<Rule>(block)) {
      out += "<hr>\n";
    } else if (const auto* meta = std::get_if<Meta>(&block)) {
      out += "<table class=\"meta\"><tbody>";
      for (const auto& row : meta->rows)
        out += fmt::format("<tr><td>{}</td><td>{}</td></tr>", escape_html(row.label), render_html_runs(row.value));
      out += "</tbody></table>\n";
    }
  }
  return out + "</body></html>\n";
}

}  // namespace tovrinax::export_docs

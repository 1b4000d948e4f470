#include "export/build.hpp"
#include "export/docx.hpp"
#include "export/writers.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <map>

namespace tovrinax::export_docs {
namespace {

TEST(MarkdownWriter, writes_blocks_as_markdown) {
  ExportDoc document{"Notes",
                     {Heading{3, {plain_run("Plan")}},
                      Paragraph{{plain_run("a\nb")}},
                      List{{{.runs = {plain_run("x")}, .ordered = true},
                            {.runs = {plain_run("y")}, .depth = 5},
                            {.runs = {plain_run("z")}, .ordered = true, .task = false}}},
                      Table{{{plain_run("A")}}, {{{plain_run("a|b\nc")}}}},
                      Meta{{{"日期", {plain_run("2024-05-01")}}, {"Date", {plain_run("2024-05-01")}}}},
                      Paragraph{{DocRun{.text = "  ", .italic = true}, DocRun{.text = "x", .bold = true, .code = true}}},
                      Rule{}}};
  EXPECT_EQ(render_document_markdown(document),
            "# Notes\n\n### Plan\n\na  \nb\n\n1. x\n      - y\n- [ ] z\n\n| A |\n| --- |\n| a\\|b<br>c |\n\n"
            "- **日期**：2024-05-01\n- **Date**: 2024-05-01\n\n  **`x`**\n\n---\n");
  EXPECT_EQ(render_document_markdown({"Notes", {}}), "# Notes\n");
}

TEST(PrintPage, escapes_text_and_nests_lists) {
  ExportDoc document{"A & B <x>",
                     {Heading{9, {DocRun{.text = "h", .link = std::string("a&b")}}},
                      List{{{.runs = {plain_run("a")}}, {.runs = {plain_run("b")}, .depth = 2}, {.runs = {plain_run("c")}}}},
                      List{{{.runs = {plain_run("1")}, .ordered = true}, {.runs = {plain_run("2")}}}},
                      Paragraph{{DocRun{.text = "x\ny", .bold = true, .italic = true, .code = true}}},
                      Meta{{{"<b>", {plain_run("v")}}}}}};
  auto page = render_print_html(document);
  EXPECT_NE(page.find("<title>A &amp; B &lt;x&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>A &amp; B &lt;x&gt;</h1>"), std::string::npos);
  EXPECT_NE(page.find("<h6>h<span class=\"url\">（a&amp;b）</span></h6>"), std::string::npos);
  EXPECT_NE(page.find("<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>\n"), std::string::npos);
  EXPECT_NE(page.find("<ol><li>1</li></ol><ul><li>2</li></ul>\n"), std::string::npos);
  EXPECT_NE(page.find("<strong><em><code>x<br>y</code></em></strong>"), std::string::npos);
  EXPECT_NE(page.find("<td>&lt;b&gt;</td>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

std::map<std::string, std::string> unzip(const std::vector<std::uint8_t>& bytes, std::vector<std::string>& order) {
  std::map<std::string, std::string> parts;
  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  EXPECT_EQ(archive_read_open_memory(reader, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    std::string content;
    char buffer[8192];
    la_ssize_t got;
    while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
    order.push_back(archive_entry_pathname(entry));
    parts[order.back()] = content;
  }
  archive_read_free(reader);
  return parts;
}

TEST(Docx, packs_nine_parts_with_lists_tables_and_escaped_title) {
  ExportDoc document{"R&D <1>\nplan",
                     {List{{{.runs = {plain_run("one")}, .ordered = true}}},
                      Paragraph{{plain_run("between")}},
                      List{{{.runs = {plain_run("b")}}, {.runs = {plain_run("t")}, .ordered = true, .task = false, .depth = 1}}},
                      List{{{.runs = {plain_run("two")}, .ordered = true}}},
                      Table{{{plain_run("A")}, {plain_run("B")}}, {{{plain_run("1")}, {plain_run("2")}}}},
                      Meta{{{"日期", {plain_run("x")}}}},
                      Rule{}}};
  auto package = build_docx(document);
  ASSERT_TRUE(package.has_value()) << package.error();
  std::vector<std::string> order;
  auto parts = unzip(*package, order);
  EXPECT_EQ(order, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                                             "docProps/core.xml", "word/document.xml", "word/styles.xml",
                                             "word/numbering.xml", "word/header1.xml", "word/footer1.xml"}));
  EXPECT_NE(parts["docProps/core.xml"].find("<dc:title>R&amp;D &lt;1&gt;\nplan</dc:title>"), std::string::npos);
  const auto& body = parts["word/document.xml"];
  EXPECT_NE(body.find("R&amp;D &lt;1&gt;</w:t><w:br/><w:t xml:space=\"preserve\">plan"), std::string::npos);
  EXPECT_NE(body.find("<w:numId w:val=\"2\"/>"), std::string::npos);
  EXPECT_NE(body.find("<w:numId w:val=\"3\"/>"), std::string::npos);
  EXPECT_NE(body.find("<w:ind w:left=\"720\"/></w:pPr><w:r><w:t xml:space=\"preserve\">☐ </w:t></w:r>"), std::string::npos);
  EXPECT_NE(body.find("<w:tblHeader/>"), std::string::npos);
  EXPECT_NE(body.find("<w:tcW w:w=\"2000\" w:type=\"dxa\"/>"), std::string::npos);
  EXPECT_NE(body.find("<w:pBdr>"), std::string::npos);
  const auto& numbering = parts["word/numbering.xml"];
  EXPECT_NE(numbering.find("<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/>"), std::string::npos);
  EXPECT_EQ(numbering.find("w:numId=\"4\""), std::string::npos);
  EXPECT_NE(parts["word/header1.xml"].find("R&amp;D"), std::string::npos);

  EXPECT_EQ(write_docx_run(DocRun{.text = "a\n", .bold = true, .italic = true, .code = true}),
            "<w:r><w:rPr><w:b/><w:i/><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/></w:rPr>"
            "<w:t xml:space=\"preserve\">a</w:t><w:br/><w:t xml:space=\"preserve\"></w:t></w:r>");
}

}  // namespace
}  // namespace tovrinax::export_docs

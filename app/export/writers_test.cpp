#include "export/build.hpp"
#include "export/docx.hpp"
#include "export/languages.hpp"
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
            "# Notes\n\n### Plan\n\na  \nb\n\n1. x\n   - y\n- [ ] z\n\n| A |\n| --- |\n| a\\|b<br>c |\n\n"
            "- **日期**：2024-05-01\n- **Date**: 2024-05-01\n\n  **`x`**\n\n---\n");
  EXPECT_EQ(render_document_markdown({"Notes", {}}), "# Notes\n");
}

// A block of code between fences, with its language; a fence longer than the backticks it holds,
// as the text it came from may have written them.
TEST(MarkdownWriter, writes_a_block_of_code_between_fences_that_its_text_cannot_close) {
  auto code = [](std::string text, std::string language) {
    return Paragraph{{DocRun{.text = std::move(text), .code = true}}, true, std::move(language)};
  };
  EXPECT_EQ(render_markdown_blocks({code("if a:\n    b()", "python")}), "```python\nif a:\n    b()\n```\n\n");
  EXPECT_EQ(render_markdown_blocks({code("say ```hi``` and ````", "")}), "`````\nsay ```hi``` and ````\n`````\n\n");
  EXPECT_EQ(render_markdown_blocks({code("", "")}), "```\n```\n\n");
  // Read back, the same block.
  EXPECT_EQ(parse_markdown(render_markdown_blocks({code("x  \n\n  *y*", "js")})), Blocks{code("x  \n\n  *y*", "js")});
}

TEST(MarkdownWriter, writes_emphasis_that_commonmark_closes) {
  struct Case {
    Runs runs;
    std::string markdown;
  } cases[] = {
      {{DocRun{.text = "Jürgen Größ: ", .bold = true}, plain_run("Guten Morgen")}, "**Jürgen Größ:** Guten Morgen"},
      {{DocRun{.text = "王小明：", .bold = true}, plain_run("大家早安")}, "**王小明**：大家早安"},
      // A name that ends in an emoji or a mark keeps it inside: the full-width colon outside
      // already lets the marker close.
      {{DocRun{.text = "山田 🎤：", .bold = true}, plain_run("行1")}, "**山田 🎤**：行1"},
      {{DocRun{.text = "Zoë (ops)：", .bold = true}, plain_run("はい")}, "**Zoë (ops)**：はい"},
      {{DocRun{.text = "[決定] ", .bold = true}, plain_run("預算確定（週會）")}, "**[決定]** 預算確定（週會）"},
      {{DocRun{.text = "[Decision] ", .bold = true}, plain_run("Budget (Weekly)")}, "**[Decision]** Budget (Weekly)"},
      {{DocRun{.text = "Ana : ", .bold = true}, plain_run("Bonjour")}, "**Ana :** Bonjour"},
      {{plain_run("[00:05] "), DocRun{.text = "Ana: ", .bold = true}, plain_run("Hi")}, "[00:05] **Ana:** Hi"},
      {{plain_run("word"), DocRun{.text = "(note)", .bold = true}, plain_run("after")}, "word(**note**)after"},
      {{plain_run("x\n"), DocRun{.text = "→ übersetzt", .italic = true}}, "x\n*→ übersetzt*"},
      {{DocRun{.text = " both ", .bold = true, .italic = true}}, " ***both*** "},
      {{DocRun{.text = "...", .bold = true}, plain_run("x")}, "...x"},
      {{DocRun{.text = "site", .link = std::string("https://example.com/a b"), .bold = true}}, "[**site**](<https://example.com/a b>)"},
      {{DocRun{.text = "site", .link = std::string("https://example.com/a")}}, "[site](https://example.com/a)"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_markdown_runs(c.runs), c.markdown) << c.markdown;
}

// A name or a spoken line is written so that it reads as typed; what the program writes as
// markup (a wiki link, a time) and what was read from Markdown stays as it is.
TEST(MarkdownWriter, puts_a_backslash_before_the_markup_characters_of_literal_text) {
  struct Case {
    Runs runs;
    std::string markdown;
  } cases[] = {
      {{literal_run("Bob <CEO>")}, "Bob \\<CEO>"},
      {{literal_run("*Star* `x` Ana [x](y) snake_case C:\\dir")}, "\\*Star\\* \\`x\\` Ana \\[x\\](y) snake\\_case C:\\\\dir"},
      {{literal_run("H~2~O ~~no~~ $x$ 2^10 #tag ==high== %%hidden%% 50% a=b")},
       "H\\~2\\~O \\~\\~no\\~\\~ \\$x\\$ 2\\^10 \\#tag \\=\\=high\\=\\= \\%\\%hidden\\%\\% 50% a=b"},
      {{literal_run("R&D &amp; &#39; &#x27; &x")}, "R&D \\&amp; \\&\\#39; \\&\\#x27; &x"},
      // The marks of a block, at the start of each line only.
      {{literal_run("1. one\n2) two\n  - three\n+ four\n> five\n===\n2024-05-01 - a > b + c")},
       "1\\. one\n2\\) two\n  \\- three\n\\+ four\n\\> five\n\\=\\=\\=\n2024-05-01 - a > b + c"},
      {{literal_run("-5 °C")}, "\\-5 °C"},
      // The rows of a table, inside a line or at its start.
      {{literal_run("| Name | Role |\n|:--- | ---|")}, "\\| Name \\| Role \\|\n\\|:--- \\| ---\\|"},
      {{plain_run("x "), literal_run("- y")}, "x - y"},
      {{plain_run("x\n"), literal_run("- y")}, "x\n\\- y"},
      // A backslash stays beside the character it keeps, inside the emphasis or out of it.
      {{DocRun{.text = "*Star*: ", .bold = true, .literal = true}, literal_run("Hi")}, "**\\*Star\\*:** Hi"},
      {{plain_run("("), DocRun{.text = "*Star*", .bold = true, .literal = true}, literal_run("x")}, "(**\\*Star**\\*x"},
      {{DocRun{.text = "Bob <CEO>: ", .bold = true, .literal = true}, literal_run("Hi")}, "**Bob \\<CEO>:** Hi"},
      {{plain_run("[00:05] "), plain_run("[[Ana]]"), plain_run(", "), literal_run("Bob [x]")}, "[00:05] [[Ana]], Bob \\[x\\]"},
      {{plain_run("**kept** `as` [read](https://example.com)")}, "**kept** `as` [read](https://example.com)"},
      {{DocRun{.text = "a*b", .code = true, .literal = true}}, "`a*b`"},
      // A line ended by a carriage return, alone or before a line feed, as a line feed.
      {{literal_run("a\r\n- b\r+ c\r\n\r\nd")}, "a\n\\- b\n\\+ c\n\nd"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_markdown_runs(c.runs), c.markdown) << c.markdown;
  // In a table cell a literal "|" gets one backslash, as every other "|" of the row.
  EXPECT_EQ(render_markdown_blocks({Table{{{literal_run("a|b")}}, {{{plain_run("c|d"), literal_run(" e|f")}}}}}),
            "| a\\|b |\n| --- |\n| c\\|d e\\|f |\n\n");
  // A spoken line of two lines keeps them in one paragraph.
  EXPECT_EQ(render_markdown_blocks({Paragraph{{literal_run("one\r\n> two")}}}), "one  \n\\> two\n\n");
  EXPECT_EQ(render_document_markdown({"Q3 <draft> #2 #", {Heading{2, {literal_run("# x #")}}}}),
            "# Q3 \\<draft> \\#2 \\#\n\n## \\# x \\#\n");
}

// What a summary escaped stays escaped, so a Markdown reader shows the characters as the summary
// meant them and not as emphasis, a heading, a list item, a link or code.
TEST(MarkdownWriter, keeps_the_escapes_of_the_summarys_markdown) {
  for (std::string_view text : {"5 \\* 3 is not \\*emphasis\\* nor \\*\\*bold\\*\\*",
                                "\\# not a heading", "\\- not an item", "\\> not a quote",
                                "\\[not a link\\](https://example.com) and \\`no code\\`",
                                "**\\_\\_init\\_\\_** in bold", "C:\\\\new and 1\\. kept"}) {
    EXPECT_EQ(render_markdown_blocks(parse_markdown(text)), std::string(text) + "\n\n") << text;
  }
}

// The page, the DOCX and the PDF show a tag in a summary as the text it is (a project named
// "<b>Q3</b>", code talked about): the Markdown file shows it so too, where GitHub's, Obsidian's and
// pandoc's readers made it bold and dropped a <script> with its words. An autolink stays a link.
TEST(MarkdownWriter, writes_the_tags_of_a_summary_as_the_text_the_other_documents_show) {
  struct Case {
    std::string_view summary;
    std::string_view markdown;
  } cases[] = {
      {"- Project <b>Q3</b> & %s {0}", "- Project \\<b>Q3\\</b> & %s {0}"},
      {"## <script>alert(1)</script> kept", "## \\<script>alert(1)\\</script> kept"},
      {"The <!-- note --> and <?php ?> and <!DOCTYPE x>", "The \\<!-- note --> and \\<?php ?> and \\<!DOCTYPE x>"},
      {"**<i>Ana</i>**: a < b, x<y", "**\\<i>Ana\\</i>**: a \\< b, x\\<y"},
      {"| <u>Owner</u> |\n| --- |\n| <em>Bo</em> |", "| \\<u>Owner\\</u> |\n| --- |\n| \\<em>Bo\\</em> |"},
      {"See <https://mirola.app/a?b=1> or <ana@example.com>", "See <https://mirola.app/a?b=1> or <ana@example.com>"},
  };
  for (const auto& c : cases) {
    auto written = render_markdown_blocks(parse_markdown(c.summary));
    EXPECT_EQ(written.substr(0, written.find_last_not_of('\n') + 1), c.markdown) << c.summary;
  }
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
                      Table{{{plain_run("A")}, {plain_run("B")}}, {{{plain_run("1")}, {plain_run("2")}}, {{plain_run("z")}}}},
                      Meta{{{"日期", {plain_run("x")}}}},
                      Paragraph{{plain_run("bell\x07 and \x0c feed")}},
                      Rule{}}};
  auto package = build_docx(document, {});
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
  EXPECT_NE(body.find("<w:pBdr>"), std::string::npos);
  // Characters XML forbids never reach the package.
  EXPECT_NE(body.find("bell and  feed"), std::string::npos);
  // Every table has its grid, its widths fill the text width, every row has a cell per column.
  EXPECT_NE(body.find("</w:tblPr><w:tblGrid><w:gridCol w:w=\"4932\"/><w:gridCol w:w=\"4932\"/></w:tblGrid><w:tr>"),
            std::string::npos);
  EXPECT_NE(body.find(">z</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:tcW w:w=\"4932\" w:type=\"dxa\"/></w:tcPr>"
                      "<w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:p></w:tc></w:tr>"),
            std::string::npos);
  EXPECT_NE(body.find("<w:tblGrid><w:gridCol w:w=\"2170\"/><w:gridCol w:w=\"7694\"/></w:tblGrid>"), std::string::npos);
  const auto& numbering = parts["word/numbering.xml"];
  EXPECT_NE(numbering.find("<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/>"), std::string::npos);
  EXPECT_EQ(numbering.find("w:numId=\"4\""), std::string::npos);
  EXPECT_NE(parts["word/header1.xml"].find("R&amp;D"), std::string::npos);
  EXPECT_NE(parts["word/styles.xml"].find("<w:lang w:val=\"en-US\" w:eastAsia=\"zh-TW\"/>"), std::string::npos);

  // Run properties in the schema's order; a run of another writing than the document's says so.
  EXPECT_EQ(write_docx_run(DocRun{.text = "a\n", .bold = true, .italic = true, .code = true}),
            "<w:r><w:rPr><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/><w:b/><w:bCs/><w:i/><w:iCs/></w:rPr>"
            "<w:t xml:space=\"preserve\">a</w:t><w:br/><w:t xml:space=\"preserve\"></w:t></w:r>");
  EXPECT_EQ(write_docx_run(DocRun{.text = "会议", .bold = true}, "zh-CN"),
            "<w:r><w:rPr><w:rFonts w:eastAsia=\"Microsoft YaHei\"/><w:b/><w:bCs/><w:lang w:eastAsia=\"zh-CN\"/></w:rPr>"
            "<w:t xml:space=\"preserve\">会议</w:t></w:r>");
}

TEST(Docx, headings_follow_the_title_without_a_gap_and_runs_carry_their_writing) {
  for (auto [level, style] : {std::pair{0, "Heading1"}, {1, "Heading1"}, {2, "Heading1"}, {3, "Heading2"}, {9, "Heading5"}})
    EXPECT_EQ(docx_heading_style(level), style) << level;
  ExportDoc document{"週會",
                     {Heading{2, {plain_run("摘要")}},
                      Paragraph{{DocRun{.text = "王小明：", .bold = true}, plain_run("預算確定。")}},
                      Paragraph{{DocRun{.text = "李明：", .bold = true}, plain_run("预算确定。")}},
                      Paragraph{{plain_run("田中：予算は確定です。")}}}};
  auto [body, numbering] = write_docx_body(document, {.latin = "de-DE", .east_asian = "zh-TW"});
  EXPECT_NE(body.find("<w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t xml:space=\"preserve\">摘要"), std::string::npos);
  // The Traditional paragraph takes the document's tag; the bold name of the Simplified one takes
  // its paragraph's, since the name alone decides nothing.
  EXPECT_NE(body.find("<w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t xml:space=\"preserve\">王小明：</w:t>"), std::string::npos) << body;
  EXPECT_NE(body.find("<w:rPr><w:rFonts w:eastAsia=\"Microsoft YaHei\"/><w:b/><w:bCs/><w:lang w:eastAsia=\"zh-CN\"/></w:rPr>"
                      "<w:t xml:space=\"preserve\">李明：</w:t>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<w:lang w:eastAsia=\"ja-JP\"/></w:rPr><w:t xml:space=\"preserve\">田中：予算は確定です。"), std::string::npos);
}

TEST(DocumentLanguages, come_from_most_of_the_text) {
  ExportDoc simplified{"季度会议", {Paragraph{{plain_run("预算确定，下个季度增加人手。")}}, Paragraph{{plain_run("好的")}}}};
  EXPECT_EQ(document_languages(simplified, "zh-TW").east_asian, "zh-CN");
  ExportDoc german{"Quartalsplanung",
                   {Paragraph{{plain_run("Guten Morgen zusammen, heute besprechen wir das Budget für das nächste Quartal.")}},
                    Paragraph{{plain_run("大家早安")}}}};
  auto languages = document_languages(german, "ko-KR");
  EXPECT_EQ(languages.latin, "de-DE");
  EXPECT_EQ(languages.east_asian, "ko-KR");  // nothing decides: the user's writing
  ExportDoc japanese{"定例会", {Paragraph{{plain_run("予算は月末までに確定します。")}}}};
  EXPECT_EQ(document_languages(japanese, "zh-TW").east_asian, "ja-JP");
}

// A meeting's writing: the language kept for it where that is Chinese, Japanese or Korean, else
// most of its lines; a text of Chinese characters alone is written in it, kana and Hangul still
// telling their own.
TEST(DocumentLanguages, a_text_of_chinese_characters_alone_is_in_its_meetings_writing) {
  const std::vector<std::string> japanese = {"おはようございます。", "予算は月末までに確定します。", "大家早安"};
  struct Meeting {
    std::optional<std::string_view> kept;
    std::vector<std::string> lines;
    std::string_view writing;
  };
  for (const auto& m : std::vector<Meeting>{{std::nullopt, japanese, "ja-JP"},
                                            {"zh-TW", {"预算确定，下个季度增加人手。"}, "zh-TW"},
                                            {"zh_cn", {}, "zh-CN"},
                                            {"ko", {}, "ko-KR"},
                                            {"zh", {"預算確定，下一季增加人手。"}, "zh-TW"},
                                            {"en", {"Good morning"}, ""},
                                            {std::nullopt, {}, ""}})
    EXPECT_EQ(meeting_east_asian_tag(m.kept, m.lines), m.writing) << m.kept.value_or("none");

  struct Text {
    std::string_view text, spoken, tag;
  };
  for (const auto& t : std::vector<Text>{{"港湾橋梁予算会議議事録", "ja-JP", "ja-JP"},
                                         {"港湾橋梁予算会議議事録", "", "zh-TW"},
                                         {"港灣橋梁豫算會議", "ko-KR", "ko-KR"},
                                         {"会议", "zh-TW", "zh-TW"},
                                         {"資料は月末までに共有します。", "zh-CN", "ja-JP"},
                                         {"안녕하세요", "ja-JP", "ko-KR"},
                                         {"Budget", "ja-JP", ""}})
    EXPECT_EQ(east_asian_tag_in(t.text, t.spoken), t.tag) << t.text << " in " << t.spoken;

  ExportDoc document{"港湾橋梁予算会議議事録", {Paragraph{{plain_run("議事録")}}}};
  EXPECT_EQ(document_languages(document, "zh-TW", "ja-JP").east_asian, "ja-JP");
  EXPECT_EQ(document_languages(document, "zh-CN").east_asian, "zh-TW");
}

TEST(DocumentLanguages, where_nothing_decides_follow_the_users_languages_not_taiwan) {
  struct Case {
    std::string_view interface_language;
    std::optional<std::string_view> meeting_language;
    std::string_view tag;
  };
  for (const auto& c : std::vector<Case>{{"zh-TW", "en", "zh-TW"},
                                         {"zh-CN", std::nullopt, "zh-CN"},
                                         {"ja", "zh-TW", "ja-JP"},
                                         {"ko", std::nullopt, "ko-KR"},
                                         {"en", "zh-TW", "zh-TW"},
                                         {"de", "yue", "zh-TW"},
                                         {"en", "ja", "ja-JP"},
                                         {"en", "auto", "zh-CN"},
                                         {"fr", std::nullopt, "zh-CN"}})
    EXPECT_EQ(undecided_east_asian_tag(c.interface_language, c.meeting_language), c.tag) << c.interface_language;
}

}  // namespace
}  // namespace tovrinax::export_docs

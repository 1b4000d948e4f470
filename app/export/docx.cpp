/*
 * Turns an ExportDoc into the bytes of a .docx, a ZIP package of XML parts that are built as
 * strings and packed in memory by libarchive. build_docx has write_docx_body walk the blocks
 * first; BodyWriter notes each numbered list on the way, so the numbering part can be made only
 * once the body is done. Block text becomes runs, runs become paragraphs, and tables are built
 * from paragraphs in cells. The parts are tied together by plain names: style ids, numbering ids,
 * relationship ids and part paths must match wherever they occur. Text from the document passes
 * through escape_xml_text, while the paragraph and table writers take finished XML.
 */
#include "export/docx.hpp"
#include "platform/archive_library.hpp"
#include "records/word_cut.hpp"

#include "export/table_layout.hpp"
#include "export/writers.hpp"
#include "records/utf8.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

namespace tovrinax::export_docs {

using platform::archive_api;

namespace {

constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view word_namespaces =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A part whose name has no Override here counts as plain application/xml, so a part added to the
// list in build_docx needs its entry too. Part names start with a slash here and have none in the
// archive.
constexpr std::string_view content_types =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "<Override PartName=\"/word/numbering.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
    "<Override PartName=\"/word/header1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
    "<Override PartName=\"/word/footer1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "</Types>";

// The way into the package: a reader finds the main document and the title's part through these
// targets, which are relative to the package root.
constexpr std::string_view package_relationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/>"
    "</Relationships>";

// Targets are relative to the "word" folder. The section properties at the end of write_docx_body
// refer to rIdHeader and rIdFooter by these ids.
constexpr std::string_view document_relationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rIdStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "<Relationship Id=\"rIdNumbering\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" Target=\"numbering.xml\"/>"
    "<Relationship Id=\"rIdHeader\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
    "Target=\"header1.xml\"/>"
    "<Relationship Id=\"rIdFooter\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" "
    "Target=\"footer1.xml\"/>"
    "</Relationships>";

// Takes away the 6 points that the document defaults put after a paragraph, which would otherwise
// pad the bottom of table cells.
constexpr std::string_view spacer_properties = "<w:spacing w:after=\"0\"/>";

// The page's text width: A4 less both margins, in twentieths of a point.
constexpr int text_width = 11906 - 2 * 1021;

// The East Asian font a word processor uses for text of a writing.
std::string_view east_asian_font_of(std::string_view tag) {
  // Any tag not listed, an empty one included, gets the last font. The answer serves both the
  // document defaults and single runs, so the two agree on a tag's font.
  if (tag == "zh-CN") return "Microsoft YaHei";
  if (tag == "ja-JP") return "Yu Gothic";
  if (tag == "ko-KR") return "Malgun Gothic";
  return "\u5fae\u8edf\u6b63\u9ed1\u9ad4";
}

// Text as XML character data: the four entities, and nothing XML 1.0 forbids (control characters
// other than tab, line feed and carriage return, U+FFFE and U+FFFF; ill-formed UTF-8 reads as
// U+FFFD), which would make the package unreadable to every reader.
std::string escape_xml_text(std::string_view text) {
  std::string allowed;
  allowed.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // next_code_point moves "at" forward itself, and the loop relies on that for ill-formed bytes
    // as well; there is no other step.
    auto c = next_code_point(text, at).value_or(replacement_character);
    // A forbidden character is dropped without a substitute: "a", U+0001, "b" becomes "ab".
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) continue;
    append_utf8(allowed, c);
  }
  // Escaping comes after the filter, so it works on well-formed UTF-8 only.
  return escape_html(allowed);
}


// Whether a text is written from right to left: its first letter of a direction is Arabic or
// Hebrew, as a word processor and the PDF writer decide a paragraph's direction.
bool right_to_left(std::string_view text) {
  // Digits, spaces and punctuation decide nothing and are passed over: "12: " before a Hebrew word
  // still gives true, while "Ana" before it gives false. A text without letters, or an empty one,
  // reads from left to right.
  for (std::size_t at = 0; at < text.size();) {
    // The replacement character has no direction of its own, so ill-formed bytes do not settle the
    // answer.
    switch (u_charDirection(static_cast<UChar32>(next_code_point(text, at).value_or(replacement_character)))) {
      case U_LEFT_TO_RIGHT: return false;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC: return true;
      default: break;
    }
  }
  return false;
}

// A paragraph's own properties around its direction, in the schema's order: numbering before
// "bidi", spacing and indents after it. A right-to-left paragraph starts at the right margin and
// reads its Latin words and numbers in their places, where a left-to-right one would put the
// sentence's parts in the wrong order.
std::string with_direction(std::string_view text, std::string_view before, std::string_view after = {}) {
  // The text only decides the direction and is not written. "before" and "after" are ready XML,
  // and the caller must put each property on its proper side, since the schema fixes the order of
  // a paragraph's properties.
  return fmt::format("{}{}{}", before, right_to_left(text) ? "<w:bidi/>" : "", after);
}

std::string core_properties(std::string_view title) {
  return fmt::format(
      "{}<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>{}</dc:title><dc:creator>Mirola</dc:creator>"
      "</cp:coreProperties>",
      xml_declaration, escape_xml_text(title));
}

// The size is in half-points, so 32 means 16 points. Outline levels count from 0, hence Heading1
// has level 0. "keepNext" holds a heading on the same page as the paragraph after it.
std::string heading_style(int number, int size) {
  return fmt::format(
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading{0}\"><w:name w:val=\"heading {0}\"/>"
      "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/>"
      "<w:pPr><w:keepNext/><w:spacing w:before=\"240\" w:after=\"80\"/><w:outlineLvl w:val=\"{1}\"/></w:pPr>"
      "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"{2}\"/><w:szCs w:val=\"{2}\"/></w:rPr></w:style>",
      number, number - 1, size);
}

// The defaults set here are what runs leave out: BodyWriter tags a run only where its East Asian
// writing differs from languages.east_asian. Changing the default language or font here therefore
// changes all untagged runs. Text is 11 points (22 half-points), with lines at 300/240 = 1.25 of
// single spacing.
std::string styles_part(const DocumentLanguages& languages) {
  std::string out = fmt::format(
      "{}<w:styles {}><w:docDefaults><w:rPrDefault><w:rPr>"
      "<w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:eastAsia=\"{}\" w:cs=\"Calibri\"/>"
      "<w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:lang w:val=\"{}\" w:eastAsia=\"{}\"{}/></w:rPr></w:rPrDefault>"
      "<w:pPrDefault><w:pPr><w:spacing w:after=\"120\" w:line=\"300\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
      "</w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:after=\"200\"/></w:pPr>"
      "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"40\"/><w:szCs w:val=\"40\"/></w:rPr></w:style>",
      xml_declaration, word_namespaces, east_asian_font_of(languages.east_asian), escape_xml_text(languages.latin),
      escape_xml_text(languages.east_asian),
      // Word keeps the complex script's language in "bidi", for right-to-left and Indic scripts alike.
      languages.complex.empty() ? std::string() : fmt::format(" w:bidi=\"{}\"", escape_xml_text(languages.complex)));
  // Half-points for Heading1 to Heading6, from 16 points down to 11. The last two equal the body's
  // size and stand out only by their bold type and spacing.
  constexpr std::array<int, 6> sizes = {32, 28, 25, 23, 22, 22};
  for (int k = 0; k < 6; ++k) out += heading_style(k + 1, sizes[static_cast<std::size_t>(k)]);
  // The writers below name these styles by their ids, so an id must change in both places.
  // "contextualSpacing" drops the gap between neighbouring paragraphs of the same style, which
  // keeps a list's items close together. The "Footer" style also serves the page header.
  out +=
      "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/>"
      "<w:basedOn w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:after=\"40\"/><w:contextualSpacing/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:qFormat/><w:pPr><w:ind w:left=\"360\"/></w:pPr><w:rPr><w:i/><w:iCs/><w:color w:val=\"555555\"/></w:rPr></w:style>"
      // A block of code: on a grey ground, its lines kept on one page where they fit.
      "<w:style w:type=\"paragraph\" w:styleId=\"SourceCode\"><w:name w:val=\"Source Code\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:qFormat/><w:pPr><w:keepLines/><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F4F4F4\"/>"
      "<w:spacing w:before=\"60\" w:after=\"160\" w:line=\"240\" w:lineRule=\"auto\"/>"
      "<w:ind w:left=\"113\" w:right=\"113\"/></w:pPr><w:rPr><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\" w:cs=\"Consolas\"/>"
      "<w:sz w:val=\"19\"/><w:szCs w:val=\"19\"/></w:rPr></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:tblPr><w:tblCellMar>"
      "<w:left w:w=\"80\" w:type=\"dxa\"/><w:right w:w=\"80\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Footer\"><w:name w:val=\"footer\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:pPr><w:jc w:val=\"center\"/></w:pPr><w:rPr><w:sz w:val=\"18\"/></w:rPr></w:style>"
      "</w:styles>";
  return out;
}

// Four levels, to match item depths 0 to 3. Each level's text starts 18 points (360) further in,
// and the hanging indent puts the marker one step to the left of it: at level 0 the text starts at
// 360 and the marker at the margin.
std::string numbering_levels(bool bullets) {
  constexpr std::array<std::string_view, 4> bullet_texts = {"\u2022", "\u25e6", "\u25aa", "\u2022"};
  std::string out;
  for (int level = 0; level < 4; ++level) {
    // "%1." is the schema's placeholder for the current number of the first level, so level 0
    // needs "%1.", level 1 "%2." and so on. Each item shows its own level's number alone, not
    // "1.2.".
    std::string text = bullets ? std::string(bullet_texts[static_cast<std::size_t>(level)]) : fmt::format("%{}.", level + 1);
    out += fmt::format(
        "<w:lvl w:ilvl=\"{}\"><w:start w:val=\"1\"/><w:numFmt w:val=\"{}\"/><w:lvlText w:val=\"{}\"/>"
        "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"{}\" w:hanging=\"360\"/></w:pPr></w:lvl>",
        level, bullets ? "bullet" : "decimal", text, 360 * (level + 1));
  }
  return out;
}

// Two patterns, bullets (0) and decimals (1), and the numberings that use them. All bullets share
// numbering 1; each numbered list has a numbering of its own, since lists sharing one would count
// on from each other. The schema wants the patterns before the numberings.
std::string numbering_part(const std::vector<std::pair<int, int>>& ordered_numbers) {
  std::string out = fmt::format(
      "{}<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"hybridMultilevel\"/>{}</w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"1\"><w:multiLevelType w:val=\"hybridMultilevel\"/>{}</w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>",
      xml_declaration, numbering_levels(true), numbering_levels(false));
  // Only the outermost level takes the list's own start; deeper levels begin at the 1 their
  // pattern gives.
  for (auto [number, start] : ordered_numbers)
    out += fmt::format(
        "<w:num w:numId=\"{}\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\">"
        "<w:startOverride w:val=\"{}\"/></w:lvlOverride></w:num>",
        number, start);
  return out + "</w:numbering>";
}

// Writes the body: the document's languages, and the ordered lists numbered so far (each list's
// numbering and the number it starts at).
struct BodyWriter {
  DocumentLanguages languages;
  // Grows as list_xml meets numbered lists and is read by numbering_part after the last block. Its
  // ids begin at 2.
  std::vector<std::pair<int, int>> ordered_numbers;

  // A paragraph's runs, each tagged with its writing where that differs from the document's.
  std::string runs_xml(const Runs& runs) const {
    // The paragraph's writing is worked out from all runs joined, because a short run may not show
    // by itself which writing it belongs to; run_east_asian_tag then weighs run, paragraph and
    // document.
    std::string paragraph_tag = east_asian_tag_in(runs_text(runs), languages.spoken);
    std::string out;
    for (const auto& run : runs) {
      // Held in a variable of its own because "tag" is a view that may point into it.
      std::string run_tag = east_asian_tag_in(run.text, languages.spoken);
      std::string_view tag = run_east_asian_tag(run_tag, paragraph_tag, languages.east_asian);
      // An empty tag means the document's own writing, which the style defaults already state, so
      // such runs stay free of language markup.
      out += write_docx_run(run, tag == languages.east_asian ? std::string_view() : tag);
    }
    return out;
  }

  std::string plain_xml(std::string text, bool bold = false) const {
    DocRun run = plain_run(std::move(text));
    run.bold = bold;
    return runs_xml({run});
  }

  // Writes one paragraph for each item. The items of one list share a single numbering even where
  // bullets stand between them, so the numbers go on after a bullet.
  std::string list_xml(const List& list) {
    int ordered_number = 1;
    // An item with a box shows the box in place of a number, so a list whose ordered items are all
    // tasks needs no numbering.
    bool numbered =
        std::any_of(list.items.begin(), list.items.end(), [](const DocListItem& item) { return item.ordered && !item.task; });
    if (numbered) {
      // Numbering 1 belongs to the bullets, so the first numbered list gets 0 + 2 = 2 and the next
      // one 3. The id is taken before the list is added, as the count is part of it.
      ordered_number = static_cast<int>(ordered_numbers.size()) + 2;
      ordered_numbers.emplace_back(ordered_number, list.start);
    }
    std::string out;
    for (const auto& item : list.items) {
      // numbering_levels defines levels 0 to 3 only, so a deeper item must not ask for more.
      int level = std::min<int>(item.depth, 3);
      if (!item.task) {
        out += write_docx_paragraph(
            "ListParagraph",
            with_direction(runs_text(item.runs), fmt::format("<w:numPr><w:ilvl w:val=\"{}\"/><w:numId w:val=\"{}\"/></w:numPr>",
                                                             level, item.ordered ? ordered_number : 1)),
            runs_xml(item.runs));
      } else {
        // A task's box is ordinary text at the start of a copy of the runs, and the paragraph
        // carries no numbering. It has to bring its own indent instead: 360 * (level + 1), the
        // same text position as a numbered item of that level.
        Runs runs = item.runs;
        runs.insert(runs.begin(), plain_run(*item.task ? "\u2611 " : "\u2610 "));
        // The direction comes from the item's own words, without the box.
        out += write_docx_paragraph("ListParagraph",
                                    with_direction(runs_text(item.runs), "", fmt::format("<w:ind w:left=\"{}\"/>", 360 * (level + 1))),
                                    runs_xml(runs));
      }
    }
    return out;
  }
};

struct DocxCell {
  std::string xml;   // its runs
  std::string text;  // what they say, which gives the cell's direction
};

// A header row is shaded and is repeated at the top of each page the table runs over.
struct DocxTableRow {
  bool header = false;
  std::vector<DocxCell> cells;
};

// Widths in twentieths of a point that add up to the text width.
std::vector<int> column_widths(const std::vector<double>& shares) {
  // Each width is rounded, and the last column takes what is left, so the sum is exactly the text
  // width. Seven equal shares of 9864 give six columns of 1409 and a last one of 1410. The last
  // share itself is not read; the shares are expected to add up to 1.
  std::vector<int> widths;
  int used = 0;
  for (std::size_t k = 0; k < shares.size(); ++k) {
    int width = k + 1 == shares.size() ? text_width - used : static_cast<int>(std::lround(shares[k] * text_width));
    widths.push_back(width);
    used += width;
  }
  return widths;
}

// The grid comes right after the table properties, as the schema requires of every table; each
// cell carries its column's width, and a short row is filled with empty cells.
std::string write_docx_table(const std::vector<DocxTableRow>& rows, const std::vector<int>& widths) {
  // A table width in "pct" counts fiftieths of a percent, so 5000 is the full text width.
  std::string out =
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders>"
      "<w:top w:val=\"single\" w:sz=\"4\" w:color=\"BBBBBB\"/><w:left w:val=\"single\" w:sz=\"4\" w:color=\"BBBBBB\"/>"
      "<w:bottom w:val=\"single\" w:sz=\"4\" w:color=\"BBBBBB\"/><w:right w:val=\"single\" w:sz=\"4\" w:color=\"BBBBBB\"/>"
      "<w:insideH w:val=\"single\" w:sz=\"4\" w:color=\"BBBBBB\"/><w:insideV w:val=\"single\" w:sz=\"4\" w:color=\"BBBBBB\"/>"
      "</w:tblBorders></w:tblPr><w:tblGrid>";
  for (int width : widths) out += fmt::format("<w:gridCol w:w=\"{}\"/>", width);
  out += "</w:tblGrid>";
  for (const auto& row : rows) {
    out += "<w:tr>";
    if (row.header) out += "<w:trPr><w:tblHeader/></w:trPr>";
    // The widths, not the row's cells, decide how many cells are written, so each row fits the
    // grid.
    for (std::size_t k = 0; k < widths.size(); ++k) {
      out += fmt::format("<w:tc><w:tcPr><w:tcW w:w=\"{}\" w:type=\"dxa\"/>", widths[k]);
      if (row.header) out += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F0F0F0\"/>";
      out += "</w:tcPr>";
      static const DocxCell empty;
      const DocxCell& cell = k < row.cells.size() ? row.cells[k] : empty;
      // A cell must hold at least one paragraph to be valid, so an empty cell gets an empty one.
      out += write_docx_paragraph(std::nullopt, with_direction(cell.text, "", spacer_properties), cell.xml);
      out += "</w:tc>";
    }
    out += "</w:tr>";
  }
  return out + "</w:tbl>";
}

struct ArchiveCloser {
  void operator()(archive* handle) const { archive_api().archive_write_free(handle); }
};

}  // namespace

// Writes one run. An empty tag leaves the East Asian font and language to the document's defaults.
std::string write_docx_run(const DocRun& run, std::string_view east_asian_tag) {
  // The schema's order: fonts, bold, italic, language.
  std::string properties;
  // Gathered first and written as one element, as the schema allows a single "rFonts" in a run.
  // Code in Japanese thus has Consolas for its Latin letters and the Japanese font for the rest.
  std::string fonts;
  if (run.code) fonts += " w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"";
  if (!east_asian_tag.empty()) fonts += fmt::format(" w:eastAsia=\"{}\"", east_asian_font_of(east_asian_tag));
  if (!fonts.empty()) properties += fmt::format("<w:rFonts{}/>", fonts);
  // Bold and italic for every writing: Arabic, Hebrew, Thai and Hindi are the word processor's
  // complex scripts, which take only the "Cs" forms.
  if (run.bold) properties += "<w:b/><w:bCs/>";
  if (run.italic) properties += "<w:i/><w:iCs/>";
  if (!east_asian_tag.empty()) properties += fmt::format("<w:lang w:eastAsia=\"{}\"/>", escape_xml_text(east_asian_tag));
  if (!properties.empty()) properties = fmt::format("<w:rPr>{}</w:rPr>", properties);
  // A link's address follows its text in the brackets of the text's writing.
  std::string text = !run.link                      ? run.text
                     : writes_full_width(run.text) ? fmt::format("{}\uff08{}\uff09", run.text, *run.link)
                                                   : fmt::format("{} ({})", run.text, *run.link);
  // A line feed inside XML text would show as a space, so the text is cut there and a break is put
  // between the pieces: "a\nb" gives a, break, b. Empty text still gives one empty piece.
  // "preserve" keeps spaces at a piece's ends, without which "Sent " and a bold "today" would run
  // together.
  std::string pieces;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    // "start" is 0 only for the first piece, so the break stands between pieces and not before
    // them all.
    if (start > 0) pieces += "<w:br/>";
    pieces += fmt::format("<w:t xml:space=\"preserve\">{}</w:t>",
                          escape_xml_text(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fmt::format("<w:r>{}{}</w:r>", properties, pieces);
}

// The properties and runs must be finished XML with their text already escaped. The style goes
// first among the properties, as the schema demands. With neither style nor properties the element
// is left out and the paragraph takes the default style, Normal.
std::string write_docx_paragraph(std::optional<std::string_view> style, std::string_view extra_properties,
                                 std::string_view runs) {
  std::string properties;
  if (style || !extra_properties.empty())
    properties = fmt::format("<w:pPr>{}{}</w:pPr>", style ? fmt::format("<w:pStyle w:val=\"{}\"/>", *style) : "",
                             extra_properties);
  return fmt::format("<w:p>{}{}</w:p>", properties, runs);
}

// Levels 1 and 2 both give Heading1, 3 gives Heading2 and 6 gives Heading5; levels outside 1 to 6
// are brought into that range first.
std::string docx_heading_style(int level) {
  // The title paragraph stands for the first level, so the document's second level is Word's
  // Heading 1 and no level is skipped in the navigation pane and the table of contents.
  return fmt::format("Heading{}", std::max(std::clamp(level, 1, 6) - 1, 1));
}

// Returns the document part and the numbering part together, since the ids written into the body
// mean something only with the numbering made from the same walk.
std::pair<std::string, std::string> write_docx_body(const ExportDoc& document, const DocumentLanguages& languages) {
  BodyWriter writer{languages, {}};
  std::string body = write_docx_paragraph("Title", with_direction(document.title, ""), writer.plain_xml(document.title));
  // An empty paragraph that follows each table. Word joins two tables with nothing between them
  // into one.
  std::string spacer = write_docx_paragraph(std::nullopt, spacer_properties, "");
  for (const auto& block : document.blocks) {
    if (const auto* heading = std::get_if<Heading>(&block)) {
      body += write_docx_paragraph(docx_heading_style(heading->level), with_direction(runs_text(heading->runs), ""),
                                   writer.runs_xml(heading->runs));
    } else if (const auto* paragraph = std::get_if<Paragraph>(&block); paragraph && paragraph->code_block) {
      // No direction is worked out for code: it reads from left to right even where it begins with
      // an Arabic word. The lines stay in one paragraph, joined by breaks, so the grey ground has
      // no gaps.
      body += write_docx_paragraph("SourceCode", "", writer.runs_xml(paragraph->runs));
    } else if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
      // With a time, a speaker's name and an Arabic line as three runs and direction_from 2, only
      // the third decides the direction; all three are still written. An index past the end is cut
      // to the number of runs, which leaves no words and so gives left to right.
      Runs own_words(paragraph->runs.begin() + static_cast<std::ptrdiff_t>(std::min(paragraph->direction_from, paragraph->runs.size())),
                     paragraph->runs.end());
      body += write_docx_paragraph(std::nullopt, with_direction(runs_text(own_words), ""), writer.runs_xml(paragraph->runs));
    } else if (const auto* list = std::get_if<List>(&block)) {
      body += writer.list_xml(*list);
    } else if (const auto* table = std::get_if<Table>(&block)) {
      std::vector<DocxTableRow> rows;
      DocxTableRow header{.header = true};
      for (const auto& cell : table->header) {
        // Bold is set on a copy, as the document is only read here.
        Runs bold = cell;
        for (auto& run : bold) run.bold = true;
        header.cells.push_back({writer.runs_xml(bold), runs_text(cell)});
      }
      rows.push_back(std::move(header));
      for (const auto& row : table->rows) {
        DocxTableRow plain;
        for (const auto& cell : row) plain.cells.push_back({writer.runs_xml(cell), runs_text(cell)});
        rows.push_back(std::move(plain));
      }
      body += write_docx_table(rows, column_widths(table_column_shares(*table))) + spacer;
    } else if (const auto* quote = std::get_if<Quote>(&block)) {
      body += write_docx_paragraph("Quote", with_direction(runs_text(quote->runs), ""), writer.runs_xml(quote->runs));
    } else if (std::holds_alternative<Rule>(block)) {
      // A rule is an empty paragraph whose bottom border draws the line.
      body += write_docx_paragraph(std::nullopt,
                                   "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" w:color=\"BBBBBB\"/></w:pBdr>", "");
    } else if (const auto* meta = std::get_if<Meta>(&block)) {
      // Skips the spacer as well, so an empty block leaves no trace and no table without rows is
      // written.
      if (meta->rows.empty()) continue;
      std::vector<DocxTableRow> rows;
      for (const auto& row : meta->rows)
        rows.push_back({.cells = {{writer.plain_xml(row.label, true), row.label},
                                  {writer.runs_xml(row.value), runs_text(row.value)}}});
      // The label column takes its fixed share and the value column the rest, whatever the texts'
      // lengths.
      body += write_docx_table(rows, column_widths({meta_label_share, 1 - meta_label_share})) + spacer;
    }
  }
  // The section properties must be the last element of the body. The page width and the side
  // margins are the figures text_width is computed from, so they have to change together, or the
  // tables no longer fit the text.
  std::string document_part = fmt::format(
      "{}<w:document {}><w:body>{}<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>"
      "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "<w:pgMar w:top=\"1134\" w:right=\"1021\" w:bottom=\"1134\" w:left=\"1021\" w:header=\"567\" w:footer=\"567\" "
      "w:gutter=\"0\"/></w:sectPr></w:body></w:document>",
      xml_declaration, word_namespaces, body);
  return {std::move(document_part), numbering_part(writer.ordered_numbers)};
}

// Gives the whole package as bytes, or libarchive's message at the first step that fails; no
// partial package is returned.
std::expected<std::vector<std::uint8_t>, std::string> build_docx(const ExportDoc& document,
                                                                const DocumentLanguages& languages) {
  auto [document_part, numbering] = write_docx_body(document, languages);
  // Used for the header's title alone. It meets no lists, so the numbering made with the body
  // stays complete.
  BodyWriter writer{languages, {}};
  std::string header = fmt::format("{}<w:hdr {}>{}</w:hdr>", xml_declaration, word_namespaces,
                                   write_docx_paragraph("Footer", with_direction(document.title, ""), writer.plain_xml(document.title)));
  // A page number field: begin, instruction, separator, last known result, end. The "1" only
  // stands there until the reader works out the real number.
  std::string footer = fmt::format(
      "{}<w:ftr {}><w:p><w:pPr><w:pStyle w:val=\"Footer\"/></w:pPr><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
      "<w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
      "<w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p></w:ftr>",
      xml_declaration, word_namespaces);
  // The names must be those that the content types and relationships give. Parts are added to the
  // archive in this order, with the content types first.
  const std::pair<std::string_view, std::string> parts[] = {
      {"[Content_Types].xml", std::string(content_types)},
      {"_rels/.rels", std::string(package_relationships)},
      {"word/_rels/document.xml.rels", std::string(document_relationships)},
      {"docProps/core.xml", core_properties(document.title)},
      {"word/document.xml", std::move(document_part)},
      {"word/styles.xml", styles_part(languages)},
      {"word/numbering.xml", std::move(numbering)},
      {"word/header1.xml", std::move(header)},
      {"word/footer1.xml", std::move(footer)},
  };

  std::unique_ptr<archive, ArchiveCloser> zip(archive_api().archive_write_new());
  // libarchive may have no message, hence the fallback. The text is copied into a string because
  // it belongs to the handle, which is freed when the function returns.
  auto failed = [&] {
    const char* text = archive_api().archive_error_string(zip.get());
    return std::unexpected(std::string(text ? text : "ZIP error"));
  };
  // The format comes before the options, since "zip:" addresses the format writer that this call
  // installs.
  if (archive_api().archive_write_set_format_zip(zip.get()) != ARCHIVE_OK) return failed();
  if (archive_api().archive_write_set_options(zip.get(), "zip:compression=deflate") != ARCHIVE_OK) return failed();
  // Memory output: the buffer must be large enough for the whole archive.
  std::size_t capacity = 1 << 16;
  // The memory writer cannot grow its buffer and fails when it is full. Room is therefore made for
  // the parts as if nothing were compressed, with 512 bytes for each one's entries in the archive
  // and 64 KiB on top.
  for (const auto& part : parts) capacity += part.second.size() + 512;
  std::vector<std::uint8_t> buffer(capacity);
  // libarchive keeps a pointer to this and updates it as it writes, just as it keeps the buffer's
  // address; the buffer must not be resized before the archive is closed.
  std::size_t used = 0;
  if (archive_api().archive_write_open_memory(zip.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
    return failed();
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  for (const auto& [name, content] : parts) {
    std::unique_ptr<archive_entry, decltype(platform::ArchiveFunctions::archive_entry_free)> entry(
        archive_api().archive_entry_new(), archive_api().archive_entry_free);
    // libarchive wants a zero-terminated name, which a string_view does not promise, hence the
    // temporary string.
    archive_api().archive_entry_set_pathname(entry.get(), std::string(name).c_str());
    archive_api().archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_api().archive_entry_set_perm(entry.get(), 0644);
    // The size goes into the entry before its header is written and must equal the bytes handed
    // over below.
    archive_api().archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_api().archive_entry_set_mtime(entry.get(), now, 0);
    if (archive_api().archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK) return failed();
    // This call returns the number of bytes written, not ARCHIVE_OK, so only a negative value is
    // an error.
    if (archive_api().archive_write_data(zip.get(), content.data(), content.size()) < 0) return failed();
  }
  // Closing writes the ZIP's central directory, without which the file cannot be opened. "used" is
  // final only after this, so the buffer is cut to size below and not earlier.
  if (archive_api().archive_write_close(zip.get()) != ARCHIVE_OK) return failed();
  buffer.resize(used);
  return buffer;
}

}  // namespace tovrinax::export_docs

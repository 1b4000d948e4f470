// Whole meeting documents read back by independent readers: the DOCX by python3-docx, pandoc and
// LibreOffice, the Markdown by pandoc's CommonMark reader, the PDF by pdftotext and pdffonts.
#include "export/build.hpp"
#include "export/docx.hpp"
#include "export/files.hpp"
#include "export/gather.hpp"
#include "export/languages.hpp"
#include "export/pdf_writer.hpp"
#include "export/writers.hpp"
#include "records/json.hpp"
#include "testing/export_meetings.hpp"
#include "testing/migrated_library.hpp"
#include "testing/reader_output.hpp"
#include "testing/temp_dir.hpp"
#include "text/replace_all.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace tovrinax::export_docs {
namespace {

namespace fs = std::filesystem;
using tovrinax::testing::read_file;
using tovrinax::testing::run_reader;
using tovrinax::testing::TempDir;

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') out += c;
  return out;
}

void write_bytes(const fs::path& path, std::string_view bytes) { ASSERT_TRUE(write_export_file(path, bytes, 1).has_value()); }

void write_docx(const fs::path& path, const ExportDoc& document, Language language) {
  auto package = build_docx(document, document_languages(document, language == 3 ? "zh-CN" : "zh-TW"));
  ASSERT_TRUE(package.has_value()) << package.error();
  write_bytes(path, std::string_view(reinterpret_cast<const char*>(package->data()), package->size()));
}

// The heading levels in document order, every one at most one below the one before (the title
// counting as level 0), starting at 1.
void expect_no_heading_holes(const std::vector<int>& levels, std::string_view where) {
  int previous = 0;
  for (int level : levels) {
    EXPECT_LE(level, previous + 1) << where << ": a level skipped after " << previous;
    previous = level;
  }
  EXPECT_FALSE(levels.empty()) << where;
}

ContentOptions all_content() {
  ContentOptions options;
  options.recipes = true;
  return options;
}

TEST(MeetingDocument, todos_are_listed_once_outside_the_summary) {
  auto meeting = testing::zh_tw_meeting();
  auto blocks = build_meeting_blocks(meeting, ContentOptions{}, false, 0);
  auto markdown = render_document_markdown({meeting.title, blocks});
  EXPECT_EQ(count_of(markdown, "寄出報價單"), 1u) << markdown;
  EXPECT_NE(markdown.find("- [ ] 寄出報價單（王小明，3/15 前）"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("## 待辦\n"), std::string::npos);
  EXPECT_NE(markdown.find("\n### 決議\n"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("[00:05] **王小明**：大家早安"), std::string::npos) << markdown;

  ContentOptions no_todos;
  no_todos.todos = false;
  auto kept = render_document_markdown({meeting.title, build_meeting_blocks(meeting, no_todos, false, 0)});
  EXPECT_NE(kept.find("\n### 待辦事項\n"), std::string::npos);
  EXPECT_EQ(kept.find("## 待辦\n"), std::string::npos);
}

TEST(DocxReaders, python_docx_and_pandoc_read_every_table_heading_and_bold_name) {
  TempDir folder;
  auto meeting = testing::mixed_meeting();
  ExportDoc document{meeting.title, build_meeting_blocks(meeting, all_content(), false, 1)};
  fs::path docx = folder / "meeting.docx";
  write_docx(docx, document, 1);

  // python3-docx refuses a table without its grid; it reads the tables, headings and languages.
  constexpr std::string_view script = R"(
import docx, json, sys
d = docx.Document(sys.argv[1])
ns = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
tables = [[[c.text for c in r.cells] for r in t.rows] for t in d.tables]
headings = [[p.style.name, p.text] for p in d.paragraphs if p.style.name.lower().startswith('heading')]
lang = d.styles.element.find('.//' + ns + 'rPrDefault').find('.//' + ns + 'lang')
grids = [len(t._tbl.tblGrid.findall(ns + 'gridCol')) for t in d.tables]
# The East Asian language each run of the transcript is tagged with: its own, else the document's.
writing = {}
for p in d.paragraphs:
    for r in p.runs:
        own = r._r.find(ns + 'rPr/' + ns + 'lang')
        tag = own.get(ns + 'eastAsia') if own is not None else lang.get(ns + 'eastAsia')
        writing.setdefault(r.text[:4], tag)
print(json.dumps({'tables': tables, 'headings': headings, 'grids': grids, 'writing': writing,
                  'lang': [lang.get(ns + 'val'), lang.get(ns + 'eastAsia')], 'title': d.core_properties.title}))
)";
  fs::path script_file = folder / "read.py";
  write_bytes(script_file, script);
  auto read = Json::parse(run_reader(fmt::format("/usr/bin/python3 '{}' '{}'", script_file.string(), docx.string())));
  const auto& tables = read["tables"];
  ASSERT_EQ(tables.size(), 2u) << read.dump();
  EXPECT_EQ(tables[0].size(), 3u);  // date, length, attendees
  EXPECT_EQ(tables[0][2][0], "Attendees");
  EXPECT_EQ(tables[0][2][1], "Jürgen Größ, 王小明, 李华, 田中 花子, Siobhán O'Neill");
  EXPECT_EQ(tables[1], Json::parse(R"([["Thema","Verantwortlich","Termin"],["Budget","Jürgen Größ","15.07."],["報價單","王小明","3/15"]])"));
  EXPECT_EQ(read["grids"], Json::parse("[2, 3]"));
  EXPECT_EQ(read["title"], meeting.title);
  std::vector<int> levels;
  for (const auto& heading : read["headings"]) {
    std::string style = heading[0];
    levels.push_back(style.back() - '0');
  }
  expect_no_heading_holes(levels, "DOCX");
  EXPECT_EQ(read["headings"][0], Json::parse(R"(["Heading 1", "Summary"])"));
  EXPECT_EQ(read["headings"][1], Json::parse(R"(["Heading 2", "Zusammenfassung"])"));
  // The Latin words are German; each Chinese and Japanese line is tagged with its own writing.
  EXPECT_EQ(read["lang"][0], "de-DE");
  EXPECT_EQ(read["writing"]["預算確定"], "zh-TW") << read.dump();
  EXPECT_EQ(read["writing"]["我们下周"], "zh-CN");
  EXPECT_EQ(read["writing"]["資料は月"], "ja-JP");

  // pandoc: the tables, the bold speaker names and the headings come through.
  auto html = run_reader(fmt::format("pandoc --wrap=none -f docx -t html '{}'", docx.string()));
  EXPECT_EQ(count_of(html, "<table"), 2u) << html;
  EXPECT_NE(html.find("<td>報價單</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<strong>Jürgen Größ:"), std::string::npos) << html;
  EXPECT_NE(html.find("Guten Morgen zusammen, heute geht es um das Budget für 2024–2025. (1)"), std::string::npos) << html;
  EXPECT_NE(html.find("<strong>Siobhán O'Neill:"), std::string::npos);
  EXPECT_NE(html.find("I'll send the office figures – the final ones – tonight. (5)"), std::string::npos);
  EXPECT_NE(html.find("<h1 id=\"summary\">Summary</h1>"), std::string::npos) << html;
  EXPECT_NE(html.find(">Planung im Detail</h3>"), std::string::npos) << html;
}

// The heading of a translated summary names its language in the document's language, as a
// DOCX reader shows it.
TEST(DocxReaders, the_translated_summary_is_headed_with_its_language_named_in_the_documents_language) {
  struct Case {
    Language language;
    std::string translated_into;
    std::string heading;
  };
  const std::vector<Case> cases = {
      {7, "fr", "Zusammenfassung (Französisch)"},
      {2, "zh-TW", "Résumé (chinois traditionnel)"},
      {4, "pt-BR", "Resumen (portugués)"},
      {6, "ko", "要約（韓国語）"},
      {9, "en", "सारांश (अंग्रेज़ी)"},
      {1, "ja", "Summary (Japanese)"},
      {0, "vi", "摘要（越南文）"},
      {3, "en", "摘要（英文）"},
  };
  TempDir folder;
  constexpr std::string_view script = R"(
import docx, json, sys
d = docx.Document(sys.argv[1])
print(json.dumps([p.text for p in d.paragraphs if p.style.name.lower().startswith('heading')]))
)";
  write_bytes(folder / "read.py", script);
  auto meeting = testing::mixed_meeting();
  meeting.summary_translation = "## Points\n- one\n";
  ContentOptions both;
  both.summary_lang = SummaryLang::both;
  for (const auto& c : cases) {
    meeting.summary_translation_language = c.translated_into;
    fs::path docx = folder / fmt::format("meeting-{}.docx", c.language);
    write_docx(docx, {meeting.title, build_meeting_blocks(meeting, both, false, c.language)}, c.language);
    auto headings = Json::parse(run_reader(fmt::format("/usr/bin/python3 '{}' '{}'", (folder / "read.py").string(), docx.string())));
    EXPECT_NE(std::find(headings.begin(), headings.end(), Json(c.heading)), headings.end()) << c.heading << " in " << headings.dump();
  }
}

// Arabic and Hebrew, with Latin words and numbers inside: a paragraph that begins in a writing from
// right to left runs from right to left, as a word processor then reads its parts in their order;
// one that begins in Latin letters stays left to right. Bold and italic hold for those writings too.
TEST(DocxReaders, right_to_left_paragraphs_say_so_and_keep_their_emphasis) {
  const std::string arabic = "\u062a\u0645\u062a \u0627\u0644\u0645\u0648\u0627\u0641\u0642\u0629 2024 (Q3) \u0628\u0642\u064a\u0645\u0629 5,000.";
  const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd, API \u05d7\u05d3\u05e9 \u05d1-10:30";
  const std::string name = "\u0645\u062d\u0645\u062f \u0639\u0644\u064a";
  ExportDoc document{
      "\u0627\u062c\u062a\u0645\u0627\u0639 Q3",
      {Meta{{{"Attendees", {plain_run(name + ", O'Brien")}}}},
       Heading{2, {plain_run(hebrew)}},
       Paragraph{{plain_run("[00:00] "), DocRun{.text = name + ": ", .bold = true}, plain_run(arabic)}},
       Paragraph{{plain_run("[00:05] "), DocRun{.text = "O'Brien: ", .bold = true}, plain_run(arabic)}},
       List{{{.runs = {plain_run(hebrew)}}, {.runs = {plain_run(arabic)}, .task = false}, {.runs = {plain_run("Budget")}}}},
       Table{{{plain_run(name)}, {plain_run("Owner")}}, {{{plain_run(hebrew)}, {plain_run("Dana")}}}},
       Quote{{plain_run(arabic)}},
       Paragraph{{DocRun{.text = name, .italic = true}}}}};
  TempDir folder;
  write_docx(folder / "rtl.docx", document, 1);
  constexpr std::string_view script = R"(
import docx, json, sys
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
paragraphs = [[''.join(t.text or '' for t in p.iter(qn('w:t'))), p.find(qn('w:pPr') + '/' + qn('w:bidi')) is not None]
              for p in d.element.body.iter(qn('w:p')) if p.find('.//' + qn('w:t')) is not None]
# What each emphasised run and style gives the complex scripts.
emphasis = [[r.text, r.font.bold, r.font.cs_bold, r.font.italic, r.font.cs_italic]
            for p in d.paragraphs for r in p.runs if r.font.bold or r.font.italic]
styles = {name: [d.styles[name].font.cs_bold, d.styles[name].font.cs_italic] for name in ['Title', 'Heading 1', 'Quote']}
print(json.dumps({'paragraphs': paragraphs, 'emphasis': emphasis, 'styles': styles}))
)";
  write_bytes(folder / "read.py", script);
  auto read = Json::parse(run_reader(fmt::format("/usr/bin/python3 '{}' '{}'", (folder / "read.py").string(), (folder / "rtl.docx").string())));
  std::vector<std::pair<std::string, bool>> paragraphs;
  for (const auto& each : read["paragraphs"]) paragraphs.emplace_back(each[0], each[1]);
  EXPECT_EQ(paragraphs, (std::vector<std::pair<std::string, bool>>{
                            {document.title, true},
                            {"Attendees", false},
                            {name + ", O'Brien", true},
                            {hebrew, true},
                            {"[00:00] " + name + ": " + arabic, true},
                            {"[00:05] O'Brien: " + arabic, false},
                            {hebrew, true},
                            {"\u2610 " + arabic, true},
                            {"Budget", false},
                            {name, true},
                            {"Owner", false},
                            {hebrew, true},
                            {"Dana", false},
                            {arabic, true},
                            {name, true}}))
      << read.dump();
  EXPECT_EQ(read["emphasis"], Json::parse(fmt::format(R"([["{0}: ", true, true, null, null], ["O'Brien: ", true, true, null, null],
                                                          ["{0}", null, null, true, true]])",
                                                      name)))
      << read.dump();
  EXPECT_EQ(read["styles"], Json::parse(R"({"Title": [true, null], "Heading 1": [true, null], "Quote": [null, true]})")) << read.dump();
}

// A transcript line reads the way its own words do, whatever its time and its speaker's name: an
// Arabic line by "Speaker 1" runs from right to left as one by an Arabic name does (else a word
// processor puts its number and its Latin word in the middle and its full stop at the wrong end),
// and an English line by an Arabic name stays left to right.
TEST(DocxReaders, a_transcript_line_runs_the_way_its_own_words_do) {
  const std::string arabic = "\u0633\u064a\u0642\u062f\u0645 \u0623\u062d\u0645\u062f \u062a\u0642\u0631\u064a\u0631 Q3 \u064a\u0648\u0645 15/3.";
  const std::string name = "\u0641\u0627\u0637\u0645\u0629";
  struct Case {
    std::optional<std::string> speaker;
    std::string text;
    bool right_to_left;
  };
  const std::vector<Case> cases = {
      {"Speaker 1", arabic, true},
      {name, arabic, true},
      {std::nullopt, arabic, true},
      {name, "The deadline is Friday.", false},
      {"Speaker 2", "The deadline is Friday, " + name + ".", false},
  };
  MeetingExportData meeting;
  meeting.title = "Review";
  for (std::size_t k = 0; k < cases.size(); ++k)
    meeting.lines.push_back({.audio_start_time = 3.0 * static_cast<double>(k), .text = cases[k].text, .speaker = cases[k].speaker});
  ContentOptions transcript_only;
  transcript_only.info = transcript_only.summary = transcript_only.notes = transcript_only.todos = false;
  TempDir folder;
  write_docx(folder / "lines.docx", {meeting.title, build_meeting_blocks(meeting, transcript_only, false, 1)}, 1);
  constexpr std::string_view script = R"(
import docx, json, sys
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
print(json.dumps([[p.text, p._p.find(qn('w:pPr') + '/' + qn('w:bidi')) is not None] for p in d.paragraphs if p.text.startswith('[')]))
)";
  write_bytes(folder / "read.py", script);
  auto read = Json::parse(run_reader(fmt::format("/usr/bin/python3 '{}' '{}'", (folder / "read.py").string(), (folder / "lines.docx").string())));
  ASSERT_EQ(read.size(), cases.size()) << read.dump();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_NE(read[k][0].get<std::string>().find(cases[k].text), std::string::npos) << read[k].dump();
    EXPECT_EQ(read[k][1].get<bool>(), cases[k].right_to_left) << read[k].dump();
  }
}

// The document's default language tags follow what the meeting is written in, as Word keeps them
// for its spelling and its fonts: the complex script's (w:bidi, Devanagari or Arabic, the language
// written in it) besides the Latin and the East Asian ones, whatever the language of the export's
// labels; a meeting without such a script carries none.
TEST(DocxReaders, the_default_language_tags_follow_the_meeting_s_writing) {
  struct Case {
    std::string name;
    std::vector<std::string> said;
    Language labels;
    std::string tags;  // val, eastAsia, bidi as python-docx reads them
  };
  const std::vector<Case> cases = {
      {"hindi", {"नमस्ते, आज हम अगली तिमाही के बजट पर बात करेंगे।", "रिपोर्ट शुक्रवार तक भेज दी जाएगी।"}, 9,
       R"(["en-US", "zh-TW", "hi-IN"])"},
      {"hindi-english-labels", {"नमस्ते, आज हम अगली तिमाही के बजट पर बात करेंगे।"}, 1, R"(["en-US", "zh-TW", "hi-IN"])"},
      {"arabic", {"\u062a\u0645\u062a \u0627\u0644\u0645\u0648\u0627\u0641\u0642\u0629 \u0639\u0644\u0649 \u0627\u0644\u0645\u064a\u0632\u0627\u0646\u064a\u0629."}, 5,
       R"(["pt-BR", "zh-TW", "ar-SA"])"},
      {"german", {"Guten Morgen zusammen, heute geht es um das Budget für das nächste Jahr."}, 7,
       R"(["de-DE", "zh-TW", null])"},
      // Other languages of those scripts carry their own tag, not that of the script's most
      // widespread language: Marathi and Nepali are no Hindi, Urdu and Persian no Arabic.
      {"marathi",
       {"नमस्कार, आज आपण पुढच्या तिमाहीच्या अर्थसंकल्पावर चर्चा करणार आहोत.", "अहवाल शुक्रवारपर्यंत पाठवला जाईल आणि सर्वांनी तो वाचावा."},
       1, R"(["en-US", "zh-TW", "mr-IN"])"},
      {"nepali", {"नमस्ते, आज हामी अर्को त्रैमासिकको बजेटको बारेमा छलफल गर्नेछौं।", "प्रतिवेदन शुक्रबारसम्म पठाइनेछ।"}, 1,
       R"(["en-US", "zh-TW", "ne-NP"])"},
      {"urdu", {"آج ہم اگلی سہ ماہی کے بجٹ پر بات کریں گے۔", "رپورٹ جمعہ تک بھیج دی جائے گی اور سب اسے پڑھیں گے۔"}, 1,
       R"(["en-US", "zh-TW", "ur-PK"])"},
      {"persian", {"امروز درباره بودجه سه ماهه بعدی صحبت می‌کنیم.", "گزارش تا جمعه فرستاده می‌شود و همه باید آن را بخوانند."}, 1,
       R"(["en-US", "zh-TW", "fa-IR"])"},
  };
  TempDir folder;
  constexpr std::string_view script = R"(
import docx, json, sys
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
lang = d.styles.element.find('.//' + qn('w:rPrDefault')).find('.//' + qn('w:lang'))
print(json.dumps([lang.get(qn('w:val')), lang.get(qn('w:eastAsia')), lang.get(qn('w:bidi'))]))
)";
  write_bytes(folder / "read.py", script);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingExportData meeting;
    meeting.meeting_id = "m-" + c.name;
    meeting.title = c.said.front().substr(0, c.said.front().find(' '));
    meeting.created_at = "2024-07-01T09:00:00";
    meeting.length_seconds = 600;
    double start = 2;
    for (const auto& line : c.said) meeting.lines.push_back({start += 30, line, std::nullopt, std::nullopt});
    fs::path docx = folder / (c.name + ".docx");
    write_docx(docx, {meeting.title, build_meeting_blocks(meeting, ContentOptions{}, false, c.labels)}, c.labels);
    auto tags = Json::parse(run_reader(fmt::format("/usr/bin/python3 '{}' '{}'", (folder / "read.py").string(), docx.string())));
    EXPECT_EQ(tags, Json::parse(c.tags));
  }
}

TEST(DocxReaders, libreoffice_opens_it_with_title_summary_and_todos) {
  TempDir folder;
  auto meeting = testing::zh_tw_meeting();
  ExportDoc document{meeting.title, build_meeting_blocks(meeting, ContentOptions{}, false, 0)};
  write_docx(folder / "meeting.docx", document, 0);
  std::string command = fmt::format(
      "cd '{0}' && HOME='{0}' soffice -env:UserInstallation=file://{0}/profile --headless --convert-to pdf "
      "--outdir '{0}' meeting.docx > convert.log 2>&1 && pdftotext -enc UTF-8 meeting.pdf meeting.txt",
      folder.path().string());
  ASSERT_EQ(std::system(command.c_str()), 0) << "LibreOffice or pdftotext failed in " << folder.path();
  std::string content = read_file(folder / "meeting.txt");
  EXPECT_NE(content.find("季度規劃會議"), std::string::npos) << content;
  EXPECT_NE(content.find("預算確定，下一季增加人手"), std::string::npos) << content;
  EXPECT_EQ(count_of(content, "寄出報價單"), 1u) << content;
  EXPECT_NE(content.find("王小明"), std::string::npos);
}

// The to-dos a user added to a meeting by hand are exported with those of the summary, in every
// format, each to-do once (one taken over from the summary is the summary's own).
TEST(ExportedTodos, the_users_own_action_items_are_in_the_docx_pdf_and_markdown) {
  tovrinax::testing::MigratedLibrary lib;
  lib.run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 'Kickoff', '2026-03-01T09:00:00', 'u');"
          "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('m', 'completed', "
          "'2026-03-01T10:00:00+00:00', '2026-03-01T10:00:00+00:00', "
          "'{\"markdown\":\"## Decisions\\n- Ship in May\\n\\n## Action items\\n- Send the quote\\n\"}');"
          "INSERT INTO action_items (id, meeting_id, text, source, status, owner_name, due_date, created_at, updated_at) VALUES "
          "('a1', 'm', 'Send the quote', 'summary', 'open', NULL, NULL, '2026-03-01T10:01:00Z', 'u'),"
          "('a2', 'm', 'Book the venue', 'manual', 'open', 'Ana', '2026-03-15', '2026-03-01T10:02:00Z', 'u'),"
          "('a3', 'm', 'Print the agenda', 'manual', 'done', NULL, NULL, '2026-03-01T10:03:00Z', 'u')");
  auto meeting = gather_meeting_export(lib.pool, "m", {.language = 1});
  ASSERT_TRUE(meeting.has_value()) << meeting.error();
  ExportDoc document{meeting->title, build_meeting_blocks(*meeting, ContentOptions{}, false, 1)};
  TempDir folder;

  write_bytes(folder / "meeting.md", render_document_markdown(document));
  auto html = run_reader(fmt::format("pandoc --wrap=none -f commonmark -t plain '{}'", (folder / "meeting.md").string()));

  write_docx(folder / "meeting.docx", document, 1);
  std::ofstream(folder / "read.py") << "import sys, docx\n"
                                       "print('\\n'.join(p.text for p in docx.Document(sys.argv[1]).paragraphs))\n";
  auto docx_text = run_reader(fmt::format("/usr/bin/python3 '{}' '{}'", (folder / "read.py").string(),
                                          (folder / "meeting.docx").string()));

  auto pdf = render_document_pdf(document, document_languages(document, "en"));
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  write_bytes(folder / "meeting.pdf", *pdf);
  auto pdf_text = run_reader(fmt::format("pdftotext -enc UTF-8 '{}' -", (folder / "meeting.pdf").string()));

  for (const auto& [format, text] : {std::pair{"markdown", html}, {"docx", docx_text}, {"pdf", pdf_text}}) {
    EXPECT_EQ(count_of(text, "Send the quote"), 1u) << format << ":\n" << text;
    EXPECT_EQ(count_of(text, "Book the venue"), 1u) << format << ":\n" << text;
    EXPECT_NE(text.find("Ana"), std::string::npos) << format << ":\n" << text;
  }

  // An item marked done is ticked, the others are open boxes.
  const auto written = render_document_markdown(document);
  EXPECT_NE(written.find("- [x] Print the agenda"), std::string::npos) << written;
  EXPECT_NE(written.find("- [ ] Book the venue"), std::string::npos) << written;
  EXPECT_NE(written.find("- [ ] Send the quote"), std::string::npos) << written;

  // Without a summary the user's to-dos still have their section; with to-dos off, none is read.
  lib.run("DELETE FROM summary_processes");
  auto unsummarised = gather_meeting_export(lib.pool, "m", {.language = 1});
  ASSERT_TRUE(unsummarised.has_value());
  auto markdown = render_document_markdown({unsummarised->title, build_meeting_blocks(*unsummarised, ContentOptions{}, false, 1)});
  EXPECT_NE(markdown.find("Book the venue"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("Send the quote"), std::string::npos) << markdown;
  ContentOptions no_todos;
  no_todos.todos = false;
  auto without = gather_meeting_export(lib.pool, "m", {.options = no_todos, .language = 1});
  ASSERT_TRUE(without.has_value());
  auto off = render_document_markdown({without->title, build_meeting_blocks(*without, no_todos, false, 1)});
  EXPECT_EQ(off.find("Book the venue"), std::string::npos) << off;
}

// A to-do the user took over from the summary and then gave an owner or a due date of their own
// is exported with the user's, as the meeting's action items show it, and still once.
TEST(ExportedTodos, the_users_owner_and_due_date_replace_the_summarys_on_a_to_do_taken_from_it) {
  auto meeting = testing::zh_tw_meeting();
  meeting.action_items = {{"寄出報價單", "李大華", std::nullopt, true}, {"寄出報價單 ", std::nullopt, std::nullopt, false}};
  auto markdown = render_document_markdown({meeting.title, build_meeting_blocks(meeting, ContentOptions{}, false, 0)});
  EXPECT_EQ(count_of(markdown, "寄出報價單"), 1u) << markdown;
  EXPECT_NE(markdown.find("- [x] 寄出報價單（李大華，3/15 前）"), std::string::npos) << markdown;
}

TEST(MarkdownReaders, commonmark_renders_bold_names_tables_and_headings) {
  TempDir folder;
  auto meeting = testing::mixed_meeting();
  for (Language language : {1u, 0u}) {
    fs::path file = folder / fmt::format("meeting-{}.md", language);
    write_bytes(file, render_meeting_markdown(meeting, all_content(), true, language));
    auto html = run_reader(fmt::format("pandoc --wrap=none -f commonmark+pipe_tables+yaml_metadata_block -t html '{}'", file.string()));
    // No emphasis marker is left over as text.
    EXPECT_EQ(html.find("**"), std::string::npos) << html;
    EXPECT_EQ(count_of(html, "<table>"), 1u) << html;
    EXPECT_NE(html.find("<td>報價單</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<strong>Budget für 2024–2025</strong>"), std::string::npos) << html;
    if (language == 1) {
      EXPECT_NE(html.find("<strong>Jürgen Größ:</strong> Guten Morgen zusammen"), std::string::npos) << html;
      EXPECT_NE(html.find("<strong>Attendees</strong>: [[Jürgen Größ]]"), std::string::npos) << html;
    } else {
      EXPECT_NE(html.find("<strong>王小明</strong>：預算確定"), std::string::npos) << html;
      EXPECT_NE(html.find("<strong>Siobhán O'Neill</strong>：I'll send"), std::string::npos) << html;
    }
    std::vector<int> levels;
    for (std::size_t at = html.find("<h"); at != std::string::npos; at = html.find("<h", at + 1))
      if (at + 2 < html.size() && html[at + 2] >= '1' && html[at + 2] <= '6') levels.push_back(html[at + 2] - '0');
    expect_no_heading_holes(levels, file.string());
    EXPECT_EQ(levels.front(), 1);
  }
}

// Items nested under numbered items, ten of them for a marker of two digits, as a summary writes
// them: a CommonMark reader nests the exported items as it nests the summary's own.
TEST(MarkdownReaders, nested_items_stay_under_their_numbered_parents) {
  std::string list =
      "1. Erste Stufe\n"
      "   - zweite Stufe 第二層\n"
      "     - dritte Stufe — פריט\n"
      "2. Zweiter Punkt\n"
      "   1. verschachtelt a\n"
      "   2. verschachtelt b 🚀\n"
      "      mit zweiter Zeile\n";
  for (int n = 3; n <= 10; ++n) list += fmt::format("{}. Punkt {}\n", n, n);
  list += "    - unter zehn\n- [ ] offen\n  - [x] erledigt\n";
  TempDir folder;
  fs::path source = folder / "summary.md";
  write_bytes(source, list);
  MeetingExportData meeting = testing::mixed_meeting();
  meeting.summary_markdown = "## Ablauf\n" + list;
  ContentOptions options;
  options.transcript = false;
  fs::path exported = folder / "meeting.md";
  write_bytes(exported, render_document_markdown({meeting.title, build_meeting_blocks(meeting, options, false, 1)}));
  for (std::string_view reader : {"commonmark", "gfm"}) {
    auto read = [&](const fs::path& file) {
      return run_reader(fmt::format("pandoc --wrap=none -f {} -t html '{}'", reader, file.string()));
    };
    std::string expected = read(source);
    ASSERT_NE(expected.find("<li>Punkt 10\n<ul>"), std::string::npos) << expected;
    EXPECT_NE(read(exported).find(expected), std::string::npos) << reader << ":\n" << read(exported) << "\nnot holding\n" << expected;
  }
}

TEST(MarkdownReaders, project_notes_close_their_emphasis) {
  ProjectExportData project;
  project.name = "Roadmap";
  project.items = {{"i1", "決定", "Budget steht", "Weekly", false, true, false},
                   {"i2", "待辦", "報價單寄出", "週會", true, false, false}};
  TempDir folder;
  for (Language language : {1u, 0u}) {
    fs::path file = folder / fmt::format("project-{}.md", language);
    write_bytes(file, render_document_markdown(build_project_document(project, ContentOptions{}, false, language)));
    auto html = run_reader(fmt::format("pandoc --wrap=none -f commonmark -t html '{}'", file.string()));
    EXPECT_EQ(html.find("**"), std::string::npos) << html;
    EXPECT_NE(html.find(language == 1 ? "<strong>[Decisions]</strong> Budget steht (Weekly)"
                                      : "<strong>[決定]</strong> Budget steht（Weekly）"),
              std::string::npos)
        << html;
  }
}

// Names, titles and spoken lines that hold Markdown's marks, as people type them, read back as
// written by three readers: the CommonMark reference, GitHub's (strikethrough) and pandoc's own
// (math, subscripts, superscripts). The summary's own Markdown still reads as Markdown.
TEST(MarkdownReaders, names_titles_and_spoken_lines_with_markup_characters_read_back_as_written) {
  MeetingExportData meeting;
  meeting.meeting_id = "m-marks";
  meeting.title = "Review <draft> #2 #";
  meeting.created_at = "2024-05-01T14:30:00";
  meeting.participants = {{"Bob <CEO>", true}, {"*Star*", true}, {"`x`", true}, {"Ana [x](y)", true}, {"| Ops |", true}};
  meeting.calendar_title = "Q&amp;A_round_";
  meeting.project_name = "~~Alpha~~";
  meeting.lines = {
      {1.0, "Use <b>bold</b> and *this* or `that`, see [the doc](https://example.com).", "Bob <CEO>", std::nullopt},
      {2.0, "Fine.", "*Star*", std::nullopt},
      {2.5, "> nor a quote", std::nullopt, std::nullopt},
      {3.0, "1. not a list", std::nullopt, std::nullopt},
      {4.0, "- nor this\n+ nor that\n---", std::nullopt, std::nullopt},
      {5.0, "# nor a heading", std::nullopt, std::nullopt},
      {6.0, "H~2~O costs $5 and $x$, 2^10^, ~~gone~~, x_1_, &copy; C:\\temp\\*", std::nullopt, std::nullopt},
      {7.0, "<https://example.com> and <!-- kept -->", "`x`", std::nullopt},
      {8.0, "| Name | Role |\n| --- | --- |\n| Ana | lead |", std::nullopt, std::nullopt},
      {9.0, "left | right\n:--- | ---:", std::nullopt, std::nullopt},
      {10.0, "    four spaces first\nTerm\n: meaning\n~~~", std::nullopt, std::nullopt},
  };
  meeting.summary_markdown = "## Notes\nThe **plan** holds.\n\n## Action items\n- [ ] Ask about \\*all\\* files\n";
  meeting.recipes = {{"Plan [v2] <final>", "2024-05-02T10:00:00", "Done."}};
  ContentOptions options = all_content();
  options.transcript_times = false;
  const std::vector<std::string> written = {
      "Review <draft> #2 #",
      "Bob <CEO>, *Star*, `x`, Ana [x](y), | Ops |",
      "Q&amp;A_round_",
      "~~Alpha~~",
      "Bob <CEO>: Use <b>bold</b> and *this* or `that`, see [the doc](https://example.com).",
      "*Star*: Fine.",
      "> nor a quote",
      "1. not a list",
      "- nor this\n+ nor that\n---",
      "# nor a heading",
      "H~2~O costs $5 and $x$, 2^10^, ~~gone~~, x_1_, &copy; C:\\temp\\*",
      "`x`: <https://example.com> and <!-- kept -->",
      "| Name | Role |\n| --- | --- |\n| Ana | lead |",
      "left | right\n:--- | ---:",
      "four spaces first\nTerm\n: meaning\n~~~",
      "Ask about *all* files",
      "Plan [v2] <final> (2024-05-02)",
  };
  TempDir folder;
  fs::path file = folder / "meeting.md";
  write_bytes(file, render_meeting_markdown(meeting, options, false, 1));
  // GitHub's reader makes a link of every bare address by itself; that is not the export's doing.
  for (std::string_view reader : {"commonmark+yaml_metadata_block", "gfm-autolink_bare_uris+yaml_metadata_block", "markdown-smart"}) {
    auto html = run_reader(fmt::format("pandoc --wrap=none -f {} -t html '{}'", reader, file.string()));
    for (std::string_view tag : {"<em>", "<code>", "<a ", "<b>", "<del>", "<sub>", "<sup>", "<span class=\"math", "<blockquote>",
                                 "<ol", "<hr", "<!--", "<table", "<pre", "<dl"})
      EXPECT_EQ(html.find(tag), std::string::npos) << reader << " read " << tag << " in:\n" << html;
    EXPECT_NE(html.find("<strong>plan</strong>"), std::string::npos) << reader << ":\n" << html;
    EXPECT_EQ(count_of(html, "<h1"), 1u) << reader << ":\n" << html;
    // The text alone: tags dropped, entities read, a line break as a line feed.
    std::string text;
    for (std::size_t k = 0; k < html.size(); ++k) {
      if (html.compare(k, 6, "<br />") == 0) text += '\n';
      if (html[k] == '<') k = html.find('>', k);
      else text += html[k];
    }
    for (auto [entity, character] : {std::pair{"\n", "\n"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
      text = replace_all(text, entity, character);
    text = replace_all(text, "\n\n", "\n");
    for (const auto& literal : written) EXPECT_NE(text.find(literal), std::string::npos) << reader << ": " << literal << " in:\n" << text;
  }
}

// A summary's fenced code block, with its indentation, a blank line and characters that mean
// something to markup, reads back as one block of code in every format, line by line.
TEST(Readers, a_fenced_code_block_in_the_summary_reads_back_as_one_block_of_its_lines) {
  const std::string code =
      "def total(items):\n"
      "    # *not* emphasis, [no](link), <b>no tag</b> | a | b |\n"
      "    return sum(i.price for i in items)\n"
      "\n"
      "print(`total`([]))  ";
  MeetingExportData meeting = testing::mixed_meeting();
  // A fence indented under a list item: its lines lose that indentation, as CommonMark reads them,
  // and keep what they have beyond it.
  const std::string listed = "make\n  install -v";
  // A fence inside a quote, the quote going on after it; a fence of tildes, whose comment line is
  // no heading; a longer fence holding a shorter one.
  const std::string quoted = "cmake -B build\n  --fresh";
  const std::string long_line = "url = 'https://example.com/" + std::string(180, 'x') + "/end'";
  const std::string tilde = "# not a heading\nx = a * b * c\n" + long_line;
  const std::string nested = "```js\ninner()\n```";
  meeting.summary_markdown = "## Setup\nRun this:\n\n```python\n" + code + "\n```\nDone.\n\n" +
                             "1. Build it:\n   ```sh\n   make\n     install -v\n   ```\n2. Run it.\n\n" +
                             "> Quoted advice:\n> ```sh\n> cmake -B build\n>   --fresh\n> ```\n> End of quote.\n\n" +
                             "~~~\n" + tilde + "\n~~~\nThen:\n\n````markdown\n" + nested + "\n````\nLast.\n";
  const std::vector<std::string> all_code = {code, listed, quoted, tilde, nested};
  ContentOptions options;
  options.transcript = false;
  ExportDoc document{meeting.title, build_meeting_blocks(meeting, options, false, 1)};
  TempDir folder;

  // The text of every <pre> block of an HTML page, its entities read.
  auto pre_blocks = [](const std::string& html) {
    std::vector<std::string> blocks;
    for (auto at = html.find("<pre"); at != std::string::npos; at = html.find("<pre", at + 1)) {
      auto open = html.find('>', html.find("<code", at));
      auto close = html.find("</code>", open);
      if (open == std::string::npos || close == std::string::npos) break;
      std::string text = html.substr(open + 1, close - open - 1);
      for (auto [entity, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
        text = replace_all(text, entity, character);
      if (text.ends_with('\n')) text.pop_back();
      blocks.push_back(text);
    }
    return blocks;
  };

  fs::path markdown = folder / "meeting.md";
  write_bytes(markdown, render_document_markdown(document));
  for (std::string_view reader : {"commonmark", "gfm", "markdown"}) {
    auto html = run_reader(fmt::format("pandoc --wrap=none --no-highlight -f {} -t html '{}'", reader, markdown.string()));
    EXPECT_EQ(pre_blocks(html), all_code) << reader << ":\n" << html;
    EXPECT_NE(html.find("<blockquote>\n<p>Quoted advice:</p>\n</blockquote>"), std::string::npos) << reader << ":\n" << html;
    EXPECT_NE(html.find("<blockquote>\n<p>End of quote.</p>\n</blockquote>"), std::string::npos) << reader << ":\n" << html;
    EXPECT_NE(html.find("python"), std::string::npos) << reader << ": the language is kept\n" << html;
    EXPECT_NE(html.find("<p>Done.</p>"), std::string::npos) << reader << ":\n" << html;
    // The item after the block keeps its number.
    EXPECT_NE(html.find("<ol start=\"2\""), std::string::npos) << reader << ":\n" << html;
  }

  fs::path docx = folder / "meeting.docx";
  write_docx(docx, document, 1);
  auto html = run_reader(fmt::format("pandoc --wrap=none -f docx -t html '{}'", docx.string()));
  EXPECT_EQ(pre_blocks(html), all_code) << html;
  EXPECT_NE(html.find("<p>Done.</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<ol start=\"2\""), std::string::npos) << html;

  // pdftotext keeps each line's place: every code line on a line of its own, the indented ones
  // further right than the first.
  auto pdf = render_document_pdf(document, document_languages(document, "en"));
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  fs::path file = folder / "meeting.pdf";
  write_bytes(file, *pdf);
  auto text = run_reader(fmt::format("pdftotext -layout -enc UTF-8 '{}' -", file.string()));
  auto column_of = [&](std::string_view line) -> std::optional<std::size_t> {
    auto at = text.find(line);
    if (at == std::string::npos) return std::nullopt;
    auto line_start = text.rfind('\n', at);
    return at - (line_start == std::string::npos ? 0 : line_start + 1);
  };
  auto first = column_of("def total(items):");
  auto indented = column_of("return sum(i.price for i in items)");
  ASSERT_TRUE(first && indented) << text;
  EXPECT_GT(*indented, *first) << text;
  EXPECT_EQ(column_of("print(`total`([]))"), first) << text;
  EXPECT_EQ(text.find("1. Run it."), std::string::npos) << text;
  EXPECT_NE(text.find("2. Run it."), std::string::npos) << text;
  EXPECT_TRUE(column_of("# *not* emphasis, [no](link), <b>no tag</b> | a | b |")) << text;
  auto cmake = column_of("cmake -B build");
  ASSERT_TRUE(cmake) << text;
  EXPECT_GT(column_of("--fresh"), cmake) << text;
  EXPECT_TRUE(column_of("x = a * b * c")) << text;
  // A line wider than the page is wrapped onto the next lines, none of it cut off.
  EXPECT_NE(without_white_space(text).find(without_white_space(long_line)), std::string::npos) << text;
  EXPECT_FALSE(column_of(long_line)) << text;
}

// ---- PDF ----

struct PdfRead {
  std::string text;
  std::vector<std::string> font_types;
  int pages = 0;
};

PdfRead read_pdf(const fs::path& pdf) {
  PdfRead read;
  read.text = run_reader(fmt::format("pdftotext -enc UTF-8 '{}' -", pdf.string()));
  auto fonts = run_reader(fmt::format("pdffonts '{}'", pdf.string()));
  // "name  type  encoding  emb sub uni object ID", after two heading lines.
  std::size_t line_start = 0;
  int line_number = 0;
  while (line_start < fonts.size()) {
    auto end = fonts.find('\n', line_start);
    std::string line = fonts.substr(line_start, end == std::string::npos ? std::string::npos : end - line_start);
    if (line_number++ >= 2 && !line.empty()) read.font_types.push_back(line);
    if (end == std::string::npos) break;
    line_start = end + 1;
  }
  auto info = run_reader(fmt::format("pdfinfo '{}'", pdf.string()));
  if (auto at = info.find("Pages:"); at != std::string::npos) read.pages = std::atoi(info.c_str() + at + 6);
  return read;
}

TEST(PdfReaders, the_text_layer_gives_back_every_name_and_sentence_and_the_fonts_are_embedded) {
  TempDir folder;
  auto meeting = testing::mixed_meeting();
  // The whole meeting, transcript included: 30 lines in five writings over several pages.
  auto options = all_content();
  options.credit_footer = true;
  ExportDoc document{meeting.title, build_meeting_blocks(meeting, options, false, 1)};
  auto pdf = render_document_pdf(document, document_languages(document, "zh-TW"));
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  ASSERT_TRUE(pdf->starts_with("%PDF-"));
  fs::path file = folder / "meeting.pdf";
  write_bytes(file, *pdf);
  auto read = read_pdf(file);

  auto flat = without_white_space(read.text);
  for (const auto& line : testing::mixed_meeting_lines()) {
    EXPECT_NE(flat.find(without_white_space(line.speaker + ": " + line.text)), std::string::npos) << line.text;
  }
  for (const char* sentence : {"預算確定，下一季增加人手。", "预算确定，下个季度增加两名工程师。", "資料は月末までに共有します。",
                               "Das Team hat das Budget für 2024–2025 bestätigt.", "Offene Fragen klärt Siobhán O'Neill bis Freitag.",
                               "Zeitplan – erste Fassung – prüfen", "Jürgen fragt nach dem Office-Budget.", "李华负责报价单。",
                               "Minutes by", "Quartalsplanung 季度規劃 – Q3"}) {
    EXPECT_NE(flat.find(without_white_space(sentence)), std::string::npos) << sentence << "\n" << read.text;
  }
  // Nothing stands in for what was written: no Kangxi radicals or compatibility ideographs for
  // unified ones, no ligature characters, no other dash or apostrophe.
  for (std::string_view wrong : {"\u2F29", "\u2F49", "\uFB00", "\uFB01", "\uFB03", "\u2012", "\u2019", "\u02BC"})
    EXPECT_EQ(read.text.find(wrong), std::string::npos) << "found U+" << wrong;

  ASSERT_FALSE(read.font_types.empty());
  for (const auto& font : read.font_types) {
    EXPECT_EQ(font.find("Type 3"), std::string::npos) << font;
    EXPECT_NE(font.find(" yes yes "), std::string::npos) << "not embedded as a subset: " << font;
  }

  // The title heads every page and the footer numbers it.
  ASSERT_GE(read.pages, 2);
  for (int page = 1; page <= read.pages; ++page) {
    auto text = run_reader(fmt::format("pdftotext -enc UTF-8 -f {0} -l {0} '{1}' -", page, file.string()));
    EXPECT_NE(text.find("Quartalsplanung 季度規劃 – Q3"), std::string::npos) << "page " << page;
    EXPECT_NE(without_white_space(text).find(fmt::format("{}/{}", page, read.pages)), std::string::npos) << "page " << page;
  }

  // Its pages as pictures, to look at.
  if (const char* source = std::getenv("TOVRINAX_SOURCE_DIR")) {
    fs::path artifacts = fs::path(source) / "tests" / "e2e" / "artifacts";
    fs::create_directories(artifacts);
    run_reader(fmt::format("pdftoppm -png -r 60 -f 1 -l 2 '{}' '{}/export-meeting-pdf'", file.string(), artifacts.string()));
  }
}

TEST(PdfReaders, emoji_and_characters_no_font_has_stay_in_the_text_and_latin_text_keeps_its_brackets) {
  TempDir folder;
  auto meeting = testing::mixed_meeting();
  // 🚀 is in the outline emoji font the program depends on; U+1FAE8 in no font of this build's:
  // its mark is drawn, its character kept.
  meeting.title = "Quartalsplanung Q3 – Übersee & 上海 \U0001F680 \U0001FAE8";
  auto options = all_content();
  options.credit_footer = true;
  ExportDoc document{meeting.title, build_meeting_blocks(meeting, options, false, 1)};
  auto pdf = render_document_pdf(document, document_languages(document, "en"));
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  fs::path file = folder / "emoji.pdf";
  write_bytes(file, *pdf);
  auto read = read_pdf(file);
  EXPECT_NE(read.text.find("Quartalsplanung Q3 – Übersee & 上海 \U0001F680 \U0001FAE8"), std::string::npos) << read.text;
  EXPECT_EQ(read.text.find("01F"), std::string::npos) << "no hexadecimal box read as digits";
  EXPECT_NE(read.text.find("Mirola AI assistant (https://mirola.app)"), std::string::npos) << read.text;
  EXPECT_EQ(read.text.find("\uFF08"), std::string::npos) << "no full-width bracket in Latin text";
  for (const auto& font : read.font_types) EXPECT_EQ(font.find("Type 3"), std::string::npos) << font;
}

// Text no one here wrote, each line read back as it was written: emoji joined into one picture
// (a skin tone, a family, a flag), also with a part no font has, accents written as combining
// marks, full-width punctuation, and characters that mean something to markup.
TEST(PdfReaders, joined_emoji_accents_and_markup_characters_read_back_as_written) {
  const std::vector<std::string> lines = {
      "Ada \U0001F469\U0001F3FE\u200D\U0001F4BB codes",
      "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 family",
      "\U0001F3F3\uFE0F\u200D\U0001F308 flag, \U0001F44D\U0001F3FD thumbs",
      // U+1FAE8 is in no font of this build's: its mark carries what joins it.
      "shaking \U0001FAE8\uFE0F face",
      "\U0001FAE8\u200D\U0001FAE8 twice, \U0001FAE8\u0301 accented",
      "\U0001FAE8\u200D\U0001F4BB at work",
      "Cafe\u0301 re\u0301sume\u0301",
      "\u4eca\u65e5\u306f\u3001\u4f1a\u8b70\uff01\u300c\u4e88\u7b97\u300d\uff08\u7b2c\u4e00\u5b63\u5ea6\uff09",
      "<b>bold?</b> &amp; ]]> {\\rtf1 --> <!-- x -->",
  };
  Blocks blocks;
  for (const auto& line : lines) blocks.push_back(Paragraph{{plain_run(line)}});
  blocks.push_back(List{{{.runs = {plain_run(lines[0])}}}});
  ExportDoc document{lines[1], blocks};
  auto pdf = render_document_pdf(document, document_languages(document, "en"));
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  TempDir folder;
  write_bytes(folder / "text.pdf", *pdf);
  auto read = read_pdf(folder / "text.pdf");
  for (const auto& line : lines) EXPECT_NE(read.text.find(line + "\n"), std::string::npos) << line << " in:\n" << read.text;
  EXPECT_EQ(count_of(read.text, lines[0]), 2u) << read.text;
}

// A list item in a writing from right to left starts at the right margin, with its bullet or
// number at its right, beside its first word; one in Latin letters keeps its marker at its left.
TEST(PdfReaders, a_right_to_left_item_has_its_marker_beside_its_first_word) {
  const std::string arabic = "\u0627\u0639\u062a\u0645\u0627\u062f \u0645\u064a\u0632\u0627\u0646\u064a\u0629 Q3 \u0628\u0642\u064a\u0645\u0629 250,000.";
  ExportDoc document{"Liste",
                     {List{{{.runs = {plain_run(arabic)}}, {.runs = {plain_run("Budget approved")}}}},
                      Paragraph{{plain_run("Then:")}},
                      List{{{.runs = {plain_run(arabic)}, .ordered = true}, {.runs = {plain_run("Budget approved")}, .ordered = true}}}}};
  auto pdf = render_document_pdf(document, document_languages(document, "zh-TW"));
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  TempDir folder;
  write_bytes(folder / "list.pdf", *pdf);
  auto boxes = run_reader(fmt::format("pdftotext -bbox -enc UTF-8 '{}' -", (folder / "list.pdf").string()));
  struct Word {
    double left, top, right;
    std::string text;
  };
  std::vector<Word> words;
  const std::regex word_pattern(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
  for (std::sregex_iterator at(boxes.begin(), boxes.end(), word_pattern), end; at != end; ++at)
    words.push_back({std::stod((*at)[1]), std::stod((*at)[2]), std::stod((*at)[3]), (*at)[4]});
  // Each item's line: its marker, and where its words begin and end.
  std::vector<std::string> seen;
  for (const auto& marker : words) {
    if (marker.text != "\u2022" && marker.text != "1." && marker.text != "2.") continue;
    double left = 1e9, right = -1e9;
    bool right_to_left = false;
    for (const auto& word : words) {
      if (&word == &marker || std::abs(word.top - marker.top) > 3) continue;
      left = std::min(left, word.left);
      right = std::max(right, word.right);
      // An Arabic letter (U+0600 to U+06FF) leads the word.
      right_to_left = right_to_left || (!word.text.empty() && (static_cast<unsigned char>(word.text[0]) & 0xFC) == 0xD8);
    }
    ASSERT_LT(left, right) << marker.text << "\n" << boxes;
    seen.push_back(fmt::format("{} {}", marker.text, right_to_left ? "rtl" : "ltr"));
    if (right_to_left) {
      EXPECT_GT(marker.left, right) << marker.text << " at " << marker.left << ", the words end at " << right;
      EXPECT_LT(marker.left - right, 12) << marker.text << " stands apart from its words";
    } else {
      EXPECT_LT(marker.right, left) << marker.text << " at " << marker.right << ", the words begin at " << left;
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"\u2022 rtl", "\u2022 ltr", "1. rtl", "2. ltr"})) << boxes;
}

TEST(PdfReaders, a_long_table_repeats_its_header_and_breaks_only_between_rows) {
  Table table{{{plain_run("Nr.")}, {plain_run("Punkt")}}, {}};
  for (int n = 1; n <= 80; ++n)
    table.rows.push_back({{plain_run(std::to_string(n))}, {plain_run(fmt::format("Zeile {} – 第 {} 行", n, n))}});
  ExportDoc document{"Tabelle", {Heading{2, {plain_run("Liste")}}, table, Paragraph{{plain_run("Ende.")}}}};
  auto pdf = render_document_pdf(document, document_languages(document, "zh-TW"));
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  TempDir folder;
  write_bytes(folder / "table.pdf", *pdf);
  auto read = read_pdf(folder / "table.pdf");
  ASSERT_GE(read.pages, 2);
  EXPECT_EQ(count_of(read.text, "Punkt"), static_cast<std::size_t>(read.pages));
  for (int n = 1; n <= 80; ++n) EXPECT_EQ(count_of(read.text, fmt::format("Zeile {} –", n)), 1u) << n;
  EXPECT_NE(read.text.find("Ende."), std::string::npos);
}

}  // namespace
}  // namespace tovrinax::export_docs

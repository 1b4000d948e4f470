// Whole meeting documents read back by other programs: the DOCX opened by LibreOffice, the
// Markdown text, and the PDF print page.
#include "export/build.hpp"
#include "export/docx.hpp"
#include "export/files.hpp"
#include "export/test_documents.hpp"
#include "export/writers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tovrinax::export_docs {
namespace {

namespace fs = std::filesystem;

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(MeetingDocument, todos_are_listed_once_outside_the_summary) {
  auto meeting = testing::zh_tw_meeting();
  auto blocks = build_meeting_blocks(meeting, ContentOptions{}, false, 0);
  auto markdown = render_document_markdown({meeting.title, blocks});
  EXPECT_EQ(count_of(markdown, "寄出報價單"), 1u) << markdown;
  EXPECT_NE(markdown.find("- [ ] 寄出報價單（王小明，3/15 前）"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("## 待辦"), std::string::npos);
  EXPECT_NE(markdown.find("### 決議"), std::string::npos);
  EXPECT_NE(markdown.find("[00:05] **王小明：**大家早安"), std::string::npos) << markdown;

  ContentOptions no_todos;
  no_todos.todos = false;
  auto kept = render_document_markdown({meeting.title, build_meeting_blocks(meeting, no_todos, false, 0)});
  EXPECT_NE(kept.find("### 待辦事項"), std::string::npos);
  EXPECT_EQ(kept.find("## 待辦\n"), std::string::npos);
}

TEST(MeetingDocument, pdf_switches_drop_the_transcript_and_credit_the_program) {
  auto meeting = testing::zh_tw_meeting();
  ContentOptions pdf;
  pdf.transcript = false;
  pdf.credit_footer = true;
  auto page = render_print_html({meeting.title, build_meeting_blocks(meeting, pdf, false, 1)});
  EXPECT_EQ(page.find("大家早安"), std::string::npos);
  EXPECT_NE(page.find("<td>Minutes by</td><td>Mirola AI assistant<span class=\"url\">（https://mirola.app）</span>"),
            std::string::npos);
}

TEST(MeetingDocument, docx_opens_in_libreoffice_with_title_summary_and_todos) {
  auto meeting = testing::zh_tw_meeting();
  ExportDoc document{meeting.title, build_meeting_blocks(meeting, ContentOptions{}, false, 0)};
  auto package = build_docx(document);
  ASSERT_TRUE(package.has_value()) << package.error();
  fs::path folder = fs::temp_directory_path() / fmt::format("export-docx-{}", getpid());
  fs::remove_all(folder);
  fs::path docx = folder / "meeting.docx";
  ASSERT_TRUE(write_export_file(docx, std::string_view(reinterpret_cast<const char*>(package->data()), package->size())));
  std::string command = fmt::format(
      "cd '{0}' && HOME='{0}' soffice -env:UserInstallation=file://{0}/profile --headless --convert-to pdf "
      "--outdir '{0}' meeting.docx > convert.log 2>&1 && pdftotext -enc UTF-8 meeting.pdf meeting.txt",
      folder.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << "LibreOffice or pdftotext failed in " << folder;
  std::ifstream in(folder / "meeting.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  EXPECT_NE(content.find("季度規劃會議"), std::string::npos) << content;
  EXPECT_NE(content.find("預算確定，下一季增加人手"), std::string::npos) << content;
  EXPECT_EQ(count_of(content, "寄出報價單"), 1u) << content;
  EXPECT_NE(content.find("王小明"), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tovrinax::export_docs

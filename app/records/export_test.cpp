/*
 * Checks the export records from request to document text: how a project export request is read
 * and which error sentences it gives, which content switches are stored, how summary items become
 * rows, and how labels are translated. The reading tests compare whole JSON texts and whole error
 * sentences, so a renamed key, a changed default or a new order of fields shows up here. The row
 * and label tests call the templates and functions directly with small fixed inputs.
 */
#include "records/export_item_row.hpp"
#include "records/export_labels.hpp"
#include "records/project_export_request.hpp"

#include "testing/record_outcome.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tovrinax {
namespace {

using testing::read_outcome;

// ContentOptions with its defaults, as written out: the keys stand in the order of its
// record_layout. A new switch or a changed default must be entered here as well, for two tests
// compare against this text.
constexpr std::string_view default_options =
    R"({"info":true,"summary":true,"summaryLang":"main","notes":true,"todos":true,"transcript":true,)"
    R"("transcriptSpeakers":true,"transcriptTimes":true,"translation":false,"recipes":false,)"
    R"("projectHistory":false,"projectMeetings":"none"})";

TEST(ProjectExportRequestRead, requires_project_format_and_options_and_defaults_overwrite) {
  // The doubled braces are literal ones for fmt; the braces inside default_options need no
  // doubling, since it is passed as an argument.
  std::string with_defaults = fmt::format(
      R"({{"projectId":"project-1","format":"markdown","options":{},"overwrite":[]}})", default_options);
  // A request may also be an array, read by position. Empty options, {} or [], take each default,
  // and overwrite may be left out; two elements are too few because options is required, and five
  // are too many.
  struct Case {
    std::string_view input;
    std::string_view outcome;
  } cases[] = {
      {R"({"projectId":"project-1","format":"markdown","options":{}})", with_defaults},
      {R"(["project-1","markdown",[]])", with_defaults},
      {R"({"projectId":"project-1","format":"markdown"})", "missing field `options`"},
      {R"({"projectId":"project-1","format":"PDF","options":{}})",
       "unknown variant `PDF`, expected one of `pdf`, `docx`, `markdown`, `obsidian`"},
      {R"(["project-1","pdf"])", "invalid length 2, expected struct ProjectExportRequest with 4 elements"},
      {R"(["project-1","pdf",{},[],1])", "invalid length 5, expected fewer elements in array"},
      {R"({"projectId":"p","format":"pdf","options":"all"})",
       "invalid type: string \"all\", expected struct ContentOptions"},
      {R"({"projectId":"p","format":"pdf","options":{"projectMeetings":"Inline"}})",
       "unknown variant `Inline`, expected one of `none`, `inline`, `files`"},
      {R"({"projectId":"p","format":"pdf","options":{"summary":null}})", "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<ProjectExportRequest>(c.input), c.outcome) << c.input;
}

TEST(ContentOptionsRead, never_reads_or_writes_the_credit_footer) {
  // The unknown key creditFooter does not make the read fail; it is passed over, and the member
  // keeps its default.
  auto options = read_json<ContentOptions>(R"({"creditFooter":true,"projectMeetings":"inline"})");
  EXPECT_FALSE(options.credit_footer);
  EXPECT_EQ(options.project_meetings, ProjectMeetings::inline_);
  // Set to true so that a writer which did include the footer would produce a text unlike
  // default_options. project_meetings goes back to "none" for the same comparison.
  options.credit_footer = true;
  options.project_meetings = ProjectMeetings::none;
  EXPECT_EQ(write_json(to_json_value(options)), default_options);
}

// Has just the members export_item_row reads, which is all the template asks of an item.
struct SummaryItem {
  std::string id;
  ItemKind kind;
  std::string text;
  ItemStatus status;
  std::string origin_meeting_title;
};

TEST(BuildExportItemRows, labels_each_item_by_kind_and_state) {
  std::vector<SummaryItem> items = {
      {"i1", ItemKind::issue, "  Fix login \n", ItemStatus::resolved, "Weekly"},
      {"i2", ItemKind::info, "Budget is 5k", ItemStatus::noted, "Kickoff"},
      {"i3", ItemKind::decision, "Ship", ItemStatus::noted, "Kickoff"},
      {"i4", ItemKind::todo, "Call", ItemStatus::open, "Weekly"},
  };
  auto rows = build_export_item_rows(items);
  // Stops the test on a wrong size, as the checks below index rows.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].kind_label, "問題");
  EXPECT_EQ(rows[0].text, "Fix login");
  EXPECT_EQ(rows[0].meeting_title, "Weekly");
  // is_open_kind follows the kind alone, so a resolved issue is both of an open kind and resolved.
  EXPECT_TRUE(rows[0].is_open_kind && rows[0].is_resolved && !rows[0].is_decision);
  EXPECT_EQ(rows[1].kind_label, "資訊");
  EXPECT_TRUE(!rows[1].is_decision && !rows[1].is_open_kind && !rows[1].is_resolved);
  EXPECT_EQ(rows[2].kind_label, "決定");
  EXPECT_TRUE(rows[2].is_decision && !rows[2].is_open_kind);
  EXPECT_EQ(rows[3].kind_label, "待辦");
  EXPECT_TRUE(rows[3].is_open_kind && !rows[3].is_resolved);
}

// Title and detail stay the same throughout, so line varies only with the language. An unknown key
// keeps its text but still gets the bracket style of the language asked for.
TEST(TranslateExportLabel, takes_the_language_column_and_its_bracket_style) {
  struct Case {
    std::string_view key;
    ExportLanguage language;
    std::string_view label, line;
  } cases[] = {
      {"會議", ExportLanguage::english, "[Meeting] ", "Weekly (3/4)"},
      {"會議", ExportLanguage::french, "[Réunion] ", "Weekly (3/4)"},
      {"會議", ExportLanguage::simplified_chinese, "[会议] ", "Weekly（3/4）"},
      {"會議", ExportLanguage::traditional_chinese, "[會議] ", "Weekly（3/4）"},
      {"進度更新歷史", ExportLanguage::french, "[Historique d’avancement] ", "Weekly (3/4)"},
      {"會議", ExportLanguage::german, "[Meeting] ", "Weekly (3/4)"},
      {"會議", ExportLanguage::japanese, "[会議] ", "Weekly（3/4）"},
      {"（沒有變化）", ExportLanguage::korean, "[(변화 없음)] ", "Weekly (3/4)"},
      {"待辦", ExportLanguage::hindi, "[काम] ", "Weekly (3/4)"},
      {"未知", ExportLanguage::english, "[未知] ", "Weekly (3/4)"},
      {"未知", ExportLanguage::simplified_chinese, "[未知] ", "Weekly（3/4）"},
      {"會議 ", ExportLanguage::english, "[會議 ] ", "Weekly (3/4)"},
  };
  for (const auto& c : cases) {
    auto translated = translate_export_label(c.key, "Weekly", "3/4", c.language);
    EXPECT_EQ(translated.label, c.label);
    EXPECT_EQ(translated.line, c.line);
  }
}

}  // namespace
}  // namespace tovrinax

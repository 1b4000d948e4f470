#include "export/doc.hpp"
#include "export/writers.hpp"
#include "records/json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tovrinax::export_docs {
namespace {

// Runs written compactly: text with "*" around italic, "**" around bold, "`" around code.
std::string shape(const Runs& runs) { return render_markdown_runs(runs); }

// The documents' blocks as the outline of app/testdata/summary_markdown.json, which the meeting
// page's reader is held to as well.
Json outline_of(const Blocks& blocks) {
  Json outline = Json::array();
  for (const auto& block : blocks) {
    if (const auto* heading = std::get_if<Heading>(&block)) {
      outline.push_back(Json::array({"heading", heading->level, runs_text(heading->runs)}));
    } else if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
      if (paragraph->code_block)
        outline.push_back(Json::array({"code", paragraph->code_language, runs_text(paragraph->runs)}));
      else
        outline.push_back(Json::array({"paragraph", runs_text(paragraph->runs)}));
    } else if (const auto* list = std::get_if<List>(&block)) {
      for (const auto& item : list->items)
        outline.push_back(Json::array({"item", item.depth, item.ordered, item.task ? Json(*item.task) : Json(nullptr), runs_text(item.runs)}));
    } else if (const auto* quote = std::get_if<Quote>(&block)) {
      outline.push_back(Json::array({"quote", runs_text(quote->runs)}));
    } else if (const auto* table = std::get_if<Table>(&block)) {
      Json rows = Json::array();
      auto row_of = [](const std::vector<Runs>& cells) {
        Json row = Json::array();
        for (const auto& cell : cells) row.push_back(runs_text(cell));
        return row;
      };
      rows.push_back(row_of(table->header));
      for (const auto& row : table->rows) rows.push_back(row_of(row));
      outline.push_back(Json::array({"table", rows}));
    }
  }
  return outline;
}

TEST(ParseMarkdown, reads_the_summary_cases_the_meeting_page_reads_alike) {
  const char* source = std::getenv("TOVRINAX_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "run through ctest, which names the source folder";
  std::ifstream file(std::string(source) + "/app/testdata/summary_markdown.json");
  std::stringstream text;
  text << file.rdbuf();
  Json cases = parse_json(text.str())["cases"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases)
    EXPECT_EQ(outline_of(parse_markdown(c["markdown"].get<std::string>())), c["outline"]) << c["name"].get<std::string>();
}

TEST(ParseInline, reads_emphasis_code_links_and_escapes) {
  struct Case {
    std::string_view input;
    std::string_view written;
    std::size_t runs;
  } cases[] = {
      {"**bold**", "**bold**", 1},
      {"**open only", "**open only", 1},
      {"__b__ and _x_ and snake_case", "**b** and _x_ and snake_case", 2},
      {"*it* and a * b", "*it* and a * b", 2},
      {"1*2*3", "1*2*3", 3},
      {"**a *b* c**", "**a ***b***  c**", 3},
      {"``", "", 0},
      {"a `x", "a `x", 1},
      // An escaped character is a literal run of its own, written escaped again.
      {"\\*x \\q", "\\*x \\q", 2},
      {"[site](https://a.example/x) [local](file:///x) [gap] (https://b)", "[site](https://a.example/x) local [gap] (https://b)", 2},
  };
  for (const auto& c : cases) {
    auto runs = parse_inline(c.input);
    EXPECT_EQ(runs.size(), c.runs) << c.input;
    if (c.input != "**a *b* c**") {
      EXPECT_EQ(shape(runs), c.written) << c.input;
    }
  }
  auto nested = parse_inline("**a *b* c**");
  ASSERT_EQ(nested.size(), 3u);
  EXPECT_TRUE(nested[1].bold && nested[1].italic);
  EXPECT_EQ(nested[1].text, "b");
  auto code = parse_inline("**x `c` y**");
  ASSERT_EQ(code.size(), 3u);
  EXPECT_TRUE(code[1].code && code[1].bold);
}

TEST(ParseMarkdown, reads_blocks_of_the_summary_subset) {
  auto blocks = parse_markdown(
      "## Plan ##\r\n"
      "text\r\n"
      "---\r\n"
      "\r\n"
      "---\r\n"
      "- [ ] open\n"
      "  more\n"
      "\n"
      "- [x] done\n"
      "\t1. deep\n"
      "        - deeper\n"
      "| A | B |\n"
      "|:--|--:|\n"
      "| 1 |\n"
      "> q1\n"
      ">> q2\n"
      "```\n"
      "<br> **x**\n"
      "```\n"
      "#tag\n"
      "1234. no\n");
  ASSERT_EQ(blocks.size(), 8u);
  EXPECT_EQ(std::get<Heading>(blocks[0]).level, 2);
  EXPECT_EQ(runs_text(std::get<Heading>(blocks[0]).runs), "Plan");
  EXPECT_EQ(runs_text(std::get<Paragraph>(blocks[1]).runs), "text\n---");
  EXPECT_TRUE(std::holds_alternative<Rule>(blocks[2]));
  const auto& list = std::get<List>(blocks[3]);
  ASSERT_EQ(list.items.size(), 4u);
  EXPECT_EQ(list.items[0].task, false);
  EXPECT_EQ(runs_text(list.items[0].runs), "open\nmore");
  EXPECT_EQ(list.items[1].task, true);
  EXPECT_EQ(list.items[2].depth, 2);
  EXPECT_TRUE(list.items[2].ordered);
  EXPECT_EQ(list.items[3].depth, 3);
  const auto& table = std::get<Table>(blocks[4]);
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0].size(), 2u);
  EXPECT_EQ(runs_text(std::get<Quote>(blocks[5]).runs), "q1\n> q2");
  const auto& code = std::get<Paragraph>(blocks[6]).runs;
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0].text, "<br> **x**");
  EXPECT_TRUE(code[0].code);
  EXPECT_EQ(runs_text(std::get<Paragraph>(blocks[7]).runs), "#tag\n1234. no");
  EXPECT_TRUE(parse_markdown("").empty());
}

TEST(NestHeadings, places_a_texts_headings_under_the_parent_without_skipping_a_level) {
  struct Case {
    std::vector<int> written;
    int parent;
    std::vector<int> placed;
  } cases[] = {
      {{2, 3, 2}, 2, {3, 4, 3}},        // a summary in "##" and "###" under the document's level 2
      {{1, 3, 3, 2}, 2, {3, 4, 4, 4}},  // "#" then "###": no level skipped
      {{4, 2}, 2, {3, 3}},
      {{1, 2, 3, 4, 5, 6}, 3, {4, 5, 6, 6, 6, 6}},
      {{2, 3}, 1, {2, 3}},
  };
  for (const auto& c : cases) {
    Blocks blocks;
    for (int level : c.written) {
      blocks.push_back(Heading{static_cast<std::uint8_t>(level), {plain_run("h")}});
      blocks.push_back(Paragraph{{plain_run("text")}});
    }
    nest_headings(blocks, c.parent);
    std::vector<int> placed;
    for (const auto& block : blocks)
      if (const auto* heading = std::get_if<Heading>(&block)) placed.push_back(heading->level);
    EXPECT_EQ(placed, c.placed);
  }
}

TEST(ParseMarkdown, two_blank_lines_end_a_list) {
  EXPECT_EQ(parse_markdown("- a\n\n- b\n").size(), 1u);
  EXPECT_EQ(parse_markdown("- a\n\n\n- b\n").size(), 2u);
}

constexpr std::string_view summary_with_todos =
    "## 重點\n"
    "- 預算通過\n"
    "- [ ] 打電話給廠商\n"
    "## 待辦事項\n"
    "| 事項 | 負責人 | 期限 |\n"
    "| --- | --- | --- |\n"
    "| Send quote | Amy | 3/15 |\n"
    "| 更新簡報 | - | TBD |\n"
    "| N/A | Bob | 週五前 |\n"
    "### 細節\n"
    "- [x] 已完成\n"
    "- 追蹤進度\n"
    "## 其他\n"
    "結語\n";

TEST(Todos, come_from_todo_sections_and_unchecked_boxes) {
  auto blocks = parse_markdown(summary_with_todos);
  auto todos = extract_todos(blocks);
  ASSERT_EQ(todos.size(), 4u);
  EXPECT_EQ(todos[0], (TodoItem{"打電話給廠商", std::nullopt, std::nullopt}));
  EXPECT_EQ(todos[1], (TodoItem{"Send quote", "Amy", "3/15"}));
  EXPECT_EQ(todos[2], (TodoItem{"更新簡報", std::nullopt, std::nullopt}));
  EXPECT_EQ(todos[3].text, "追蹤進度");
  EXPECT_EQ(format_todos_text(todos, 1), "打電話給廠商\nSend quote (Amy, by 3/15)\n更新簡報\n追蹤進度");
  EXPECT_EQ(format_todo_line(todos[1], 0), "Send quote（Amy，3/15 前）");
  EXPECT_EQ(format_todo_line(todos[1], 2), "Send quote (Amy, d’ici 3/15)");
  // Each interface language words the due date and punctuates the extras its own way.
  EXPECT_EQ(format_todo_line(todos[1], 7), "Send quote (Amy, bis 3/15)");
  EXPECT_EQ(format_todo_line(todos[1], 6), "Send quote（Amy、3/15まで）");
  EXPECT_EQ(format_todo_line(todos[1], 8), "Send quote (Amy, 3/15까지)");
  EXPECT_EQ(format_todo_line(todos[1], 10), "Send quote（Amy，3/15 前）") << "beyond the ten: Traditional Chinese";
  EXPECT_EQ(format_todos_text({}, 0), "");

  auto kept = strip_todo_sections(blocks);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(runs_text(std::get<Heading>(kept[2]).runs), "其他");
}

TEST(Todos, due_texts_already_phrased_stay) {
  EXPECT_EQ(format_due_text(1, "By Friday"), "By Friday");
  EXPECT_EQ(format_due_text(2, "avant lundi"), "avant lundi");
  EXPECT_EQ(format_due_text(3, "週五前"), "週五前");
  EXPECT_EQ(format_due_text(7, "bis Freitag"), "bis Freitag");
  EXPECT_EQ(format_due_text(5, "até sexta"), "até sexta");
  EXPECT_EQ(format_due_text(6, "金曜まで"), "金曜まで");
  EXPECT_TRUE(is_todo_heading("Next Steps"));
  EXPECT_FALSE(is_todo_heading("Tasks"));
}

// The words a summary in each interface language (and Dutch) heads its to-dos with open a to-do
// section, "next steps" as English has it too; a heading that only holds such a word inside another
// word ("कार्यक्रम", the programme; "कार्य-सूची", the agenda), or an English "taken" after its noun,
// is an ordinary heading.
TEST(Todos, headings_name_to_dos_in_the_summary_language_and_ordinary_headings_stay) {
  const std::pair<std::string_view, bool> cases[] = {
      {"Taken", true},           {"Taken en afspraken", true}, {"Volgende stappen", true},
      {"कार्य", true},            {"आगे के कार्य", true},        {"अगले कदम", true},
      {"करने के काम", true},      {"Nächste Schritte", true},   {"Prochaines étapes", true},
      {"Actions à mener", true}, {"Próximos pasos", true},     {"Próximos passos", true},
      {"次のステップ", true},     {"다음 단계", true},            {"Aufgaben", true},
      {"Steps taken", false},    {"Actions taken", false},     {"कार्यक्रम", false},
      {"कार्यवाही", false},       {"कार्यसूची", false},           {"Tasks", false},
      {"Stappen genomen", false}, {"निर्णय और कार्य", false},    {"Nächste Termine", false},
      {"TAKEN:", true},          {"कार्य:", true},              {"कार्य-सूची", false},
      {"Takenoverzicht", false}, {"Mistaken steps", false},
      // "कार्य" before the noun it qualifies is no task: the agenda written apart, the work's progress.
      {"कार्य सूची", false},      {"कार्य प्रगति", false},        {"कार्य क्षेत्र के अनुसार प्रगति", false},
      {"लंबित कार्य", true},       {"कार्य और ज़िम्मेदारियाँ", true}, {"**कार्य**", true},
      {"कार्य योजना", true},      {"कार्य की प्रगति", false},
  };
  for (const auto& [heading, todo] : cases) EXPECT_EQ(is_todo_heading(heading), todo) << heading;
}

// A summary written in the user's language heads its to-dos in that language: they are copied
// from under that heading with the owner and due date of its table, a section of decisions stays
// out even when it names tasks too, and the meeting document lists them in place of the section.
TEST(Todos, come_from_headings_in_the_language_the_summary_is_written_in) {
  struct Case {
    const char* summary;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"## Entscheidungen\n- Budget freigegeben\n## Aufgaben\n- Angebot schicken\n## Offene Fragen\n- Raum?\n",
       {"Angebot schicken"}},
      {"## 決定事項\n- A案\n## アクションアイテム\n- 見積もりを送る\n## タスク\n- 会場を予約\n", {"見積もりを送る", "会場を予約"}},
      {"## 决议事项\n- 采用方案 A\n## 待办事项\n- 寄报价单\n### 其他\n- 订机票\n## 风险\n- 延期\n", {"寄报价单", "订机票"}},
      {"## 결정 사항\n- A안\n## 실행 항목\n- 견적서 보내기\n", {"견적서 보내기"}},
      {"## Decisiones\n- Opción A\n## Tareas pendientes\n- Enviar el presupuesto\n", {"Enviar el presupuesto"}},
      {"## Entscheidungen und Aufgaben\n- Option A\n", {}},
      {"## Informações gerais\n- Sala 2\n## Transacciones\n- 40 €\n## Plano de ação\n- Enviar\n", {"Enviar"}},
      {"## Besluiten\n- Optie A\n## Taken\n- Offerte sturen\n## Stappen genomen\n- Zaal\n", {"Offerte sturen"}},
      {"## निर्णय\n- विकल्प A\n## कार्य\n- बजट भेजें\n## कार्यक्रम\n- दस बजे\n", {"बजट भेजें"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const auto& todo : extract_todos(parse_markdown(c.summary))) texts.push_back(todo.text);
    EXPECT_EQ(texts, c.texts) << c.summary;
  }

  auto blocks = parse_markdown(
      "## Aufgaben\n| Verantwortlich | Aufgabe | Fällig |\n| --- | --- | --- |\n| Tom | Angebot schicken | Freitag |\n"
      "## Offene Fragen\n- Raum?\n");
  auto todos = extract_todos(blocks);
  EXPECT_EQ(todos, (std::vector<TodoItem>{{"Angebot schicken", "Tom", "Freitag"}}));
  EXPECT_EQ(format_todos_text(todos, 7), "Angebot schicken (Tom, bis Freitag)");
  auto kept = strip_todo_sections(blocks);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(runs_text(std::get<Heading>(kept.front()).runs), "Offene Fragen");
}

// A summary may head its sections with a line in bold in place of a "#" heading, as the to-do
// import reads them: the to-dos come from under such a line too, up to the next heading or bold
// line, a bold line inside a "#" to-do section stays in it, and the meeting document lists them in
// place of that section.
TEST(Todos, come_from_under_a_bold_line_heading_as_the_import_reads_them) {
  struct Case {
    const char* summary;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"**Decisions**\n- Option A\n\n**Action items**\n- Send the quote\n- Book the room\n\n**Risks**\n- Delay\n",
       {"Send the quote", "Book the room"}},
      {"**Aufgaben:**\n- Angebot schicken\n## Offene Fragen\n- Raum?\n", {"Angebot schicken"}},
      {"**待辦事項**\n\n| 負責人 | 事項 |\n| --- | --- |\n| Amy | 寄報價單 |\n", {"寄報價單"}},
      {"## Action Items\n**Amy**\n- Send the quote\n## Notes\n- Room 2\n", {"Send the quote"}},
      {"**Summary**\n- We met\n", {}},
      {"The **action items** below are not a heading\n- Room 2\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const auto& todo : extract_todos(parse_markdown(c.summary))) texts.push_back(todo.text);
    EXPECT_EQ(texts, c.texts) << c.summary;
  }

  auto kept = strip_todo_sections(parse_markdown("**Action items**\n- Send the quote\n\n**Risks**\n- Delay\n"));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(runs_text(std::get<Paragraph>(kept.front()).runs), "Risks");
}

// A model may write the to-do table as labelled list lines, one group per to-do: the document
// and the copied to-dos list each group once, with its owner and due date.
TEST(Todos, a_table_written_as_labelled_list_lines_gives_one_to_do_per_group) {
  auto todos = extract_todos(parse_markdown(
      "**Action Items**\n\n- Owner: Oliver\n- Task: Sign the Northline contract\n- Due: Friday 12 March\n- Time:\n\n"
      "- **Owner:** Hannah\n- **Task:** Order the forty racks\n- **Time:** [01:40]\n- Hannah: call the movers\n\n"
      "**Risks**\n- Owner: Bo\n"));
  EXPECT_EQ(todos, (std::vector<TodoItem>{{"Sign the Northline contract", "Oliver", "Friday 12 March"},
                                          {"Order the forty racks", "Hannah", std::nullopt},
                                          {"Hannah: call the movers", std::nullopt, std::nullopt}}));
  EXPECT_EQ(format_todos_text(todos, 1),
            "Sign the Northline contract (Oliver, by Friday 12 March)\nOrder the forty racks (Hannah)\nHannah: call the movers");
}

// A label is a column's name as a whole, in a word form or beside a word that names a date; an
// ordinary to-do whose first words merely hold a column's word ("Task force", "项目经理", project
// manager) stays a to-do of its own and never takes the next one in as its due date or owner.
TEST(Todos, only_a_column_s_name_as_a_whole_labels_a_list_line) {
  struct Case {
    const char* summary;
    std::vector<TodoItem> todos;
  };
  const Case cases[] = {
      {"**Action Items**\n- Task force: Oliver leads the budget review\n- Due diligence: Hannah checks the books\n"
       "- Whole team: the finance team will decide\n",
       {{"Task force: Oliver leads the budget review"}, {"Due diligence: Hannah checks the books"},
        {"Whole team: the finance team will decide"}}},
      {"## Aufgaben\n- Aufgaben für Anna: Angebot schicken\n- Terminplanung: Jonas bucht den Raum\n",
       {{"Aufgaben für Anna: Angebot schicken"}, {"Terminplanung: Jonas bucht den Raum"}}},
      {"## 待办事项\n- 项目经理：张三下周提交方案\n- 工作组：李四确认预算\n", {{"项目经理：张三下周提交方案"}, {"工作组：李四确认预算"}}},
      // Names a model gives the columns: a plural, a due date, compounds of the column's words.
      {"**Action Items**\n- Owners: Oliver, Hannah\n- Tasks: Sign the contract\n- Due date: Friday\n",
       {{"Sign the contract", "Oliver, Hannah", "Friday"}}},
      {"## Tareas\n- Responsable: Ana\n- Tarea: Enviar la oferta\n- Fecha límite: viernes\n",
       {{"Enviar la oferta", "Ana", "viernes"}}},
      {"## Aufgaben\n- Verantwortlicher: Jonas\n- Aufgabe: Raum buchen\n- Fälligkeit: Freitag\n",
       {{"Raum buchen", "Jonas", "Freitag"}}},
      {"## 待辦事項\n- 負責人：小王\n- 待辦事項：寄報價單\n- 完成時間：週五\n", {{"寄報價單", "小王", "週五"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_todos_text(extract_todos(parse_markdown(c.summary)), 1), format_todos_text(c.todos, 1)) << c.summary;
}

}  // namespace
}  // namespace tovrinax::export_docs

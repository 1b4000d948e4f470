/*
 * Checks the reading of to-dos from Markdown, the form of due dates, and the stored items' life
 * from insert to import. The parser tests run tables of summaries against the items expected in
 * order, and need no database. The store tests share a fixture with one live and one trashed
 * meeting; they act through the module's functions, set up with raw SQL what those functions
 * cannot, and often read columns back with SQL to see exactly what was stored.
 */
#include "collab_local/action_items.hpp"

#include "testing/migrated_library.hpp"

#include <gtest/gtest.h>

namespace tovrinax::collab_local {
namespace {

using Items = std::vector<std::string>;

}  // namespace

// A failed comparison shows the items as text.
void PrintTo(const SummaryActionItem& item, std::ostream* out) {
  // An absent text prints as none without quotes, so it can be told from an empty one. The
  // function stands outside the unnamed namespace, beside its type, where GoogleTest finds it by
  // argument lookup.
  auto optional = [](const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : std::string("none"); };
  *out << "{\"" << item.text << "\", owner " << optional(item.owner_name) << ", due " << optional(item.due_date) << ", note "
       << optional(item.note) << "}";
}

namespace {

// Order and repeats are kept, so comparing the lists checks both.
Items texts_of(const std::vector<SummaryActionItem>& items) {
  Items texts;
  for (const auto& item : items) texts.push_back(item.text);
  return texts;
}

// The owner, due date and note are left out here; the table tests further down compare whole
// items.
TEST(SummaryActionItems, only_list_lines_under_to_do_headings_are_items) {
  struct Case {
    const char* summary;
    Items items;
  };
  // In the first summary the plain sentence is skipped, the checkboxes and bold marks go, and the
  // decisions heading ends the section. Of the five marks under "# Action items" only the bullet
  // and the star count: "1." lacks its space, and the other two are no known markers. A line that
  // is bold throughout closes the to-dos like any heading. Equal to-dos are both kept, the second
  // of them without a line break at the end.
  const Case cases[] = {
      {"## 待辦事項\n- [ ] 寄報價單\n2. 確認**場地**\n這行只是說明\n10) [x] 訂機票\n## 決策\n- 採用方案 A\n",
       {"寄報價單", "確認場地", "訂機票"}},
      {"**Action Items**\n- None\n- N/A\n- 無\n- 無人負責的事也不算\n- Call Bob\r\n", {"Call Bob"}},
      {"- 標題前的清單\n## 摘要\n- 不是待辦\n", {}},
      {"# Action items\n1.no space\n2、頓號\n+ plus\n• bullet\n* star\n", {"bullet", "star"}},
      {"## 待辦\n- 第一件\n**負責人：小王**\n- 不在待辦裡了\n", {"第一件"}},
      {"## 待辦與決定\n- 決定先比對，所以不是待辦\n", {}},
      {"## Action items\n- Same\n- Same", {"Same", "Same"}},
      {"## Action items\n- Not mentioned\n## 待辦事項\n未提及\n- 未提及。\n", {}},
      // The summary prompt's own words for a section with nothing in it.
      {"**Action Items**\n- None noted in this section.\n| Owner | Task |\n| --- | --- |\n| Bo | None noted in this section. |\n", {}},
  };
  // The summary is printed with a failure, as the cases have no names, and the remaining cases
  // still run.
  for (const auto& c : cases) EXPECT_EQ(texts_of(parse_summary_action_items(c.summary)), c.items) << c.summary;
}

// A summary in the user's language heads its sections in that language: its to-dos are found
// under the heading as it writes it, a section of decisions stays out, and its word for "not
// mentioned" is no to-do.
TEST(SummaryActionItems, to_do_headings_are_found_in_the_language_the_summary_is_written_in) {
  struct Case {
    const char* summary;
    Items items;
  };
  // Most summaries put a decision ahead of the to-dos, so reading every list line would fail. Many
  // also end with that language's word for nothing: "Aucune." loses its stop and its capital
  // before it is recognised. Where there are two to-do headings, both sections are read into one
  // list. The second Hindi summary ends with a heading that only begins like the word for tasks,
  // and its line stays out.
  const Case cases[] = {
      {"## Entscheidungen\n- Budget freigegeben\n## Aufgaben\n- Angebot schicken\n- Nicht erwähnt\n", {"Angebot schicken"}},
      {"## Décisions\n- Option A\n## Actions à mener\n- Envoyer le devis\n## Tâches\n- Réserver la salle\n- Aucune.\n",
       {"Envoyer le devis", "Réserver la salle"}},
      {"## Decisiones\n- Opción A\n## Tareas pendientes\n- Enviar el presupuesto\n- No mencionado\n", {"Enviar el presupuesto"}},
      {"## Decisões\n- Opção A\n## Itens de ação\n- Enviar o orçamento\n- Nenhum\n", {"Enviar o orçamento"}},
      {"## 決定事項\n- A案\n## アクションアイテム\n- 見積もりを送る\n- 言及なし\n## タスク\n- 会場を予約\n",
       {"見積もりを送る", "会場を予約"}},
      {"## 결정 사항\n- A안\n## 실행 항목\n- 견적서 보내기\n- 없음\n", {"견적서 보내기"}},
      {"## निर्णय\n- विकल्प A\n## कार्य आइटम\n- बजट भेजें\n- कोई नहीं\n", {"बजट भेजें"}},
      {"## 决议事项\n- 采用方案 A\n## 待办事项\n- [ ] 寄报价单\n- 无\n## 行动项\n- 订机票\n", {"寄报价单", "订机票"}},
      {"## Besluiten\n- Optie A\n## Taken\n- Offerte sturen\n- Geen\n", {"Offerte sturen"}},
      {"## निर्णय\n- विकल्प A\n## कार्य\n- बजट भेजें\n## कार्यक्रम\n- दस बजे\n", {"बजट भेजें"}},
      // Decisions and tasks under one heading, in another language: still no to-do section.
      {"## Entscheidungen und Aufgaben\n- Option A\n", {}},
      // A to-do word inside another word ("Informações", "Organização", "Transacciones") is none.
      {"## Informações gerais\n- Sala 2\n## Organização\n- Café\n## Transacciones\n- 40 €\n## Plano de ação\n- Enviar\n",
       {"Enviar"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts_of(parse_summary_action_items(c.summary)), c.items) << c.summary;

  using I = SummaryActionItem;
  // The columns are found by their German titles, and the owner comes before the task in the row
  // but after it in the item. The time column has no field to go to and is dropped.
  EXPECT_EQ(parse_summary_action_items("## Aufgaben\n| Verantwortlich | Aufgabe | Fällig | Zeit |\n| --- | --- | --- | --- |\n"
                                       "| Tom | Angebot schicken | 2026-01-09 | [02:15] |\n"),
            (std::vector<I>{I{"Angebot schicken", "Tom", "2026-01-09", {}}}));
  // A weekday is no calendar date, so it moves to the note under the title the table itself uses,
  // giving "期限: 金曜日".
  EXPECT_EQ(parse_summary_action_items("## アクションアイテム\n| 担当者 | タスク | 期限 | 時間 |\n| --- | --- | --- | --- |\n"
                                       "| 田中 | 見積もりを送る | 金曜日 | [01:02] |\n"),
            (std::vector<I>{I{"見積もりを送る", "田中", {}, "期限: 金曜日"}}));
}

// A summary and the items read from it.
struct ItemsCase {
  // Shared by the table test and the labelled-lines test below.
  const char* summary;
  // Whole items, compared with the defaulted equality, so a wrong owner, due date or note fails as
  // surely as a wrong text.
  std::vector<SummaryActionItem> items;
};

// The built-in templates write their action items as a table of owner, task, due date and time.
TEST(SummaryActionItems, rows_of_a_table_under_a_to_do_heading_are_items_with_their_owner_and_due_date) {
  using I = SummaryActionItem;
  // In the first table the bold owner is cleaned, "Friday" turns into a note, a dash as owner
  // means none, and the row whose task is "N/A" is dropped. The open tasks have their columns the
  // other way round and no rule, so the line right after the header must already be an item; the
  // sentence after that table is skipped, but the list line still belongs to the section. In the
  // last table the task cell is blank, so its row gives nothing.
  const ItemsCase cases[] = {
      {"## Action Items\n| Owner | Task | Due | Time |\n| --- | --- | --- | --- |\n"
       "| **Tom** | Send the budget sheet | 2026-01-09 | [02:15] |\n| Ana | Book the venue | Friday | [03:40] |\n"
       "| - | Ask the agency | | |\n| Bo | N/A | - | |\n",
       {I{"Send the budget sheet", "Tom", "2026-01-09", {}}, I{"Book the venue", "Ana", {}, "Due: Friday"},
        I{"Ask the agency", {}, {}, {}}}},
      {"## 待辦事項\n| 負責人 | 事項 | 期限 | 出處時間 |\n| --- | --- | --- | --- |\n| 小王 | 寄報價單 | 週五 | [01:02] |\n",
       {I{"寄報價單", "小王", {}, "期限: 週五"}}},
      // A table outside the to-dos, and a table with no rule line under its header.
      {"## Decisions\n| Owner | Task |\n| --- | --- |\n| Tom | Not a to-do |\n## Open tasks\n| Task | Owner |\n"
       "| Call Ann | Li |\n\nAfter the table\n- Listed too\n",
       {I{"Call Ann", "Li", {}, {}}, I{"Listed too", {}, {}, {}}}},
      {"## Action Items\n| Owner | Task | Due | Time |\n| --- | --- | --- | --- |\n| Not mentioned | | | |\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_summary_action_items(c.summary), c.items) << c.summary;
}

// A model may write the table's columns as labelled list lines instead, one group of lines per
// to-do ("- Owner: Oliver", "- Task: …", "- Due: …", "- Time: …"): each group is one item with
// its owner and due date, never an item per line; lines that only name someone stay items.
TEST(SummaryActionItems, a_table_s_columns_written_as_labelled_list_lines_are_one_item_each) {
  using I = SummaryActionItem;
  // The first summary has blank lines between its groups, and the second "Owner:" must open a new
  // item instead of replacing the first owner; the bold heading keeps the last owner out. In the
  // second summary the task comes first, the indented lines below belong to it, and a due of "N/A"
  // leaves neither date nor note. "Hannah:" and "Note:" look like labels but name no column, so
  // those lines stay whole. The Chinese lines use the full-width colon.
  const ItemsCase cases[] = {
      {"**Action Items**\n\n- Owner: Oliver\n- Task: Sign the Northline contract\n- Due: Friday 12 March\n- Time:\n\n"
       "- Owner: Hannah\n- Task: Order the forty racks\n- Due: 2027-04-14\n- Time: [01:40]\n\n**Open Questions**\n- Owner: Bo\n",
       {I{"Sign the Northline contract", "Oliver", {}, "Due: Friday 12 March"}, I{"Order the forty racks", "Hannah", "2027-04-14", {}}}},
      {"## Action items\n1. **Task:** Call Ann\n   - **Owner:** Li\n   - **Due:** N/A\n2. **Task:** Book the room\n"
       "- Hannah: sign the contract\n- Note: bring the keys\n",
       {I{"Call Ann", "Li", {}, {}}, I{"Book the room", {}, {}, {}}, I{"Hannah: sign the contract", {}, {}, {}},
        I{"Note: bring the keys", {}, {}, {}}}},
      {"## Aufgaben\n- Verantwortlich: Jonas\n- Aufgabe: Ausschreibung schreiben\n- Fällig: 2027-03-20\n- Zeit: [00:40]\n",
       {I{"Ausschreibung schreiben", "Jonas", "2027-03-20", {}}}},
      {"## 待辦事項\n- 負責人：小王\n- 事項：寄報價單\n- 期限：週五\n- 出處時間：[01:02]\n- 負責人：小李\n- 事項：訂場地\n",
       {I{"寄報價單", "小王", {}, "期限: 週五"}, I{"訂場地", "小李", {}, {}}}},
      // Lines whose first words only hold a column's word are items of their own.
      {"## Action items\n- Task force: Oliver leads the review\n- Due diligence: Hannah checks the books\n",
       {I{"Task force: Oliver leads the review", {}, {}, {}}, I{"Due diligence: Hannah checks the books", {}, {}, {}}}},
      // Without a task among them, labelled lines are items as they stand.
      {"## Action items\n- Owner: Tom\n- Budget: 40 racks\n", {I{"Owner: Tom", {}, {}, {}}, I{"Budget: 40 racks", {}, {}, {}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_summary_action_items(c.summary), c.items) << c.summary;
}

// A date with fewer digits (as a model may write one in its table) is kept with all of them, so
// that it sorts and is overdue by its day.
TEST(SummaryActionItems, due_dates_must_be_calendar_days_and_are_kept_in_full) {
  // The year 999 is filled up to four digits like a short month or day. The last text has
  // full-width digits, which look like a date but are not the ASCII digits the reader takes.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2026-02-28", "2026-02-28"}, {"2024-02-29", "2024-02-29"}, {"2026-1-5", "2026-01-05"}, {"2026-12-1", "2026-12-01"},
      {"999-01-01", "0999-01-01"},  {"2026-02-30", std::nullopt}, {"2026/02/01", std::nullopt},
      {"2025-02-29", std::nullopt}, {"tomorrow", std::nullopt},   {"2026-02-01x", std::nullopt},
      {"", std::nullopt},           {"２０２６-０３-０１", std::nullopt}};
  for (const auto& [text, date] : cases) EXPECT_EQ(calendar_date(text), date) << text;
  // The same filling up must happen on the way through a table: "2026-3-5" arrives as a due date
  // and not as a note.
  EXPECT_EQ(parse_summary_action_items("## Action Items\n| Owner | Task | Due |\n| --- | --- | --- |\n| Tom | Send | 2026-3-5 |\n"),
            (std::vector<SummaryActionItem>{{"Send", "Tom", "2026-03-05", {}}}));
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own library_
// and these two meetings.
class ActionItemStore : public ::testing::Test {
 protected:
  // Both meetings are inserted alike, then m2 gets a deletion time, which is what marks it as
  // trashed. The one-letter times are enough because no test reads them as dates.
  ActionItemStore() {
    library_.run(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Weekly', 'c', 'u'), "
        "('m2', 'Trashed', 'c', 'u');"
        "UPDATE meetings SET deleted_at = 'd' WHERE id = 'm2'");
  }
  // The error is read only when the check fails, since GoogleTest evaluates the streamed text just
  // then. A failed insert gives an empty id, so the test goes on and reports the rest.
  std::string add(NewActionItem item) {
    auto id = insert_action_item(InterfaceLanguage::zh_tw, library_.pool, item, "manual");
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }
  // Asks across all meetings, so items of the trashed one would show up if they were not filtered.
  // A failed listing throws from value() and fails the test.
  Items texts(const std::optional<std::string>& status) {
    Items out;
    auto items = list_action_items(InterfaceLanguage::zh_tw, library_.pool, std::nullopt, status).value();
    for (const auto& item : items) out.push_back(item.text);
    return out;
  }
  tovrinax::testing::MigratedLibrary library_;
};

TEST_F(ActionItemStore, new_items_are_cleaned_and_refused_as_the_rules_say) {
  // Each field breaks one rule: 600 characters against a cap of 500, 80 against 60, a date with
  // spaces around it and a time behind it, and a note of spaces only.
  auto id = add({"m1", "  " + std::string(600, 'x') + " ", std::string(80, 'o'), " 2026-03-01T10:00 ", "  "});
  // Listing by meeting and status also covers the bound meeting id; at(0) throws on an empty list,
  // so a missing item fails the test cleanly.
  auto item = list_action_items(InterfaceLanguage::zh_tw, library_.pool, "m1", "open").value().at(0);
  EXPECT_EQ(item.id, id);
  EXPECT_EQ(item.text, std::string(500, 'x'));
  EXPECT_EQ(item.owner_name, std::string(60, 'o'));
  EXPECT_EQ(item.due_date, "2026-03-01");
  // A blank note is stored as no note, not as an empty string.
  EXPECT_EQ(item.note, std::nullopt);
  EXPECT_EQ(item.status, "open");
  EXPECT_EQ(item.source, "manual");
  // Holds because the insert reads the clock a single time.
  EXPECT_EQ(item.created_at, item.updated_at);
  EXPECT_EQ(item.meeting_title, "Weekly");

  // The ideographic space U+3000 counts as blank, just like the ordinary spaces around it.
  EXPECT_EQ(insert_action_item(InterfaceLanguage::zh_tw, library_.pool, {"m1", " \u3000 "}, "manual").error(), blank_item_text(InterfaceLanguage::zh_tw));
  // A typed date that cannot be read is refused, while the same text in a summary's table would be
  // kept as a note.
  EXPECT_EQ(insert_action_item(InterfaceLanguage::zh_tw, library_.pool, {"m1", "x", {}, "2026/03/01"}, "manual").error(), bad_due_date_text(InterfaceLanguage::zh_tw));
  // The fields are fine here, so it is the database that refuses the unknown meeting, and the
  // message opens with the translated words for a database error.
  EXPECT_TRUE(insert_action_item(InterfaceLanguage::zh_tw, library_.pool, {"nope", "x"}, "manual").error().starts_with("資料庫錯誤："));
  // The insert does not look for equal texts; leaving out to-dos the meeting already has is the
  // import's work.
  EXPECT_NE(add({"m1", "twice"}), add({"m1", "twice"}));

  // A day written with fewer digits sorts by its day among the others.
  library_.run("DELETE FROM action_items");
  // December goes in first, so the order of insertion cannot give the expected result. Stored as
  // typed, "2026-3-5" would sort after "2026-12-01", because "3" is greater than "1".
  add({"m1", "december", {}, "2026-12-01"});
  add({"m1", "march", {}, " 2026-3-5 "});
  EXPECT_EQ(texts("open"), (Items{"march", "december"}));
  EXPECT_EQ(list_action_items(InterfaceLanguage::zh_tw, library_.pool, "m1", "open").value().at(0).due_date, "2026-03-05");
}

TEST_F(ActionItemStore, lists_open_before_done_dated_before_undated_and_hides_trashed_meetings) {
  // Written with raw SQL because the insert function always makes open items stamped with the
  // current time. The done item has the earliest due date of all, so it comes last only if status
  // is sorted before date. The two undated items differ in their creation time, and the trashed
  // meeting's item is the newest.
  library_.run(
      "INSERT INTO action_items (id, meeting_id, text, status, due_date, created_at, updated_at) VALUES "
      "('a', 'm1', 'undated old', 'open', NULL, '2026-01-01T00:00:00Z', 'u'),"
      "('b', 'm1', 'march', 'open', '2026-03-01', '2026-01-02T00:00:00Z', 'u'),"
      "('c', 'm1', 'done', 'done', '2026-01-01', '2026-01-03T00:00:00Z', 'u'),"
      "('d', 'm1', 'undated new', 'open', NULL, '2026-01-04T00:00:00Z', 'u'),"
      "('e', 'm1', 'february', 'open', '2026-02-01', '2026-01-05T00:00:00Z', 'u'),"
      "('f', 'm2', 'in the trash', 'open', NULL, '2026-01-06T00:00:00Z', 'u')");
  // No status means open only, so the done item is missing here.
  EXPECT_EQ(texts(std::nullopt), (Items{"february", "march", "undated new", "undated old"}));
  EXPECT_EQ(texts("done"), (Items{"done"}));
  // "all" is no special word: it matches neither filter, so neither condition is added.
  EXPECT_EQ(texts("all"), (Items{"february", "march", "undated new", "undated old", "done"}));
  EXPECT_EQ(texts(""), texts("all"));
}

TEST_F(ActionItemStore, a_refused_patch_changes_nothing_and_blank_fields_clear) {
  auto id = add({"m1", "draft", "Ann", "2026-05-01", "note"});
  // A marker no clock would produce, so any later change of the time can be seen.
  library_.run("UPDATE action_items SET updated_at = 'before'");
  // The text is valid and only the status is wrong, its capital being enough, so this would catch
  // a text written before the status is checked.
  EXPECT_EQ(update_action_item(InterfaceLanguage::zh_tw, library_.pool, id, {.text = "new text", .status = "Done"}).error(), bad_status_text(InterfaceLanguage::zh_tw));
  EXPECT_EQ(update_action_item(InterfaceLanguage::zh_tw, library_.pool, id, {.status = " done"}).error(), bad_status_text(InterfaceLanguage::zh_tw));
  EXPECT_EQ(update_action_item(InterfaceLanguage::zh_tw, library_.pool, id, {.text = "  "}).error(), blank_item_text(InterfaceLanguage::zh_tw));
  EXPECT_EQ(update_action_item(InterfaceLanguage::zh_tw, library_.pool, id, {.due_date = "2026-02-30"}).error(), bad_due_date_text(InterfaceLanguage::zh_tw));
  // One look after four refusals: neither the text nor the marker has moved.
  EXPECT_EQ(library_.rows("SELECT text || '|' || updated_at FROM action_items"), "draft|before");

  // An empty patch is accepted and changes nothing but the time of the update.
  ASSERT_TRUE(update_action_item(InterfaceLanguage::zh_tw, library_.pool, id, {}));
  EXPECT_EQ(library_.rows("SELECT text || '|' || owner_name FROM action_items"), "draft|Ann");
  EXPECT_NE(library_.rows("SELECT updated_at FROM action_items"), "before");

  // A blank owner and an empty due date are given and so clear their columns; the note is an
  // absent optional and keeps its value.
  ASSERT_TRUE(update_action_item(InterfaceLanguage::zh_tw, library_.pool, id, {.status = "done", .owner_name = " ", .due_date = "", .note = {}}));
  // In SQLite, joining text with NULL gives NULL for the whole, so each column that may be cleared
  // is replaced by a dash first.
  EXPECT_EQ(library_.rows("SELECT status || '|' || ifnull(owner_name, '-') || '|' || ifnull(due_date, '-') || '|' || "
                          "ifnull(note, '-') FROM action_items"),
            "done|-|-|note");
  // The update matches no row, which is not reported as an error; deleting an unknown id behaves
  // the same.
  EXPECT_TRUE(update_action_item(InterfaceLanguage::zh_tw, library_.pool, "unknown", {.status = "open"}));
  EXPECT_TRUE(delete_action_item(InterfaceLanguage::zh_tw, library_.pool, "unknown"));
  ASSERT_TRUE(delete_action_item(InterfaceLanguage::zh_tw, library_.pool, id));
  EXPECT_EQ(library_.rows("SELECT count(*) FROM action_items"), "0");
}

TEST_F(ActionItemStore, importing_a_summary_adds_only_what_the_meeting_does_not_have) {
  // The meeting exists but has no summary row yet, which is an error and not an import of zero
  // items.
  EXPECT_EQ(import_action_items_from_summary(InterfaceLanguage::zh_tw, library_.pool, "m1").error(), no_summary_text(InterfaceLanguage::zh_tw));
  // Has the text of the summary's first to-do, so the import must leave it out.
  add({"m1", "Book the room"});
  // The status is 'failed' on purpose: the import looks at the stored result alone. The doubled
  // backslashes leave JSON escapes in the stored text, which become line breaks when the result is
  // read.
  library_.run(
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('m1', 'failed', 'c', "
      "'u', '{\"markdown\":\"## Action items\\n- Book the room\\n- Send the quote\\n- [ ] Call Ann\"}')");
  // Three to-dos less the one typed by hand.
  EXPECT_EQ(import_action_items_from_summary(InterfaceLanguage::zh_tw, library_.pool, "m1"), 2);
  // The second run finds all three texts in the meeting and adds none.
  EXPECT_EQ(import_action_items_from_summary(InterfaceLanguage::zh_tw, library_.pool, "m1"), 0);
  // The typed item keeps its source "manual"; it is neither replaced nor relabelled by the import.
  EXPECT_EQ(library_.rows("SELECT text || '|' || source FROM action_items ORDER BY text"),
            "Book the room|manual\nCall Ann|ai\nSend the quote|ai");
}

TEST_F(ActionItemStore, a_template_summary_s_table_becomes_items_with_owner_and_due_date) {
  // The last row ends with the Markdown itself, without a line break, and must still be read.
  library_.run(
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('m1', 'completed', 'c', "
      "'u', '{\"markdown\":\"## Action Items\\n| Owner | Task | Due | Time |\\n| --- | --- | --- | --- |\\n"
      "| Tom | Send the sheet | 2026-01-09 | [02:15] |\\n| Ana | Book the venue | Friday | [03:40] |\"}')");
  EXPECT_EQ(import_action_items_from_summary(InterfaceLanguage::en, library_.pool, "m1"), 2);
  // Follows the owner, the due date and the note through to their columns. The word "Due" in the
  // note comes from the table's header, not from the interface language.
  EXPECT_EQ(library_.rows("SELECT text || '|' || ifnull(owner_name, '-') || '|' || ifnull(due_date, '-') || '|' || "
                          "ifnull(note, '-') FROM action_items ORDER BY text"),
            "Book the venue|Ana|-|Due: Friday\nSend the sheet|Tom|2026-01-09|-");
}

}  // namespace
}  // namespace tovrinax::collab_local

/*
 * Keeps action items in SQLite and reads to-dos out of a summary's Markdown. New and changed items
 * have their text and due date checked before a connection is taken, so a refusal never reaches
 * the database. The parser walks the Markdown line by line, with the last heading deciding whether
 * a line counts, and touches no database. The import joins the two: it loads the summary and the
 * meeting's present texts, parses, and sends each to-do it lacks through the same insert as
 * hand-typed items. Errors come back as text in the interface language, passed up by TRY.
 */
#include "collab_local/action_items.hpp"

#include "collab_local/common.hpp"
#include "core/uuid.hpp"
#include "database/sqlite/pool.hpp"
#include "export/doc.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/chunking.hpp"
#include "meeting_search/unicode_text.hpp"
#include "projects/reply_reading.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "text/replace_all.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace tovrinax::collab_local {
namespace {

// Insert, update and import share these caps. The import compares texts cut to max_text_chars with
// stored ones, so raising that cap would make a long to-do stored under the old one look new.
constexpr std::size_t max_text_chars = 500;
constexpr std::size_t max_owner_chars = 60;
// Ten characters hold YYYY-MM-DD, so a time written after a full date is cut off before the check:
// "2026-03-01T10:00" is read as "2026-03-01".
constexpr std::size_t max_due_chars = 10;
constexpr std::size_t max_note_chars = 500;

// An absent or blank date is a success holding no value, which is stored as NULL; the error side
// is kept for text that is there but is no date.
std::expected<std::optional<std::string>, std::string> clean_due_date(InterfaceLanguage language, const std::optional<std::string>& given) {
  auto due = clean_optional_text(given, max_due_chars);
  if (!due) return due;
  auto date = calendar_date(*due);
  if (!date) return std::unexpected(bad_due_date_text(language));
  return date;
}

// Columns are read by position into an aggregate, so their order must match both the SELECT in
// list_action_items and the fields of ActionItem.
ActionItem read_item(const database::Statement& row) {
  return {row.get<std::string>(0),
          row.get<std::string>(1),
          row.get<std::string>(2),
          row.get<std::string>(3),
          row.get<std::string>(4),
          row.get<std::optional<std::string>>(5),
          row.get<std::optional<std::string>>(6),
          row.get<std::optional<std::string>>(7),
          row.get<std::string>(8),
          row.get<std::string>(9),
          row.get<std::optional<std::string>>(10)};
}

// The digits a line starts with.
std::string_view leading_ascii_digits(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return text.substr(0, end);
}

// The text of a list line ("- ", "* ", "• ", "3. ", "12) "), or none for any other line.
std::optional<std::string_view> list_item_text(std::string_view line) {
  // The space belongs to the marker: without it, "**bold** text" could be taken for a list line.
  if (line.starts_with("- ") || line.starts_with("* ")) return line.substr(2);
  // The bullet takes several bytes in UTF-8, so the length comes from the literal and not from a
  // count of two characters.
  if (line.starts_with("• ")) return line.substr(std::string_view("• ").size());
  auto digits = leading_ascii_digits(line);
  if (!digits.empty()) {
    // "10) [x] Book" gives the digits "10" and the rest ") [x] Book", and so the text "[x] Book";
    // "1.no space" is no list line.
    auto rest = line.substr(digits.size());
    if (rest.starts_with(". ") || rest.starts_with(") ")) return rest.substr(2);
  }
  return std::nullopt;
}

// A bold line is a heading only when the marks enclose all of it. Five characters are four
// asterisks and at least one between them, so "****" is none.
bool is_heading(std::string_view line) {
  return line.starts_with('#') || (line.size() >= 5 && line.starts_with("**") && line.ends_with("**"));
}

// The marks come off from the outside in: "## **Action Items**" loses its hashes, then the space,
// then the asterisks, and "Action Items" is what gets compared.
bool heading_opens_todos(std::string_view line) {
  // A line of nothing but hashes has no other character to find; the minimum turns that "not
  // found" into the line's length and leaves an empty view.
  line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
  line = trim_whitespace(line);
  while (line.starts_with('*')) line.remove_prefix(1);
  while (line.ends_with('*')) line.remove_suffix(1);
  auto kind = projects::parse_item_kind(trim_whitespace(line));
  // Decisions are ruled out before to-dos are looked for, here and in the summary-language check
  // below, so a heading that names both opens no to-do section.
  if (kind && *kind == ItemKind::decision) return false;
  auto lowered = meeting_search::lowercase(trim_whitespace(line));
  if (export_docs::names_decisions_in_summary_language(lowered)) return false;
  return (kind && *kind == ItemKind::todo) || export_docs::names_todos_in_summary_language(lowered);
}

// Bold marks go wherever they stand, not just around the whole text: "[ ] Check **room**" becomes
// "Check room".
std::string cleaned_item(std::string_view text) {
  for (std::string_view box : {"[ ] ", "[x] ", "[X] "})
    if (text.starts_with(box)) text.remove_prefix(box.size());
  return std::string(trim_whitespace(replace_all(std::string(text), "**", "")));
}

// The words a summary gives a section with nothing in it: the summary prompt asks for "None noted in
// this section." and the templates for "Not mentioned"; below, "Not mentioned" and "None" as a
// summary in another language writes them.
constexpr std::string_view nothing_words[] = {
    "nicht erwähnt", "keine", "nichts", "non mentionné", "aucun", "aucune", "néant", "no mencionado", "ninguno",
    "ninguna", "não mencionado", "nenhum", "nenhuma", "non menzionato", "nessuno", "nessuna", "niet genoemd", "geen",
    "не упоминается", "нет", "言及なし", "なし", "特になし", "언급되지 않음", "언급 없음", "없음", "उल्लेख नहीं",
    "कोई नहीं", "未提及", "无"};

// The first test takes the English phrases exactly as spelled; other items lose a final stop and
// their capitals before the lookup, so "Aucune." is found as "aucune". Entries in nothing_words
// must therefore be lowercase and without a final stop.
bool says_nothing(std::string_view item) {
  // The Chinese words match as prefixes, so a longer sentence that starts with one of them is
  // dropped as well.
  if (item.empty() || item.starts_with("無") || item.starts_with("无") || item == "N/A" || item == "None" ||
      item == "Not mentioned" || item == "Not mentioned." || item == "None noted in this section." ||
      item.starts_with("未提及"))
    return true;
  for (std::string_view stop : {".", "。", "।"})
    if (item.ends_with(stop)) item.remove_suffix(stop.size());
  auto lowered = meeting_search::lowercase(trim_whitespace(item));
  // The whole item must equal an entry: a to-do that merely begins with "keine" is kept.
  return std::ranges::find(nothing_words, std::string_view(lowered)) != std::end(nothing_words);
}

// The cells of a Markdown table line ("| a | b |"), each cleaned of bold marks.
std::vector<std::string> table_cells(std::string_view line) {
  // The outer bars would otherwise add an empty cell at each end. The closing one may be missing:
  // "| a | b" and "| a | b |" both give "a" and "b".
  if (line.starts_with('|')) line.remove_prefix(1);
  if (line.ends_with('|')) line.remove_suffix(1);
  std::vector<std::string> cells;
  for (std::size_t at = 0;;) {
    auto bar = line.find('|', at);
    cells.push_back(cleaned_item(line.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at)));
    if (bar == std::string_view::npos) return cells;
    at = bar + 1;
  }
}

// "| --- | :---: |": the line between a table's header and its rows.
bool is_table_rule(const std::vector<std::string>& cells) {
  // Each cell needs a dash of its own, so a row of blank cells is not taken for the rule.
  return std::all_of(cells.begin(), cells.end(), [](const std::string& cell) {
    return cell.find('-') != std::string::npos && cell.find_first_not_of("-: ") == std::string::npos;
  });
}

// One table under a to-do heading, read a line at a time: the header names the columns, the rule
// after it is skipped, every later line is a to-do.
struct TodoTable {
  // Kept for the table's whole life, because a due date that is no calendar day is noted under its
  // column's title.
  std::vector<std::string> header;
  // Positions of the columns found in the header; one that is not there has no value, and its
  // cells read as absent.
  export_docs::TodoColumns columns;
  bool ruled = false;

  // Gives nothing for the header, the rule and any row without a task, so the caller can hand over
  // every table line alike.
  std::optional<SummaryActionItem> read(std::string_view line) {
    auto cells = table_cells(line);
    if (header.empty()) {
      header = std::move(cells);
      // Worked out from the header, since its cells have just been moved out of the local vector.
      columns = export_docs::todo_table_columns(header);
      return std::nullopt;
    }
    // Only the first rule is skipped; a later row of dashes goes through the row reading below. A
    // table without a rule loses no row.
    if (!ruled && is_table_rule(cells)) {
      ruled = true;
      return std::nullopt;
    }
    auto cell = [&](std::optional<std::size_t> column) -> std::optional<std::string> {
      // A row may have fewer cells than the header, so the position is checked against this row.
      if (!column || *column >= cells.size()) return std::nullopt;
      return export_docs::todo_cell_text(cells[*column]);
    };
    auto text = cell(columns.text);
    if (!text || says_nothing(*text)) return std::nullopt;
    SummaryActionItem item{.text = std::move(*text), .owner_name = cell(columns.owner)};
    // With the header "Due", the cell "2026-3-5" becomes the due date 2026-03-05, while "Friday"
    // becomes the note "Due: Friday". A cell with a value implies that the due column is set, so
    // its title can be looked up.
    if (auto due = cell(columns.due)) {
      if (auto date = calendar_date(*due))
        item.due_date = std::move(*date);
      else
        item.note = header[*columns.due] + ": " + *due;
    }
    return item;
  }
};

}  // namespace

std::optional<std::string> calendar_date(std::string_view text) {
  // Reads one to max_digits digits and moves the position past them. The limit keeps the sum
  // within an int and makes a five-digit year fail, as its last digit stands where the hyphen must
  // be.
  auto number = [&](std::size_t& at, std::size_t max_digits, int& out) {
    std::size_t start = at;
    out = 0;
    while (at < text.size() && at - start < max_digits && text[at] >= '0' && text[at] <= '9')
      out = out * 10 + (text[at++] - '0');
    return at > start;
  };
  std::size_t at = 0;
  int year = 0, month = 0, day = 0;
  if (!number(at, 4, year) || at >= text.size() || text[at++] != '-') return std::nullopt;
  if (!number(at, 2, month) || at >= text.size() || text[at++] != '-') return std::nullopt;
  // The day must end the text, so "2026-02-01x" is refused.
  if (!number(at, 2, day) || at != text.size()) return std::nullopt;
  // Checks the day against its month and leap years: 2024-02-29 passes, 2025-02-29 does not.
  if (!std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day)))
           .ok())
    return std::nullopt;
  // Kept as written but with every digit: the lists sort due dates and mark overdue ones as text.
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::expected<std::string, std::string> insert_action_item(InterfaceLanguage language, database::ConnectionPool& pool, const NewActionItem& item,
                                                           std::string_view source) {
  // Trimmed before the test for emptiness, so text of spaces alone is refused like no text.
  auto text = trim_and_cut(item.text, max_text_chars);
  if (text.empty()) return std::unexpected(blank_item_text(language));
  auto due = TRY(clean_due_date(language, item.due_date));
  auto id = new_uuid_v4();
  // Read once and used for both timestamps, so a new row has equal created_at and updated_at.
  auto now = now_utc_seconds();
  TRY(with_database(language, [&] {
    auto connection = pool.acquire();
    connection->execute(
        "INSERT INTO action_items (id, meeting_id, text, source, status, owner_name, due_date, note, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, 'open', ?, ?, ?, ?, ?)",
        id, item.meeting_id, text, std::string(source), clean_optional_text(item.owner_name, max_owner_chars), due,
        clean_optional_text(item.note, max_note_chars), now, now);
  }));
  return id;
}

std::expected<std::vector<ActionItem>, std::string> list_action_items(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                     const std::optional<std::string>& meeting_id,
                                                                     const std::optional<std::string>& status) {
  // The inner join brings the title and lets the condition hide items of trashed meetings.
  std::string sql =
      "SELECT a.id, a.meeting_id, a.text, a.source, a.status, a.owner_name, a.due_date, a.note, a.created_at, "
      "a.updated_at, m.title AS meeting_title FROM action_items a JOIN meetings m ON m.id = a.meeting_id "
      "WHERE m.deleted_at IS NULL";
  // The meeting id's placeholder is the only one in the statement, hence its bind at index 1
  // below; the status conditions are fixed text.
  if (meeting_id) sql += " AND a.meeting_id = ?";
  auto wanted = status.value_or("open");
  if (wanted == "open") sql += " AND a.status = 'open'";
  if (wanted == "done") sql += " AND a.status = 'done'";
  // SQLite gives 0 or 1 for a comparison, and 0 sorts first: open before done, dated before
  // undated. Due dates compare as text, which works because they are stored with all their digits.
  sql += " ORDER BY a.status = 'done', a.due_date IS NULL, a.due_date, a.created_at DESC";
  return with_database(language, [&] {
    auto connection = pool.acquire();
    auto rows = connection->prepare(sql);
    if (meeting_id) rows.bind(1, *meeting_id);
    std::vector<ActionItem> items;
    while (rows.step()) items.push_back(read_item(rows));
    return items;
  });
}

std::expected<void, std::string> update_action_item(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view id,
                                                    const ActionItemPatch& patch) {
  std::optional<std::string> text;
  // Every check that can refuse the patch stands before the transaction, so a good text next to a
  // bad status is not written.
  if (patch.text) {
    text = trim_and_cut(*patch.text, max_text_chars);
    if (text->empty()) return std::unexpected(blank_item_text(language));
  }
  if (patch.status && *patch.status != "open" && *patch.status != "done")
    return std::unexpected(bad_status_text(language));
  // The outer optional says whether the patch names a due date, the inner one what to store. A
  // blank date sets the outer and leaves the inner empty, which writes NULL; a single optional
  // could not tell that from an untouched column.
  std::optional<std::optional<std::string>> due;
  if (patch.due_date) {
    auto cleaned = TRY(clean_due_date(language, patch.due_date));
    due = cleaned;
  }
  return with_database(language, [&] {
    auto connection = pool.acquire();
    // Each field is an update of its own, so the transaction joins them until the commit.
    // Beginning as immediate takes SQLite's write lock at once instead of at the first update.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    std::string key(id);
    // A placeholder cannot stand for a column name, so the name is formatted in and must come from
    // the literals below; value and id are bound.
    auto set = [&](const char* column, const auto& value) {
      connection->execute(fmt::format("UPDATE action_items SET {} = ? WHERE id = ?", column), value, key);
    };
    if (text) set("text", *text);
    if (patch.status) set("status", *patch.status);
    if (patch.owner_name) set("owner_name", clean_optional_text(patch.owner_name, max_owner_chars));
    if (due) set("due_date", *due);
    if (patch.note) set("note", clean_optional_text(patch.note, max_note_chars));
    set("updated_at", now_utc_seconds());
    transaction.commit();
  });
}

// An unknown id deletes no row and still counts as success.
std::expected<void, std::string> delete_action_item(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view id) {
  return with_database(language, [&] {
    auto connection = pool.acquire();
    connection->execute("DELETE FROM action_items WHERE id = ?", std::string(id));
  });
}

std::vector<SummaryActionItem> parse_summary_action_items(std::string_view markdown) {
  std::vector<SummaryActionItem> items;
  // False until a to-do heading comes, so list lines ahead of the first heading are ignored.
  bool in_todos = false;
  // Holds a value while table lines follow one another; the first of them creates it and becomes
  // the header.
  std::optional<TodoTable> table;
  export_docs::LabelledTodoLines labelled;
  // Moves the to-dos gathered from labelled lines into the result. It runs before a heading, a
  // table line or a plain item is handled, and once after the loop, so they keep their place in
  // the summary's order.
  auto end_labelled = [&] {
    for (auto& todo : labelled.end()) {
      if (says_nothing(todo.text)) continue;
      SummaryActionItem item{.text = std::move(todo.text), .owner_name = std::move(todo.owner)};
      if (todo.due) {
        if (auto date = calendar_date(*todo.due))
          item.due_date = std::move(*date);
        else
          item.note = todo.due_column + ": " + *todo.due;
      }
      items.push_back(std::move(item));
    }
  };
  std::size_t start = 0;
  while (start < markdown.size()) {
    auto end = markdown.find('\n', start);
    auto raw = markdown.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? markdown.size() : end + 1;
    auto line = trim_whitespace(raw);
    // Stands before the blank-line test so that a blank line ends the table too; the next line
    // with a bar is then read as a new header.
    if (!line.starts_with('|')) table.reset();
    // Blank lines leave the labelled lines gathered so far alone, as a group may have gaps.
    if (line.empty()) continue;
    if (is_heading(line)) {
      end_labelled();
      in_todos = heading_opens_todos(line);
      continue;
    }
    if (!in_todos) continue;
    if (line.starts_with('|')) {
      end_labelled();
      if (!table) table.emplace();
      if (auto item = table->read(line)) items.push_back(std::move(*item));
      continue;
    }
    auto text = list_item_text(line);
    if (!text) continue;
    auto item = cleaned_item(*text);
    // A line the collector takes is held back until its group ends; one it refuses is a plain item
    // and ends the group.
    if (labelled.take(item)) continue;
    end_labelled();
    if (says_nothing(item)) continue;
    items.push_back({.text = std::move(item)});
  }
  // The last group has no later line to end it.
  end_labelled();
  return items;
}

std::expected<std::int64_t, std::string> import_action_items_from_summary(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                          std::string_view meeting_id) {
  struct Found {
    std::optional<std::string> result;
    bool has_row = false;
    std::set<std::string> existing;
  };
  // Both reads share one connection, which is given back before the loop, where each insert
  // acquires its own.
  auto found = TRY(with_database(language, [&] {
    auto connection = pool.acquire();
    Found out;
    auto summary = connection->query("SELECT result FROM summary_processes WHERE meeting_id = ?", std::string(meeting_id));
    if (summary.step()) {
      out.has_row = true;
      out.result = summary.get<std::optional<std::string>>(0);
    }
    // Items of any status count, so a to-do already ticked off is not added again.
    auto texts = connection->query("SELECT text FROM action_items WHERE meeting_id = ?", std::string(meeting_id));
    while (texts.step()) out.existing.insert(texts.get<std::string>(0));
    return out;
  }));
  if (!found.has_row || !found.result) return std::unexpected(no_summary_text(language));
  // A result without readable Markdown is treated as an empty summary: nothing is added and no
  // error is raised.
  auto markdown = meeting_search::summary_result_markdown(*found.result).value_or("");
  std::int64_t added = 0;
  for (const auto& candidate : parse_summary_action_items(markdown)) {
    // Cut as the insert cuts it, or a to-do of 600 characters would never equal its stored 500 and
    // would come back with each import.
    auto text = trim_and_cut(candidate.text, max_text_chars);
    if (found.existing.contains(text)) continue;
    TRY(insert_action_item(language, pool,
                           {std::string(meeting_id), text, candidate.owner_name, candidate.due_date, candidate.note}, "ai"));
    ++added;
  }
  return added;
}

}  // namespace tovrinax::collab_local

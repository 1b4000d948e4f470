// The document model every export writer reads: blocks of inline runs, read from the small subset
// of Markdown that summaries use, and the to-dos that a summary carries.
#pragma once

#include "text/ui_language.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovrinax::export_docs {

struct DocRun {
  std::string text;
  std::optional<std::string> link;  // only http:// and https:// targets come from the reader
  bool bold = false;
  bool italic = false;
  bool code = false;
  // Text that stands for itself, such as a name or a transcript line, where the other runs' text
  // was read from Markdown or is markup the program writes ("[[Ana]]"): the Markdown writer puts a
  // backslash before every character a Markdown reader would take for markup.
  bool literal = false;
  bool operator==(const DocRun&) const = default;
};
using Runs = std::vector<DocRun>;

struct DocListItem {
  Runs runs;
  bool ordered = false;
  std::optional<bool> task;  // absent: plain item; false: unchecked box; true: checked box
  std::uint8_t depth = 0;    // 0 to 3
  bool operator==(const DocListItem&) const = default;
};

struct DocMetaRow {
  std::string label;
  Runs value;
  bool operator==(const DocMetaRow&) const = default;
};

struct Heading {
  std::uint8_t level = 1;
  Runs runs;
  bool operator==(const Heading&) const = default;
};
struct Paragraph {
  Runs runs;
  // A fenced block of code: one code run whose lines are kept as they are, and the language its
  // fence named ("python"; empty when it named none).
  bool code_block = false;
  std::string code_language;
  // The first run whose words decide which way the paragraph reads: a transcript line's own text,
  // not the time and the speaker's name before it (an Arabic line by "Speaker 1" reads from right
  // to left all the same).
  std::size_t direction_from = 0;
  bool operator==(const Paragraph&) const = default;
};
struct List {
  std::vector<DocListItem> items;
  // The number of its first numbered item as the text wrote it: "2." where a block of code under
  // the first item ended the list before it.
  int start = 1;
  bool operator==(const List&) const = default;
};
struct Table {
  std::vector<Runs> header;
  std::vector<std::vector<Runs>> rows;
  bool operator==(const Table&) const = default;
};
struct Quote {
  Runs runs;
  bool operator==(const Quote&) const = default;
};
struct Rule {
  bool operator==(const Rule&) const = default;
};
struct Meta {
  std::vector<DocMetaRow> rows;
  bool operator==(const Meta&) const = default;
};

using DocBlock = std::variant<Heading, Paragraph, List, Table, Quote, Rule, Meta>;
using Blocks = std::vector<DocBlock>;

struct ExportDoc {
  std::string title;
  Blocks blocks;
};

// A plain run: no flags, no link.
DocRun plain_run(std::string text);
// A plain run of literal text.
DocRun literal_run(std::string text);
// The texts of the runs joined without anything between them.
std::string runs_text(const Runs& runs);

Blocks parse_markdown(std::string_view text);
Runs parse_inline(std::string_view text);
Runs merge_runs(Runs runs);
std::string replace_br_tags(std::string_view text);
std::vector<std::string> split_table_row(std::string_view line);

struct ListMarker {
  bool ordered = false;
  int number = 1;  // an ordered item's number as written
  std::optional<bool> task;
  std::uint8_t depth = 0;
  std::string text;
};
std::optional<ListMarker> parse_list_marker(std::string_view line);

// Every heading of `blocks` moved down `by` levels, at most 6.
void lower_headings(Blocks& blocks, int by);
// The headings of a text placed under a heading of `parent_level` without skipping a level: the
// text's highest headings become parent + 1 and each deeper one a level below the heading it
// follows (at most 6), whatever levels the text itself used.
void nest_headings(Blocks& blocks, int parent_level);

// ---- To-dos of a summary ----

// An interface language's value (0 Traditional Chinese, 1 English, 2 French, 3 Simplified
// Chinese, 4 Spanish, 5 Brazilian Portuguese, 6 Japanese, 7 German, 8 Korean, 9 Hindi); any other
// value reads as 0.
using Language = unsigned;
inline constexpr Language export_language_count = 10;
// The interface language a value names, in which the catalogue's texts are looked up.
inline InterfaceLanguage interface_language_of(Language language) {
  return static_cast<InterfaceLanguage>(language < export_language_count ? language : 0);
}
// Chinese and Japanese write full-width punctuation; the others ASCII.
inline bool writes_ascii_punctuation(Language language) { return language != 0 && language != 3 && language != 6 && language < export_language_count; }

struct TodoItem {
  std::string text;
  std::optional<std::string> owner;
  std::optional<std::string> due;
  bool done = false;  // marked done on the meeting's action items: a checked box
  bool operator==(const TodoItem&) const = default;
};

// Whether a heading opens a summary's to-dos: its English or Traditional Chinese words ("Action
// Items", "Next steps", "待辦事項"), or those of the language the summary was written in
// ("Aufgaben", "アクションアイテム", "待办事项") where it names no decisions as well.
bool is_todo_heading(std::string_view text);
// Of a lower-cased heading, whether it names decisions, or to-dos, in a summary language other
// than English and Traditional Chinese, whose words a summary's to-do import reads as well.
bool names_decisions_in_summary_language(std::string_view lowered);
bool names_todos_in_summary_language(std::string_view lowered);
// The columns of a to-do table, from its header's texts: the task (the first column unless one is
// named as the task), its owner and its due date, where columns are named so.
struct TodoColumns {
  std::size_t text = 0;
  std::optional<std::size_t> owner;
  std::optional<std::size_t> due;
};
TodoColumns todo_table_columns(const std::vector<std::string>& header);
// What a column of a to-do table holds, by its name alone ("Owner", "Fällig", "出處時間"): the
// owner, the due date, the task, or the transcript time the row comes from; none for other names.
enum class TodoColumn { task, owner, due, time };
std::optional<TodoColumn> todo_column_named(std::string_view name);
// A to-do of labelled list lines: its task, owner and due date as said, and the due column's name.
struct LabelledTodo {
  std::string text;
  std::optional<std::string> owner;
  std::optional<std::string> due;
  std::string due_column;
};
// List items one after another that are labelled with a to-do table's column ("Owner: Oliver",
// "Task: …", "Due: …", "Time: …"), as a model may write the table as a list. When one of them
// names the task they are its rows, each row's columns a line of their own and a row ending where
// a column comes again; otherwise each line is a to-do as it stands.
class LabelledTodoLines {
 public:
  // Takes a list item's text when it is a labelled line; when not, the caller ends the run first.
  bool take(std::string_view item);
  // The to-dos of the lines taken since the last end.
  std::vector<LabelledTodo> end();

 private:
  struct Line {
    TodoColumn column;
    std::string label;
    std::string value;
    std::string item;
  };
  std::vector<Line> lines_;
};
// A to-do table's cell, trimmed; none for an empty cell or a placeholder ("-", "N/A", "TBD", "無", …).
std::optional<std::string> todo_cell_text(std::string_view cell);
std::vector<TodoItem> extract_todos(const Blocks& blocks);
Blocks strip_todo_sections(Blocks blocks);
std::string format_due_text(Language language, std::string_view due);
std::string format_todo_line(const TodoItem& item, Language language);
std::string format_todos_text(const std::vector<TodoItem>& items, Language language);

}  // namespace tovrinax::export_docs

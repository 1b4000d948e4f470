#include "glossary/csv.hpp"

#include "meeting_search/unicode_text.hpp"
#include "platform/regular_file.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"
#include "text/replace_all.hpp"
#include "text/ui_dictionaries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>

namespace tovrinax::glossary {
namespace {

// The largest glossary file read.
constexpr std::uint64_t max_csv_bytes = 16ull << 20;

// The header's columns and the category and pin words take the page's own wording, so the file
// reads in the interface language; any language's words read back.
constexpr std::string_view header_keys[] = {"glossaryUi.s1", "glossaryUi.s22", "glossaryUi.s23", "glossaryUi.s24", "glossaryUi.x1"};
constexpr std::pair<Category, std::string_view> category_keys[] = {{Category::person, "glossaryCat.x1"},
                                                                   {Category::company, "glossaryCat.x2"},
                                                                   {Category::product, "glossaryCat.x3"},
                                                                   {Category::term, "glossaryCat.x4"},
                                                                   {Category::other, "glossaryCat.x5"}};
constexpr std::string_view pinned_key = "dialog.yes";

std::string page_word(InterfaceLanguage language, std::string_view key) {
  return lookup_ui_text(language, key).or_else([&] { return lookup_ui_text(InterfaceLanguage::en, key); }).value_or("");
}

std::string folded(std::string_view text) { return meeting_search::lowercase(std::string(trim_whitespace(text))); }

// True when `text`, trimmed and in lower case, is the word `key` names in one of the ten languages.
bool is_page_word(std::string_view text, std::string_view key) {
  auto value = folded(text);
  for (std::size_t i = 0; i < interface_language_count; ++i)
    if (auto word = lookup_ui_text(static_cast<InterfaceLanguage>(i), key); word && !word->empty() && folded(*word) == value)
      return true;
  return false;
}

bool is_pinned_text(std::string_view text) {
  auto value = folded(text);
  for (const char* yes : {"1", "v", "y", "yes", "是", "✓", "true", "釘選"})
    if (value == yes) return true;
  return is_page_word(text, pinned_key) || is_page_word(text, "glossaryUi.x1");
}

}  // namespace

Category category_of(std::string_view text) {
  for (const auto& [category, key] : category_keys)
    if (is_page_word(text, key)) return category;
  return parse_glossary_category(text);
}

namespace {

// The records of a CSV text with the line each begins on (counted from 1), and the line of a
// quoted field that never closes.
struct CsvRecords {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> lines;
  std::optional<std::size_t> unclosed_quote_line;
};

bool is_blank_row(const std::vector<std::string>& fields) {
  return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return trim_whitespace(f).empty(); });
}

bool is_header(const std::vector<std::string>& row) {
  if (row.empty()) return false;
  auto first = trim_whitespace(row.front());
  return first == "正確寫法" || equal_ignoring_ascii_case(first, "term") || is_page_word(first, header_keys[0]);
}

// Reads the records that are not blank, up to `limit` of them, with `line_end` ending a record
// and `separator` ending a field.
CsvRecords read_records(std::string_view text, char line_end, char separator, std::size_t limit) {
  CsvRecords records;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  std::size_t line = 1, row_line = 1, quote_line = 1;
  // A field the export guarded against formulas reads back as it was written.
  auto end_field = [&] { row.push_back(unguard_csv_formula(std::exchange(field, {}))); };
  auto end_row = [&] {
    end_field();
    if (is_blank_row(row)) {
      row.clear();
      return;
    }
    records.rows.push_back(std::exchange(row, {}));
    records.lines.push_back(row_line);
  };
  for (std::size_t i = 0; i < text.size() && records.rows.size() < limit; ++i) {
    char c = text[i];
    if (quoted) {
      if (c == line_end) ++line;
      if (c != '"') {
        field += c;
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
        continue;
      }
      quoted = false;
      continue;  // the next character is read by the rules outside quotes
    }
    if (c == line_end) {
      end_row();
      row_line = ++line;
    } else if (c == '\r' || c == '\n') {
      // the other line-end character, dropped outside quotes
    } else if (c == '"' && field.empty()) {
      quoted = true;
      quote_line = line;
    } else if (c == separator) {
      end_field();
    } else {
      field += c;
    }
  }
  if (records.rows.size() >= limit) return records;
  if (quoted) records.unclosed_quote_line = quote_line;
  if (!field.empty() || !row.empty()) end_row();
  return records;
}

// The character that separates the fields: a comma, unless the file was saved by a spreadsheet
// whose list separator is a semicolon or a tab (where the comma is the decimal mark): its first
// record is then a header when read with that separator, or holds that separator and no comma.
char field_separator(std::string_view text, char line_end) {
  auto first = [&](char separator) { return read_records(text, line_end, separator, 1).rows; };
  for (char other : {';', '\t'})
    if (auto rows = first(other); !rows.empty() && rows.front().size() > 1 && is_header(rows.front())) return other;
  auto by_comma = first(',');
  if (by_comma.empty() || by_comma.front().size() > 1) return ',';
  for (char other : {';', '\t'})
    if (auto rows = first(other); !rows.empty() && rows.front().size() > 1) return other;
  return ',';
}

// The character that ends a record: a line feed, unless no line feed stands outside quotes and a
// carriage return does, as older Mac programs end their lines.
char record_end(std::string_view text) {
  bool quoted = false, field_start = true, carriage_return = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '\n') return '\n';
    if (c == '\r') carriage_return = true;
    if (c == '"' && field_start) quoted = true;
    field_start = c == ',' || c == ';' || c == '\t' || c == '\r';
  }
  return carriage_return ? '\r' : '\n';
}

CsvRecords read_csv_records(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const char line_end = record_end(text);
  return read_records(text, line_end, field_separator(text, line_end), std::numeric_limits<std::size_t>::max());
}

}  // namespace

std::vector<std::vector<std::string>> parse_csv_rows(std::string_view text) { return read_csv_records(text).rows; }

std::vector<std::string> split_term_list(std::string_view text) {
  auto unified = replace_all(replace_all(replace_all(text, "，", ","), "、", ","), "；", ",");
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    if (auto trimmed = trim_whitespace(piece); !trimmed.empty()) out.emplace_back(trimmed);
    piece.clear();
  };
  for (char c : unified) {
    if (c == ',' || c == ';' || c == '/')
      flush();
    else
      piece += c;
  }
  flush();
  return out;
}

std::optional<TermInput> csv_row_to_term_input(const std::vector<std::string>& row) {
  if (row.empty()) return std::nullopt;
  TermInput input;
  input.term = std::string(trim_whitespace(row[0]));
  if (input.term.empty()) return std::nullopt;
  if (row.size() > 1) input.misheard = split_term_list(row[1]);
  if (row.size() > 2) input.category = category_of(row[2]);
  if (row.size() > 3) input.note = std::string(trim_whitespace(row[3]));
  if (row.size() > 4) input.pinned = is_pinned_text(row[4]);
  return input;
}

std::vector<TermInput> parse_glossary_csv(std::string_view text) {
  auto rows = parse_csv_rows(text);
  if (!rows.empty() && is_header(rows.front())) rows.erase(rows.begin());
  std::vector<TermInput> inputs;
  for (const auto& row : rows)
    if (auto input = csv_row_to_term_input(row)) inputs.push_back(std::move(*input));
  return inputs;
}

std::expected<std::vector<TermInput>, std::string> read_glossary_csv(InterfaceLanguage language, std::string_view text) {
  auto records = read_csv_records(text);
  if (records.unclosed_quote_line)
    return std::unexpected(lookup_message(language, "glossary.csvUnclosedQuote", {{"line", written_number(language, *records.unclosed_quote_line)}}));
  std::vector<TermInput> inputs;
  for (std::size_t i = 0; i < records.rows.size(); ++i) {
    if (i == 0 && is_header(records.rows[i])) continue;
    auto input = csv_row_to_term_input(records.rows[i]);
    if (!input) continue;
    if (auto valid = validate_glossary_term(language, *input); !valid)
      return std::unexpected(lookup_message(language, "glossary.csvLine", {{"line", written_number(language, records.lines[i])}, {"error", valid.error()}}));
    inputs.push_back(std::move(*input));
  }
  return inputs;
}

namespace {

// A field a spreadsheet would read as a formula begins with "=", "+", "-", "@", a tab or a carriage
// return; so, for a lossless reading back, does one that begins with apostrophes before such a
// character.
bool needs_formula_guard(std::string_view text) {
  while (text.starts_with('\'')) text.remove_prefix(1);
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

}  // namespace

std::string guard_csv_formula(std::string_view text) {
  return needs_formula_guard(text) ? "'" + std::string(text) : std::string(text);
}

std::string unguard_csv_formula(std::string_view text) {
  if (text.starts_with('\'') && needs_formula_guard(text.substr(1))) text.remove_prefix(1);
  return std::string(text);
}

std::string csv_escape_field(std::string_view raw) {
  std::string text = guard_csv_formula(raw);
  if (text.find_first_of("\",\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string build_glossary_csv(const std::vector<TermInput>& terms, InterfaceLanguage language) {
  std::string out = "\xEF\xBB\xBF";
  for (std::string_view key : header_keys) out += (key == header_keys[0] ? "" : ",") + csv_escape_field(page_word(language, key));
  out += "\r\n";
  const std::string pinned = csv_escape_field(page_word(language, pinned_key));
  for (const auto& term : terms) {
    std::string category;
    for (const auto& [each, key] : category_keys)
      if (each == term.category) category = page_word(language, key);
    out += csv_escape_field(term.term) + "," + csv_escape_field(join_list(language, term.misheard)) + "," +
           csv_escape_field(category) + "," + csv_escape_field(term.note) + "," + (term.pinned ? pinned : "") + "\r\n";
  }
  return out;
}

std::expected<ImportResult, std::string> import_glossary_csv_file(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                  const std::string& project_id,
                                                                  const std::filesystem::path& file) {
  // A pipe or device is refused before it is waited on; no glossary comes near the limit.
  auto read = platform::read_regular_file(file, max_csv_bytes);
  auto shown = utf8_lossy(file.string());
  if (read.not_regular) return std::unexpected(lookup_message(language, "file.notAFile", {{"path", shown}}));
  if (read.too_large)
    return std::unexpected(
        lookup_message(language, "file.tooLarge", {{"limit", written_number(language, max_csv_bytes >> 20)}, {"path", shown}}));
  // An input/output error is the chosen file's disk or share, told by a sentence of its own; the
  // system's words for another reason are sorted by the page into theirs.
  if (!read && read_failure_of_errno(read.error) == FailureKind::file_unreadable)
    return std::unexpected(failure_text(language, FailureKind::file_unreadable));
  if (!read) return std::unexpected(
        lookup_message(language, "glossary.fileUnreadable", {{"error", std::error_code(read.error, std::generic_category()).message()}}));
  std::string text = std::move(read.bytes);
  // A NUL byte is valid UTF-8 but stands in no text file: such a file is in a UTF-16 encoding
  // written without its byte-order mark.
  if (!valid_utf8(text) || text.find('\0') != std::string::npos) return std::unexpected(lookup_message(language, "glossary.notUtf8"));
  auto inputs = TRY(read_glossary_csv(language, text));
  // A file that would take the project past its limit is refused before anything is stored.
  auto existing = TRY(list_glossary_terms(pool, project_id));
  std::set<std::string> spellings;
  for (const auto& term : existing) spellings.insert(term.term);
  for (const auto& input : inputs) spellings.insert(std::string(trim_whitespace(input.term)));
  if (spellings.size() > max_terms_per_project && spellings.size() > existing.size())
    return std::unexpected(lookup_message(language, "glossary.tooManyTerms", {{"n", written_number(language, max_terms_per_project)}}));
  return add_glossary_terms(language, pool, project_id, inputs, "csv");
}

}  // namespace tovrinax::glossary

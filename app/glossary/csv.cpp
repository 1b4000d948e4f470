#include "glossary/csv.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "text/replace_all.hpp"

#include <fstream>
#include <iterator>

namespace tovrinax::glossary {
namespace {

constexpr std::string_view header = "正確寫法,常被聽錯成,分類,備註,釘選";

bool is_pinned_text(std::string_view text) {
  auto value = meeting_search::lowercase(std::string(trim_whitespace(text)));
  for (const char* yes : {"1", "v", "y", "yes", "是", "✓", "true", "釘選"})
    if (value == yes) return true;
  return false;
}

bool is_valid_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

}  // namespace

std::vector<std::vector<std::string>> parse_csv_rows(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  auto end_field = [&] { row.push_back(std::exchange(field, {})); };
  auto end_row = [&] {
    end_field();
    rows.push_back(std::exchange(row, {}));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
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
    if (c == '\n') {
      end_row();
    } else if (c == '\r') {
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == ',') {
      end_field();
    } else {
      field += c;
    }
  }
  if (!field.empty() || !row.empty()) end_row();
  std::erase_if(rows, [](const std::vector<std::string>& fields) {
    return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return trim_whitespace(f).empty(); });
  });
  return rows;
}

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
  if (row.size() > 2) input.category = parse_glossary_category(row[2]);
  if (row.size() > 3) input.note = std::string(trim_whitespace(row[3]));
  if (row.size() > 4) input.pinned = is_pinned_text(row[4]);
  return input;
}

std::vector<TermInput> parse_glossary_csv(std::string_view text) {
  auto rows = parse_csv_rows(text);
  if (!rows.empty() && !rows.front().empty()) {
    auto first = trim_whitespace(rows.front().front());
    if (first == "正確寫法" || equal_ignoring_ascii_case(first, "term")) rows.erase(rows.begin());
  }
  std::vector<TermInput> inputs;
  for (const auto& row : rows)
    if (auto input = csv_row_to_term_input(row)) inputs.push_back(std::move(*input));
  return inputs;
}

std::string csv_escape_field(std::string_view text) {
  if (text.find_first_of("\",\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string build_glossary_csv(const std::vector<TermInput>& terms) {
  std::string out = "\xEF\xBB\xBF" + std::string(header) + "\r\n";
  for (const auto& term : terms) {
    std::string misheard;
    for (std::size_t i = 0; i < term.misheard.size(); ++i) misheard += (i ? "、" : "") + term.misheard[i];
    out += csv_escape_field(term.term) + "," + csv_escape_field(misheard) + "," +
           csv_escape_field(category_label(term.category)) + "," + csv_escape_field(term.note) + "," +
           (term.pinned ? "是" : "") + "\r\n";
  }
  return out;
}

std::expected<ImportResult, std::string> import_glossary_csv_file(database::ConnectionPool& pool,
                                                                  const std::string& project_id,
                                                                  const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    std::error_code error(errno, std::generic_category());
    return std::unexpected("讀取檔案失敗：" + error.message());
  }
  if (!is_valid_utf8(text)) return std::unexpected(std::string("檔案不是 UTF-8 編碼（請在 Excel 另存為「CSV UTF-8」）"));
  return add_glossary_terms(pool, project_id, parse_glossary_csv(text), "csv");
}

}  // namespace tovrinax::glossary

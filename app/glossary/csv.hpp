// The glossary CSV file: UTF-8 with a byte-order mark, CR LF, a header row, written so
// spreadsheets open it and read leniently so a file saved again by one still imports. The header,
// the categories, the misheard forms' separator and the pin mark are written in the interface
// language ("正確寫法,常被聽錯成,分類,備註,釘選" in Traditional Chinese, "Correct spelling,Often
// misheard as,Category,Note,Pinned" in English); a file written in any of the ten languages, or
// with the English words "term", "person", "yes", reads back.
#pragma once

#include "glossary/store.hpp"
#include "text/ui_language.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::glossary {

std::vector<std::vector<std::string>> parse_csv_rows(std::string_view text);
// Misheard spellings split at "," "，" "、" ";" "；" "/", trimmed, empty pieces dropped.
std::vector<std::string> split_term_list(std::string_view text);
// The category a word names: the page's word for it in any of the ten languages ("인명", "Produit"),
// else an English or Traditional Chinese word such as "person" or "公司"; "other" for any other.
Category category_of(std::string_view text);
std::optional<TermInput> csv_row_to_term_input(const std::vector<std::string>& row);
std::vector<TermInput> parse_glossary_csv(std::string_view text);
// The import's reading: the whole file is refused, naming the line its first broken record begins
// on ("CSV 第 3 行：引號沒有結束", "CSV 第 4 行：正確寫法最多 60 字"), so nothing of it is half-imported.
std::expected<std::vector<TermInput>, std::string> read_glossary_csv(InterfaceLanguage language, std::string_view text);
// A field that a spreadsheet would evaluate as a formula gets a leading apostrophe (the standard
// guard); the reading takes that apostrophe away again, so every text reads back unchanged.
std::string guard_csv_formula(std::string_view text);
std::string unguard_csv_formula(std::string_view text);
// One field: guarded, and quoted when it holds a comma, a quote or a line break.
std::string csv_escape_field(std::string_view text);
std::string build_glossary_csv(const std::vector<TermInput>& terms, InterfaceLanguage language);

// Reads a chosen file and adds its terms to the project ("csv"): "讀取檔案失敗：…", the UTF-8
// message for a file in another encoding, a broken record, or a file that would take the project
// past its term limit are refused before anything is stored; every refusal worded in `language`.
std::expected<ImportResult, std::string> import_glossary_csv_file(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                  const std::string& project_id,
                                                                  const std::filesystem::path& file);

}  // namespace tovrinax::glossary

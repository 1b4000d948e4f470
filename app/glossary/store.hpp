// A project's glossary: the proper nouns of its meetings with their correct spelling, the
// spellings speech recognition makes of them instead, a category, a note and a pinned flag; and
// the exceptions, pairs (original, corrected) the glossary must never apply. Every operation reads
// the database: nothing is kept in memory. Blocking.
#pragma once

#include "records/glossary_term.hpp"
#include "text/ui_language.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::glossary {

using tovrinax::Category;
using tovrinax::GlossaryTerm;
using tovrinax::TermInput;
using tovrinax::parse_glossary_category;

std::string_view category_name(Category category);
// The Traditional Chinese label of a category, as prompts and the CSV file write it.
std::string_view category_label(Category category);

using ExceptionSet = std::set<std::pair<std::string, std::string>>;

struct ImportResult {
  std::size_t added = 0;
  std::size_t merged = 0;
};
constexpr auto record_layout(std::type_identity<ImportResult>) {
  return record<ImportResult>("GlossaryImportResult", field<&ImportResult::added>("added"),
                              field<&ImportResult::merged>("merged"));
}

inline constexpr std::size_t max_terms_per_project = 2000;

TermInput to_term_input(const GlossaryTerm& term);
// The entry trimmed and checked: "請輸入正確寫法", "正確寫法最多 60 字"; misheard spellings that break
// a rule are dropped, an over-long note is cut. The refusals are worded in `language`.
std::expected<TermInput, std::string> validate_glossary_term(InterfaceLanguage language, const TermInput& input);

// Pinned first, then by spelling with ASCII letters compared without case.
std::expected<std::vector<GlossaryTerm>, std::string> list_glossary_terms(database::ConnectionPool& pool,
                                                                          const std::string& project_id);
std::expected<ExceptionSet, std::string> load_glossary_exceptions(database::ConnectionPool& pool,
                                                                  const std::string& project_id);
// A project's entry as the user (or an import) gave it; `source` says where it came from
// ("manual", "csv", "edit", …). An absent or empty `id` means a new entry.
struct GlossaryTermSave {
  std::string project_id;
  std::optional<std::string> id;
  TermInput input;
  std::string_view source;
  InterfaceLanguage language = InterfaceLanguage::zh_tw;  // of the refusals
};
// Inserts, or updates the entry with `id` (or with the same spelling when no id is given).
std::expected<GlossaryTerm, std::string> save_glossary_term(database::ConnectionPool& pool,
                                                            const GlossaryTermSave& save);
// The batch add of imports and remembered corrections: a spelling the project has is merged into
// its entry; an invalid entry is skipped; a failing save stops the batch.
std::expected<ImportResult, std::string> add_glossary_terms(InterfaceLanguage language, database::ConnectionPool& pool,
                                                            const std::string& project_id,
                                                            const std::vector<TermInput>& inputs, std::string_view source);
std::expected<void, std::string> delete_glossary_term(database::ConnectionPool& pool, const std::string& id);
std::expected<std::optional<std::string>, std::string> load_project_name(database::ConnectionPool& pool,
                                                                         const std::string& project_id);

// 16 hex digits that change with the spellings, misheard lists, their order and the exceptions.
std::string glossary_fingerprint(const std::vector<GlossaryTerm>& terms, const ExceptionSet& exceptions);

}  // namespace tovrinax::glossary

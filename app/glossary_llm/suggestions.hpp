// Glossary suggestions: the language model reads a project's meeting summaries (or, without
// any, its transcripts) and proposes proper nouns with the ways speech recognition may mishear
// them. Nothing is stored; the page adds the entries the user keeps through glossary_import_terms.
#pragma once

#include "assistant/llm.hpp"
#include "glossary/store.hpp"
#include "text/ui_language.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::glossary {

// The glossary's terms and the content under headings in Chinese, or in English.
std::string build_glossary_suggest_prompt(const std::vector<GlossaryTerm>& existing, std::string_view content, bool chinese);
// At most 40 new entries, none already in the glossary; an unusable reply gives none.
std::vector<TermInput> parse_glossary_suggestions(std::string_view reply, const std::vector<GlossaryTerm>& existing);

// "這個專案還沒有會議內容" without meeting content; otherwise a read or model error's text. The
// prompts are in the content's language, else in the App's output language. Blocking.
std::expected<std::vector<TermInput>, std::string> suggest_glossary_terms(
    InterfaceLanguage interface_language, database::ConnectionPool& pool, const std::string& project_id,
    const std::optional<std::filesystem::path>& config_dir, const meeting_search::LlmServices& services,
    std::string_view output_language);

}  // namespace tovrinax::glossary

// A project's glossary as text for language-model prompts: one line per term with its category,
// the spellings it is often misheard as and its note, within a character budget, under a fixed
// header; worded in the language of the prompt it joins (a small model copies instructions in
// another language into its answer).
#pragma once

#include "glossary/store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tovrinax::glossary {

inline constexpr std::size_t glossary_block_budget = 2500;

// Pinned terms first (otherwise in the given order); the first line past the budget ends the list.
// Worded in Chinese, or in English for a prompt in English.
std::string format_glossary_lines(const std::vector<GlossaryTerm>& terms, std::size_t budget, bool chinese = true);

// Absent when the project has no terms or they cannot be read. `chinese`: the prompt is in Chinese.
std::optional<std::string> glossary_block_for_project(database::ConnectionPool& pool, const std::string& project_id,
                                                      bool chinese);
// The block of the meeting's project; absent without a project.
std::optional<std::string> glossary_block_for_meeting(database::ConnectionPool& pool, const std::string& meeting_id,
                                                      bool chinese);

}  // namespace tovrinax::glossary

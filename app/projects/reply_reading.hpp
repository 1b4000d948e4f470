// The text tools between the assistant model and the project summary: finding and repairing the
// one JSON object of a reply, item kinds from free words, comparison keys of item texts, and a
// meeting summary cut into numbered sections ("S1", "S2", …) shown within a character budget.
// Lengths and cuts count characters, never bytes.
#pragma once

#include "projects/project_records.hpp"
#include "records/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::projects {

struct SummarySection {
  std::string title;  // empty for text before the first heading
  std::string body;   // trimmed, never empty
  std::size_t index = 0;
};

// Reasoning blocks and code fences dropped, then the first object from its "{" on, with trailing
// commas removed, curly quotes made plain, raw line breaks escaped, and a reply that breaks off
// closed (at the last complete element when closing alone does not parse). None without a "{".
std::optional<std::string> extract_llm_json(std::string_view reply);

std::optional<ItemKind> parse_item_kind(std::string_view word);

// The letters and digits of the text in lower case: "Launch: March 3!" and "launch march 3" match.
std::string normalize_item_text(std::string_view text);

// Trimmed, and cut to `max_chars` characters followed by "…" when longer.
std::string shorten_text(std::string_view text, std::size_t max_chars);

std::vector<SummarySection> split_summary_sections(std::string_view summary);
std::string render_sections_for_prompt(const std::vector<SummarySection>& sections, std::size_t budget_chars);

// "S2", "s2", "[S2]", "S2 title", 2 or "2" name section 2; other texts are matched against titles.
std::optional<std::size_t> resolve_section_ref(const Json& value, const std::vector<SummarySection>& sections);

// At most 80 items: the open ones, then some noted and resolved ones, newest kept.
std::vector<const Item*> select_items_for_prompt(const std::vector<Item>& items);

}  // namespace tovrinax::projects

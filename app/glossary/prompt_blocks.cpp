/*
 * Builds the glossary text that goes into a prompt. A meeting is first resolved to its project,
 * then that project's terms are loaded and formatted as lines under a header. A failed lookup or
 * an empty glossary yields no block at all, so no header is made for it.
 */
#include "glossary/prompt_blocks.hpp"

#include "records/text_basics.hpp"
#include "projects/project_membership.hpp"
#include "records/utf8.hpp"

#include <algorithm>

namespace tovrinax::glossary {
namespace {

}  // namespace

std::string format_glossary_lines(const std::vector<GlossaryTerm>& terms, std::size_t budget, bool chinese) {
  std::vector<const GlossaryTerm*> ordered;
  for (const auto& term : terms) ordered.push_back(&term);
  // Sorting pointers leaves the caller's vector untouched, and the stable sort keeps the given
  // order within the pinned and unpinned groups.
  std::stable_sort(ordered.begin(), ordered.end(), [](const GlossaryTerm* a, const GlossaryTerm* b) { return a->pinned && !b->pinned; });
  std::string text;
  std::size_t used = 0;
  for (const auto* term : ordered) {
    std::string line = "- " + term->term + (chinese ? "（" + std::string(category_label(term->category)) + "）"
                                                    : " (" + std::string(category_name(term->category)) + ")");
    if (!term->misheard.empty()) {
      line += chinese ? "：常被聽錯成 " : ": often misheard as ";
      for (std::size_t i = 0; i < term->misheard.size(); ++i) line += (i ? (chinese ? "、" : ", ") : "") + term->misheard[i];
    }
    if (auto note = trim_whitespace(term->note); !note.empty()) line += (chinese ? "；" : "; ") + std::string(note);
    line += "\n";
    // The line's newline is counted too, although the last one is trimmed from the result.
    auto length = utf8_char_count(line);
    // Stops instead of skipping: with a budget of 50 and lines of 30, 25 and 10, only the first is
    // kept, though the third would fit.
    if (used + length > budget) break;
    text += line;
    used += length;
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<std::string> glossary_block_for_project(database::ConnectionPool& pool, const std::string& project_id,
                                                      bool chinese) {
  auto terms = list_glossary_terms(pool, project_id);
  if (!terms || terms->empty()) return std::nullopt;
  // The header comes on top of the budget, which limits the term lines alone.
  return std::string(chinese ? "專有名詞（這個專案的詞彙表，請使用這些正確寫法）：\n"
                             : "Proper nouns (this project's glossary; use these spellings):\n") +
         format_glossary_lines(*terms, glossary_block_budget, chinese);
}

std::optional<std::string> glossary_block_for_meeting(database::ConnectionPool& pool, const std::string& meeting_id,
                                                      bool chinese) {
  // A meeting whose project cannot be read has no block; the failure's text is not used.
  auto project = find_meeting_project(InterfaceLanguage::en, pool, meeting_id);
  if (!project || !*project) return std::nullopt;
  return glossary_block_for_project(pool, **project, chinese);
}

}  // namespace tovrinax::glossary

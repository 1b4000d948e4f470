// What a recipe run gives the model: the instruction made of the recipe's prompt and checklist,
// and the content of a meeting or a project cut to a budget, with a notice of what was used.
#pragma once

#include "projects/project_records.hpp"
#include "recipes/recipe_store.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::recipes {

struct TranscriptSegment {
  std::string text;
  double start = 0;
  std::optional<double> end;
  std::optional<std::string> speaker;
};

struct RecipeContent {
  std::string content;
  std::optional<std::string> notice;
};

struct MeetingSummaryText {
  std::string title;
  std::string created_at;
  std::string summary;
};

// The prompt with "{{checklist}}" filled by the numbered checklist, or the checklist appended.
std::string build_recipe_instruction(const Recipe& recipe);
std::string build_recipe_user_prompt(const Recipe& recipe, std::string_view content);
// The message of a run on a pasted example of meeting notes.
std::string build_example_user_prompt(std::string_view example);
// `answer` without the user message it writes back: small models recite the message, whole or
// from anywhere in it, up to its closing request, once or again and again, before an answer or
// instead of one (a recital cut off by the answer's budget runs to the end when another came
// before it or the message's second heading follows its first).
// `example` picks the message of a run on an example. The answer unchanged when it recites none.
std::string without_recited_message(std::string_view answer, bool example);

// "[mm:ss] text" per non-blank segment; "我方："/"對方：" only when the segments fall on more
// than one side.
std::string format_transcript_lines(const std::vector<TranscriptSegment>& segments);


struct MeetingMaterial {
  std::string_view title;
  std::string_view created_at;
  bool input_is_transcript = false;
  std::optional<std::string> summary;
  std::vector<TranscriptSegment> segments;
  std::string_view notes;
};
// The notice and the refusal are in `language`, as are the project's below.
std::expected<RecipeContent, std::string> build_meeting_content(InterfaceLanguage language,
                                                                const MeetingMaterial& meeting);

// `meetings` oldest first; the newest that fit the budget are kept.
std::expected<RecipeContent, std::string> build_project_content(InterfaceLanguage language, std::string_view name,
                                                                std::string_view project_summary,
                                                                const std::vector<MeetingSummaryText>& meetings);

std::string format_project_items(const std::vector<projects::Item>& items);

}  // namespace tovrinax::recipes

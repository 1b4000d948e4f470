// The texts of the comparison the rolling project summary asks the assistant model for, once per
// meeting: the system texts, the user text (the current items, the meeting's numbered sections and
// the JSON answer asked for) and the retry after an unusable answer.
#pragma once

#include "projects/project_store.hpp"
#include "projects/reply_reading.hpp"

namespace tovrinax::projects {

extern const std::string_view project_system_prompt_zh;

// The example values of the answer form the user text shows. A small model may write the form
// back with them as they stand: they are no item, no wording, no quote and no action of its own.
struct AnswerFormExample {
  std::string_view item_text;
  std::string_view quote;
  std::string_view actions;  // every action word, as the form lists them
  std::string_view changed_text;
};
extern const AnswerFormExample answer_form_example;
extern const std::string_view project_system_prompt_en;

// A stored time stamp as "%Y/%m/%d" in local time; a text that is no time stamp gives its first 10
// characters.
std::string format_item_date(std::string_view text);

std::string build_project_update_prompt(const std::vector<Item>& items, const ProjectMeetingSummary& meeting,
                                        const std::vector<SummarySection>& sections);

std::string build_project_retry_prompt(std::string_view first_prompt, std::string_view failure);

}  // namespace tovrinax::projects

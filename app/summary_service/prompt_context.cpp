/*
 * Adds up to two looked-up blocks to the user's prompt, both through one joining helper, so the
 * attendee block follows whatever the glossary step left.
 */
#include "summary_service/prompt_context.hpp"

#include "calendar/service.hpp"
#include "glossary/prompt_blocks.hpp"
#include "records/text_basics.hpp"
#include "whisper_engine/text_filters.hpp"

#include <string_view>

namespace tovrinax {
namespace {

constexpr std::string_view attendee_preamble =
    "People invited to this meeting (from the calendar). When one of them is mentioned, spell the name exactly like "
    "this. Being invited does not mean a person attended or said anything: never add facts about them.\n";
constexpr std::size_t most_attendees = 30;

std::string followed_by(const std::string& prompt, const std::string& block) {
  if (trim_whitespace(prompt).empty()) return block;
  return prompt + "\n\n" + block;
}

}  // namespace

std::string add_summary_prompt_context(database::ConnectionPool& pool, const std::string& meeting_id,
                                       const std::string& custom_prompt, bool chinese) {
  std::string prompt = custom_prompt;
  if (auto glossary = glossary::glossary_block_for_meeting(pool, meeting_id, chinese))
    prompt = followed_by(prompt, *glossary);
  if (auto event = calendar::meeting_calendar_event(pool, meeting_id)) {
    auto names = whisper::collect_participant_names(event->attendees, most_attendees);
    // Without this check an event with no usable names would leave the spelling instruction in the
    // prompt with nobody listed under it.
    if (!names.empty()) {
      std::string block(attendee_preamble);
      // The preamble ends in its own line break, so only later names get one in front: two names
      // are joined by a single break.
      for (std::size_t i = 0; i < names.size(); ++i) block += (i ? "\n" : "") + names[i];
      prompt = followed_by(prompt, block);
    }
  }
  return prompt;
}

}  // namespace tovrinax

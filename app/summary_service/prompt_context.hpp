// What the program knows of a meeting, added after the user's own instructions for its summary:
// the glossary of the meeting's project, then the people the calendar invited, so the model
// spells names and terms as the user's organisation does.
#pragma once

#include <string>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax {

// The user's text, the glossary block and the attendee block, in that order, each part that is
// there separated by one blank line; a prompt of blanks is dropped when a block follows. Never
// fails: a lookup that fails leaves its block out. The glossary block is worded in the language
// of the summary's prompts (`chinese`).
std::string add_summary_prompt_context(database::ConnectionPool& pool, const std::string& meeting_id,
                                       const std::string& custom_prompt, bool chinese);

}  // namespace tovrinax

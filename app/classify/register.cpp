/*
 * Connects classification to the app by adding its groups of commands to the command table and
 * keeping the new-meeting filing services in the app's state, where other code can reach them.
 */
#include "classify/register.hpp"

#include "classify/command_support.hpp"
#include "core/app.hpp"

namespace tovrinax {

void register_classify(App& app) {
  auto& table = app.commands();
  classify::register_batch_commands(table);
  classify::register_meeting_commands(table);
  classify::register_tag_commands(table);
  classify::register_title_commands(table);
  classify::register_suggestion_commands(table);
  classify::register_extras_command(table);
  app.state().manage(std::make_shared<calendar::NewMeetingServices>(classify::new_meeting_filing_services()));
}

}  // namespace tovrinax

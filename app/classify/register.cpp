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
  classify::install_new_meeting_filing();
}

}  // namespace tovrinax

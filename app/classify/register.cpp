#include "classify/register.hpp"

#include "classify/command_support.hpp"
#include "core/app.hpp"
#include "summary_service/service.hpp"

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
  summary::add_after_summary_work(
      [](App& app, std::string meeting_id) { classify::spawn_after_summary_work(app, std::move(meeting_id)); });
}

}  // namespace tovrinax

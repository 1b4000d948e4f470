#include "glossary/register.hpp"

#include "core/app.hpp"
#include "glossary/commands.hpp"
#include "glossary/pass.hpp"
#include "projects/pending_services.hpp"

namespace tovrinax::glossary {

// A recording's keyword glossary is activated by the live assistant's session, which starts with
// every recording whether the assistant is on or not.
void register_glossary(App& app) {
  register_glossary_commands(app.commands());
  app.state().manage(std::make_shared<projects::GlossaryAfterProjectChange>(projects::GlossaryAfterProjectChange{
      [](App& app, std::string meeting_id) { spawn_glossary_after_project_change(app, std::move(meeting_id)); }}));
}

}  // namespace tovrinax::glossary

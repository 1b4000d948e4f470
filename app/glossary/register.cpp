#include "glossary/register.hpp"

#include "core/app.hpp"
#include "core/events.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "glossary/active.hpp"
#include "glossary/commands.hpp"
#include "glossary/pass.hpp"
#include "projects/pending_services.hpp"

namespace tovrinax::glossary {
namespace {

// Every recording starts from the keyword list. (The live assistant, which would also switch to
// the glossary of the project picked for the running meeting, is not in this version.)
void start_recording_with_keyword_list(App& app) {
  set_active_glossary(nullptr);
  app.runtime().spawn_blocking([handle = app.weak_from_this()] {
    auto app = handle.lock();
    auto state = app ? app->state().try_get<database::AppState>() : nullptr;
    if (state && state->db_manager) activate_keyword_glossary(*state->db_manager->pool());
  });
}

}  // namespace

void register_glossary(App& app) {
  register_glossary_commands(app.commands());
  projects::set_glossary_after_project_change(
      [](App& app, std::string meeting_id) { spawn_glossary_after_project_change(app, std::move(meeting_id)); });
  app.events().listen("recording-started", [handle = app.weak_from_this()](const Json&) {
    if (auto app = handle.lock()) start_recording_with_keyword_list(*app);
  });
}

}  // namespace tovrinax::glossary

#include "project_summary/register.hpp"

#include "core/app.hpp"
#include "project_summary/project_commands.hpp"
#include "project_summary/project_update.hpp"
#include "projects/project_membership.hpp"

namespace tovrinax::projects {

void register_project_summary(App& app) {
  register_project_commands(app.commands());
  // The projects feature asks for the rolling summary's update after a meeting moved or was
  // summarised. Every open window hears of the change at once: an update that needs no model (a
  // meeting without a summary filed) says nothing of its own, and one that does may wait its turn
  // behind a summary.
  app.state().manage(std::make_shared<ProjectSummaryUpdater>(ProjectSummaryUpdater{[](App& app, std::string project_id) {
    emit_project_updated(app, project_id, std::nullopt);
    spawn_project_update(app, std::move(project_id), false);
  }}));
}

}  // namespace tovrinax::projects

#include "project_summary/register.hpp"

#include "core/app.hpp"
#include "project_summary/project_commands.hpp"

namespace tovrinax::projects {

void register_project_summary(App& app) { register_project_commands(app.commands()); }

}  // namespace tovrinax::projects

// The projects' commands.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::projects {

void register_project_summary(App& app);

}  // namespace tovrinax::projects

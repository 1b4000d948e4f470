// Services of other features that the projects feature calls where they belong: the glossary pass
// and the batch import's queue (each placed in the App's state by its room, which sits above this
// one), and the calendar's links.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}
}  // namespace tovrinax

namespace tovrinax::projects {

// The glossary pass of a meeting after it moved to another project, as the glossary places it.
struct GlossaryAfterProjectChange {
  std::function<void(App& app, std::string meeting_id)> spawn;
};
// Runs the App's glossary pass for a meeting that moved (to `project_id`; none: back to unfiled) in
// the background; only logged without one.
void spawn_glossary_after_project_change(App& app, std::string meeting_id, std::optional<std::string> project_id);

// The uid of the recurring calendar series the meeting is linked to (a link not dismissed, to an
// event with a stored recurring occurrence), when there is one.
std::optional<std::string> recurring_series_of_meeting(database::ConnectionPool& pool, std::string_view meeting_id);

// The batch import's queue as the projects feature asks it, as the batch import places it.
struct BatchQueueProbe {
  std::function<bool(std::string_view meeting_id)> holds_meeting;
};
// Whether a batch import still holds the meeting (it then updates the project itself); false without
// the App's probe.
bool is_meeting_in_batch_queue(App& app, std::string_view meeting_id);

}  // namespace tovrinax::projects

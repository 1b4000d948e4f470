// Services of other features that the projects feature calls where they belong: the glossary pass
// (installed by the glossary, which sits above this room), the calendar's links, and the batch
// import's queue (installed by the batch import, which sits above this room).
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

// The glossary pass of a meeting after it moved to another project (none: back to unfiled); it runs
// in the background through the hook the glossary installs, and is only logged without one.
void spawn_glossary_after_project_change(App& app, std::string meeting_id, std::optional<std::string> project_id);
using GlossaryAfterProjectChange = std::function<void(App& app, std::string meeting_id)>;
void set_glossary_after_project_change(GlossaryAfterProjectChange hook);

// The uid of the recurring calendar series the meeting is linked to (a link not dismissed, to an
// event with a stored recurring occurrence), when there is one.
std::optional<std::string> recurring_series_of_meeting(database::ConnectionPool& pool, std::string_view meeting_id);

// Whether a batch import still holds the meeting (it then updates the project itself); false until
// the batch import installs its probe.
bool is_meeting_in_batch_queue(std::string_view meeting_id);
using BatchQueueProbe = std::function<bool(std::string_view meeting_id)>;
void set_batch_queue_probe(BatchQueueProbe probe);

}  // namespace tovrinax::projects

// Services of features this version does not have yet (the glossary pass, the calendar and the
// batch import). The projects feature calls them where they belong; today each does nothing but log.
#pragma once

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

// The glossary pass of a meeting after it moved to another project (none: back to unfiled).
void spawn_glossary_after_project_change(App& app, std::string meeting_id, std::optional<std::string> project_id);

// The uid of the recurring calendar series the meeting is linked to, when there is one.
std::optional<std::string> recurring_series_of_meeting(database::ConnectionPool& pool, std::string_view meeting_id);

// Whether a batch import still holds the meeting (it then updates the project itself).
bool is_meeting_in_batch_queue(std::string_view meeting_id);

}  // namespace tovrinax::projects

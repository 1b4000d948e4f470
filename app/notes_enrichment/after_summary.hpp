// The one chain of work after every stored summary, in this order: the summary's to-dos taken
// into the action items, the enrichment of the user's own notes, the automatic title, the summary
// translation, the automatic tags, the automatic export to the Obsidian vault, the project update
// and the keep-alive of the local model. A step that fails ends only itself.
#pragma once

#include <string>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}
}  // namespace tovrinax

namespace tovrinax::notes_enrichment {

// Starts the chain in the background (as post-meeting model work) and returns at once.
void spawn_notes_enrichment(App& app, std::string meeting_id);
// The chain itself. Blocking.
void run_after_summary_tasks(App& app, database::ConnectionPool& pool, const std::string& meeting_id);

}  // namespace tovrinax::notes_enrichment

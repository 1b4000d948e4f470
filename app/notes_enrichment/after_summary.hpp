// The one chain of work after every stored summary, in this order: the summary's to-dos taken
// into the action items, the enrichment of the user's own notes, the automatic title, the summary
// translation, the automatic tags, the automatic export to the Obsidian vault, the project update
// and the keep-alive of the local model. A step that fails ends only itself; a chain that the end
// of the program cut off runs again at the next start.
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
// At a start, once the library is open: the chains that the end of the program cut off run again,
// each for its meeting, in the background.
void resume_cut_off_after_summary_tasks(App& app);
// The chain itself. Blocking. `resumed`: run again after the end of the program cut it off, when
// an enrichment of the notes that it made or began is left as it is.
void run_after_summary_tasks(App& app, database::ConnectionPool& pool, const std::string& meeting_id,
                             bool resumed = false);

}  // namespace tovrinax::notes_enrichment

// The meeting search commands of the desktop program and the indexing task that brings the index
// up to date once after each start.
#pragma once

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::meeting_search {

void register_meeting_search_commands(CommandTable& table);

// Waits for the database (at most about two minutes), pauses 10 s so the start-up is not slowed,
// then drains the queue once. Later catching up is done by the searches themselves.
void spawn_search_indexer(App& app);

}  // namespace tovrinax::meeting_search

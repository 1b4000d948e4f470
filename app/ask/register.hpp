// The meeting search's commands and its start-up step, the background indexer.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::meeting_search {

void register_ask(App& app);

}  // namespace tovrinax::meeting_search

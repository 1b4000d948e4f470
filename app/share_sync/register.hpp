// The sharing sync and the online summary: the pass and its triggers, and their commands.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::share_sync {

void register_share_sync(App& app);

}  // namespace tovrinax::share_sync

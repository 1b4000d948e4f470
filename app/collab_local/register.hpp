// Ask threads, action items, bookmarks and clips as the desktop program offers them.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::collab_local {

void register_collab_local(App& app);

}  // namespace tovrinax::collab_local

// The commands of the pages for ask threads, action items, bookmarks and clips.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::collab_local {

void register_collab_local_commands(CommandTable& table);

}  // namespace tovrinax::collab_local

// Wires merging meetings into the program: the preview, the merge, the merge record of a meeting
// and the undo.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::meeting_merge {

void register_meeting_merge(App& app);

}  // namespace tovrinax::meeting_merge

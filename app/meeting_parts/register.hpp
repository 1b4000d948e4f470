// The meeting parts room: the commands that list a meeting's recording parts and prior summaries,
// check and prepare its continuation, and store a continued recording as a further part.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::meeting_parts {

void register_meeting_parts(App& app);

}  // namespace tovrinax::meeting_parts

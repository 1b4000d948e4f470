// The phone link: its commands, the start-up task (sweep of the receiving folder, then the server
// when it is switched on) and the stop at exit.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::phone_link {

void register_phone_link(App& app);

}  // namespace tovrinax::phone_link

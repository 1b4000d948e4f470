// The network room's commands (online and offline mode).
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::net {

void register_net(App& app);

}  // namespace tovrinax::net

/*
 * Hands the App's command registry to the function that registers the network mode commands.
 */
#include "net/register.hpp"

#include "core/app.hpp"
#include "net/net_mode.hpp"

namespace tovrinax::net {

void register_net(App& app) { register_net_mode_commands(app.commands()); }

}  // namespace tovrinax::net

/*
 * Passes the app's command registry to register_talk_stats_commands and does nothing else.
 */
#include "talk_stats/register.hpp"

#include "core/app.hpp"
#include "talk_stats/commands.hpp"

namespace tovrinax::talk_stats {

void register_talk_stats(App& app) { register_talk_stats_commands(app.commands()); }

}  // namespace tovrinax::talk_stats

/*
 * Hands the app's command registry to register_database_commands and keeps no state itself.
 */
#include "database/register.hpp"

#include "core/app.hpp"
#include "database/commands.hpp"

namespace tovrinax::database {

void register_database(App& app) { register_database_commands(app.commands()); }

}  // namespace tovrinax::database

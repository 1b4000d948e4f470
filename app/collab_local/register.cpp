/*
 * Adds the commands of this folder to the app's own command table.
 */
#include "collab_local/register.hpp"

#include "collab_local/commands.hpp"
#include "core/app.hpp"

namespace tovrinax::collab_local {

void register_collab_local(App& app) { register_collab_local_commands(app.commands()); }

}  // namespace tovrinax::collab_local

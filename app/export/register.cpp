/*
 * Passes the app's command registry on so that document export can add its commands.
 */
#include "export/register.hpp"

#include "core/app.hpp"
#include "export/commands.hpp"

namespace tovrinax {

void register_export(App& app) {
  export_docs::register_export_commands(app.commands());
}

}  // namespace tovrinax

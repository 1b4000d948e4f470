#include "database/command_pool.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "database/database.hpp"
#include "text/messages.hpp"

namespace tovrinax::database {

std::shared_ptr<ConnectionPool> command_pool(CommandContext& ctx) {
  auto state = ctx.app().state().try_get<AppState>();
  if (!state || !state->db_manager) throw CommandError(message_text("db.notReady"));
  return state->db_manager->pool();
}

}  // namespace tovrinax::database

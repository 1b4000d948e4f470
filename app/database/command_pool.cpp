#include "database/command_pool.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "database/database.hpp"

namespace tovrinax::database {

std::shared_ptr<ConnectionPool> command_pool(CommandContext& ctx) {
  auto state = ctx.app().state().try_get<AppState>();
  if (!state || !state->db_manager) throw CommandError("資料庫尚未就緒");
  return state->db_manager->pool();
}

}  // namespace tovrinax::database

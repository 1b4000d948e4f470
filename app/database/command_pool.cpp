/*
 * Looks up the managed AppState on each call instead of keeping a pool, since the library can open
 * or close while the app runs. The returned pointer keeps the pool object alive, though the
 * manager may close it meanwhile.
 */
#include "database/command_pool.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "database/database.hpp"
#include "text/messages.hpp"

namespace tovrinax::database {

std::shared_ptr<ConnectionPool> library_pool(App& app) {
  auto state = app.state().try_get<AppState>();
  if (!state || !state->db_manager) return nullptr;
  return state->db_manager->pool();
}

std::shared_ptr<ConnectionPool> command_pool(CommandContext& ctx) {
  auto pool = library_pool(ctx.app());
  if (!pool) throw CommandError(app_text(ctx.app(), "db.notReady"));
  return pool;
}

void resume_index_build(App& app) {
  if (auto state = app.state().try_get<AppState>(); state && state->db_manager)
    state->db_manager->resume_transcript_index_build();
}

}  // namespace tovrinax::database

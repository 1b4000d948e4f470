// The library's connection pool as commands and background work reach it.
#pragma once

#include "database/sqlite/pool.hpp"

#include <memory>

namespace tovrinax {
class App;
class CommandContext;
}

namespace tovrinax::database {

// The open library's pool; none while the library is not open (before start-up opens it, and
// once the exit has closed it). Each caller answers that case in its own way.
std::shared_ptr<ConnectionPool> library_pool(App& app);

// The open library's pool; while the library is not open the command fails with the catalogue's "db.notReady" text.
std::shared_ptr<ConnectionPool> command_pool(CommandContext& ctx);

// After a write of the library failed: the text indexes the failure set aside (see
// set_aside_text_indexes_after) are taken up by the index builder now, which may have ended its
// work since the start. Nothing when the indexes are complete or the library is not open.
void resume_index_build(App& app);

}  // namespace tovrinax::database

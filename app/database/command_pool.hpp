// The library's connection pool as a command reaches it.
#pragma once

#include "database/sqlite/pool.hpp"

#include <memory>

namespace tovrinax {
class CommandContext;
}

namespace tovrinax::database {

// The open library's pool; while the library is not open the command fails with the catalogue's "db.notReady" text.
std::shared_ptr<ConnectionPool> command_pool(CommandContext& ctx);

}  // namespace tovrinax::database

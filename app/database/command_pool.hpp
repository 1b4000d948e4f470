// The library's connection pool as a command reaches it.
#pragma once

#include "database/pool.hpp"

#include <memory>

namespace tovrinax {
class CommandContext;
}

namespace tovrinax::database {

// The open library's pool; while the library is not open the command fails with "資料庫尚未就緒".
std::shared_ptr<ConnectionPool> command_pool(CommandContext& ctx);

}  // namespace tovrinax::database

// The log target of the database file, its pool and its migrations.
#pragma once

#include <string_view>

namespace tovrinax::database {

inline constexpr std::string_view manager_log_target = "app_lib::database::manager";

}  // namespace tovrinax::database

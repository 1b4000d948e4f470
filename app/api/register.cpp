/*
 * Passes the App's command table to the api layer's registration function.
 */
#include "api/register.hpp"

#include "api/api.hpp"
#include "core/app.hpp"

namespace tovrinax {

void register_api(App& app) { register_api_commands(app.commands()); }

}  // namespace tovrinax

/*
 * Passes the App's command table to the function that adds the summary commands.
 */
#include "summary_service/register.hpp"

#include "core/app.hpp"
#include "summary_service/service.hpp"

namespace tovrinax::summary {

void register_summary_service(App& app) { register_summary_commands(app.commands()); }

}  // namespace tovrinax::summary

// The analytics calls of the pages. There is no analytics service: each command checks its
// arguments and answers without effect (nothing is stored, sent or logged).
#pragma once

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::analytics {

void register_analytics_commands(CommandTable& table);
void register_analytics(App& app);

}  // namespace tovrinax::analytics

// The summary service's commands.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::summary {

void register_summary_service(App& app);

}  // namespace tovrinax::summary

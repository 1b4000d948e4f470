// The meeting library's commands.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax {

void register_api(App& app);

}  // namespace tovrinax

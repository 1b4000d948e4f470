// The text room's commands and its start-up step: the saved interface and output languages, read before the tray builds its menu.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax {

void register_text(App& app);

}  // namespace tovrinax

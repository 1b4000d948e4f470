// The desktop shell around the pages: bringing the main window forward.
#pragma once

namespace tovrinax {
class App;

// Unminimizes, shows and focuses the main window; does nothing when it is gone.
void show_main_window(App& app);

}  // namespace tovrinax

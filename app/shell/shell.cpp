#include "shell/shell.hpp"

#include "core/app.hpp"
#include "platform/windows.hpp"

namespace tovrinax {

void show_main_window(App& app) {
  auto window = app.windows().get_window("main");
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace tovrinax

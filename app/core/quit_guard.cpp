/*
 * Quits directly when no guard is registered or its function is empty; otherwise a detached thread
 * asks, holding the App and guard alive until the answer.
 */
#include "core/quit_guard.hpp"

#include "core/app.hpp"
#include "core/log.hpp"

#include <thread>

namespace tovrinax {

void request_exit_asking(App& app, int status) {
  auto guard = app.state().try_get<QuitGuard>();
  if (!guard || !guard->may_quit) return app.request_exit(status);
  std::thread([app = app.shared_from_this(), guard, status] {
    if (guard->may_quit(*app)) return app->request_exit(status);
    LOG_INFO("app_lib::core", "The quit was called off by the user");
  }).detach();
}

}  // namespace tovrinax

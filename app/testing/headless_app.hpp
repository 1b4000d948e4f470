// Helpers for tests that need a running application: a headless app with its runtime, and one
// call through the bridge's entry point.
#pragma once

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/plugins.hpp"
#include "core/runtime.hpp"
#include "platform/desktop/windows.hpp"
#include "testing/captured_log.hpp"
#include "testing/slowdown.hpp"
#include "testing/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace tovrinax::testing {

inline std::shared_ptr<App> make_test_app() {
  return std::make_shared<App>(build_app_config(), std::vector<std::string>{"tovrinax"},
                               std::shared_ptr<platform::WindowSystem>(platform::make_headless_window_system()),
                               std::make_shared<Runtime>(RuntimeOptions{.worker_threads = 4, .blocking_threads = 4}));
}

// Sends one request and waits for its answer. The limit (stretched by the run's slowdown) only
// keeps a command that never answers from holding the run up: a real helper's work (a speaker
// analysis through kestrune) takes over 10 s on a busy two-processor machine.
inline CommandResult call(App& app, std::string name, Json args = Json::object(), std::string window = "main") {
  auto answered = std::make_shared<std::promise<CommandResult>>();
  auto result = answered->get_future();
  std::string asked = name;
  invoke(CommandRequest{std::move(name), std::move(args), std::move(window),
                        [answered](CommandResult value) { answered->set_value(std::move(value)); }},
         app);
  auto limit = scaled(std::chrono::seconds(60));
  if (result.wait_for(limit) != std::future_status::ready)
    return std::unexpected(fmt::format("{}: no answer within {} ms", asked, limit.count()));
  return result.get();
}

}  // namespace tovrinax::testing

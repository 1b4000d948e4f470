/*
 * Holds the program's shared parts and runs the steps registered with it for start and exit. The
 * settings stores are created at first use, and a flag with a condition variable holds callers
 * back until the start is marked done. The stores and that flag have a mutex each; the step lists
 * have none.
 */
#include "core/app.hpp"

#include "core/log.hpp"
#include "core/plugins.hpp"
#include "core/runtime.hpp"
#include "platform/paths.hpp"
#include "platform/store.hpp"
#include "platform/desktop/windows.hpp"
#include "records/caught.hpp"

namespace tovrinax {

// The router reads `config_`, as the parameter has been moved from by then; `config_` must stay
// declared before `plugins_`.
App::App(AppConfig config, std::vector<std::string> arguments, std::shared_ptr<platform::WindowSystem> windows,
         std::shared_ptr<Runtime> runtime)
    : config_(std::move(config)),
      arguments_(std::move(arguments)),
      windows_(std::move(windows)),
      runtime_(std::move(runtime)),
      plugins_(std::make_unique<PluginRouter>(config_.capabilities)) {}

// Defined here because the header only forward-declares types that unique_ptr members own, and
// deleting them needs the full definitions.
App::~App() = default;

void App::on_start(StartStage stage, Step step) { start_steps_.emplace_back(stage, std::move(step)); }

void App::on_exit(Step step) { exit_steps_.push_back(std::move(step)); }

void App::run_start_steps(StartStage stage) {
  for (auto& [when, step] : start_steps_)
    if (when == stage) step(*this);
}

void App::run_exit_steps() {
  // Taken out of the member first, so a second call finds nothing to run.
  auto steps = std::move(exit_steps_);
  exit_steps_.clear();
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) (*step)(*this);
}

std::expected<std::filesystem::path, std::string> App::data_dir() const {
  return platform::app_data_dir(config_.identifier);
}

std::expected<std::filesystem::path, std::string> App::runtime_dir() const {
  return platform::app_runtime_dir(config_.identifier);
}

std::expected<std::filesystem::path, std::string> App::resource_dir() const { return platform::resource_dir(); }

// A failed folder lookup leaves `stores_` empty, so the next call tries again; the App keeps
// ownership.
std::expected<platform::StoreRegistry*, std::string> App::stores() {
  std::lock_guard lock(stores_mutex_);
  if (!stores_) {
    auto dir = TRY(data_dir());
    stores_ = std::make_unique<platform::StoreRegistry>(
        dir, [](const std::string& warning) { LOG_WARN("app_lib::store", "{}", warning); });
  }
  return stores_.get();
}

void App::request_exit(int status) { windows_->request_exit(status); }

void App::hold_calls_until_started() {
  std::lock_guard lock(started_mutex_);
  started_ = false;
}

void App::mark_started() {
  {
    std::lock_guard lock(started_mutex_);
    started_ = true;
  }
  started_changed_.notify_all();
}

// Returns at once when already started; the predicate also absorbs spurious wake-ups.
void App::wait_until_started() {
  std::unique_lock lock(started_mutex_);
  started_changed_.wait(lock, [this] { return started_; });
}

}  // namespace tovrinax

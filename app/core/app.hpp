// The application handle: what the setup hook, commands, plug-ins and tasks reach the program
// through. Shared; every long-running task keeps its own copy.
#pragma once

#include "core/commands.hpp"
#include "core/config.hpp"
#include "core/events.hpp"
#include "core/state.hpp"

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovrinax {

class Runtime;
class PluginRouter;
namespace platform {
class WindowSystem;
class StoreRegistry;
}  // namespace platform

// When a room's start-up step runs: before the database is opened (what must be in place before
// anything else answers) or once it is open.
enum class StartStage { before_database, with_database };

class App : public std::enable_shared_from_this<App> {
 public:
  App(AppConfig config, std::vector<std::string> arguments, std::shared_ptr<platform::WindowSystem> windows,
      std::shared_ptr<Runtime> runtime);
  ~App();

  const AppConfig& config() const { return config_; }
  // The process's full argument list, program path first.
  const std::vector<std::string>& arguments() const { return arguments_; }

  StateRegistry& state() { return state_; }
  const StateRegistry& state() const { return state_; }
  EventBus& events() { return events_; }
  Runtime& runtime() { return *runtime_; }
  platform::WindowSystem& windows() { return *windows_; }
  CommandTable& commands() { return commands_; }
  PluginRouter& plugins() { return *plugins_; }

  // Resolved on every call; the data folder can fail to resolve.
  std::expected<std::filesystem::path, std::string> data_dir() const;
  std::expected<std::filesystem::path, std::string> runtime_dir() const;
  std::expected<std::filesystem::path, std::string> resource_dir() const;
  // The settings store files of the data folder; fails when the folder cannot be resolved.
  std::expected<platform::StoreRegistry*, std::string> stores();

  void request_exit(int status);

  // The steps each room adds when it is registered: start-up steps run by the setup hook at their
  // stage, in the order the rooms were registered; exit steps run once, in the reverse order.
  // Rooms are registered on the main thread before the loop starts.
  using Step = std::function<void(App&)>;
  void on_start(StartStage stage, Step step);
  void on_exit(Step step);
  void run_start_steps(StartStage stage);
  void run_exit_steps();

  // Calls from the loopback bridge wait until the setup hook has run, as a window's calls wait
  // for the main thread: no command sees a half-started program (no database, no secret store).
  // A test app starts open.
  void hold_calls_until_started();
  void mark_started();
  void wait_until_started();

 private:
  AppConfig config_;
  std::vector<std::string> arguments_;
  std::shared_ptr<platform::WindowSystem> windows_;
  std::shared_ptr<Runtime> runtime_;
  StateRegistry state_;
  EventBus events_;
  CommandTable commands_;
  std::unique_ptr<PluginRouter> plugins_;
  std::vector<std::pair<StartStage, Step>> start_steps_;
  std::vector<Step> exit_steps_;
  std::mutex stores_mutex_;
  std::unique_ptr<platform::StoreRegistry> stores_;
  std::mutex started_mutex_;
  std::condition_variable started_changed_;
  bool started_ = true;
};

template <class T>
std::shared_ptr<T> CommandContext::state(std::string_view parameter) const {
  auto value = app_.state().template try_get<T>();
  if (!value) throw CommandError(missing_state_message(parameter, T::state_name));
  return value;
}

}  // namespace tovrinax

#include "assembly.hpp"

#include "core/app.hpp"
#include "core/http_bridge.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/plugins.hpp"
#include "core/runtime.hpp"
#include "database/commands.hpp"
#include "database/database.hpp"
#include "database/setup.hpp"
#include "platform/dialogs.hpp"
#include "platform/secret_store.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "platform/windows.hpp"
#include "shell/shell.hpp"
#include "ui_assets.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

namespace tovrinax {
namespace {

constexpr std::string_view app_target = "app_lib";
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
constexpr int startup_failure_status = 101;

struct StartupFailure {
  std::string message;
};

// The application context is built on a thread of its own with an 8 MiB stack, as the generated
// context can be large; the main thread waits for it.
AppConfig build_context_on_own_thread() {
  struct Job {
    std::optional<AppConfig> config;
    std::string error;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_bytes);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        set_current_thread_name("create-context");
        try {
          job->config = build_app_config();
        } catch (const std::exception& e) {
          job->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0)
    throw StartupFailure{std::string("unable to create thread with 8MiB stack: ") + std::strerror(created)};
  pthread_join(thread, nullptr);
  if (!job.config)
    throw StartupFailure{"the generated application context failed during its creation: " + job.error};
  return std::move(*job.config);
}

void setup_logging(const App& app) {
  bool debug = debug_switch_from(std::getenv("TOVRINAX_DEBUG_LOG"));
  std::optional<log::BuiltLogger> built;
  bool degraded = false;
  if (auto data = app.data_dir()) {
    if (auto logger = log::build_logger(debug, *data / "logs")) built = std::move(*logger);
  }
  if (!built) {
    degraded = true;
    if (auto logger = log::build_logger(debug, std::nullopt)) built = std::move(*logger);
  }
  if (built && !log::install_logger(std::move(*built))) degraded = true;
  if (degraded) std::fputs("Mirola logging is unavailable or degraded.\n", stderr);
}

// The secret store, the file dialog and the folder opener that commands reach as managed state.
void register_platform_services(App& app) {
  std::string product = is_release_candidate() ? "Tovrinax RC" : "Tovrinax";
  auto warn = [](const std::string& text) { LOG_WARN("app_lib::credstore", "{}", text); };
  auto data = app.data_dir();
  auto store = platform::make_secret_store(data ? *data : app.runtime_dir(), app.config().identifier, warn);
  app.state().manage(std::make_shared<platform::Credentials>(std::move(store), std::move(product), warn));
  app.state().manage<platform::FileChooser>(std::make_shared<platform::HeadlessFileChooser>());
  if (app.windows().headless()) {
    app.state().manage<platform::Opener>(std::make_shared<platform::RecordingOpener>());
  } else {
    app.state().manage<platform::Opener>(std::make_shared<platform::XdgOpener>());
  }
}

}  // namespace

bool debug_switch_from(const char* value) {
  if (!value) return false;
  std::string_view text(value);
  if (text == "1") return true;
  if (text.size() != 4) return false;
  static constexpr std::string_view word = "true";
  for (std::size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  return true;
}

bool started_minimized(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments)
    if (argument == "--minimized") return true;
  return false;
}

void register_all_commands(CommandTable& table) {
  // Each module adds its registrar here as it arrives.
  database::register_database_commands(table);
}

void run_setup_hook(App& app) {
  setup_logging(app);
  LOG_INFO(app_target, "Starting application...");
  install_panic_hook();

  if (started_minimized(app.arguments())) {
    if (auto main = app.windows().get_window("main")) (void)main->hide();
  }

  register_platform_services(app);

  LOG_INFO(app_target, "Application setup complete");

  // The main thread waits: no command may find the database half-opened.
  if (auto opened = app.runtime().run_blocking([&] { return database::initialize_database(app); }); !opened) {
    auto text = fmt::format("Failed to initialize database: \"{}\"", opened.error());
    LOG_ERROR(app_target, "{}", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    app.request_exit(startup_failure_status);
  }
}

void handle_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& cwd) {
  LOG_INFO(app_target, "Second app instance requested; argument_count={}, cwd_present={}", arguments.size(),
           !cwd.empty());
  show_main_window(app);
}

void route_window_event(App& app, platform::Window& window, const platform::WindowEvent& event) {
  (void)app;
  if (event.kind == platform::WindowEventKind::close_requested && window.label() == "main") {
    event.prevent_close();
    if (auto hidden = window.hide()) {
      LOG_INFO(app_target, "Main window hidden to tray on close request");
    } else {
      LOG_ERROR(app_target, "Failed to hide main window on close request: {}", hidden.error());
    }
  }
}

void handle_app_exit(App& app) {
  LOG_INFO(app_target, "Application exiting, cleaning up resources...");
  if (auto state = app.state().try_get<database::AppState>()) {
    LOG_INFO(app_target, "Starting database cleanup...");
    // On this thread: the pool close waits for connections that other tasks still hold, and no
    // queue of other blocking work stands in front of it.
    try {
      database::close_database(*state->db_manager);
    } catch (const std::exception& error) {
      LOG_ERROR(app_target, "Database cleanup failed: {}", error.what());
    }
    LOG_INFO(app_target, "Database cleanup completed successfully");
  } else {
    LOG_WARN(app_target, "AppState not available for database cleanup (likely first launch)");
  }
  LOG_INFO(app_target, "Cleaning up sidecar...");
  // No built-in language-model helper runs in this build, so there is nothing to shut down.
  LOG_INFO(app_target, "Application cleanup complete");
}

int run(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  set_current_thread_name("main", false);
  // Only the signal thread takes SIGTERM and SIGINT: blocked here, before any other thread exists,
  // so every later thread inherits the mask.
  sigset_t exit_signals;
  sigemptyset(&exit_signals);
  sigaddset(&exit_signals, SIGTERM);
  sigaddset(&exit_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &exit_signals, nullptr);

  std::shared_ptr<App> app;
  std::unique_ptr<platform::SingleInstance> instance;
  std::unique_ptr<HttpBridge> bridge;
  std::filesystem::path bridge_file;
  try {
    AppConfig config = build_context_on_own_thread();
    set_release_candidate_once(identifier_is_release_candidate(config.identifier));

    auto runtime_dir = platform::app_runtime_dir(config.identifier);
    if (auto made = platform::ensure_private_dir(runtime_dir); !made) throw StartupFailure{made.error()};
    char cwd[4096] = {};
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    auto claim = platform::claim_single_instance(runtime_dir / "single-instance.sock", {arguments, cwd});
    if (!claim) throw StartupFailure{"single instance: " + claim.error()};
    if (claim->role == platform::InstanceRole::handed_over) return 0;
    instance = std::move(claim->instance);

    auto windows = std::shared_ptr<platform::WindowSystem>(platform::make_headless_window_system());
    app = std::make_shared<App>(std::move(config), arguments, windows, std::make_shared<Runtime>());
    register_builtin_plugins(app->plugins());
    register_all_commands(app->commands());
    windows->set_window_event_handler(
        [app = app.get()](platform::Window& window, const platform::WindowEvent& event) {
          route_window_event(*app, window, event);
        });
    const auto& main = app->config().main_window;
    auto created = windows->create_window(
        {.label = main.label, .page = main.page, .title = main.title, .width = main.width, .height = main.height});
    if (!created) throw StartupFailure{created.error()};
    instance->listen([app](platform::SecondStart start) {
      app->windows().post([app, start = std::move(start)] {
        handle_second_instance(*app, start.arguments, start.working_dir);
      });
    });

    bridge = HttpBridge::start(app, find_ui_asset);
    const auto& info = bridge->info();
    bridge_file = runtime_dir / "bridge.json";
    auto address = write_json(Json{{"url", info.url}, {"port", info.port}, {"token", info.token}});
    if (auto written = platform::write_file_atomic(bridge_file, address); !written) throw StartupFailure{written.error()};
    std::printf("bridge: %s/?token=%s\n", info.url.c_str(), info.token.c_str());
    std::fflush(stdout);
  } catch (const StartupFailure& failure) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    return startup_failure_status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error while building the application: %s\n", error.what());
    return startup_failure_status;
  }

  std::thread([app, exit_signals] {
    set_current_thread_name("signals");
    int signal = 0;
    while (sigwait(&exit_signals, &signal) != 0) {
    }
    app->request_exit(0);
  }).detach();

  int status = app->windows().run([&] { run_setup_hook(*app); },
                                  [&] {
                                    // A start from now on becomes the next primary instead of being
                                    // handed to a loop that no longer runs.
                                    instance.reset();
                                    handle_app_exit(*app);
                                  });
  std::error_code ignored;
  std::filesystem::remove(bridge_file, ignored);
  // The process ends as soon as this returns. Stopping the server here would wait out the
  // keep-alive time of every idle browser connection, so it is left to the end of the process.
  (void)bridge.release();
  return status;
}

}  // namespace tovrinax

// The desktop program's assembly: entry, start-up, window events and the orderly exit. This is
// the one place that knows every module.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {

class App;
namespace platform {
class Window;
struct WindowEvent;
}  // namespace platform
namespace whisper {
struct EngineStartServices;
}  // namespace whisper

// Runs the program under `identifier` (empty: the build's own); returns the exit status.
int run(int argc, char** argv, std::string_view identifier = {});

// TOVRINAX_DEBUG_LOG: exactly "true" in any ASCII case, or "1".
bool debug_switch_from(const char* value);

// Windows need a display; "--headless" runs without them even when there is one.
bool started_headless(const std::vector<std::string>& arguments, const char* display, const char* wayland_display);

// True when one argument is exactly "--minimized".
bool started_minimized(const std::vector<std::string>& arguments);

// The session key the tray's start writes into the main page before it opens the home page, which
// then starts a recording (the pages' names module carries it too).
inline constexpr std::string_view auto_start_recording_key = "autoStartRecording";

// The desktop-shell plug-ins the pages reach as "plugin:NAME|command".
void register_plugins(App& app);

// Every room, in floor order: its commands, its start-up and its exit steps, added once at start.
void register_rooms(App& app);

// The tray's recording items (stop, pause, resume, start or stop) and the recording state its menu shows.
void wire_tray_to_recording(App& app);

// The whisper engine's machine services (hardware profile, graphics card choice with the user's
// pin, the speed-up pack, the fallback notice) and what saving the speech settings releases: placed
// by the setup hook before any start step.
void install_speech_engine_services(App& app);
// The stored transcription configuration, the models root and what a running file job holds, as
// a recording's speech engine start reads them.
whisper::EngineStartServices engine_start_services(App& app);

// The recording part of the start-up, run in the background: the stored recording preferences
// (nothing more when they cannot be loaded), the speech engines' processor-only switch from them,
// and the recovery of interrupted side recordings in every recordings folder.
void run_recording_startup_task(App& app);

// The setup hook: logging, the panic hook and every service that exists, in start-up order.
void run_setup_hook(App& app);

void handle_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& cwd);

// Closing the main window hides it to the tray; every event then goes to the shell.
void route_window_event(App& app, platform::Window& window, const platform::WindowEvent& event);

// The exit work, run once when the event loop has ended.
void handle_app_exit(App& app);

}  // namespace tovrinax

// The database start-up that the setup hook waits for. On a first start (no database file) it
// opens nothing and only announces the first start to the windows half a second later; otherwise
// it opens and migrates the database, repairs what an earlier run left behind and registers
// AppState, through which every command reaches the database.
#pragma once

#include "core/event_names.hpp"
#include "database/sqlite/pool.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
}

namespace tovrinax::database {

inline constexpr std::string_view setup_log_target = "app_lib::database::setup";
inline constexpr std::string_view parakeet_flag_file_name = "parakeet-replaced.flag";
inline constexpr EventName first_launch_event = "first-launch-detected";

// Creates the demo meetings missing from the library in `folder`; answers how many it created.
using DemoSeeder = std::function<std::expected<std::size_t, std::string>(ConnectionPool&, const std::filesystem::path&)>;

// The seeder a room hands to the start-up through the managed state; options given to the call
// come first.
struct DemoSeeding {
  DemoSeeder seed;
};

struct DatabaseStartupOptions {
  // Runs only in release-candidate builds with TOVRINAX_DEMO set to exactly "1".
  DemoSeeder seed_demo_meetings;
};

// Why a start could not open the library, in the user's words and interface language: what happened
// to which file, that the file was left as it is, and the next step. initialize_database registers
// it when opening the library failed.
struct LibraryNotOpened {
  static constexpr std::string_view state_name = "LibraryNotOpened";
  std::string title;
  std::string message;
};

// Success, or the text that ends the program: "Failed to initialize database manager: {}", or
// "failed to get app data dir: {}". Blocking: run it on the blocking pool. After
// open_library_ahead it waits for what that found instead of opening the library itself.
std::expected<void, std::string> initialize_database(App& app, const DatabaseStartupOptions& options = {});

// Starts opening the library (or finding that this is a first start) on a thread of its own and
// returns at once, so that the start builds its windows, bridge and services meanwhile; on a large
// library the opening is the longest step before the first answer. Nothing reaches the library
// through AppState until initialize_database registers it, at the same point of the start as
// without this. A second call does nothing, nor does one after the library is registered.
void open_library_ahead(App& app);

// Waits 500 ms on the runtime, then emits "first-launch-detected" with a null payload.
void emit_first_launch_detected(App& app);

}  // namespace tovrinax::database

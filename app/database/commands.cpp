#include "database/commands.hpp"

#include "builtin_catalogue/model_recommendation.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "database/manager_log.hpp"
#include "database/meeting_metadata.hpp"
#include "database/rows.hpp"
#include "database/settings_repository.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/paths.hpp"
#include "text/failure.hpp"
#include "text/file_dialog.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace tovrinax::database {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view commands_log = "app_lib::database::commands";

fs::path data_folder_or_throw(App& app) {
  auto folder = app.data_dir();
  if (!folder) throw CommandError("Failed to get app data dir: " + folder.error());
  return *folder;
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// "db" exactly, after the file name's last dot; a name whose only dot leads has no extension.
bool has_db_extension(const fs::path& path) {
  auto name = path.filename().string();
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "db";
}

std::optional<std::string> detect_legacy_database(const std::string& selected) {
  LOG_INFO(commands_log, "Detecting legacy database from path: {}", selected);
  fs::path path(selected);
  if (is_file(path) && has_db_extension(path)) {
    LOG_INFO(commands_log, "Direct .db file selected: {}", selected);
    return selected;
  }
  std::error_code error;
  if (fs::is_directory(path, error)) {
    auto direct = path / legacy_database_file_name;
    if (is_file(direct)) {
      LOG_INFO(commands_log, "Found database in selected directory: {}", direct.string());
      return direct.string();
    }
    auto backend = path / "backend" / legacy_database_file_name;
    if (is_file(backend)) {
      LOG_INFO(commands_log, "Found database in backend subdirectory: {}", backend.string());
      return backend.string();
    }
  }
  LOG_INFO(commands_log, "No legacy database found at path: {}", selected);
  return std::nullopt;
}

// Opens the database; when opening fails and `remove_on_failure`, the database file that the
// caller brought into being is removed with its companions, so that it cannot block every later
// start. A file that was there before is never touched.
std::shared_ptr<DatabaseManager> open_database_removing_on_failure(App& app, const fs::path& data_folder,
                                                                   bool remove_on_failure) {
  try {
    return open_database(data_folder, app.state().get_or_make<InterfaceLanguageSetting>());
  } catch (const DatabaseError&) {
    if (remove_on_failure) {
      auto database_path = data_folder / database_file_name;
      std::error_code ignored;
      for (std::string_view suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(fs::path(database_path.string() + std::string(suffix)), ignored);
    }
    throw;
  }
}

// The same for a database file that opening itself may create (a new one, or a copy of the
// legacy file).
std::shared_ptr<DatabaseManager> open_database_or_remove_new_file(App& app, const fs::path& data_folder) {
  return open_database_removing_on_failure(app, data_folder, !platform::entry_exists(data_folder / database_file_name));
}

// One library is set up at a time, and whether this is the first launch is answered only once a
// setup under way has ended: two first-run pages (the main window and a browser tab) would
// otherwise open and migrate the same new file together, and the second, seeing the file already
// there, would go on while the library is not open yet.
struct DatabaseSetupGate {
  std::mutex mutex;
};

std::unique_lock<std::mutex> hold_database_setup(App& app) {
  return std::unique_lock(app.state().get_or_make<DatabaseSetupGate>()->mutex);
}

void emit_database_initialized(App& app) {
  app.events().emit<"database-initialized">();
}

void import_and_initialize_database(App& app, const std::string& legacy_path) {
  auto setup = hold_database_setup(app);
  LOG_INFO(commands_log, "Starting import of legacy database from: {}", legacy_path);
  std::shared_ptr<DatabaseManager> manager;
  try {
    auto data_folder = app.data_dir();
    if (!data_folder) throw DatabaseError::from_io("failed to get app data dir: " + data_folder.error());
    if (auto made = platform::ensure_private_dir(*data_folder); !made) throw DatabaseError::from_io(made.error());
    auto destination = *data_folder / database_file_name;
    bool copied = false;
    {
      // Checked before anything is copied: a file that is no library never becomes one.
      auto source = open_legacy_library(legacy_path);
      // The copy goes to the library's own name only: a legacy file in the data folder is the
      // user's old library and stays as it is. A library in use is kept, and the import adds nothing.
      if (!platform::entry_exists(destination)) {
        LOG_INFO(manager_log_target, "Copying legacy database from {} to {}", legacy_path, destination.string());
        copied = copy_library(source, destination);
      }
    }
    manager = open_database_removing_on_failure(app, *data_folder, copied);
  } catch (const DatabaseError& error) {
    LOG_ERROR(commands_log, "Failed to import legacy database: {}", error.what());
    throw CommandError(std::string("Failed to import database: ") + error.what());
  }
  app.state().manage(std::make_shared<AppState>(AppState{manager}));
  LOG_INFO(commands_log, "Legacy database imported and initialized successfully");
  setup.unlock();
  emit_database_initialized(app);
}

void initialize_fresh_database(App& app) {
  auto setup = hold_database_setup(app);
  LOG_INFO(commands_log, "Initializing fresh database");
  std::shared_ptr<DatabaseManager> manager;
  try {
    auto data_folder = app.data_dir();
    if (!data_folder) throw DatabaseError::from_io("failed to get app data dir: " + data_folder.error());
    manager = open_database_or_remove_new_file(app, *data_folder);
  } catch (const DatabaseError& error) {
    LOG_ERROR(commands_log, "Failed to initialize fresh database: {}", error.what());
    throw CommandError(std::string("Failed to initialize database: ") + error.what());
  }
  app.state().manage(std::make_shared<AppState>(AppState{manager}));
  auto& pool = *manager->pool();
  // Defaults go only where nothing is stored: called again on a library in use, this must not
  // throw away the models the user chose.
  try {
    if (get_settings_row(pool))
      LOG_INFO(commands_log, "Keeping the stored summary model config");
    else
      save_model_config(pool, {.provider = "builtin-ai",
                               .model = proposed_builtin_model(app),
                               .whisper_model = "large-v3"});
  } catch (const DatabaseError& error) {
    LOG_ERROR(commands_log, "Failed to set default summary model config: {}", error.what());
  }
  try {
    if (get_transcript_settings_row(pool))
      LOG_INFO(commands_log, "Keeping the stored transcription model config");
    else
      save_transcript_settings(pool, new_library_speech_provider, new_library_speech_model);
  } catch (const DatabaseError& error) {
    LOG_ERROR(commands_log, "Failed to set default transcription model config: {}", error.what());
  }
  LOG_INFO(commands_log, "Fresh database initialized successfully with default models");
  setup.unlock();
  emit_database_initialized(app);
}

template <class F>
auto blocking(CommandContext& ctx, F&& work) {
  return ctx.app().runtime().run_blocking(std::forward<F>(work));
}

}  // namespace

void register_database_commands(CommandTable& table) {
  table.add("check_first_launch", RunMode::task, [](CommandContext& ctx) {
    auto folder = data_folder_or_throw(ctx.app());
    return ctx.app().runtime().run_blocking([&] {
      auto setup = hold_database_setup(ctx.app());
      return is_first_launch(folder);
    });
  });
  table.add("get_database_directory", RunMode::task,
            [](CommandContext& ctx) { return data_folder_or_throw(ctx.app()).string(); });
  table.add("open_database_folder", RunMode::task, [](CommandContext& ctx) {
    auto folder = data_folder_or_throw(ctx.app());
    auto opener = ctx.state<platform::Opener>("opener");
    if (!platform::entry_exists(folder)) {
      std::error_code error;
      fs::create_directories(folder, error);
      if (error)
        throw CommandError(folder_failure_text(interface_language(ctx.app()), commands_log, "folder.createFailed", {}, error.value()));
    }
    if (auto opened = opener->open_folder(folder); !opened)
      throw CommandError(folder_open_failure(interface_language(ctx.app()), commands_log, folder.string(), opened.error()));
    LOG_INFO(commands_log, "Opened database folder: {}", folder.string());
  });
  table.add("select_legacy_database_path", RunMode::task, [](CommandContext& ctx) {
    LOG_INFO(commands_log, "Opening dialog to select legacy database location");
    auto chosen = choose_file(ctx.app(), commands_log,
                              {.title = app_text(ctx.app(), "fileDialog.databaseFile"),
                               .filters = {{app_text(ctx.app(), "fileDialog.databaseFilter"), {"db"}}}});
    if (!chosen) {
      LOG_INFO(commands_log, "User cancelled file selection");
      return std::optional<std::string>();
    }
    LOG_INFO(commands_log, "User selected path: {}", chosen->string());
    return std::optional(chosen->string());
  });
  table.add("detect_legacy_database", RunMode::task, [](CommandContext& ctx, Arg<"selectedPath", std::string> selected) {
    return blocking(ctx, [&] { return detect_legacy_database(*selected); });
  });
  table.add("check_default_legacy_database", RunMode::task, [](CommandContext& ctx) -> std::optional<std::string> {
    auto candidate = data_folder_or_throw(ctx.app()) / legacy_database_file_name;
    LOG_INFO(commands_log, "Checking for default legacy database at: {}", candidate.string());
    if (is_file(candidate)) {
      LOG_INFO(commands_log, "Found default legacy database: {}", candidate.string());
      return candidate.string();
    }
    LOG_INFO(commands_log, "No default legacy database found");
    return std::nullopt;
  });
  table.add("import_and_initialize_database", RunMode::task,
            [](CommandContext& ctx, Arg<"legacyDbPath", std::string> legacy_path) {
              blocking(ctx, [&] { import_and_initialize_database(ctx.app(), *legacy_path); });
            });
  table.add("initialize_fresh_database", RunMode::task, [](CommandContext& ctx) {
    blocking(ctx, [&] { initialize_fresh_database(ctx.app()); });
  });
  table.add("meeting_durations", RunMode::task, [](CommandContext& ctx) {
    auto state = ctx.state<AppState>("state");
    // Built as JSON in key order: a record's writer would search the keys at each of 100,000 inserts.
    auto durations = blocking(ctx, [&] { return meeting_durations(*state->db_manager->pool()); });
    return JsonAs<std::map<std::string, double>>{std::move(durations)};
  });
}

}  // namespace tovrinax::database

#include "database/setup.hpp"

#include "core/app.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "database/summary_repository.hpp"
#include "platform/paths.hpp"
#include "records/speech_providers.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

#include <asio/steady_timer.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace tovrinax::database {

namespace {

constexpr auto setup_log = setup_log_target;

// A stored choice of the retired speech engine becomes the SenseVoice engine; the flag file tells
// the speech settings to show the notice once.
void replace_parakeet(ConnectionPool& pool, const std::filesystem::path& data_folder) {
  std::optional<std::string> provider;
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT provider FROM transcript_settings WHERE id = '1'");
    if (row.step() && row.column_type(0) == ValueType::text) provider = row.get<std::string>(0);
  } catch (const DatabaseError& error) {
    LOG_WARN(setup_log, "Could not read the speech engine setting to replace Parakeet: {}", error.what());
    return;
  }
  if (provider != speech_providers::parakeet) return;
  try {
    save_transcript_settings(pool, speech_providers::sherpa, "sensevoice-int8");
  } catch (const DatabaseError& error) {
    LOG_WARN(setup_log, "Parakeet 設定遷移失敗：{}", error.what());
    return;
  }
  LOG_INFO(setup_log, "Parakeet 已移除：轉錄設定改成 SenseVoice 輕量版");
  (void)platform::write_file_atomic(data_folder / std::string(parakeet_flag_file_name), "1");
}

void close_interrupted_summaries(ConnectionPool& pool) {
  try {
    auto count = reset_interrupted_summaries(pool);
    if (count > 0) LOG_INFO(setup_log, "{} interrupted summaries were reset", count);
  } catch (const DatabaseError& error) {
    LOG_WARN(setup_log, "Interrupted summaries could not be reset: {}", error.what());
  }
  // A translation the program stopped in would otherwise read as running for good: the page would
  // offer neither a new run nor a retry.
  try {
    auto count = reset_interrupted_summary_translations(pool);
    if (count > 0) LOG_INFO(setup_log, "{} interrupted summary translations were closed", count);
  } catch (const DatabaseError& error) {
    LOG_WARN(setup_log, "Interrupted summary translations could not be closed: {}", error.what());
  }
}

void seed_demo(ConnectionPool& pool, const std::filesystem::path& data_folder, bool release_candidate,
               const DemoSeeder& seed) {
  const char* demo = std::getenv("TOVRINAX_DEMO");
  if (!release_candidate || !demo || std::string_view(demo) != "1") return;
  if (!seed) {
    LOG_WARN(setup_log, "Demo meetings could not be created: {}", "this build has no demo meetings");
    return;
  }
  auto created = seed(pool, data_folder / "demo-meetings");
  if (created) {
    LOG_INFO(setup_log, "{} demo meetings were created", *created);
  } else {
    LOG_WARN(setup_log, "Demo meetings could not be created: {}", created.error());
  }
}

// What opening the library found: a first start (nothing opened), the library, or why it failed
// (for the log, and the catalogue key that tells the user).
struct LibraryOpened {
  bool first_launch = false;
  std::shared_ptr<DatabaseManager> manager;
  std::string error;
  std::string_view for_user;
};

// Another program's lock, a file SQLite cannot read as a library, or anything else (a folder that
// cannot be written, a full disk): each with its own next step, none with SQLite's English.
std::string_view not_opened_key(const DatabaseError& error) {
  int primary = error.sqlite_code() & 0xff;
  bool damaged = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ||
                 std::string_view(error.what()).find("malformed") != std::string_view::npos;
  return error.is_busy() ? "startup.libraryBusy" : damaged ? "startup.libraryDamaged" : "startup.libraryNotOpened";
}

LibraryOpened open_library(const std::filesystem::path& data_folder, LanguageSource language) {
  // A copy into the library that a crash cut off; without a library this is a first start again.
  remove_unfinished_copies(data_folder);
  if (is_first_launch(data_folder)) return {.first_launch = true};
  std::shared_ptr<DatabaseManager> manager;
  try {
    manager = open_database(data_folder, language);
  } catch (const DatabaseError& error) {
    return {.error = std::string("Failed to initialize database manager: ") + error.what(),
            .for_user = not_opened_key(error)};
  }
  // The start's own repairs wait no longer for another program's lock than the opening did; what
  // they leave undone is done at a later start.
  auto& pool = *manager->pool();
  pool.set_busy_timeout(opening_lock_wait);
  replace_parakeet(pool, data_folder);
  close_interrupted_summaries(pool);
  pool.set_busy_timeout(pool.connection_options().busy_timeout);
  return {.manager = std::move(manager)};
}

// The opening started ahead, until the start takes it: taken, it no longer holds the library.
struct LibraryOpenedAhead {
  std::mutex mutex;
  std::optional<std::future<LibraryOpened>> opened;

  std::optional<std::future<LibraryOpened>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(opened, std::nullopt);
  }
};

}  // namespace

void emit_first_launch_detected(App& app) {
  auto timer = std::make_shared<asio::steady_timer>(app.runtime().io(), std::chrono::milliseconds(500));
  timer->async_wait([timer, app = app.shared_from_this()](const std::error_code& error) {
    if (error) return;
    app->events().emit<"first-launch-detected">();
    LOG_INFO(setup_log, "Emitted first-launch-detected after delay");
  });
}

void open_library_ahead(App& app) {
  if (app.state().try_get<AppState>()) return;  // already open: a second manager would never be taken
  auto data_folder = app.data_dir();
  if (!data_folder) return;  // the start reports it
  auto ahead = std::make_shared<LibraryOpenedAhead>();
  if (!app.state().manage(ahead)) return;
  std::packaged_task<LibraryOpened()> opening(
      [folder = *data_folder, language = app.state().get_or_make<InterfaceLanguageSetting>()] {
        set_current_thread_name("open-library");
        return open_library(folder, language);
      });
  auto opened = opening.get_future();
  try {
    std::thread(std::move(opening)).detach();
  } catch (const std::system_error& error) {
    LOG_WARN(setup_log, "The library is opened when the start gets to it: {}", error.what());
    return;
  }
  std::lock_guard lock(ahead->mutex);
  ahead->opened = std::move(opened);
}

std::expected<void, std::string> initialize_database(App& app, const DatabaseStartupOptions& options) {
  auto data_folder = app.data_dir();
  if (!data_folder) return std::unexpected("failed to get app data dir: " + data_folder.error());
  auto ahead = app.state().try_get<LibraryOpenedAhead>();
  auto opening = ahead ? ahead->take() : std::nullopt;
  auto opened = opening ? opening->get()
                        : open_library(*data_folder, app.state().get_or_make<InterfaceLanguageSetting>());
  if (opened.first_launch) {
    LOG_INFO(setup_log, "First launch detected - will notify window when ready");
    emit_first_launch_detected(app);
    return {};
  }
  if (!opened.manager) {
    // Worded now, not where the opening ran ahead: the saved interface language is loaded by now.
    auto language = interface_language(app);
    app.state().manage(std::make_shared<LibraryNotOpened>(LibraryNotOpened{
        .title = lookup_message(language, "startup.libraryTitle"),
        .message = lookup_message(language, opened.for_user,
                                  {{"path", (*data_folder / database_file_name).string()}})}));
    return std::unexpected(opened.error);
  }
  auto seeding = app.state().try_get<DemoSeeding>();
  seed_demo(*opened.manager->pool(), *data_folder, is_release_candidate(app.config()),
            options.seed_demo_meetings ? options.seed_demo_meetings
            : seeding                  ? seeding->seed
                                       : DemoSeeder{});
  app.state().manage(std::make_shared<AppState>(AppState{opened.manager}));
  LOG_INFO(setup_log, "Database initialized successfully");
  return {};
}

}  // namespace tovrinax::database

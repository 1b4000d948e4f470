// A headless application whose data folder is a fresh temporary folder, with the services the
// database commands reach as managed state (in-memory secrets, headless dialog, recording opener).
#pragma once

#include "database/commands.hpp"
#include "database/database.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/secret_store.hpp"
#include "testing/headless_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovrinax::database::testing {

// Each test gets its own application: the constructor points XDG_DATA_HOME at a temporary
// directory, builds the app, registers the database commands and manages doubles of the desktop
// services. Tests send commands through `call` and can inspect the doubles, which the fixture also
// holds. The destructor cleans up the database before stopping the runtime.
class AppWithDataFolder : public ::testing::Test {
 protected:
  AppWithDataFolder() {
    ::setenv("XDG_DATA_HOME", data_home_.path().c_str(), 1);
    app_ = tovrinax::testing::make_test_app();
    register_database_commands(app_->commands());
    data_ = app_->data_dir().value();
    // Managed under the interface type, while the member keeps the headless type for tests to use.
    app_->state().manage<platform::FileChooser>(chooser_);
    app_->state().manage<platform::Opener>(opener_);
    app_->state().manage(std::make_shared<platform::Credentials>(secrets_, "Tovrinax"));
  }
  ~AppWithDataFolder() override {
    // The constructor manages no AppState, so a test that never led to one skips this.
    if (auto state = app_->state().try_get<AppState>()) state->db_manager->cleanup_database();
    app_->runtime().stop();
    ::unsetenv("XDG_DATA_HOME");
  }

  CommandResult call(std::string name, Json args = Json::object()) {
    return tovrinax::testing::call(*app_, std::move(name), std::move(args));
  }

  tovrinax::testing::CapturedLog log_;
  // Declared before `app_`, hence destroyed after it.
  tovrinax::testing::TempDir data_home_;
  std::shared_ptr<App> app_;
  std::filesystem::path data_;
  std::shared_ptr<platform::HeadlessFileChooser> chooser_ = std::make_shared<platform::HeadlessFileChooser>();
  std::shared_ptr<platform::RecordingOpener> opener_ = std::make_shared<platform::RecordingOpener>();
  std::shared_ptr<platform::MemorySecretStore> secrets_ = std::make_shared<platform::MemorySecretStore>();
};

}  // namespace tovrinax::database::testing

// What the command groups of the meetings data interface share: blocking work off the task
// threads, the database pool and the secrets of the running program.
#pragma once

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "platform/secret_store.hpp"
#include "records/record.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace tovrinax::api {

inline constexpr std::string_view log_target = "app_lib::api::api";

// What a command that stored a change answers: "success" and a line for the log.
struct StoredNote {
  std::string status;
  std::string message;
};
constexpr auto record_layout(std::type_identity<StoredNote>) {
  return record<StoredNote>("StoredNote", field<&StoredNote::status>("status"), field<&StoredNote::message>("message"));
}

// Runs `work` on the blocking pool; SQLite, files and HTTP calls block.
template <class F>
auto blocking(CommandContext& ctx, F&& work) {
  return ctx.app().runtime().run_blocking(std::forward<F>(work));
}

// The pool of the open database, kept alive by the returned handle; rejects the call while the
// database is not open.
inline std::shared_ptr<database::ConnectionPool> database_pool(CommandContext& ctx) {
  return ctx.state<database::AppState>("state")->db_manager->pool();
}

inline std::shared_ptr<platform::Credentials> credentials(CommandContext& ctx) {
  return ctx.state<platform::Credentials>("credentials");
}

// Only whether the pages sent a token is ever logged; the token itself is used for nothing.
inline bool auth_present(CommandContext& ctx) { return ctx.arg<std::optional<std::string>>("authToken").has_value(); }

void register_meeting_commands(CommandTable& table);
void register_meeting_audio_commands(CommandTable& table);
void register_speaker_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);
void register_backend_commands(CommandTable& table);
void register_open_commands(CommandTable& table);
void register_endpoint_probe_command(CommandTable& table);

}  // namespace tovrinax::api

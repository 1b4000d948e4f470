#include "packages/register.hpp"

#include "audio/recordings_folder.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "packages/export.hpp"
#include "packages/import.hpp"
#include "platform/desktop/dialogs.hpp"
#include "records/record.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tovrinax::packages {

namespace fs = std::filesystem;

namespace {

// The import under way, which the page's Stop button ends; one at a time.
struct PackageImportState {
  std::mutex lock;
  std::optional<std::stop_source> running;
};

// The platform's file dialog with the one package filter; none when cancelled or unavailable.
std::optional<fs::path> choose_package_file(App& app, bool save, std::string suggested_name = {}) {
  auto chooser = app.state().try_get<platform::FileChooser>();
  if (!chooser) return std::nullopt;
  platform::OpenFileOptions options{.title = lookup_message_current_language(save ? "fileDialog.packageSave" : "fileDialog.packageOpen"),
                                    .filters = {{"Mirola", {"qvpkg"}}},
                                    .save = save,
                                    .suggested_name = std::move(suggested_name)};
  return app.runtime().run_blocking([&] { return chooser->open_file(options); });
}

std::string default_package_name() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return fmt::format("Mirola_{}.qvpkg", date);
}

Json qvpkg_export(CommandContext& ctx) {
  auto meeting_ids = ctx.arg<std::vector<std::string>>("meetingIds");
  auto include_audio = ctx.arg<bool>("includeAudio");
  auto chosen = choose_package_file(ctx.app(), true, default_package_name());
  if (!chosen) return nullptr;
  auto pool = database::command_pool(ctx);
  if (meeting_ids.empty()) throw CommandError("no_meetings");
  const std::string version = ctx.app().config().version;
  auto result = ctx.app().runtime().run_blocking(
      [&] {
        return export_package(
            *pool, {.meeting_ids = meeting_ids, .include_audio = include_audio, .chosen = *chosen, .app_version = version});
      });
  if (!result) throw CommandError(result.error());
  Json answer = Json::object();
  answer["path"] = result->path;
  answer["meetings"] = result->meetings;
  answer["audio_files"] = result->audio_files;
  answer["bytes"] = result->bytes;
  return answer;
}

Json qvpkg_pick(CommandContext& ctx) {
  auto chosen = choose_package_file(ctx.app(), false);
  if (!chosen) return nullptr;
  auto pool = database::command_pool(ctx);
  auto preview = ctx.app().runtime().run_blocking([&] { return preview_package(*pool, *chosen); });
  if (!preview) throw CommandError(preview.error());
  Json meetings = Json::array();
  for (const auto& meeting : preview->meetings) {
    Json item = Json::object();
    item["id"] = meeting.id;
    item["title"] = meeting.title;
    item["exists"] = meeting.exists;
    item["has_audio"] = meeting.has_audio;
    meetings.push_back(std::move(item));
  }
  Json answer = Json::object();
  answer["path"] = preview->path;
  answer["app_version"] = preview->app_version;
  answer["exported_at"] = preview->exported_at;
  answer["meetings"] = std::move(meetings);
  return answer;
}

Json qvpkg_import(CommandContext& ctx) {
  auto path = ctx.arg<std::string>("path");
  auto policy_text = ctx.arg<std::string>("policy");
  auto policy = conflict_policy_from(policy_text);
  if (!policy)
    throw CommandError(invalid_args_message(
        "policy", ctx.command(),
        fmt::format("unknown variant `{}`, expected one of `overwrite`, `copy`, `skip`", policy_text)));
  auto pool = database::command_pool(ctx);
  auto recordings = audio::recordings_folder();
  auto state = ctx.app().state().get_or_make<PackageImportState>();
  std::stop_source stop;
  {
    std::lock_guard lock(state->lock);
    if (state->running) throw CommandError(message_text("qvpkg.importRunning"));
    state->running = stop;
  }
  struct Leave {
    PackageImportState& state;
    ~Leave() {
      std::lock_guard lock(state.lock);
      state.running.reset();
    }
  } leave{*state};
  PackageImportControl control{.stop = stop.get_token(), .progress = [&](const PackageImportProgress& progress) {
                                 (void)ctx.app().events().emit("qvpkg-import-progress",
                                                               Json{{"stage", progress.stage},
                                                                    {"done", progress.done},
                                                                    {"total", progress.total}});
                               }};
  auto result =
      ctx.app().runtime().run_blocking([&] { return import_package(*pool, recordings, path, *policy, control); });
  if (!result) throw CommandError(result.error());
  (void)ctx.app().events().emit("meetings-imported", Json(result->meeting_ids));
  Json answer = Json::object();
  answer["stopped"] = result->stopped;
  answer["imported"] = result->imported;
  answer["overwritten"] = result->overwritten;
  answer["copied"] = result->copied;
  answer["skipped"] = result->skipped;
  answer["audio_files"] = result->audio_files;
  answer["meeting_ids"] = result->meeting_ids;
  // What the package held that its columns could not take, and what was written instead.
  Json repairs = Json::array();
  for (const auto& repair : result->repairs) repairs.push_back(Json(package_repair_json(repair)));
  answer["repairs"] = std::move(repairs);
  return answer;
}

}  // namespace

void register_packages(App& app) {
  auto& commands = app.commands();
  commands.add("qvpkg_export", RunMode::task, qvpkg_export);
  commands.add("qvpkg_pick", RunMode::task, qvpkg_pick);
  commands.add("qvpkg_import", RunMode::task, qvpkg_import);
  commands.add("qvpkg_import_stop", RunMode::task, [](CommandContext& ctx) -> Json {
    auto state = ctx.app().state().get_or_make<PackageImportState>();
    std::lock_guard lock(state->lock);
    if (state->running) state->running->request_stop();
    return state->running.has_value();
  });
}

}  // namespace tovrinax::packages

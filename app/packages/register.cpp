#include "packages/register.hpp"

#include "audio/ffmpeg.hpp"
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
#include "records/local_time.hpp"
#include "records/record.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tovrinax::packages {

namespace fs = std::filesystem;

constexpr auto record_layout(std::type_identity<PackageExportResult>) {
  using R = PackageExportResult;
  return record<R>("PackageExportResult", field<&R::path>("path"), field<&R::meetings>("meetings"),
                   field<&R::audio_files>("audio_files"), field<&R::bytes>("bytes"));
}

constexpr auto record_layout(std::type_identity<PackageMeetingPreview>) {
  using M = PackageMeetingPreview;
  return record<M>("PackageMeetingPreview", field<&M::id>("id"), field<&M::title>("title"),
                   field<&M::exists>("exists"), field<&M::has_audio>("has_audio"), field<&M::in_trash>("in_trash"));
}

constexpr auto record_layout(std::type_identity<PackagePreview>) {
  using P = PackagePreview;
  return record<P>("PackagePreview", field<&P::path>("path"), field<&P::app_version>("app_version"),
                   field<&P::exported_at>("exported_at"), field<&P::meetings>("meetings"));
}

namespace {

// A value of the package that its column could not take as it was, and what was written instead.
struct RepairLine {
  std::string meeting_id;
  std::string meeting_title;
  std::string table;
  std::string column;
  std::string problem;
  std::string given;
  Json now;  // the column's value instead: a text, a number or null
  std::uint64_t limit = 0;
};

constexpr auto record_layout(std::type_identity<RepairLine>) {
  using L = RepairLine;
  return record<L>("PackageRepair", field<&L::meeting_id>("meeting_id"), field<&L::meeting_title>("meeting_title"),
                   field<&L::table>("table"), field<&L::column>("column"), field<&L::problem>("problem"),
                   field<&L::given>("given"), field<&L::now>("now"), field<&L::limit>("limit"));
}

// What an import did, with its repairs.
struct ImportAnswer {
  bool stopped = false;
  std::uint64_t imported = 0;
  std::uint64_t overwritten = 0;
  std::uint64_t copied = 0;
  std::uint64_t skipped = 0;
  std::uint64_t skipped_in_trash = 0;
  std::uint64_t audio_files = 0;
  std::vector<std::string> meeting_ids;
  std::vector<RepairLine> repairs;
};

constexpr auto record_layout(std::type_identity<ImportAnswer>) {
  using A = ImportAnswer;
  return record<A>("PackageImportResult", field<&A::stopped>("stopped"), field<&A::imported>("imported"),
                   field<&A::overwritten>("overwritten"), field<&A::copied>("copied"), field<&A::skipped>("skipped"),
                   field<&A::skipped_in_trash>("skipped_in_trash"), field<&A::audio_files>("audio_files"),
                   field<&A::meeting_ids>("meeting_ids"), field<&A::repairs>("repairs"));
}

// The import under way, which the page's Stop button ends; one at a time.
struct PackageImportState {
  std::mutex lock;
  std::optional<std::stop_source> running;
};

// The platform's file dialog with the one package filter; none when cancelled or unavailable.
std::optional<fs::path> choose_package_file(App& app, bool save, std::string suggested_name = {}) {
  auto chooser = app.state().try_get<platform::FileChooser>();
  if (!chooser) return std::nullopt;
  platform::OpenFileOptions options{.title = app_text(app, save ? "fileDialog.packageSave" : "fileDialog.packageOpen"),
                                    .filters = {{"Mirola", {"qvpkg"}}},
                                    .save = save,
                                    .suggested_name = std::move(suggested_name)};
  return app.runtime().run_blocking([&] { return chooser->open_file(options); });
}

std::string default_package_name() {
  std::time_t now = std::time(nullptr);
  const std::tm local = tovrinax::local_time(now);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return fmt::format("Mirola_{}.qvpkg", date);
}

// None when the user cancelled the dialog.
std::optional<PackageExportResult> qvpkg_export(CommandContext& ctx, Arg<"meetingIds", std::vector<std::string>> meeting_ids,
                                                Arg<"includeAudio", bool> include_audio) {
  auto chosen = choose_package_file(ctx.app(), true, default_package_name());
  if (!chosen) return std::nullopt;
  auto pool = database::command_pool(ctx);
  if (meeting_ids->empty()) throw CommandError("no_meetings");
  const std::string version = ctx.app().config().version;
  auto result = ctx.app().runtime().run_blocking(
      [&] {
        return export_package(
            *pool, {.meeting_ids = *meeting_ids, .include_audio = *include_audio, .chosen = *chosen, .app_version = version});
      });
  if (!result) throw CommandError(result.error());
  return std::move(*result);
}

// None when the user cancelled the dialog.
std::optional<PackagePreview> qvpkg_pick(CommandContext& ctx) {
  auto chosen = choose_package_file(ctx.app(), false);
  if (!chosen) return std::nullopt;
  auto pool = database::command_pool(ctx);
  auto preview = ctx.app().runtime().run_blocking([&] { return preview_package(*pool, *chosen); });
  if (!preview) throw CommandError(preview.error());
  return std::move(*preview);
}

// The policy is read here, so that an unknown one is refused in the words of the argument rules.
ImportAnswer qvpkg_import(CommandContext& ctx, Arg<"path", std::string> path, Arg<"policy", std::string> policy_text) {
  auto policy = conflict_policy_from(*policy_text);
  if (!policy)
    throw CommandError(invalid_args_message(
        "policy", ctx.command(),
        fmt::format("unknown variant `{}`, expected one of `overwrite`, `copy`, `skip`", *policy_text)));
  auto pool = database::command_pool(ctx);
  auto state = ctx.app().state().get_or_make<PackageImportState>();
  std::stop_source stop;
  {
    std::lock_guard lock(state->lock);
    if (state->running) throw CommandError(app_text(ctx.app(), "qvpkg.importRunning"));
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
                                 ctx.app().events().emit("qvpkg-import-progress",
                                                         Json{{"stage", progress.stage},
                                                              {"done", progress.done},
                                                              {"total", progress.total}});
                               },
                               .language = interface_language(ctx.app()),
                               .program = ctx.app().config().identifier};
  // Told only of an import that runs.
  auto recordings = audio::recordings_folder_for_import(ctx.app());
  auto ffmpeg = audio::ffmpeg_location(ctx.app());
  auto result = ctx.app().runtime().run_blocking(
      [&] { return import_package(*ffmpeg, *pool, recordings, *path, *policy, control); });
  if (!result) {
    database::resume_index_build(ctx.app());
    throw CommandError(result.error());
  }
  ctx.app().events().emit("meetings-imported", Json(result->meeting_ids));
  ImportAnswer answer{.stopped = result->stopped,
                      .imported = result->imported,
                      .overwritten = result->overwritten,
                      .copied = result->copied,
                      .skipped = result->skipped,
                      .skipped_in_trash = result->skipped_in_trash,
                      .audio_files = result->audio_files,
                      .meeting_ids = result->meeting_ids,
                      .repairs = {}};
  for (const auto& [meeting_id, meeting_title, repair] : result->repairs)
    answer.repairs.push_back({meeting_id, meeting_title, repair.table, repair.column,
                              std::string(database::problem_name(repair.problem)), repair.given, Json(repair.now),
                              repair.limit});
  return answer;
}

}  // namespace

void register_packages(App& app) {
  // No import can run before the start steps end: a staging folder found now belongs to an import
  // that was killed.
  app.on_start(StartStage::with_database, [](App& app) {
    for (const auto& root : audio::all_recording_roots(app)) remove_left_import_staging(root);
  });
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

#include "packages/register.hpp"

#include "audio/decode/playable.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/recording/unsaved_recordings.hpp"
#include "audio/recordings_folder.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "packages/export.hpp"
#include "packages/import.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/paths.hpp"
#include "records/local_time.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "records/text_basics.hpp"
#include "text/file_dialog.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tovrinax::packages {

namespace fs = std::filesystem;
constexpr std::string_view packages_log = "app_lib::qvpkg";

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
  std::vector<std::string> project_notices;  // the package's projects that could not be read, in the user's words
  std::vector<std::string> recording_notices;  // the recordings it lists for its meetings and lacks, in the user's words
};

constexpr auto record_layout(std::type_identity<ImportAnswer>) {
  using A = ImportAnswer;
  return record<A>("PackageImportResult", field<&A::stopped>("stopped"), field<&A::imported>("imported"),
                   field<&A::overwritten>("overwritten"), field<&A::copied>("copied"), field<&A::skipped>("skipped"),
                   field<&A::skipped_in_trash>("skipped_in_trash"), field<&A::audio_files>("audio_files"),
                   field<&A::meeting_ids>("meeting_ids"), field<&A::repairs>("repairs"),
                   field<&A::project_notices>("project_notices"), field<&A::recording_notices>("recording_notices"));
}

// The record of the import under way in the data folder: written as it starts and after each
// commit, removed as it ends, however it ends. One found at a start is an import a crash or a kill
// cut short; it says what was kept of it. Written after the commit it counts, so a kill between
// the two counts the meetings of that last commit short.
constexpr std::string_view import_record_name = "package-import.json";

std::optional<fs::path> import_record_path(App& app) {
  auto data = app.data_dir();
  if (!data) return std::nullopt;
  return *data / import_record_name;
}

void write_import_record(const fs::path& record, const std::string& path, std::string_view policy, std::uint64_t imported,
                         std::optional<std::uint64_t> total) {
  Json value{{"path", path}, {"policy", policy}, {"imported", imported}, {"total", total ? Json(*total) : Json(nullptr)}};
  if (auto written = write_file_kept(record, write_json(value)); !written)
    LOG_WARN(packages_log, "qvpkg: the record of the import under way could not be written: {}", written.error());
}

// At a start: an import whose record is still there was cut short; the pages hear of it with what
// it imported and how to finish it.
void tell_cut_short_import(App& app) {
  auto record = import_record_path(app);
  if (!record) return;
  auto text = platform::read_whole_file(*record);
  if (!text) return;
  platform::remove_file_quietly(*record);
  Json value;
  try {
    value = parse_json(*text);
  } catch (const std::exception& error) {
    LOG_WARN(packages_log, "qvpkg: the record of an import cut short does not read: {}", error.what());
    return;
  }
  if (!value.is_object() || !value.value("path", Json()).is_string()) return;
  const std::string path = value["path"].get<std::string>();
  audio::UnfinishedImport unfinished{.kind = "package",
                                     .title = utf8_lossy(fs::path(path).filename().string()),
                                     .path = path,
                                     .policy = value.value("policy", std::string("copy")),
                                     .imported = value.value("imported", std::uint64_t{0})};
  if (auto total = value.find("total"); total != value.end() && total->is_number_unsigned())
    unfinished.total = total->get<std::uint64_t>();
  LOG_WARN(packages_log, "qvpkg: an import was cut short; {} of its meetings are in the library", *unfinished.imported);
  audio::keep_unfinished_import(app, std::move(unfinished));
}

// The import under way, which the page's Stop button ends; one at a time.
struct PackageImportState {
  std::mutex lock;
  std::optional<std::stop_source> running;
};

// The platform's file dialog with the one package filter; none when cancelled or unavailable.
std::optional<fs::path> choose_package_file(App& app, bool save, std::string suggested_name = {}) {
  platform::OpenFileOptions options{.title = app_text(app, save ? "fileDialog.packageSave" : "fileDialog.packageOpen"),
                                    .filters = {{"Mirola", {"qvpkg"}}},
                                    .save = save,
                                    .suggested_name = std::move(suggested_name)};
  return choose_file(app, packages_log, options);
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
  // A folder's name typed into the save prompt: the package could never take its place, so the
  // user is told to give a file name before anything is written.
  if (auto folder = folder_chosen_as_file(ctx.app(), *chosen)) throw CommandError("disk|" + *folder);
  const std::string version = ctx.app().config().version;
  auto result = ctx.app().runtime().run_blocking(
      [&] {
        return export_package(
            *pool, {.meeting_ids = *meeting_ids, .include_audio = *include_audio, .chosen = *chosen, .app_version = version});
      });
  if (!result) throw CommandError(result.error());
  return std::move(*result);
}

// None when the user cancelled the dialog. With a path (a package whose import was cut short, to
// finish it) no dialog is shown.
std::optional<PackagePreview> qvpkg_pick(CommandContext& ctx, Arg<"path", std::optional<std::string>> given) {
  auto chosen = *given ? std::optional<fs::path>(**given) : choose_package_file(ctx.app(), false);
  if (!chosen) return std::nullopt;
  auto pool = database::command_pool(ctx);
  auto preview = ctx.app().runtime().run_blocking([&] { return preview_package(*pool, *chosen, interface_language(ctx.app())); });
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
    // Under a code of its own, so the page shows the sentence alone: it is no fault of the package.
    if (state->running) throw CommandError(fmt::format("running|{}", app_text(ctx.app(), "qvpkg.importRunning")));
    state->running = stop;
  }
  // Its record goes as it ends, however it ends: only a crash or a kill leaves it.
  auto record = import_record_path(ctx.app());
  struct Leave {
    PackageImportState& state;
    const std::optional<fs::path>& record;
    ~Leave() {
      if (record) platform::remove_file_quietly(*record);
      std::lock_guard lock(state.lock);
      state.running.reset();
    }
  } leave{*state, record};
  if (record) write_import_record(*record, *path, *policy_text, 0, std::nullopt);
  PackageImportControl control{.stop = stop.get_token(), .progress = [&](const PackageImportProgress& progress) {
                                 ctx.app().events().emit<"qvpkg-import-progress">(progress);
                               },
                               .language = interface_language(ctx.app()),
                               .program = ctx.app().config().identifier,
                               .committed = [&](const PackageImportResult& so_far, std::uint64_t total) {
                                 if (record) write_import_record(*record, *path, *policy_text, so_far.imported, total);
                               }};
  // Told only of an import that runs.
  auto recordings = audio::recordings_folder_for_import(ctx.app());
  auto ffmpeg = audio::ffmpeg_location(ctx.app());
  auto copies = audio::playable_copies(ctx.app());
  auto result = ctx.app().runtime().run_blocking(
      [&] { return import_package(*copies, *ffmpeg, *pool, recordings, *path, *policy, control); });
  if (!result) {
    database::resume_index_build(ctx.app());
    throw CommandError(result.error());
  }
  ctx.app().events().emit<"meetings-imported">(result->meeting_ids);
  // The meetings bring their speakers' names along: the people's meetings count them now, and
  // every window's people page reads them again.
  if (!result->meeting_ids.empty()) ctx.app().events().emit<"people-changed">(PeopleChange{});
  ImportAnswer answer{.stopped = result->stopped,
                      .imported = result->imported,
                      .overwritten = result->overwritten,
                      .copied = result->copied,
                      .skipped = result->skipped,
                      .skipped_in_trash = result->skipped_in_trash,
                      .audio_files = result->audio_files,
                      .meeting_ids = result->meeting_ids,
                      .repairs = {},
                      .project_notices = result->project_notices,
                      .recording_notices = result->recording_notices};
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
    tell_cut_short_import(app);
  });
  auto& commands = app.commands();
  commands.add("qvpkg_export", RunMode::task, qvpkg_export);
  commands.add("qvpkg_pick", RunMode::task, qvpkg_pick);
  commands.add("qvpkg_import", RunMode::task, qvpkg_import);
  commands.add("qvpkg_import_stop", RunMode::task, [](CommandContext& ctx) {
    auto state = ctx.app().state().get_or_make<PackageImportState>();
    std::lock_guard lock(state->lock);
    if (state->running) state->running->request_stop();
    return state->running.has_value();
  });
}

}  // namespace tovrinax::packages

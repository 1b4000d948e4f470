/*
 * Connects the page's commands to the speed-up pack. The handlers share the App's one GpuPackState
 * and push the long work, such as checks, extraction and downloads, onto the runtime's blocking
 * pool. Most answer with a fresh GpuRuntimeStatus, and failures reach the page as error text,
 * often a code ending in "|". An install, a download or a deletion that changes what is usable
 * also recomputes the GPU verdict and emits it as an event.
 */
#include "gpu_runtime/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "gpu_runtime/download.hpp"
#include "gpu_runtime/status.hpp"
#include "gpu_state/gpu_state.hpp"
#include "platform/desktop/dialogs.hpp"
#include "text/failure.hpp"
#include "text/file_dialog.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

namespace fs = std::filesystem;

namespace tovrinax::gpu_runtime {
namespace {

constexpr std::string_view gpu_runtime_log = "app_lib::gpu_runtime";

// Hands back the work's own result, so the call lasts until the work is done. The lambdas below
// that capture locals by reference depend on that.
template <class F>
auto on_blocking_pool(CommandContext& ctx, F&& work) {
  return ctx.app().runtime().run_blocking(std::forward<F>(work));
}

// The App's speed-up pack; its room placed it at registration.
std::shared_ptr<GpuPackState> pack_of(App& app) { return app.state().get_or_make<GpuPackState>(); }

// The sink holds the App weakly: progress that arrives after the App is gone is dropped, and a
// running install does not keep the App alive.
ProgressSink progress_events(App& app) {
  return [handle = app.weak_from_this()](const PackProgress& progress) {
    if (auto app = handle.lock()) app->events().emit<"gpu-runtime-progress">(progress);
  };
}

// A pack that came or went changes the GPU verdict; the pages that depend on it hear it at once
// instead of after a re-detect or the next start.
void refresh_gpu_verdict(App& app) {
  auto state = recompute_gpu_state(*pack_of(app));
  app.events().emit<"gpu-state-changed">(state);
}

// Shared end of install and download. An error leaves through or_fail before the verdict is
// touched, and a pack that only waits for a restart leaves the verdict alone too, since nothing
// usable has changed yet.
GpuRuntimeStatus answer_installed(CommandContext& ctx, std::expected<GpuRuntimeStatus, std::string> result) {
  auto status = or_fail(std::move(result));
  if (status.health == PackHealth::Ready) on_blocking_pool(ctx, [&] { refresh_gpu_verdict(ctx.app()); });
  return status;
}

GpuRuntimeStatus gpu_runtime_status(CommandContext& ctx) {
  return on_blocking_pool(ctx, [pack = pack_of(ctx.app())] { return build_gpu_runtime_status(*pack); });
}

GpuRuntimeStatus gpu_runtime_verify(CommandContext& ctx) {
  return on_blocking_pool(ctx, [pack = pack_of(ctx.app())] {
    // The check writes its outcome into the pack state, from which the status is then built; that
    // is why its return value is not used here and why the status comes last.
    pack->ensure_started();
    verify_pack_files(*pack);
    return build_gpu_runtime_status(*pack);
  });
}

GpuRuntimeStatus gpu_runtime_remove_old(CommandContext& ctx) {
  return on_blocking_pool(ctx, [pack = pack_of(ctx.app())] {
    // Without a runtime root there is nothing to remove, and the caller still gets a status
    // instead of an error.
    if (const auto& root = pack->runtime_root()) remove_old_pack_folders(*root, pack_manifest(*pack)->requirements);
    return build_gpu_runtime_status(*pack);
  });
}

// The archive the user chose; none when the dialog was cancelled.
std::optional<std::string> gpu_runtime_pick_zip(CommandContext& ctx) {
  // Kept in a local because zip_name below refers into it.
  auto manifest = pack_manifest(*pack_of(ctx.app()));
  const auto& zip_name = manifest->requirements.zip_name;
  platform::OpenFileOptions options{.title = app_text(ctx.app(), "fileDialog.gpuPack", {{"name", zip_name}}),
                                    .filters = {{"zip", {"zip"}}}};
  auto chosen = choose_file(ctx.app(), gpu_runtime_log, options);
  if (!chosen) return std::nullopt;
  return chosen->string();
}

GpuRuntimeStatus gpu_runtime_install_zip(CommandContext& ctx, Arg<"path", std::string> path) {
  auto pack = pack_of(ctx.app());
  // Refuses at once instead of waiting when another install or download holds the mark. From here
  // on the mark is this command's to release.
  if (!try_set_pack_busy(*pack, true)) throw CommandError("busy|");
  std::expected<GpuRuntimeStatus, std::string> result = std::unexpected(std::string());
  // An exception becomes an ordinary error text here, so that control still reaches the release of
  // the mark below.
  try {
    result = on_blocking_pool(ctx, [&] { return install_pack_from_zip(*pack, fs::path(*path), progress_events(ctx.app())); });
  } catch (const std::exception& failure) {
    result = std::unexpected(std::string(failure.what()));
  }
  try_set_pack_busy(*pack, false);
  // The status was built while this install still held the mark, so its busy field is read again
  // after the release. The answer comes last because it may throw.
  if (result) result->busy = read_pack_state(*pack).busy;
  return answer_installed(ctx, std::move(result));
}

GpuRuntimeStatus gpu_runtime_download(CommandContext& ctx) {
  // The mark is claimed and released inside download_gpu_pack; claiming it here as well would make
  // every download answer "busy|".
  return answer_installed(
      ctx, on_blocking_pool(ctx, [&] { return download_gpu_pack(interface_language(ctx.app()), net::net_mode(ctx.app()), *pack_of(ctx.app()), progress_events(ctx.app())); }));
}

GpuRuntimeStatus gpu_runtime_delete(CommandContext& ctx) {
  auto result = on_blocking_pool(ctx, [&]() -> std::expected<GpuRuntimeStatus, std::string> {
    auto pack = pack_of(ctx.app());
    const auto& root = pack->runtime_root();
    if (!root) return std::unexpected(std::string("no_root|"));
    auto folder = pack_folder(*root, pack_manifest(*pack)->requirements);
    std::error_code error;
    // symlink_status looks at the entry itself, so a dangling link is removed as well. A folder
    // that does not exist counts as deleted and goes straight on to the state change.
    if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) {
      fs::remove_all(folder, error);
      if (error) return std::unexpected("busy|" + error.message());
    }
    // The flags and the phase change before the verdict is recomputed, so that the verdict and the
    // status built after it describe a pack that is gone.
    pack->ready = false;
    pack->whisper_gpu = false;
    set_gpu_pack_phase(*pack, PackHealth::Missing, {});
    refresh_gpu_verdict(ctx.app());
    return build_gpu_runtime_status(*pack);
  });
  return or_fail(std::move(result));
}

void gpu_runtime_open_folder(CommandContext& ctx) {
  auto root = pack_of(ctx.app())->runtime_root();
  if (!root) throw CommandError("no_root|");
  const auto language = interface_language(ctx.app());
  std::error_code error;
  // Creating the root first lets the folder be opened before anything was installed; an existing
  // folder is no error.
  fs::create_directories(*root, error);
  if (error) throw CommandError(folder_failure_text(language, gpu_runtime_log, "folder.createFailed", {}, error.value()));
  auto opener = ctx.state<platform::Opener>("opener");
  if (auto opened = opener->open_folder(*root); !opened)
    throw CommandError(folder_open_failure(language, gpu_runtime_log, root->string(), opened.error()));
}

void gpu_runtime_dismiss_request(CommandContext& ctx) {
  // The request is an empty marker file in the root. One that is already gone leaves the same
  // result, so the error is ignored.
  if (const auto& root = pack_of(ctx.app())->runtime_root()) {
    std::error_code ignored;
    fs::remove(*root / "download-requested", ignored);
  }
}

}  // namespace

void register_gpu_runtime_commands(CommandTable& table) {
  table.add("gpu_runtime_status", RunMode::task, gpu_runtime_status);
  table.add("gpu_runtime_verify", RunMode::task, gpu_runtime_verify);
  table.add("gpu_runtime_remove_old", RunMode::task, gpu_runtime_remove_old);
  table.add("gpu_runtime_pick_zip", RunMode::task, gpu_runtime_pick_zip);
  table.add("gpu_runtime_install_zip", RunMode::task, gpu_runtime_install_zip);
  table.add("gpu_runtime_delete", RunMode::task, gpu_runtime_delete);
  table.add("gpu_runtime_open_folder", RunMode::task, gpu_runtime_open_folder);
  table.add("gpu_runtime_dismiss_request", RunMode::task, gpu_runtime_dismiss_request);
  table.add("gpu_runtime_download", RunMode::task, gpu_runtime_download);
}

}  // namespace tovrinax::gpu_runtime

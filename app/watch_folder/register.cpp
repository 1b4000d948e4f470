/*
 * Ties the watched-folder service to the program's life and offers its commands to the page. One
 * service instance is created at registration, started once the database is available and stopped
 * at exit; commands reach that same instance through the app state. Commands take a pool from
 * their context and read or change the folder and import rows. Saving, deleting and dismissing
 * then send the update event, after the write, so a page that reloads on it reads the new rows.
 */
#include "watch_folder/register.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/desktop/dialogs.hpp"
#include "text/file_dialog.hpp"
#include "text/messages.hpp"
#include "watch_folder/service.hpp"

#include <algorithm>
#include <filesystem>

namespace tovrinax::watch_folder {
namespace {

std::shared_ptr<WatchFolderService> service_of(CommandContext& ctx) {
  return ctx.state<WatchFolderService>("service");
}


// The folder as stored, with its id.
WatchFolder save_folder(CommandContext& ctx, Arg<"folder", WatchFolder> folder) {
  // The recordings folder is passed as a callable, so it is looked up only if normalising asks for
  // it. A folder that is refused throws here, before anything is written.
  auto pool = database::command_pool(ctx);
  auto normal = normalize_watch_folder(interface_language(ctx.app()), *std::move(folder), [&] { return audio::recordings_folder(ctx.app()); });
  if (!normal) throw CommandError(normal.error());
  const std::string now = database::now_time_stamp();
  // The lambda borrows locals by reference and fills in normal->id, which works because
  // run_blocking returns only when it has finished.
  ctx.app().runtime().run_blocking([&] {
    auto connection = pool->acquire();
    std::optional<std::string> project = normal->project_id;
    // An empty id means a folder not stored yet; otherwise the row with that id is changed and its
    // created_at is left alone.
    if (!normal->id.empty()) {
      auto changed = connection->execute(
          "UPDATE watch_folders SET source_path=?, include_subfolders=?, dest_path=?, mode=?, project_id=?, language=?, "
          "enabled=?, updated_at=? WHERE id=?",
          normal->source_path, std::int64_t{normal->include_subfolders}, normal->dest_path, normal->mode, project,
          normal->language, std::int64_t{normal->enabled}, now, normal->id);
      // No changed row means the id is no longer stored. Throwing here also skips the event and
      // the return of a folder that was not saved.
      if (changed == 0) throw CommandError(app_text(ctx.app(), "watch.notFound"));
    } else {
      normal->id = new_uuid_v4();
      connection->execute(
          "INSERT INTO watch_folders (id, source_path, include_subfolders, dest_path, mode, project_id, language, "
          "enabled, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?)",
          normal->id, normal->source_path, std::int64_t{normal->include_subfolders}, normal->dest_path, normal->mode,
          project, normal->language, std::int64_t{normal->enabled}, now, now);
    }
  });
  emit_watch_folder_updated(ctx.app());
  return *normal;
}

// Only a failed import can be dismissed: the id is looked up among the failed rows, so a pending
// or unknown id deletes nothing and only the event is sent.
void dismiss_import(CommandContext& ctx, Arg<"id", std::string> given_id) {
  const std::string& id = *given_id;
  auto pool = database::command_pool(ctx);
  auto failed = or_fail(list_watch_imports_by_status(*pool, {"failed"}));
  auto row = std::find_if(failed.begin(), failed.end(), [&](const WatchImport& item) { return item.id == id; });
  if (row != failed.end()) {
    ctx.app().runtime().run_blocking([&] {
      auto connection = pool->acquire();
      connection->execute("DELETE FROM watch_imports WHERE id = ?", id);
    });
    // A failed move leaves its path and size in the service's ignored files, and ingest skips a
    // match. Forgetting the path lets a later pass try the file again if it is still at the
    // source. The row here is an element of the local list, so it outlives the DELETE.
    service_of(ctx)->forget_ignored(row->source_path);
  }
  emit_watch_folder_updated(ctx.app());
}

// How many waiting files were let through.
std::uint64_t process_imports(CommandContext& ctx, Arg<"ids", std::optional<std::vector<std::string>>> given_ids) {
  // Without ids every pending file is let through; an empty list lets none through.
  const auto& ids = *given_ids;
  auto pool = database::command_pool(ctx);
  auto service = service_of(ctx);
  return ctx.app().runtime().run_blocking([&] {
    auto pending = or_fail(list_watch_imports_by_status(*pool, {"pending"}));
    std::uint64_t count = 0;
    for (const auto& row : pending) {
      // With a, b and c pending and ids [a, x], only a becomes "waiting" and the count is 1; x is
      // passed over without an error.
      if (ids && std::find(ids->begin(), ids->end(), row.id) == ids->end()) continue;
      or_fail(set_watch_import_status(*pool, row.id, {.status = "waiting"}));
      ++count;
    }
    // This queues all waiting rows, not just those changed above. While a recording runs it
    // returns early, and the rows stay "waiting" for a later cycle.
    or_fail(service->process_waiting(*pool));
    return count;
  });
}

}  // namespace

// The service must be owned by a shared_ptr because start() calls shared_from_this. The start and
// exit hooks each hold a share of it.
void register_watch_folder(App& app) {
  auto service = std::make_shared<WatchFolderService>(app);
  (void)app.state().manage(service);
  app.on_start(StartStage::with_database, [service](App&) { service->start(); });
  // Stopping only sets a flag, which a cycle checks when it begins and before it schedules the
  // next one; a step under way runs to its end.
  app.on_exit([service](App&) { service->stop(); });

  auto& table = app.commands();
  table.add("watch_folder_save", RunMode::task, save_folder);
  table.add("watch_folder_delete", RunMode::task, [](CommandContext& ctx, Arg<"id", std::string> id) {
    auto pool = database::command_pool(ctx);
    ctx.app().runtime().run_blocking([&] {
      auto connection = pool->acquire();
      // An import that still names the removed folder is later queued without a project or
      // language, as batch_options_for finds no folder for it.
      connection->execute("DELETE FROM watch_folders WHERE id = ?", *id);
    });
    emit_watch_folder_updated(ctx.app());
  });
  table.add("watch_folders_list", RunMode::task, [](CommandContext& ctx) {
    auto pool = database::command_pool(ctx);
    return or_fail(ctx.app().runtime().run_blocking([&] { return load_watch_folders(*pool); }));
  });
  // The folder dialog of the form, titled for the folder it chooses: the one watched or the one the
  // recordings go to.
  table.add("watch_folder_pick", RunMode::task,
            [](CommandContext& ctx, Arg<"field", std::string> field,
               Arg<"current", std::optional<std::string>> current) -> std::optional<std::string> {
              std::optional<std::filesystem::path> start;
              std::error_code error;
              // The error_code overload keeps an unreachable path from throwing; a missing, empty
              // or vanished folder just leaves the dialog without a start folder.
              if (*current && !(*current)->empty() && std::filesystem::is_directory(**current, error)) start = **current;
              platform::OpenFileOptions options{
                  .title = app_text(ctx.app(), *field == "destPath" ? "fileDialog.watchDestination" : "fileDialog.watchSource"),
                  .start_folder = start,
                  .folder = true};
              auto chosen = choose_file(ctx.app(), "app_lib::watch_folder", options);
              // No choice, as when the dialog is cancelled, is returned as an empty value and not
              // as an error.
              if (!chosen) return std::nullopt;
              return chosen->string();
            });
  table.add("watch_folder_default_dest", RunMode::task,
            [](CommandContext& ctx) { return default_watch_dest(interface_language(ctx.app()), audio::recordings_folder(ctx.app())); });
  table.add("watch_imports_list", RunMode::task, [](CommandContext& ctx, Arg<"limit", std::optional<std::int64_t>> limit) {
    auto pool = database::command_pool(ctx);
    // No limit gives 100 rows; 0 becomes 1 and 5000 becomes 1000.
    const std::int64_t rows_wanted = *limit ? std::clamp<std::int64_t>(**limit, 1, 1000) : 100;
    return or_fail(ctx.app().runtime().run_blocking([&] { return list_recent_watch_imports(*pool, rows_wanted, interface_language(ctx.app())); }));
  });
  table.add("watch_import_dismiss", RunMode::task, dismiss_import);
  table.add("watch_folder_status", RunMode::task, [](CommandContext& ctx) {
    auto pool = database::command_pool(ctx);
    auto service = service_of(ctx);
    return ctx.app().runtime().run_blocking([&] {
      WatchStatus status;
      auto folders = or_fail(load_watch_folders(*pool));
      // Enabled folders count as watched even when their source is missing; that shows in
      // folder_errors instead.
      status.watching = static_cast<std::uint64_t>(
          std::count_if(folders.begin(), folders.end(), [](const WatchFolder& folder) { return folder.enabled; }));
      status.pending = count_watch_imports_by_status(*pool, {"pending"});
      // Files waiting for the queue count as processing too, while those in "review" or "done"
      // appear in none of the three counts.
      status.processing = count_watch_imports_by_status(*pool, {"waiting", "processing", "processing_short"});
      status.failed = count_watch_imports_by_status(*pool, {"failed"});
      // These come from the service's memory, not from the database, and are worded in the current
      // interface language.
      status.folder_errors = service->folder_errors();
      return status;
    });
  });
  // How many new files the scan found.
  table.add("watch_folder_scan_now", RunMode::task, [](CommandContext& ctx) {
    auto pool = database::command_pool(ctx);
    auto service = service_of(ctx);
    // Runs the same three steps as a timed cycle, but the first failure ends it and reaches the
    // caller. Each step takes the service's step mutex, so a scan waits for a step in progress and
    // two passes never take the same file at once.
    return or_fail(ctx.app().runtime().run_blocking([&] { return service->scan_now(*pool); }));
  });
  table.add("watch_imports_process", RunMode::task, process_imports);
}

}  // namespace tovrinax::watch_folder

#include "audio_import/register.hpp"

#include "audio/decode/decoder.hpp"
#include "audio/import_flags.hpp"
#include "audio_import/import.hpp"
#include "audio_import/retranscription.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "platform/desktop/dialogs.hpp"
#include "records/event_payloads.hpp"
#include "text/failure.hpp"
#include "text/file_dialog.hpp"
#include "text/messages.hpp"

#include <memory>

namespace tovrinax::audio_import {
namespace {

constexpr std::string_view import_target = "app_lib::audio::import";
constexpr std::string_view retranscription_target = "app_lib::audio::retranscription";

// Cancelling the file dialog answers null.
std::optional<audio::AudioFileInfo> select_and_validate(CommandContext& ctx) {
  LOG_INFO(import_target, "Opening file dialog for audio import");
  platform::OpenFileOptions options;
  options.title = app_text(ctx.app(), "fileDialog.audioFile");
  options.filters = {{app_text(ctx.app(), "fileDialog.audioFilter"), audio::supported_audio_extensions()}};
  auto chosen = choose_files(ctx.app(), import_target, options);
  if (chosen.empty()) {
    LOG_INFO(import_target, "User cancelled file selection");
    return std::nullopt;
  }
  LOG_INFO(import_target, "User selected: {}", chosen.front().string());
  auto info = audio::probe_audio_file(interface_language(ctx.app()), chosen.front().string());
  if (!info) {
    LOG_ERROR(import_target, "Validation failed: {}", info.error());
    throw CommandError(info.error());
  }
  return *std::move(info);
}

audio::AudioFileInfo validate_file(CommandContext& ctx, Arg<"path", std::string> path) {
  LOG_INFO(import_target, "Validating audio file: {}", *path);
  auto info = audio::probe_audio_file(interface_language(ctx.app()), *path);
  if (!info) throw CommandError(info.error());
  return *std::move(info);
}

RetranscriptionBatchState start_batch(CommandContext& ctx, Arg<"meetingIds", std::vector<std::string>> meeting_ids,
                                      Arg<"language", std::optional<std::string>> language,
                                      Arg<"model", std::optional<std::string>> model,
                                      Arg<"provider", std::optional<std::string>> provider) {
  auto started = start_retranscription_batch(ctx.app(), *meeting_ids,
                                             {.language = *std::move(language),
                                              .model = *std::move(model),
                                              .provider = *std::move(provider)});
  if (!started) throw CommandError(started.error());
  return *std::move(started);
}

using Language = Arg<"language", std::optional<std::string>>;
using Model = Arg<"model", std::optional<std::string>>;
using Provider = Arg<"provider", std::optional<std::string>>;

MessageNote start_import(CommandContext& ctx, Arg<"sourcePath", std::string> source_path, Arg<"title", std::string> title,
                         Language language, Model model, Provider provider) {
  ImportRequest request{*std::move(source_path), *std::move(title), *std::move(language), *std::move(model),
                        *std::move(provider), std::nullopt, std::nullopt, false};
  // Refused before it is answered "Import started" while the library is not open yet: the run would
  // have nowhere to store the meeting.
  database::command_pool(ctx);
  // The command claims the run itself: of two starts close together only one is answered
  // "Import started".
  auto claim = take_import_claim(ctx.app());
  if (!claim) throw CommandError(app_text(ctx.app(), "import.busy"));
  auto held = std::make_shared<std::optional<RunClaim>>(std::move(claim));
  App& app = ctx.app();
  app.runtime().spawn_blocking([&app, request = std::move(request), held]() mutable {
    auto result = run_claimed_import_job(app, std::move(request), std::move(**held));
    if (!result) LOG_ERROR(import_target, "Import failed: {}", result.error());
  });
  return MessageNote{"Import started"};
}

struct RetranscriptionStarted {
  std::string meeting_id;
  std::string message;
};

constexpr auto record_layout(std::type_identity<RetranscriptionStarted>) {
  using R = RetranscriptionStarted;
  return record<R>("RetranscriptionStarted", field<&R::meeting_id>("meeting_id"), field<&R::message>("message"));
}

RetranscriptionStarted start_retranscription(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id_arg,
                                             Arg<"meetingFolderPath", std::string> folder, Language language,
                                             Model model, Provider provider,
                                             Arg<"fromSeconds", std::optional<double>> from_seconds) {
  RetranscriptionRequest request{*std::move(meeting_id_arg), *std::move(folder),   *std::move(language),
                                 *std::move(model),          *std::move(provider), *from_seconds};
  database::command_pool(ctx);  // the library must be open, as for an import
  // Claimed here, as the import does: of two starts close together only one is answered
  // "Retranscription started", and the one answered is the one that runs.
  auto claim = take_retranscription_claim(ctx.app());
  if (!claim) throw CommandError(failure_text(ctx.app(), FailureKind::retranscription_running));
  auto held = std::make_shared<std::optional<RunClaim>>(std::move(claim));
  std::string meeting_id = request.meeting_id;
  App& app = ctx.app();
  app.runtime().spawn_blocking([&app, request = std::move(request), held]() mutable {
    auto result = run_claimed_retranscription(app, std::move(request), std::move(**held));
    if (!result) LOG_ERROR(retranscription_target, "Retranscription failed: {}", result.error());
  });
  return {meeting_id, "Retranscription started"};
}

}  // namespace

void register_audio_import(App& app) {
  auto& table = app.commands();
  table.add("select_and_validate_audio_command", RunMode::task, select_and_validate);
  table.add("validate_audio_file_command", RunMode::task, validate_file);
  table.add("start_import_audio_command", RunMode::task, start_import);
  table.add("cancel_import_command", RunMode::task, [](CommandContext& ctx) {
    audio::FileJobs& jobs = audio::file_jobs(ctx.app());
    if (!jobs.IMPORT_IN_PROGRESS.load()) throw CommandError(app_text(ctx.app(), "import.notRunning"));
    LOG_INFO(import_target, "Import cancel requested");
    jobs.IMPORT_CANCEL_REQUESTED.store(true);
  });
  table.add("is_import_in_progress_command", RunMode::task,
            [](CommandContext& ctx) -> bool { return audio::file_jobs(ctx.app()).IMPORT_IN_PROGRESS.load(); });

  table.add("start_retranscription_command", RunMode::task, start_retranscription);
  table.add("cancel_retranscription_command", RunMode::task, [](CommandContext& ctx) {
    audio::FileJobs& jobs = audio::file_jobs(ctx.app());
    if (!jobs.RETRANSCRIPTION_IN_PROGRESS.load()) throw CommandError(app_text(ctx.app(), "retranscription.notRunning"));
    jobs.RETRANSCRIPTION_CANCEL_REQUESTED.store(true);
  });
  table.add("is_retranscription_in_progress_command", RunMode::task, [](CommandContext& ctx) -> bool {
    return audio::file_jobs(ctx.app()).RETRANSCRIPTION_IN_PROGRESS.load();
  });

  table.add("retranscribe_batch_start", RunMode::task, start_batch);
  table.add("retranscribe_batch_status", RunMode::task,
            [](CommandContext& ctx) { return snapshot_retranscription_batch(ctx.app()); });
  table.add("retranscribe_batch_cancel", RunMode::task,
            [](CommandContext& ctx) { return cancel_retranscription_batch(ctx.app()); });
}

}  // namespace tovrinax::audio_import

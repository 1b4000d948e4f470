/*
 * Registers the whisper commands and holds the work behind them that needs more than one engine
 * call. A command copies the shared engine handle, or refuses when there is none, then runs file,
 * model and transcription work through run_blocking and waits for its answer. Failures leave as
 * CommandError, and loading and downloading also tell the pages through events. The listing works
 * without an engine too, from a plain scan of the files. Deleting goes by the engine's model
 * table, which a listing must have filled before.
 */
#include "whisper_engine/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/failure.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "models/model_hub.hpp"
#include "models/download_failures.hpp"
#include "models/models_path.hpp"
#include "platform/desktop/dialogs.hpp"
#include "text/language_preference.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "whisper_engine/engine_start.hpp"
#include "whisper_engine/model_download.hpp"

#include <filesystem>

namespace fs = std::filesystem;

namespace tovrinax::whisper {
namespace {

constexpr std::string_view commands_log = "app_lib::whisper_engine::commands";
constexpr std::string_view no_models_root = "Models directory not initialized";
// The scan's lower limit for a file to count as present; 1048575 bytes still reads as Missing.
constexpr std::uint64_t mebibyte = 1048576;

// The returned handle keeps the engine alive for the whole command, even when
// rescan_whisper_models_root puts another one in the slot meanwhile. Commands that go through here
// refuse before they send an event.
EngineHandle require_engine(App& app) {
  EngineHandle engine = current_whisper_engine(app);
  if (!engine) throw CommandError(app_text(app, "asr.engineNotReady"));
  return engine;
}

// Turns the engine's records into the entries the pages get, with texts in the interface language
// of this moment, so a change of language shows in the next listing.
std::vector<WhisperModelEntry> model_list(const App& app, const std::vector<WhisperModelInfo>& models) {
  std::vector<WhisperModelEntry> list;
  for (const WhisperModelInfo& info : models) list.push_back(model_entry(interface_language(app), info));
  return list;
}

// Brings the engine's model table up to date as well as answering the list, so a delete after it
// sees the new statuses.
std::vector<WhisperModelInfo> discover_or_fail(App& app, WhisperEngine& engine) {
  auto models = app.runtime().run_blocking([&] { return discover_whisper_models(engine); });
  if (!models) throw CommandError("Failed to discover models: " + models.error().message);
  return std::move(*models);
}

}  // namespace

std::expected<std::vector<WhisperModelInfo>, std::string> scan_whisper_models_directory(
    const std::optional<fs::path>& root) {
  if (!root) return std::unexpected(std::string(no_models_root));
  LOG_INFO(commands_log, "Scanning for Whisper models in: {}", root->string());
  std::vector<WhisperModelInfo> found;
  std::size_t available = 0;
  for (const WhisperCatalogueRow& row : whisper_model_catalogue()) {
    auto [path, placed] = find_whisper_model_file(*root, row);
    std::error_code ec;
    std::uint64_t size = fs::file_size(path, ec);
    // A failed file_size returns the largest possible number, which would pass the size test, so
    // the error code has to be checked with it.
    bool present = !ec && size >= mebibyte;
    WhisperModelStatus status = ModelMissing{};
    std::optional<std::string> check;
    // A mismatch outranks the size: a 2 MiB file that fails its check is listed with the error and
    // is not counted as available.
    if (placed.state == models::PlacedFileState::mismatch) {
      status = ModelErrorStatus{placed.detail};
    } else if (present) {
      status = ModelAvailable{};
      check = models::placed_file_check_name(placed.state);
      ++available;
    }
    // Each catalogue row gives one entry, present or not, so the list keeps the catalogue's length
    // and order.
    found.push_back({std::string(row.name), path, row.size_mb, std::string(row.accuracy), std::string(row.speed),
                     status, std::string(row.description_key), check});
  }
  LOG_INFO(commands_log, "Found {} downloaded Whisper models", available);
  return found;
}

void rescan_whisper_models_root(WhisperEngineSlot& engines, const models::ModelsRoot& root) {
  // Held until the new engine is in place, so whoever takes this lock finds either the old engine
  // or the final outcome, never a step between.
  std::lock_guard lock(engines.lock);
  EngineHandle& slot = engines.engine;
  if (!slot) return;
  // The new engine takes over the old one's machine services, so they must be read before the slot
  // is assigned.
  auto created = new_whisper_engine(root.current(), slot->machine);
  if (created) {
    // Replaces only the slot's handle. A command that already holds the old engine finishes on it,
    // and the new one starts without a loaded model.
    slot = std::move(*created);
  } else {
    LOG_ERROR(commands_log, "Failed to re-init Whisper engine for new models root: {}", created.error().message);
    // Keeping the old engine would leave later commands on the folder the user moved away from;
    // with an empty slot they answer that the engine is not ready.
    slot.reset();
  }
}

void report_whisper_download_progress(App& app, const std::string& model_name, std::uint8_t progress) {
  LOG_INFO(commands_log, "Download progress for {}: {}%", model_name, static_cast<unsigned>(progress));
  app.events().emit<"model-download-progress">(ModelProgress{model_name, progress});
}

// Works in three steps: copy the entry under the shared lock, touch the disk with no lock held,
// then write the new status under the exclusive lock. A slow disk therefore does not hold up
// others who need the table.
std::expected<std::string, std::string> delete_whisper_model(WhisperEngine& engine, const std::string& model_name) {
  LOG_INFO(commands_log, "Attempting to delete model: {}", model_name);
  WhisperModelInfo entry;
  {
    std::shared_lock table(engine.model_table_lock);
    auto found = engine.model_table.find(model_name);
    // The table knows only what a listing has put there, so a file on disk that was not listed yet
    // ends here.
    if (found == engine.model_table.end()) return std::unexpected("Model '" + model_name + "' not found");
    entry = found->second;
  }
  std::string status = format_model_file_status(entry.status);
  LOG_INFO(commands_log, "Model '{}' has status: {}", model_name, status);
  // Points into the local copy, not into the table, so it stays valid after the lock is gone and
  // still tells at the end which success text to give.
  auto* corrupted = std::get_if<ModelCorrupted>(&entry.status);
  if (corrupted) {
    LOG_INFO(commands_log, "Deleting corrupted model '{}' (file size: {} bytes, expected min: {} bytes)", model_name,
             corrupted->file_size, corrupted->expected_min_size);
  } else if (std::holds_alternative<ModelAvailable>(entry.status)) {
    LOG_INFO(commands_log, "Deleting available model '{}' (for cleanup)", model_name);
  } else {
    // Missing, Downloading and the other statuses stop here, before the disk is touched.
    return std::unexpected("Can only delete corrupted or available models. Model '" + model_name +
                           "' has status: " + status);
  }
  std::error_code ec;
  if (fs::exists(entry.path, ec) && !ec) {
    fs::remove(entry.path, ec);
    // What the user can do about it (a read-only disk, no permission) in the interface language;
    // the system's own words go to the log.
    if (ec)
      return std::unexpected(logged_errno_failure(engine.machine.language->get(), commands_log,
                                                  "Failed to delete file '" + entry.path.string() + "'", ec.value()));
    if (corrupted)
      LOG_INFO(commands_log, "Successfully deleted corrupted file: {}", entry.path.string());
    else
      LOG_INFO(commands_log, "Successfully deleted available model file: {}", entry.path.string());
  } else {
    // A file that is already gone is no failure: the entry is still marked Missing below and the
    // caller gets the success text.
    LOG_WARN(commands_log, "File '{}' does not exist, nothing to delete", entry.path.string());
  }
  {
    // The entry is looked up again because the table was unlocked during the deletion and may have
    // changed since.
    std::unique_lock table(engine.model_table_lock);
    if (auto found = engine.model_table.find(model_name); found != engine.model_table.end())
      found->second.status = ModelMissing{};
  }
  if (corrupted) return "Successfully deleted corrupted model '" + model_name + "'";
  return "Successfully deleted model '" + model_name + "'";
}

void register_whisper_commands(CommandTable& table) {
  table.add("whisper_init", RunMode::task, [](CommandContext& context) {
    or_fail(whisper_init(*whisper_engine_slot(context.app()), models::current_models_root(context.app()),
                         machine_services_of(context.app())));
  });

  table.add("whisper_get_available_models", RunMode::task, [](CommandContext& context) {
    // With an engine the listing also judges size and header by the engine's rules; the scan below
    // goes by size and placement check.
    if (EngineHandle engine = current_whisper_engine(context.app())) return model_list(context.app(), discover_or_fail(context.app(), *engine));
    LOG_INFO(commands_log, "Whisper engine not initialized, scanning models directory directly");
    auto root = models::current_models_root(context.app());
    // run_blocking returns only with the result, so the lambda may hold the local root by
    // reference.
    auto scanned = or_fail(context.app().runtime().run_blocking([&] { return scan_whisper_models_directory(root); }));
    return model_list(context.app(), scanned);
  });

  // Without an engine this answers false instead of refusing, even when the plain scan would list
  // files as Available.
  table.add("whisper_has_available_models", RunMode::task, [](CommandContext& context) -> bool {
    EngineHandle engine = current_whisper_engine(context.app());
    if (!engine) return false;
    return !list_available_whisper_models(discover_or_fail(context.app(), *engine)).empty();
  });

  table.add("whisper_get_models_directory", RunMode::task,
            [](CommandContext& context) -> std::string { return path_text(require_engine(context.app())->models_dir); });

  table.add("open_models_folder", RunMode::task, [](CommandContext& context) {
    auto root = models::current_models_root(context.app());
    if (!root) throw CommandError(std::string(no_models_root));
    std::error_code ec;
    // A folder that does not exist yet, or cannot be looked up, is created first, so the opener
    // gets a path that is there.
    if (!fs::exists(*root, ec) || ec) {
      ec.clear();
      fs::create_directories(*root, ec);
      if (ec)
        throw CommandError(folder_failure_text(interface_language(context.app()), commands_log, "folder.createFailed", {}, ec.value()));
    }
    auto opener = context.state<platform::Opener>("opener");
    if (auto opened = opener->open_folder(*root); !opened)
      throw CommandError(folder_open_failure(interface_language(context.app()), commands_log, path_text(*root), opened.error()));
    LOG_INFO(commands_log, "Opened models folder: {}", path_text(*root));
  });

  table.add("whisper_get_current_model", RunMode::task, [](CommandContext& context) -> std::optional<std::string> {
    return current_whisper_model_name(*require_engine(context.app()));
  });

  table.add("whisper_is_model_loaded", RunMode::task,
            [](CommandContext& context) { return is_whisper_model_loaded(*require_engine(context.app())); });

  table.add("whisper_delete_corrupted_model", RunMode::task,
            [](CommandContext& context, Arg<"modelName", std::string> model_name) -> std::string {
    const std::string& name = *model_name;
    EngineHandle engine = require_engine(context.app());
    auto deleted = context.app().runtime().run_blocking([&] { return delete_whisper_model(*engine, name); });
    // A failure of a known kind goes as it is, so the page reads its kind.
    if (!deleted && read_failure_text(deleted.error())) throw CommandError(deleted.error());
    // Reached only by failures without a known kind, such as "Failed to delete model: Model 'tiny'
    // not found".
    if (!deleted) throw CommandError("Failed to delete model: " + deleted.error());
    return *deleted;
  });

  table.add("whisper_load_model", RunMode::task, [](CommandContext& context, Arg<"modelName", std::string> model_name) {
    const std::string& name = *model_name;
    EngineHandle engine = require_engine(context.app());
    App& app = context.app();
    // Holds what the claim returned until the command ends, so other starts stay blocked through
    // the load and its final event.
    std::shared_ptr<void> claimed;
    // With no ModelReplacement in the state, or one without a function, the load goes ahead
    // unasked.
    if (auto replacement = app.state().try_get<ModelReplacement>(); replacement && replacement->claim) {
      auto claim = app.runtime().run_blocking([&] { return replacement->claim(name); });
      // Thrown before the first event, so a refused replacement never shows as a started load.
      if (!claim) throw CommandError(claim.error());
      claimed = std::move(*claim);
    }
    // From here on the pages get exactly one closing event, either failed or completed, to end
    // what this one began.
    app.events().emit<"model-loading-started">(ModelRef{name});
    auto loaded = app.runtime().run_blocking([&] { return load_whisper_model(*engine, name); });
    if (!loaded) {
      LOG_ERROR(commands_log, "Failed to load model '{}': {}", name, loaded.error().full());
      // The same sentence goes into the event and the command's error; the engine's full text
      // stays in the log.
      std::string text = model_load_failure(interface_language(app), name, loaded.error());
      app.events().emit<"model-loading-failed">(ModelFailure{name, text});
      throw CommandError(text);
    }
    app.events().emit<"model-loading-completed">(ModelRef{name});
  });

  // Answers the loaded model's name at once, or loads the first available one of the listing and
  // answers that. It sends no loading events and asks no ModelReplacement.
  table.add("whisper_validate_model_ready", RunMode::task, [](CommandContext& context) -> std::string {
    EngineHandle engine = require_engine(context.app());
    // These are two separate reads, so a model unloaded between them gives no name and the command
    // goes on to load one.
    if (is_whisper_model_loaded(*engine))
      if (auto name = current_whisper_model_name(*engine)) return *name;
    auto models = discover_or_fail(context.app(), *engine);
    auto available = list_available_whisper_models(models);
    if (available.empty()) throw CommandError(app_text(context.app(), "asr.noSpeechModels"));
    // Only this first model is tried; when its load fails the command fails, even if others are
    // available.
    std::string chosen = available.front()->name;
    auto loaded = context.app().runtime().run_blocking([&] { return load_whisper_model(*engine, chosen); });
    if (!loaded) {
      LOG_ERROR(commands_log, "Failed to load model '{}': {}", chosen, loaded.error().full());
      throw CommandError(model_load_failure(interface_language(context.app()), chosen, loaded.error()));
    }
    return chosen;
  });

  table.add("whisper_transcribe_audio", RunMode::task,
            [](CommandContext& context, Arg<"audioData", std::vector<float>> audio_data) -> std::string {
    const std::vector<float>& samples = *audio_data;
    EngineHandle engine = require_engine(context.app());
    // One reading serves both the run and the conversion of its answer.
    std::optional<std::string> language = get_language_preference(context.app());
    auto heard = context.app().runtime().run_blocking(
        [&] { return transcribe_chunk_parallel(*engine, samples, language); });
    if (!heard) throw CommandError("Transcription failed: " + heard.error().message);
    // The text may be rewritten for the chosen language: with "zh-TW" Simplified characters come
    // out as Traditional ones.
    return convert_chinese_output(*engine, std::move(heard->text), language);
  });

  table.add("whisper_download_model", RunMode::task, [](CommandContext& context, Arg<"modelName", std::string> model_name) {
    const std::string& name = *model_name;
    EngineHandle engine = require_engine(context.app());
    App& app = context.app();
    // Keeps its own copy of the name for the reports; the App is held by reference and must
    // outlive the download.
    auto progress = [&app, name](std::uint8_t percent) { report_whisper_download_progress(app, name, percent); };
    // One key, such as "speech:tiny", ties together the attempt noted here, the success and the
    // failure.
    const std::string key = "speech:" + name;
    models::note_download_attempt(app, key);
    auto done = app.runtime().run_blocking([&] { return download_whisper_model(net::net_mode(app), *engine, name, progress); });
    if (done) {
      models::note_download_attempt(app, key);
      app.events().emit<"model-download-complete">(ModelRef{name});
      return;
    }
    // A cancel is the user's own wish, so the command ends like a success, without an error event,
    // a completion event or a noted failure.
    if (done.error().cancelled_download) {
      LOG_INFO(commands_log, "Download cancelled for {}", name);
      return;
    }
    // The event, like a command's answer, gives the sentence with its kind beside it.
    auto said = said_failure(done.error().message);
    // A failure without a known kind, such as an unsupported model, leaves the kind out of the
    // event.
    app.events().emit<"model-download-error">(ModelFailure{.model_name = name,
                                                           .error = std::move(said.sentence),
                                                           .kind = std::move(said.kind),
                                                           .detail = std::move(said.detail)});
    // A failure of a kind the user is told about goes as it is, for the page to say it ("noNetwork|…").
    std::string text = read_failure_text(done.error().message) ? done.error().message : "Failed to download model: " + done.error().message;
    // The noted text is the one the caller gets, with the prefix when the failure has no known
    // kind.
    models::note_download_failure(app, key, text);
    throw CommandError(text);
  });

  // Runs beside the download command, which is still waiting; that one then ends through its
  // cancelled branch.
  table.add("whisper_cancel_download", RunMode::task,
            [](CommandContext& context, Arg<"modelName", std::string> model_name) -> std::string {
    const std::string& name = *model_name;
    EngineHandle engine = require_engine(context.app());
    auto outcome = context.app().runtime().run_blocking([&] { return cancel_whisper_download(*engine, name); });
    if (!outcome) throw CommandError("Failed to cancel download: " + outcome.error());
    return *outcome;
  });
}

}  // namespace tovrinax::whisper

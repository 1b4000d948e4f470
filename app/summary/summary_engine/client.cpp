#include "summary/summary_engine/client.hpp"

#include "core/log.hpp"
#include "model_host/builtin_models.hpp"
#include "models/file_check.hpp"
#include "models/model_hashes.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "summary/summary_engine/gguf_reader.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/summary_engine/prompt_templates.hpp"
#include "summary/summary_engine/runtime_settings.hpp"
#include "machine_profile/engine_status.hpp"
#include "machine_profile/load_guard.hpp"
#include "summary/summary_engine/sidecar_gpu.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"
#include "summary/summary_engine/sidecar_protocol.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"
#include "text/ui_dictionaries.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace tovrinax {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view client_log = "app_lib::summary::summary_engine::client";
constexpr std::int32_t max_tokens = 4096;

bool file_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::optional<fs::path> cached(const ResolvedModelFiles& resolved, std::string_view model) {
  auto found = resolved.paths.find(model);
  if (found != resolved.paths.end() && file_exists(found->second)) return found->second;
  return std::nullopt;
}

float non_negative(float value) { return std::isfinite(value) ? std::max(value, 0.0f) : 0.0f; }

std::int32_t positive_or_zero(std::uint32_t value) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

SidecarRequest generate_request(const BuiltinModelEntry& entry, const fs::path& model_path, BuiltinPrompt prompt,
                                std::optional<std::uint32_t> wanted_tokens,
                                const std::optional<BuiltinRuntimeSettings>& settings) {
  SidecarRequest request;
  request.prompt = std::move(prompt.prompt);
  // A short answer asked for (a title, tags) stays short: a small model may otherwise go on to
  // the full limit, minutes on a processor, and the caller gives up on it first.
  request.max_tokens = wanted_tokens && *wanted_tokens > 0 ? std::min(max_tokens, positive_or_zero(*wanted_tokens)) : max_tokens;
  request.context_size = settings ? settings->context : entry.context_size;
  request.model_path = utf8_lossy(model_path.string());
  request.sampling.temperature = non_negative(entry.temperature);
  request.sampling.top_k = positive_or_zero(entry.top_k);
  request.sampling.top_p = std::isfinite(entry.top_p) && entry.top_p > 0.0f && entry.top_p <= 1.0f ? entry.top_p : 1.0f;
  request.sampling.presence_penalty = non_negative(entry.presence_penalty);
  request.sampling.frequency_penalty = non_negative(entry.frequency_penalty);
  request.sampling.repeat_penalty = std::isfinite(entry.repeat_penalty) && entry.repeat_penalty > 0.0f ? entry.repeat_penalty : 1.0f;
  request.sampling.penalty_last_n = positive_or_zero(entry.penalty_last_n);
  request.stop_tokens = entry.stop_tokens;
  if (settings && !settings->kv.empty()) request.kv_cache_type = settings->kv;
  request.n_layers = entry.n_layers == std::numeric_limits<std::uint32_t>::max() ? entry.n_layers : entry.n_layers + 1;
  request.chat = std::move(prompt.chat);
  return request;
}

// The model does not fit the computer's free memory: said with the figures and what to do.
std::string no_memory_failure(InterfaceLanguage language, const BuiltinModelEntry& entry, std::uint64_t need_mib,
                              std::uint64_t free_mib) {
  return lookup_message(language, "builtin.noMemory",
                        {{"need", written_number(language, need_mib)},
                         {"free", written_number(language, free_mib)},
                         {"model", builtin_model_display_name(language, entry)}});
}

// Starts the helper for the model (true: it loads the model with the first request; `starting` is
// called first), or keeps the one that already runs it (false). The caller holds the start turn.
std::expected<bool, std::string> ready_helper(InterfaceLanguage language, SidecarManager& manager,
                                              const fs::path& model_path, const SidecarStart& start,
                                              const std::function<void()>& starting) {
  if (auto running = manager.running_model_path(); running && model_host::same_model_path(*running, model_path)) {
    LOG_DEBUG("app_lib::summary::summary_engine::sidecar", "Sidecar already running with correct model");
    touch_sidecar_activity(manager);
    return false;
  }
  starting();
  if (auto started = spawn_sidecar(manager, model_path, start); !started)
    return std::unexpected(builtin_failed_error(language, started.error()));
  if (!manager.using_cuda()) return true;
  // A GPU build that cannot answer within a minute is given up for this run: the CPU build serves.
  if (auto pinged = ping_sidecar(manager.timings().gpu_first_ping_limit, manager); !pinged) {
    // The helper ran the GPU build, so it had a pack; the new one is started on the CPU because
    // the pack now records the failure.
    if (start.gpu_pack) machine_profile::mark_gpu_failed_for_session(*start.gpu_pack, pinged.error());
    (void)shutdown_sidecar(manager);
    if (auto again = spawn_sidecar(manager, model_path, start); !again)
      return std::unexpected(builtin_failed_error(language, again.error()));
  }
  return true;
}

}  // namespace

std::chrono::seconds builtin_request_limit(std::uint64_t size_mb) { return std::chrono::seconds(900 + 60 * (size_mb / 1024)); }

std::string builtin_failed_error(InterfaceLanguage language, std::string_view detail) {
  LOG_ERROR(client_log, "Built-in AI failed: {}", detail);
  return lookup_message(language, "builtin.failed");
}

namespace {
// An answer that ran out of time (the wait's limit, or the helper's own a little before it) is no
// fault of the model: on a computer busy with other work a generation may take a quarter of an hour.
std::string builtin_timed_out_error(InterfaceLanguage language, std::string_view detail) {
  LOG_ERROR(client_log, "Built-in AI failed: {}", detail);
  return lookup_message(language, "builtin.timedOut");
}
}  // namespace

std::optional<std::string> builtin_model_name(InterfaceLanguage language, std::string_view id) {
  // The pages name the sizes alike across the families (ui/src/models/modelNames.ts).
  static constexpr std::pair<std::string_view, std::string_view> keys[] = {
      {"gemma3:1b", "modelName.calf"},     {"gemma4:e2b", "modelName.calf"},   {"qwen3.5:2b", "modelName.calf"},
      {"gemma3:4b", "modelName.young"},    {"gemma4:e4b", "modelName.young"},  {"qwen3.5:4b", "modelName.young"},
      {"gemma4:12b", "modelName.grown"},   {"qwen3.5:9b", "modelName.grown"},  {"qwen3.5:9b-q8", "modelName.grown"},
      {"qwen3.5:27b", "modelName.king"},   {"qwen3.8:27b", "modelName.king"},  {"gemma4:26b-a4b", "modelName.king"},
      {"hymt2:1.8b", "v187.models.translation"},
  };
  for (const auto& [model, key] : keys)
    if (model == id) return ui_text(language, key);
  return std::nullopt;
}

std::string builtin_model_display_name(InterfaceLanguage language, const BuiltinModelEntry& entry) {
  return builtin_model_name(language, entry.id).value_or(entry.display_name);
}

std::expected<BuiltinPrompt, std::string> prepare_builtin_prompt(std::string_view family, std::string_view system_prompt,
                                                                 std::string_view user_prompt) {
  if (family == "gguf") return BuiltinPrompt{"", std::pair(std::string(system_prompt), std::string(user_prompt))};
  auto prompt = TRY(format_builtin_prompt(family, system_prompt, user_prompt));
  return BuiltinPrompt{std::move(prompt), std::nullopt};
}

std::expected<fs::path, std::string> cached_builtin_model_path(InterfaceLanguage language, BuiltinModelFiles& files,
                                                               const fs::path& app_data_dir, std::string_view model) {
  auto& cache = files.resolved;
  {
    std::shared_lock lock(cache.mutex);
    if (auto path = cached(cache, model)) return *path;
  }
  std::unique_lock lock(cache.mutex);
  if (auto path = cached(cache, model)) return *path;
  auto resolved = resolve_builtin_model_path(&files, app_data_dir, model);
  if (!resolved) return std::unexpected(resolved.error());
  if (!file_exists(*resolved)) {
    LOG_WARN(client_log, "Model file not found: {}", utf8_lossy(resolved->string()));
    auto entry = find_builtin_model(&files, model);
    // Another program's file removed there since the look that listed it: no download brings it back.
    if (!entry || entry->url.empty()) return std::unexpected(lookup_message(language, "builtin.modelGone"));
    return std::unexpected(
        lookup_message(language, "builtin.notDownloaded", {{"model", builtin_model_display_name(language, *entry)}}));
  }
  cache.paths.insert_or_assign(std::string(model), *resolved);
  return *resolved;
}

void reset_builtin_model_cache(BuiltinModelFiles& files) {
  std::unique_lock lock(files.resolved.mutex);
  files.resolved.paths.clear();
}

// What keeps a model file another program holds from running, in the user's words: a copy still
// under way, a damaged file, parts of a split model that are not there. The helper would only fail
// on it, and a new download from here is no way out for another program's file.
std::optional<std::string> outside_model_problem(InterfaceLanguage language, const BuiltinModelFiles* files,
                                                 std::string_view id, bool damaged = false) {
  if (!files || !id.starts_with("ext:")) return std::nullopt;
  auto model = find_listed_external_model(files->external, id);
  if (!model) return std::nullopt;
  const std::string name = builtin_model_display_name(language, model->entry);
  const std::string folder =
      (model->source_kind == ModelSourceKind::ollama ? std::filesystem::path(model->found_in) : model->path.parent_path())
          .string();
  if (auto parts = split_part_status(model->path); parts && parts->first > 0)
    return failure_text_with(FailureKind::file_damaged,
                             lookup_message(language, "builtin.outsidePartsMissing",
                                            {{"missing", std::to_string(parts->first)}, {"total", std::to_string(parts->second)}},
                                            {{"model", name}, {"folder", folder}}));
  if (model->copying)
    return lookup_message(language, "builtin.outsideCopying", {}, {{"model", name}, {"folder", folder}});
  // A file whole by its own header and tensor table that the helper could not load all the same
  // (a tensor its architecture does not have, a shape it does not expect): a new copy fails alike.
  if (damaged && !model->damage && !check_gguf_file(model->path).damage)
    return lookup_message(language, "builtin.outsideCannotRun", {}, {{"model", name}, {"folder", folder}});
  if (damaged || model->damage)
    return failure_text_with(FailureKind::file_damaged,
                             lookup_message(language, "builtin.outsideDamaged", {}, {{"model", name}, {"folder", folder}}));
  return std::nullopt;
}

std::expected<BuiltinAnswer, std::string> run_builtin_generation(const BuiltinGenerationRequest& generation) {
  const std::string_view model = generation.model;
  const auto& cancel = generation.cancel;
  const InterfaceLanguage language = generation.language;
  auto cancelled = [&] { return cancel && cancel->stop_requested(); };
  if (cancelled()) return std::unexpected(std::string("Generation cancelled before starting"));
  LOG_INFO(client_log, "Built-in AI generation request");
  LOG_INFO(client_log, "Model: {}", model);

  // Why a model another program holds cannot run is said before the rest is looked up.
  if (auto problem = outside_model_problem(language, generation.model_files.get(), model))
    return std::unexpected(std::move(*problem));
  auto entry = find_builtin_model(generation.model_files.get(), model);
  // A model found in another program's folder whose file has gone since it was chosen, or a model
  // this version no longer offers: the user chooses another, as the text says.
  if (!entry) {
    LOG_WARN(client_log, "{}", unknown_model_error(model));
    return std::unexpected(lookup_message(language, "builtin.modelGone"));
  }
  if (!generation.model_files) return std::unexpected(builtin_failed_error(language, "no model files"));
  auto& files = *generation.model_files;
  auto model_path = TRY(cached_builtin_model_path(language, files, generation.app_data_dir, model));

  // A download that stopped early leaves a short file: say so rather than let the helper fail on it.
  std::error_code size_error;
  auto bytes = fs::file_size(model_path, size_error);
  if (!size_error && !entry->url.empty()) {
    std::uint64_t have = bytes / 1048576;
    double minimum = 0.9 * static_cast<double>(entry->size_mb);
    auto floor = minimum >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(minimum);
    if (have < floor)
      return std::unexpected(lookup_message(
          language, "builtin.incomplete",
          {{"have", written_number(language, have)},
           {"want", written_number(language, entry->size_mb)},
           {"model", builtin_model_display_name(language, *entry)}}));
  }
  // A file a download put there is used only as the file its digest was checked against.
  if (!entry->url.empty()) {
    auto pin = models::pinned_model_digest(entry->url);
    auto placed = models::judge_placed_model_file(model_path, pin ? std::optional<std::string_view>(*pin) : std::nullopt);
    if (placed.state == models::PlacedFileState::mismatch || placed.state == models::PlacedFileState::interrupted_download) {
      reset_builtin_model_cache(files);
      return std::unexpected(
          lookup_message(language, "builtin.unchecked", {{"model", builtin_model_display_name(language, *entry)}}));
    }
  }

  auto prompt = TRY(prepare_builtin_prompt(entry->prompt_family, generation.system_prompt, generation.user_prompt));

  // The plan found the computer's free memory too small for the model even with its smallest
  // context: the helper would refuse, or the system would push other programs out to make room.
  if (generation.settings && generation.settings->short_of_memory) {
    const auto& shortfall = *generation.settings->short_of_memory;
    LOG_WARN(client_log, "Built-in AI not started: it needs about {} MiB of memory, {} MiB are free", shortfall.need_mib,
             shortfall.free_mib);
    return std::unexpected(no_memory_failure(language, *entry, shortfall.need_mib, shortfall.free_mib));
  }

  if (!generation.helper) return std::unexpected(builtin_failed_error(language, "no helper slot"));
  auto manager = TRY(generation.helper->acquire());
  SidecarRequestClaim claim(*manager);
  bool beside_recording = generation.recording && generation.recording->recording_active();
  // Whoever follows the request hears each change only.
  std::optional<ModelWait> told;
  auto tell = [&](ModelWait wait) {
    if (generation.on_wait && told != wait) generation.on_wait(*(told = wait));
  };
  bool loading = false;
  {
    auto turn = wait_for_start_turn(*manager, cancel.value_or(std::stop_token()), [&] { tell(ModelWait::waiting); });
    if (!turn.owns_lock()) return std::unexpected(std::string("Generation cancelled during sidecar startup"));
    loading = TRY(ready_helper(language, *manager, model_path,
                               {.gpu_pack = generation.gpu_pack.get(),
                                .engine_status = generation.helper->engine_status(),
                                .gpu_pin = generation.helper->gpu_pin(),
                                .beside_recording = beside_recording,
                                .release_candidate = generation.helper->release_candidate()},
                               [&] { tell(ModelWait::loading); }));
  }
  // A wait for another request's start ends here when the helper it started serves this request.
  if (!loading && told) tell(ModelWait::working);
  if (cancelled()) return std::unexpected(std::string("Generation cancelled during sidecar startup"));

  auto generate = generate_request(*entry, model_path, std::move(prompt), generation.max_tokens, generation.settings);
  // What the helper holds once it has answered: it frees that before it makes the next request's
  // cache, so the next plan may count it as free. A failed request leaves it unknown.
  const HeldContext held{.model = model_path,
                         .context = generate.context_size.value_or(0),
                         .kv = generate.kv_cache_type.value_or(std::string())};
  manager->record_held_context(std::nullopt);
  auto request = serialize_sidecar_request(generate);
  LOG_INFO(client_log, "Sending generation request to sidecar");
  auto limit = manager->timings().request_limit.value_or(builtin_request_limit(entry->size_mb));
  auto reply = send_sidecar_request(*manager, request, limit, cancel.value_or(std::stop_token()),
                                    {.told = tell, .loading = loading});
  if (!reply && reply.error().abandoned) {
    // The helper may still answer; shutting it down keeps that answer from reaching the next request.
    LOG_WARN(client_log, "Generation cancelled by user, shutting down sidecar");
    if (auto stopped = shutdown_sidecar(*manager); !stopped)
      LOG_ERROR(client_log, "Failed to shutdown sidecar during cancellation: {}", stopped.error());
    return std::unexpected(std::string("Generation cancelled by user"));
  }
  if (!reply)
    return std::unexpected(reply.error().timed_out ? builtin_timed_out_error(language, reply.error().message)
                                                   : builtin_failed_error(language, reply.error().message));
  if (cancelled()) return std::unexpected(std::string("Generation cancelled"));

  auto response = parse_sidecar_reply(*reply);
  if (!response)
    return std::unexpected(
        builtin_failed_error(language, fmt::format("Unreadable reply ({} bytes): {}", reply->size(), response.error())));
  if (response->kind == SidecarResponse::Kind::error) {
    // What the user can act on is said in their words: a prompt the model cannot hold names the
    // model's limit (and carries the real count the summary plans again from), a damaged file asks
    // for a new download. Anything else is the helper's own trouble.
    if (response->failure == "tooLong" && response->context > 0) {
      LOG_WARN(client_log, "Built-in AI: {}", response->message);
      return std::unexpected(prompt_too_long_failure(language, response->prompt_tokens, response->context));
    }
    if (response->failure == "noMemory") {
      LOG_WARN(client_log, "Built-in AI: {}", response->message);
      return std::unexpected(no_memory_failure(language, *entry, response->need_mib, response->free_mib));
    }
    if (response->failure == "fileDamaged") {
      LOG_ERROR(client_log, "Built-in AI failed: {}", response->message);
      if (auto problem = outside_model_problem(language, generation.model_files.get(), model, true))
        return std::unexpected(std::move(*problem));
      return std::unexpected(failure_text_with(
          FailureKind::file_damaged,
          lookup_message(language, "builtin.damaged", {{"model", builtin_model_display_name(language, *entry)}})));
    }
    // A model that writes no answer a token after the other (T5, an embedding model): neither a
    // new try nor a smaller model of the same kind helps, only another model, which the kind in
    // front lets the pages offer.
    if (response->failure == "notChat") {
      LOG_ERROR(client_log, "Built-in AI failed: {}", response->message);
      return std::unexpected(failure_text_with(
          FailureKind::not_chat,
          lookup_message(language, "builtin.notChat", {{"model", builtin_model_display_name(language, *entry)}})));
    }
    if (response->failure == "timedOut")
      return std::unexpected(builtin_timed_out_error(language, "Sidecar error: " + response->message));
    return std::unexpected(builtin_failed_error(language, "Sidecar error: " + response->message));
  }
  if (response->error) return std::unexpected(builtin_failed_error(language, "Generation failed: " + *response->error));
  manager->record_held_context(held);
  LOG_INFO(client_log, "Generation completed: {} chars{}", response->text.size(),
           response->cut_off ? ", ended by its token limit" : "");
  return BuiltinAnswer{std::move(response->text), response->cut_off};
}

}  // namespace tovrinax

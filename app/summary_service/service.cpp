/*
 * Carries a meeting's summary from the request to the stored result, and cleans and judges stored
 * results when they are read again. A run resolves its provider, prepares the model and the
 * template, looks for an English text to reuse, generates, and writes its outcome to the database.
 * A meeting id together with a start time names one run: the registry in the App's state compares
 * both, so a replaced run cannot touch its successor's entry. An ending that the database did not
 * take is kept in that registry, and has to be recorded there before the run's token is removed.
 */
#include "summary_service/service.hpp"

#include "cloud/sharing.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "database/summary_repository.hpp"
#include "gpu_state/gpu_state.hpp"
#include "llm_swap/model_slot.hpp"
#include "llm_swap/model_swap.hpp"
#include "machine_profile/load_guard.hpp"
#include "net/url.hpp"
#include "platform/secret_store.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "summary/llm_client.hpp"
#include "summary/llm_options.hpp"
#include "summary/llm_runtime.hpp"
#include "summary/lmstudio.hpp"
#include "summary/loaded_models.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"
#include "summary_service/english_cache.hpp"
#include "summary_service/language.hpp"
#include "summary_service/processor.hpp"
#include "summary_service/prompt_context.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/output_language.hpp"
#include "usage/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace tovrinax::summary {

namespace {

constexpr std::string_view service_target = "app_lib::summary::service";


// The stored failure of a provider's settings (its key, its server) that could not be read: the
// kind a library's message tells (a busy or damaged library), else `key`'s sentence with the next
// step, worded when it is shown; the message itself goes to the log.
std::string unreadable_settings(const App& app, std::string_view key, std::string_view provider, const std::exception& error) {
  LOG_WARN(service_target, "The settings of provider {} could not be read: {}", provider, error.what());
  // The key is still saved: the user is told where to unlock it, not to enter it again.
  if (database::is_keyring_locked(error)) return stored_message({{.key = "llm.keyringLocked"}});
  // A bad_value kind is treated like no kind at all, so it ends in the sentence of `key` below.
  if (auto kind = library_failure_kind(error.what()); kind && *kind != FailureKind::bad_value) return failure_text(app, *kind);
  return stored_message({{.key = std::string(key)}});
}

// The model's provider and its settings, with the App's speed-up pack; the HTTP clients and the
// data folder are the run's.
std::expected<SummaryChatSettings, std::string> resolve_summary_provider(database::ConnectionPool& pool, App& app,
                                                                      const std::string& provider,
                                                                      const std::string& model) {
  auto kind = TRY(parse_llm_provider(provider));
  SummaryChatSettings out;
  out.provider = kind;
  out.model = model;
  // These fields are filled for every provider; the switch then adds only what the chosen one
  // needs, such as a key, an endpoint or a model name.
  out.gpu_pack = app.state().try_get<GpuPackState>();
  out.recording = app.state().try_get<machine_profile::RecordingLoad>();
  out.helper = sidecar_slot(app);
  out.model_files = builtin_model_files(app);
  out.loaded_models = loaded_local_models(app);
  out.net_mode = net::net_mode(app);
  auto credentials = app.state().try_get<platform::Credentials>();
  switch (kind) {
    case LlmProvider::OpenAI:
    case LlmProvider::Claude:
    case LlmProvider::Groq:
    case LlmProvider::OpenRouter: {
      std::optional<std::string> key;
      try {
        // Thrown inside the try so that an absent secret store takes the same way out as a failed
        // read: it is logged and becomes a stored message.
        if (!credentials) throw std::runtime_error("no secret store");
        key = database::get_api_key(pool, *credentials, provider);
      } catch (const std::exception& error) {
        return std::unexpected(unreadable_settings(app, "llm.keyUnreadable", provider, error));
      }
      // An absent key and an empty one end the run alike, before any time is spent waiting for a
      // model or preparing one.
      if (!key || key->empty()) return std::unexpected(stored_message({{.key = "llm.noOnlineKey"}}));
      out.api_key = *key;
      break;
    }
    case LlmProvider::Ollama: {
      try {
        if (auto row = database::get_settings_row(pool)) out.ollama_endpoint = row->ollamaEndpoint;
      } catch (const std::exception& error) {
        // Unlike an unreadable key, this does not end the run: ollama_endpoint stays unset and the
        // steps after it work with that.
        LOG_INFO(service_target, "Failed to retrieve Ollama endpoint: {}, using default", error.what());
      }
      break;
    }
    case LlmProvider::CustomOpenAI: {
      std::optional<CustomOpenAIConfig> config;
      try {
        if (!credentials) throw std::runtime_error("no secret store");
        config = database::get_custom_openai_config(pool, *credentials);
      } catch (const std::exception& error) {
        return std::unexpected(unreadable_settings(app, "llm.customUnreadable", provider, error));
      }
      if (!config) return std::unexpected(stored_message({{.key = "llm.noCustomServer"}}));
      out.custom_endpoint = config->endpoint;
      // A custom server may have no key: an absent one becomes an empty string here, while the
      // online providers above refuse an empty key.
      out.api_key = config->apiKey.value_or("");
      out.max_tokens = config->maxTokens;
      out.temperature = config->temperature;
      out.top_p = config->topP;
      LOG_INFO(service_target, "✓ Using custom OpenAI endpoint_origin={}", net::url_origin_for_log(config->endpoint));
      break;
    }
    case LlmProvider::LmStudio: {
      std::optional<std::filesystem::path> folder;
      if (auto data = app.data_dir()) folder = *data;
      auto ready = TRY(check_lmstudio_ready(interface_language(app), out.net_mode, model, folder));
      out.custom_endpoint = ready.endpoint;
      // A blank model name is filled with the one the check found. Later steps therefore read the
      // model from these settings and not from the request, or the cache source would name a blank
      // model.
      if (trim_whitespace(model).empty()) out.model = ready.model;
      break;
    }
    case LlmProvider::BuiltInAI: break;
  }
  return out;
}

}  // namespace

// Gives strictly rising times, because a start time is what tells two runs of one meeting apart. A
// candidate at or before the last answer becomes that answer plus one nanosecond: three calls with
// the same time T give T, T+1ns and T+2ns. The last answer is shared by all meetings.
UtcTime SummaryRunRegistry::next_unique_timestamp(UtcTime candidate) {
  std::lock_guard guard(timestamp_mutex_);
  UtcTime answer = candidate;
  if (last_timestamp_ && candidate <= *last_timestamp_) answer = *last_timestamp_ + std::chrono::nanoseconds(1);
  last_timestamp_ = answer;
  return answer;
}

// Makes this run the meeting's current one. The returned source shares its stop state with the
// copy kept in the map, so a later cancel reaches every token taken from it.
std::stop_source SummaryRunRegistry::register_cancellation(const std::string& meeting_id, UtcTime start_time) {
  std::stop_source source;
  std::lock_guard guard(tokens_mutex_);
  auto it = tokens_.find(meeting_id);
  if (it != tokens_.end()) {
    // The older run is stopped before its entry is overwritten; afterwards the registry no longer
    // holds its source and could not reach it. The new entry also starts without the old run's
    // progress or unsaved ending.
    it->second.source.request_stop();
    it->second = {source, start_time};
  } else {
    tokens_.emplace(meeting_id, TokenEntry{source, start_time});
  }
  LOG_INFO(service_target, "Registered cancellation token for meeting: {}", meeting_id);
  return source;
}

// Only asks the run to stop. The entry stays until the run removes it, so a second cancel before
// that returns true as well; a start time of another run changes nothing and returns false.
bool SummaryRunRegistry::cancel(const std::string& meeting_id, UtcTime start_time) {
  std::lock_guard guard(tokens_mutex_);
  auto it = tokens_.find(meeting_id);
  if (it != tokens_.end() && it->second.start_time == start_time) {
    LOG_INFO(service_target, "Cancelling summary generation for meeting: {}", meeting_id);
    it->second.source.request_stop();
    return true;
  }
  LOG_WARN(service_target, "No active summary generation found for meeting: {}", meeting_id);
  return false;
}

// Keeps the reason of an ending that could not be written to the database. It needs the run's
// entry to be there still: called after remove, or for a replaced run, it does nothing.
void SummaryRunRegistry::end_unsaved(const std::string& meeting_id, UtcTime start_time, std::string reason) {
  std::lock_guard guard(tokens_mutex_);
  auto it = tokens_.find(meeting_id);
  if (it != tokens_.end() && it->second.start_time == start_time) it->second.unsaved_end = std::move(reason);
}

std::optional<std::string> SummaryRunRegistry::unsaved_end(const std::string& meeting_id, UtcTime start_time) {
  std::lock_guard guard(tokens_mutex_);
  auto it = tokens_.find(meeting_id);
  // None has three causes the caller cannot tell apart: no entry, an entry of another run, or a
  // run without an unsaved ending.
  if (it == tokens_.end() || it->second.start_time != start_time) return std::nullopt;
  return it->second.unsaved_end;
}

void SummaryRunRegistry::set_progress(const std::string& meeting_id, UtcTime start_time,
                                      std::optional<SummaryProgress> progress) {
  std::lock_guard guard(tokens_mutex_);
  auto it = tokens_.find(meeting_id);
  // Passing none clears the progress line. A late report from a replaced run fails the start time
  // test and is dropped, so it cannot overwrite the progress of the newer run.
  if (it != tokens_.end() && it->second.start_time == start_time) it->second.progress = std::move(progress);
}

std::optional<SummaryProgress> SummaryRunRegistry::progress(const std::string& meeting_id, UtcTime start_time) {
  std::lock_guard guard(tokens_mutex_);
  auto it = tokens_.find(meeting_id);
  if (it == tokens_.end() || it->second.start_time != start_time) return std::nullopt;
  return it->second.progress;
}

// Leaves an entry that carries an unsaved ending in place, so unsaved_end can still answer for
// that run. Such an entry goes when the next run of the same meeting registers.
void SummaryRunRegistry::remove(const std::string& meeting_id, UtcTime start_time) {
  std::lock_guard guard(tokens_mutex_);
  auto it = tokens_.find(meeting_id);
  if (it != tokens_.end() && it->second.start_time == start_time && !it->second.unsaved_end) {
    tokens_.erase(it);
    LOG_INFO(service_target, "Cleaned up cancellation token for meeting: {}", meeting_id);
  }
}

UtcTime next_unique_timestamp(App& app, UtcTime candidate) {
  return app.state().get_or_make<SummaryRunRegistry>()->next_unique_timestamp(candidate);
}

// Returns the mutex itself, not locked: the caller has to hold it over the steps it wants kept
// together. The registry owns it, so the reference is good only as long as the registry exists.
std::mutex& summary_start_lock(App& app) { return app.state().get_or_make<SummaryRunRegistry>()->start_lock(); }

std::stop_source register_summary_cancellation(App& app, const std::string& meeting_id, UtcTime start_time) {
  return app.state().get_or_make<SummaryRunRegistry>()->register_cancellation(meeting_id, start_time);
}

bool cancel_summary_generation(App& app, const std::string& meeting_id, UtcTime start_time) {
  return app.state().get_or_make<SummaryRunRegistry>()->cancel(meeting_id, start_time);
}

void remove_summary_cancel_token(App& app, const std::string& meeting_id, UtcTime start_time) {
  app.state().get_or_make<SummaryRunRegistry>()->remove(meeting_id, start_time);
}

// Returns how many rows changed: 0 when the run is no longer pending or the row belongs to another
// start time. SQL reads the old values on the right-hand side, so with a backup A the result
// becomes A although the same statement empties result_backup; without a backup the present result
// stays.
std::int64_t mark_summary_cancelled(database::ConnectionPool& pool, std::string_view meeting_id, UtcTime start_time) {
  auto now = database::now_time_stamp();
  auto connection = pool.acquire();
  return connection->execute(
      "UPDATE summary_processes SET status = 'cancelled', updated_at = ?, end_time = ?, "
      "error = 'Generation was cancelled by user', result = COALESCE(result_backup, result), result_backup = NULL, "
      "result_backup_timestamp = NULL WHERE meeting_id = ? AND start_time = ? AND LOWER(status) = 'pending'",
      now, now, meeting_id, database::format_time_stamp(start_time));
}

// Records a failure without throwing on a database error, so callers can go on to remove the
// token. A false answer from mark_summary_failed is only logged, as the row has moved on from this
// run.
void fail_summary_run(App& app, database::ConnectionPool& pool, const std::string& meeting_id, UtcTime start_time,
                      const std::string& error) {
  LOG_ERROR(service_target, "Processing failed for meeting_id={}; error_bytes={}", meeting_id, error.size());
  try {
    if (!database::mark_summary_failed(pool, meeting_id, error, start_time)) {
      LOG_WARN(service_target, "Skipped stale summary failure for meeting_id: {}", meeting_id);
    }
  } catch (const std::exception& db_error) {
    LOG_ERROR(service_target, "Failed to update DB status to failed for {}: {}", meeting_id, db_error.what());
    // The row could not be updated, so the registry keeps the ending. The reason kept is the
    // database's error, not the failure that ended the run.
    app.state().get_or_make<SummaryRunRegistry>()->end_unsaved(meeting_id, start_time, db_error.what());
  }
}

std::string transcript_not_saved_message(std::string_view log_target, const std::exception& error) {
  LOG_ERROR(log_target, "Failed to save transcript data: {}", error.what());
  // An error the library's messages do not explain counts as library_failed, so the sentence
  // always has a reason to fill in. That reason is put into English words here, while the sentence
  // around it is stored by its key.
  const auto kind = library_failure_kind(error.what()).value_or(FailureKind::library_failed);
  return stored_message({{.key = "summary.transcriptNotSaved", .values = {{"error", failure_text(InterfaceLanguage::en, kind)}}}});
}

// For runs that end before or outside the normal closing steps. The order matters:
// fail_summary_run may leave an unsaved ending on the entry, and remove then keeps that entry; the
// other way round the reason would be lost.
void abort_summary_run(App& app, database::ConnectionPool& pool, const std::string& meeting_id, UtcTime start_time,
                       const std::string& error) {
  fail_summary_run(app, pool, meeting_id, start_time, error);
  remove_summary_cancel_token(app, meeting_id, start_time);
}

namespace {

// Does the work of one run on the calling thread. Each early return goes through
// abort_summary_run, so the row is closed and the token removed; exceptions are left to
// process_summary_in_background, which does the same.
void run_summary_steps(SummaryRunRequest& request) {
  auto started = std::chrono::steady_clock::now();
  auto& pool = *request.pool;
  const auto& meeting_id = request.meeting_id;
  LOG_INFO(service_target, "Starting background processing for meeting_id: {}", meeting_id);
  std::stop_token token = request.cancel_token.get_token();

  std::optional<std::string> preference;
  if (request.summary_language) preference = apply_hong_kong_variant(*request.summary_language, read_windows_locale_name());

  if (preference) LOG_INFO(service_target, "📝 Summary language preference: {}", *preference);
  auto detected = detected_summary_language_of_meeting(pool, meeting_id);
  // The language known for the meeting comes first; the transcript's words are examined only when
  // there is none.
  if (!detected) detected = detect_transcript_summary_language(spoken_words_of_transcript(request.text));
  if (detected) LOG_INFO(service_target, "📝 Detected transcript summary language: {}", *detected);

  // Picks the language of the prompts from the first source that is there: the user's preference,
  // the detected language, then the App's output language. A preference that is not Chinese
  // therefore wins over a transcript detected as Chinese.
  bool chinese = preference ? is_chinese_language_code(*preference)
                 : detected ? is_chinese_language_code(*detected)
                            : is_chinese_language_code(get_output_language(*request.app));

  // The user's own instructions; project glossary and calendar invitees join them where known.
  std::string custom_prompt = add_summary_prompt_context(pool, meeting_id, request.custom_prompt, chinese);

  // Done before the wait for the model, so a missing key or server is reported at once and not
  // after a recording has ended.
  auto provider = resolve_summary_provider(pool, *request.app, request.model, request.model_name);
  if (!provider) return abort_summary_run(*request.app, pool, meeting_id, request.start_time, provider.error());

  std::optional<std::filesystem::path> data_folder;
  if (auto data = request.app->data_dir()) data_folder = *data;

  // Before its first stage the run may wait while a recording holds the model, or while LM Studio
  // loads it: said as it is, and nothing once that is over.
  auto before_first_stage = [runs = request.app->state().get_or_make<SummaryRunRegistry>(), &meeting_id,
                             start = request.start_time](ModelWait wait) {
    runs->set_progress(meeting_id, start, waiting_progress(wait));
  };
  llm_swap::wait_for_model_slot(*request.app, token, before_first_stage);

  // The added glossary and invitees count too, since custom_prompt already holds them: a
  // transcript of about 9000 tokens with a prompt of 500 asks for room for 9500.
  std::uint64_t token_estimate = estimate_tokens(request.text) + estimate_tokens(custom_prompt);
  LocalRuntimeTarget target;
  target.provider = provider->provider;
  target.model = provider->model;
  target.token_estimate = token_estimate;
  target.ollama_endpoint = provider->ollama_endpoint;
  target.server_endpoint = provider->custom_endpoint;
  // The key goes along only with a custom endpoint. For an online provider api_key is set but
  // custom_endpoint is not, so its key stays out of the local runtime's target.
  if (provider->custom_endpoint) target.server_key = provider->api_key;
  target.app_data_dir = data_folder;
  target.app = &*request.app;
  target.net_mode = provider->net_mode;
  target.on_wait = before_first_stage;
  // The plan's context size is used both as the generation's limit and in the cache source below,
  // so the two have to come from the same plan.
  auto plan = prepare_local_runtime(target);
  LOG_INFO(service_target, "✓ Summary context: {} tokens (source {}, transcript ≈{} tokens)", plan.context,
           plan.report.source, token_estimate);

  auto loaded = load_template(*request.app, request.template_id);
  if (!loaded) {
    LOG_WARN(service_target, "Failed to load template '{}': {}", request.template_id, loaded.error());
    return abort_summary_run(*request.app, pool, meeting_id, request.start_time,
                             template_failure_message(*request.app, request.template_id));
  }
  // The fingerprint below is taken from this prepared template and not from the loaded one, so it
  // covers what the preparation for the prompts' language changed.
  Template working = prepare_summary_template(*loaded, chinese);

  // The transcript and the custom prompt are kept only as fingerprints.
  const SummaryCacheSource cache_source{.transcript_fingerprint = text_fingerprint(request.text),
                                        .custom_prompt_fingerprint = text_fingerprint(custom_prompt),
                                        .template_id = request.template_id,
                                        .template_fingerprint = summary_template_fingerprint(working),
                                        .token_threshold = plan.context,
                                        .model_provider = request.model,
                                        .model_name = provider->model,
                                        .ollama_endpoint = provider->ollama_endpoint,
                                        .custom_openai_endpoint = provider->custom_endpoint,
                                        .max_tokens = provider->max_tokens,
                                        .temperature = provider->temperature,
                                        .top_p = provider->top_p};

  // The cache source describes the prompt after glossary and invitees were added, so a changed
  // glossary or guest list gives a different source even if the user's own instructions are the
  // same. A failed read leaves this empty and costs only a new English pass.
  std::optional<std::string> cached_english;
  try {
    if (auto row = database::get_summary_process(pool, meeting_id)) {
      cached_english = lookup_cached_english_summary(row->result, cache_source, preference, meeting_id);
    }
  } catch (const std::exception& error) {
    LOG_WARN(service_target,
             "Failed to load prior summary row for cache lookup (meeting_id={}): {}. Falling back to full pass-1 "
             "generation.",
             meeting_id, error.what());
  }

  SummaryContextInput context_input;
  context_input.needed = plan.report.needed;
  context_input.source = plan.report.source;
  context_input.kv = plan.report.kv;
  context_input.reason = plan.report.reason;
  context_input.force_chunked = request.force_chunked;
  // Context details are taken from the stored row only when its English text is reused. They are
  // extra information: if the row cannot be read, the run goes on without them.
  if (cached_english) {
    try {
      if (auto row = database::get_summary_process(pool, meeting_id); row && row->result) {
        std::optional<Json> stored;
        try {
          // A result that does not parse leaves `stored` empty, and read_stored_context_info is
          // still called with that.
          stored = Json::parse(*row->result);
        } catch (const std::exception& error) {
          LOG_WARN(service_target, "The stored summary of meeting {} does not read; its context is built again: {}",
                   meeting_id, error.what());
        }
        context_input.cached_context = read_stored_context_info(stored);
      }
    } catch (const std::exception& error) {
      LOG_WARN(service_target, "Failed to read the stored summary of meeting {}: {}", meeting_id, error.what());
    }
  }

  SummaryGenerationInput input;
  input.chat = *provider;
  // If the clients cannot be built, the settings keep the http_clients they had and the run goes
  // on.
  if (auto clients = net::build_http_client_pair(input.chat.net_mode)) input.chat.http_clients = *clients;
  input.chat.app_data_dir = data_folder;
  input.transcript = request.text;
  input.custom_prompt = custom_prompt;
  input.template_id = request.template_id;
  input.working_template = working;
  input.context_tokens = plan.context;
  input.builtin_settings = plan.builtin;
  input.interface_language = interface_language(*request.app);
  input.cancel = token;
  input.summary_language = preference;
  input.detected_language = detected;
  input.cached_english = cached_english;
  input.context_input = context_input;
  // meeting_id is held by reference to the request, which process_summary_in_background owns until
  // the run is over; this callback must not be kept longer than that. The registry pointer and the
  // start time are captured by value.
  input.on_progress = [runs = request.app->state().get_or_make<SummaryRunRegistry>(), &meeting_id,
                       start = request.start_time](const SummaryProgress& progress) {
    LOG_INFO(service_target, "Summary stage for meeting_id: {}: {} {}/{}", meeting_id, progress.stage, progress.piece,
             progress.pieces);
    runs->set_progress(meeting_id, start, progress);
  };

  // Without a data folder there are no saved options to read, and thinking stays off.
  input.allow_thinking = data_folder ? load_llm_options(*data_folder).summaryAllowThinking : false;
  LOG_INFO(service_target, "Summary thinking mode: {}", input.allow_thinking ? "Allow" : "Off");

  // Decided from the endpoints as well as the provider. The answer is used twice: to choose
  // whether the generation runs in the model slot, and to label the result.
  bool on_device = summary_made_on_device(provider->provider, provider->model, provider->ollama_endpoint,
                                          provider->custom_endpoint);
  auto generate = [&] { return generate_summary(input); };
  // Work on this device goes through the slot it shares with other model work; a remote provider
  // is called directly, as it does not use that slot. `generate` refers to `input`, so it has to
  // finish before this function returns.
  auto generated = on_device ? llm_swap::run_summary_in_slot(*request.app, generate) : generate();

  // Placed before the outcome is examined, so the timer is set again after a success, a failure
  // and a stop alike.
  llm_swap::rearm_model_keepalive_timer(*request.app);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Success is tested before the stop request: if the text was finished when the stop came, it is
  // still offered to the database. Only a generation without a result is recorded as cancelled or
  // failed.
  if (generated) {
    LOG_INFO(service_target, "✓ Successfully processed {} chunks for meeting_id: {}. Duration: {:.2f}s",
             generated->chunk_count, meeting_id, seconds);
    auto result = compose_summary_result({.markdown = generated->markdown,
                                          .english = generated->english_markdown,
                                          .source = cache_source,
                                          .language = preference,
                                          .reasoning_stripped = generated->reasoning_stripped,
                                          .normalization_fallback = generated->normalization_fallback,
                                          .context = generated->context});
    if (!result) {
      // The text exists but could not be made into a stored result, so the run counts as failed;
      // the token is removed at the end as usual.
      fail_summary_run(*request.app, pool, meeting_id, request.start_time, result.error());
    } else {
      // Where the summary was made, for the page's label: here, or by the provider that received the transcript.
      if (on_device) {
        (*result)["source"] = "device";
      } else {
        (*result)["source"] = "provider";
        (*result)["provider"] = std::string(provider_id(provider->provider));
      }
      try {
        bool stored = database::complete_summary_process(
            pool, meeting_id,
            {.start_time = request.start_time,
             .result = *result,
             .chunk_count = static_cast<std::int64_t>(generated->chunk_count),
             .processing_time = seconds});
        // False means the row no longer belongs to this run. The text is dropped, and neither
        // usage nor the follow-up work is started for it.
        if (!stored) {
          LOG_WARN(service_target, "Skipped stale summary completion for meeting_id: {}", meeting_id);
        } else {
          auto busy = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
          // A run is one request here, however many pieces it had: five chunks still give 1. The
          // token counts are estimates from the transcript and the final text, and the busy time
          // includes waiting, as it is measured from the start of the run.
          usage::add_meeting_usage_row(pool, meeting_id,
                                       {.task = "summary",
                                        .requests = 1,
                                        .busy_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(busy.count(), 0)),
                                        .prompt_tokens = estimate_tokens(request.text),
                                        .completion_tokens = estimate_tokens(generated->markdown)});
          LOG_INFO(service_target, "Summary saved successfully for meeting_id: {}", meeting_id);
          if (request.app) {
            start_after_summary_tasks(*request.app, meeting_id);
            // A shared meeting's summary goes online with the next pass.
            trigger_share_sync(*request.app);
          }
        }
      } catch (const std::exception& error) {
        LOG_ERROR(service_target, "Failed to save completed process for {}: {}", meeting_id, error.what());
        request.app->state().get_or_make<SummaryRunRegistry>()->end_unsaved(meeting_id, request.start_time, error.what());
      }
    }
  } else if (token.stop_requested()) {
    try {
      // Only a row that is still pending changes, so any count other than 1 means the run was
      // already closed or replaced, and that is logged without being treated as an error.
      auto changed = mark_summary_cancelled(pool, meeting_id, request.start_time);
      if (changed == 1) LOG_INFO(service_target, "Summary generation was cancelled for meeting_id: {}", meeting_id);
      else LOG_WARN(service_target, "Skipped stale summary cancellation for meeting_id: {}", meeting_id);
    } catch (const std::exception& error) {
      LOG_ERROR(service_target, "Failed to update DB status to cancelled for {}: {}", meeting_id, error.what());
      request.app->state().get_or_make<SummaryRunRegistry>()->end_unsaved(meeting_id, request.start_time, error.what());
    }
  } else {
    fail_summary_run(*request.app, pool, meeting_id, request.start_time, generated.error());
  }
  // Has to come last: the branches above may have put an unsaved ending on the entry, and remove
  // looks for it to decide whether the entry stays.
  remove_summary_cancel_token(*request.app, meeting_id, request.start_time);
}

}  // namespace

// Takes the request by value, so the references that run_summary_steps and its callbacks hold into
// it stay valid for the whole run.
void process_summary_in_background(SummaryRunRequest request) {
  try {
    run_summary_steps(request);
  } catch (const std::exception& error) {
    // An unexpected failure still closes the run, so the page never waits on a pending row.
    abort_summary_run(*request.app, *request.pool, request.meeting_id, request.start_time, error.what());
  }
}

// ---- stored results

bool contains_reasoning_marker(const Json& value) {
  // Searches a stored value for reasoning tags by calling itself on arrays and nested blocks.
  // Null, numbers and bare strings give false; a string counts only as the value of one of the
  // keys tested below.
  if (value.is_array()) {
    for (const auto& element : value) {
      if (contains_reasoning_marker(element)) return true;
    }
    return false;
  }
  if (!value.is_object()) return false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto& key = it.key();
    // Only these keys and the two below are followed. A tag under another key, such as
    // english_cache, is not found here; parse_stored_summary cleans that one.
    if (key == "text" || key == "content" || key == "markdown") {
      if (it->is_string() && has_reasoning_tag(it->get_ref<const std::string&>())) return true;
      if (it->is_array()) {
        for (const auto& element : *it) {
          if (contains_reasoning_marker(element)) return true;
        }
      }
    } else if (key == "children" || key == "summary_json") {
      if (contains_reasoning_marker(*it)) return true;
    }
  }
  return false;
}

// Tells whether a tree of blocks holds any text that is not blank. Only a string under "text"
// counts: {"content":[{"text":"Hi"}]} gives true, while {"content":"Hi"} gives false, because a
// bare string is neither an array nor an object.
bool block_tree_has_text(const Json& value) {
  if (value.is_array()) {
    for (const auto& element : value) {
      if (block_tree_has_text(element)) return true;
    }
    return false;
  }
  if (!value.is_object()) return false;
  if (auto text = value.find("text"); text != value.end() && text->is_string() &&
                                      !trim_whitespace(text->get_ref<const std::string&>()).empty()) {
    return true;
  }
  if (auto content = value.find("content"); content != value.end() && block_tree_has_text(*content)) return true;
  if (auto children = value.find("children"); children != value.end()) return block_tree_has_text(*children);
  return false;
}

// Decides whether a stored summary has anything to show. The forms are tried in a fixed order, and
// the first one present gives the answer alone. A value with a reasoning tag counts as having
// nothing to show, so parse_stored_summary should clean it first.
bool has_visible_summary_content(const Json& value) {
  if (!value.is_object() || value.empty()) return false;
  if (contains_reasoning_marker(value)) return false;
  // The key's presence settles it: {"markdown":null,"summary_json":[{"text":"Hi"}]} gives false,
  // and the block tree is not looked at. The text is cleaned before the test, so markdown that
  // cleaning empties does not count.
  if (auto markdown = value.find("markdown"); markdown != value.end()) {
    return markdown->is_string() && !clean_summary_markdown(markdown->get_ref<const std::string&>()).text.empty();
  }
  if (auto tree = value.find("summary_json"); tree != value.end()) return block_tree_has_text(*tree);
  for (auto it = value.begin(); it != value.end(); ++it) {
    // In the form with one object per section, these two keys are not sections. Unlike in the
    // block tree, the text here is a plain string under "content".
    if (it.key() == "MeetingName" || it.key() == "_section_order" || !it->is_object()) continue;
    auto blocks = it->find("blocks");
    if (blocks == it->end() || !blocks->is_array()) continue;
    for (const auto& block : *blocks) {
      if (!block.is_object()) continue;
      auto content = block.find("content");
      if (content != block.end() && content->is_string() &&
          !trim_whitespace(content->get_ref<const std::string&>()).empty()) {
        return true;
      }
    }
  }
  return false;
}

// Works on its own copy and returns it, so the caller has to use the returned value. Anything but
// a filled object comes back unchanged.
Json parse_stored_summary(Json value) {
  if (!value.is_object() || value.empty()) return value;
  if (auto flag = value.find("reasoning_stripped"); flag != value.end() && flag->is_boolean() && flag->get<bool>()) {
    value.erase("reasoning");
  }
  bool removed = false;
  if (auto markdown = value.find("markdown"); markdown != value.end() && markdown->is_string()) {
    auto cleaned = clean_summary_markdown(markdown->get_ref<const std::string&>());
    *markdown = cleaned.text;
    removed = removed || cleaned.reasoning_removed;
  }
  // The English copy is cleaned as well, since it is text that a later run can reuse in place of a
  // new English pass.
  if (auto cache = value.find("english_cache"); cache != value.end() && cache->is_object()) {
    if (auto markdown = cache->find("markdown"); markdown != cache->end() && markdown->is_string()) {
      auto cleaned = clean_summary_markdown(markdown->get_ref<const std::string&>());
      *markdown = cleaned.text;
      removed = removed || cleaned.reasoning_removed;
    }
  }
  // Set only when this call removed something. If nothing was removed, a flag already stored is
  // left as it is and none is added.
  if (removed) value["reasoning_stripped"] = true;
  return value;
}

// Blanks and letter case are ignored, so " Completed " gives "done". The returned views point to
// string literals and stay valid.
std::string_view meeting_work_stage(const std::optional<std::string>& summary_status, std::int64_t transcript_count) {
  if (summary_status) {
    std::string status = ascii_lowercase(trim_whitespace(*summary_status));
    if (status == "completed") return "done";
    if (status == "pending" || status == "started" || status == "processing" || status == "summarizing" ||
        status == "regenerating") {
      return "summarizing";
    }
    if (status == "error" || status == "failed") return "summaryFailed";
  }
  // Also reached by a status not named above. A run that mark_summary_cancelled closed has
  // "cancelled", so its meeting shows "noSummary", or "noTranscript" when the count is 0.
  return transcript_count == 0 ? "noTranscript" : "noSummary";
}

void start_after_summary_tasks(App& app, const std::string& meeting_id) {
  // The work is optional: both the registered object and its start function are tested, and
  // without either the call only writes a log line.
  if (auto tasks = app.state().try_get<AfterSummaryTasks>(); tasks && tasks->start) return tasks->start(app, meeting_id);
  LOG_INFO(service_target, "No work after the summary of meeting {} in this build", meeting_id);
}

// None stands for every case without a usable template: no classification, the type 'general', a
// template that is NULL or blank, and a failed query. The caller cannot tell a database error from
// a meeting without a type, as the error is not logged either.
std::optional<std::string> meeting_type_template(database::ConnectionPool& pool, std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT t.template_id FROM meeting_classification c JOIN meeting_types t ON t.id = c.meeting_type\n"
        "         WHERE c.meeting_id = ? AND t.id <> 'general'",
        meeting_id);
    if (!row.step()) return std::nullopt;
    auto value = row.get<std::optional<std::string>>(0);
    if (!value || trim_whitespace(*value).empty()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}


}  // namespace tovrinax::summary

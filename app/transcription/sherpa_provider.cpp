/*
 * Turns audio chunks into text by way of a speech helper process that keeps each loaded model
 * under a string handle. A chunk is encoded as base64 and sent with the handle, which is fetched
 * by loading the model when none is held; the trimmed text comes back. The handle sits in the
 * provider under the provider's lock, while the App keeps one provider in a slot with a lock of
 * its own. A provider swapped out of the slot is unloaded after the slot's lock is released.
 * Failures are returned as values and worded in the interface language.
 */
#include "transcription/sherpa_provider.hpp"

#include "audio/recording/recording_preferences.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "models/models_path.hpp"
#include "records/caught.hpp"
#include "records/speech_providers.hpp"
#include "records/text_basics.hpp"
#include "sherpa_engine/asr_commands.hpp"
#include "sherpa_engine/catalog.hpp"
#include "sherpa_engine/sherpa_engine.hpp"
#include "whisper_engine/gpu_helper.hpp"
#include "whisper_engine/text_filters.hpp"
#include "whisper_engine/whisper_engine.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"

#include <algorithm>
#include <utility>

namespace tovrinax::transcription {

namespace fs = std::filesystem;
using sherpa::HelperError;
using sherpa::HelperOutcome;

namespace {

constexpr std::string_view sherpa_provider_log = "app_lib::audio::transcription::sherpa_provider";
// Upper limit of the merged list. The user's own hotwords are taken first, so glossary terms are
// the ones cut when it is full.
constexpr std::size_t max_hotwords = 200;
// Used when no model is requested and the saved setting is absent, unreadable or names a model
// outside the catalogue.
constexpr std::string_view default_sherpa_model = "firered2-ctc-fp32";

struct CachedProvider {
  std::string key;
  std::shared_ptr<SherpaProvider> provider;
};

// The App's one provider kept for the next call, by the key of its model, provider and hotwords.
struct SherpaProviderSlot {
  static constexpr std::string_view state_name = "SherpaProviderSlot";
  // Held just while `cached` is read or swapped, not during a request to the helper, so a slow
  // load or unload does not block other users of the slot.
  std::mutex lock;
  std::optional<CachedProvider> cached;
};

// Two specs with equal keys share one provider. Absent hotwords and empty ones give the same key,
// ending in "|"; the folder and the engine are not part of it.
std::string provider_key(const SherpaModelSpec& spec) {
  return spec.model_id + "|" + spec.provider + "|" + spec.hotwords.value_or("");
}

// The terms are copied out, so the list stays valid if the hint is replaced later. Missing hints,
// or hints with no current glossary, give an empty list.
std::vector<std::string> hint_terms(const whisper::RecognitionHints* hints) {
  auto hint = hints ? hints->current_asr_glossary_hint() : nullptr;
  return hint ? hint->terms : std::vector<std::string>{};
}

}  // namespace

// The handle is read and changed through these functions. All but load_locked take the provider's
// lock themselves, so none of those may be called with it already held.
struct SherpaProviderAccess {
  // The load itself; the caller holds the provider's lock.
  static std::expected<std::string, TranscriptionError> load_locked(SherpaProvider& provider) {
    // With a handle held nothing is sent, which lets every chunk go through the load first at
    // little cost.
    if (provider.handle_) return *provider.handle_;
    const SherpaModelSpec& spec = provider.spec_;
    const InterfaceLanguage language = provider.helper_->interface_language();
    std::string model_dir = spec.model_dir.string();
    // The request is JSON text: a folder name that is not UTF-8 cannot travel in it.
    if (utf8_lossy(model_dir) != model_dir)
      return std::unexpected(TranscriptionError::engine_failed(
          lookup_message(language, "asr.pathNotText", {{"path", utf8_lossy(model_dir)}})));
    Json options = Json::object();
    if (spec.hotwords) options["hotwords"] = *spec.hotwords;
    Json params = Json::object();
    params["engine"] = spec.engine;
    params["model_dir"] = model_dir;
    params["num_threads"] = static_cast<std::uint64_t>(whisper::inference_thread_count());
    params["options"] = std::move(options);
    params["provider"] = spec.provider;
    // The provider's lock is held during this request: a second caller waits, then finds the
    // handle instead of loading the model twice.
    HelperOutcome reply = provider.helper_->request_speech_helper("asr.load", params);
    // A helper that ended while it loaded (killed, or out of memory) is started again by the next
    // request: the model is loaded once more, as a chunk is sent once more.
    if (!reply && reply.error().code == sherpa::helper_crashed_error().code)
      reply = provider.helper_->request_speech_helper("asr.load", params);
    // A second crash ends the attempt. A model that brings the helper down each time it loads
    // would otherwise restart it without end.
    if (!reply && reply.error().code == sherpa::helper_crashed_error().code)
      return std::unexpected(TranscriptionError::engine_failed(lookup_message(language, "asr.helperCrashed")));
    if (!reply) {
      // The helper's English names what it missed or could not read; the user reads which folder
      // and what to do in their language, the helper's words go to the log.
      const std::string& code = reply.error().code;
      if (code == "model_missing" || code == "model_load_failed") {
        LOG_WARN(sherpa_provider_log, "Speech helper could not load the model: {} ({})", reply.error().message, code);
        return std::unexpected(TranscriptionError::engine_failed(lookup_message(
            language, code == "model_missing" ? "asr.modelFilesMissing" : "asr.modelUnreadable", {{"folder", model_dir}})));
      }
      return std::unexpected(TranscriptionError::engine_failed(lookup_message(language, "asr.loadFailed", {{"error", reply.error().message}})));
    }
    // The end iterator only gives `handle` a value when the reply is no object; the check below
    // tests is_object first and so never reads through it.
    auto handle = reply->is_object() ? reply->find("handle") : reply->end();
    if (!reply->is_object() || handle == reply->end() || !handle->is_string())
      return std::unexpected(TranscriptionError::engine_failed(lookup_message(language, "asr.noHandle")));
    // The one place that sets a handle. Every failure above returns earlier and leaves it empty,
    // so the next call tries the load again.
    provider.handle_ = handle->get<std::string>();
    return *provider.handle_;
  }

  // The handle is returned as a copy and may be out of date once the lock is released;
  // transcribe_with_sherpa deals with that when the helper answers "unknown_handle".
  static std::expected<std::string, TranscriptionError> loaded_handle(SherpaProvider& provider) {
    std::lock_guard lock(provider.lock_);
    return load_locked(provider);
  }

  // Forgets the handle without a request to the helper, for the case where the helper has already
  // lost the model.
  static std::optional<std::string> take_handle(SherpaProvider& provider) {
    std::lock_guard lock(provider.lock_);
    return std::exchange(provider.handle_, std::nullopt);
  }

  static std::optional<std::string> handle(SherpaProvider& provider) {
    std::lock_guard lock(provider.lock_);
    return provider.handle_;
  }

  // True means that a handle is held, not that the helper still knows it: a restarted helper is
  // noticed only when the handle is next used.
  static bool holds_handle(SherpaProvider& provider) {
    std::lock_guard lock(provider.lock_);
    return provider.handle_.has_value();
  }

  static void unload(SherpaProvider& provider) {
    // The lock stays held through the request, so a load of this provider waits for the unload.
    std::lock_guard lock(provider.lock_);
    // Cleared before the request, so the provider counts as unloaded even if the helper answers
    // with an error, and its next use loads the model anew.
    auto handle = std::exchange(provider.handle_, std::nullopt);
    if (!handle) return;
    Json params = Json::object();
    params["handle"] = *handle;
    (void)provider.helper_->request_speech_helper("unload", params);
  }
};

namespace {

// The text of `error` in `language`; the counts written as the language writes numbers for the
// user, in plain figures for the log and the callers.
std::string transcription_error_text(InterfaceLanguage language, const TranscriptionError& error, bool for_the_user) {
  // A count of 1000 becomes "1.000" for a German reader and "1000" otherwise.
  auto figure = [&](std::uint64_t count) { return for_the_user ? written_number(language, count) : std::to_string(count); };
  switch (error.kind) {
    case TranscriptionError::Kind::model_not_loaded: return lookup_message(language, "asr.noModelLoaded");
    case TranscriptionError::Kind::audio_too_short:
      return lookup_message(language, "asr.audioTooShort", {{"n", figure(error.samples)}, {"minimum", figure(error.minimum)}});
    case TranscriptionError::Kind::engine_failed: return lookup_message(language, "asr.engineFailed", {{"error", error.text}});
    case TranscriptionError::Kind::unsupported_language:
      return lookup_message(language, "asr.languageUnsupported", {{"language", error.text}});
  }
  // Reached only by a kind outside the enumerators, which then gives an empty text.
  return {};
}

}  // namespace

std::string format_transcription_error(InterfaceLanguage language, const TranscriptionError& error) {
  return transcription_error_text(language, error, true);
}

// An engine failure already carries its full sentence, so it is passed on bare; wrapping it would
// put "Transcription engine failed:" inside the sentence that transcription_failure_message
// builds. The other kinds hold only figures or a language and need their wording here.
std::string transcription_failure_reason(InterfaceLanguage language, const TranscriptionError& error) {
  return error.kind == TranscriptionError::Kind::engine_failed ? error.text : format_transcription_error(language, error);
}

std::string transcription_failure_message(InterfaceLanguage language, const TranscriptionError& error) {
  return lookup_message(language, "asr.recognitionFailed", {{"error", transcription_failure_reason(language, error)}});
}

// Always English with plain figures, as in "Audio too short: 1000 samples (minimum 1600)". The
// reason inside an engine failure keeps the language it was written in.
std::string format_transcription_error(const TranscriptionError& error) {
  return transcription_error_text(InterfaceLanguage::en, error, false);
}

std::string helper_model_name(InterfaceLanguage language, std::string_view model_id) {
  const sherpa::AsrCatalogEntry* entry = sherpa::find_sherpa_asr_model(model_id);
  // An id outside the catalogue is returned as it stands, so a message can still name the model.
  if (!entry) return std::string(model_id);
  // The catalogue's own label is Traditional Chinese; another language shows the family's name in it.
  const auto catalogue = catalogue_language(language);
  auto label = catalogue == UiLanguage::zh_tw ? std::optional<std::string_view>(entry->label)
                                              : sherpa::localized_model_label(entry->id, static_cast<unsigned>(catalogue));
  // A model without a label in the wanted language falls back to the catalogue's own.
  return std::string(label.value_or(entry->label));
}

std::expected<SherpaModelSpec, std::string> build_sherpa_model_spec(InterfaceLanguage language,
                                                                    const sherpa::AsrCatalogEntry& entry,
                                                                    const fs::path& models_root,
                                                                    const std::optional<std::string>& hotwords) {
  // Incomplete files are refused here, before a provider exists, so the user reads that the model
  // is not downloaded rather than a load error from the helper.
  if (!sherpa::asr_model_files_complete(models_root, entry))
    return std::unexpected(lookup_message(language, "asr.notDownloaded", {{"model", helper_model_name(language, entry.id)}}));
  SherpaModelSpec spec;
  spec.model_id = std::string(entry.id);
  spec.model_dir = models_root / std::string(entry.folder);
  spec.engine = std::string(entry.engine);
  // Other engines get no hotwords in their spec. Their key therefore stays the same when the user
  // edits the hotwords, and their loaded model is kept.
  if (entry.engine == "qwen3_asr") spec.hotwords = sherpa::normalize_hotwords(hotwords);
  return spec;
}

// Joins both lists with newlines, the user's first, leaving out exact repeats: "A\nB" with the
// terms B and C gives "A\nB\nC". Terms differing only in case both stay.
std::optional<std::string> merge_asr_hotwords(const std::optional<std::string>& hotwords,
                                              const std::vector<std::string>& hint_terms) {
  std::vector<std::string> taken;
  auto take = [&](std::string_view candidate) {
    // Once the list is full, further candidates are dropped without an error.
    if (taken.size() >= max_hotwords) return;
    if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) taken.emplace_back(candidate);
  };
  if (auto lines = sherpa::normalize_hotwords(hotwords)) {
    std::string_view rest = *lines;
    while (!rest.empty()) {
      auto newline = rest.find('\n');
      // On the last line `newline` is npos and substr takes all that is left; the break must come
      // before remove_prefix, where npos + 1 would wrap to 0 and the loop would never end.
      take(rest.substr(0, newline));
      if (newline == std::string_view::npos) break;
      rest.remove_prefix(newline + 1);
    }
  }
  for (const std::string& term : hint_terms) take(term);
  // No value rather than an empty text, so the request carries no "hotwords" field at all.
  if (taken.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& text : taken) {
    if (!joined.empty()) joined += '\n';
    joined += text;
  }
  return joined;
}

// Nothing is loaded here; the first chunk or ensure_loaded does that.
SherpaProvider::SherpaProvider(SherpaModelSpec spec, std::shared_ptr<sherpa::SherpaManager> helper,
                               std::shared_ptr<const whisper::RecognitionHints> hints)
    : spec_(std::move(spec)), helper_(std::move(helper)), hints_(std::move(hints)) {}

TranscriptionOutcome SherpaProvider::transcribe(std::span<const float> samples,
                                                const std::optional<std::string>& language) {
  return transcribe_with_sherpa(*this, samples, language);
}

bool SherpaProvider::is_model_loaded() { return SherpaProviderAccess::holds_handle(*this); }

// Loads the model unless a handle is held, and drops the handle: the caller learns only whether it
// worked, with the load's error passed on by TRY.
std::expected<void, TranscriptionError> ensure_loaded(SherpaProvider& provider) {
  TRY(SherpaProviderAccess::loaded_handle(provider));
  return {};
}

std::optional<std::string> held_model_handle(SherpaProvider& provider) { return SherpaProviderAccess::handle(provider); }

void unload_provider_model(SherpaProvider& provider) { SherpaProviderAccess::unload(provider); }

namespace {

// The chunk sent once, the model loaded first: a load that fails is the chunk's failure as it is.
std::expected<HelperOutcome, TranscriptionError> sherpa_transcribe_once(SherpaProvider& provider, const std::string& samples_b64,
                                                                        const std::optional<std::string>& language) {
  // A failed load goes into the outer result and the helper's answer to the chunk into the inner
  // one. The caller retries on the inner alone, since the load has its own second attempt.
  auto handle = SherpaProviderAccess::loaded_handle(provider);
  if (!handle) return std::unexpected(std::move(handle.error()));
  Json params = Json::object();
  params["handle"] = *handle;
  params["samples_b64"] = samples_b64;
  if (language) params["language"] = *language;
  const SherpaModelSpec& spec = provider.spec();
  // The glossary of the running recording joins the user's hotwords for the one engine that
  // takes hotwords per chunk.
  std::optional<std::string> hotwords =
      spec.engine == "qwen3_asr" ? merge_asr_hotwords(spec.hotwords, hint_terms(provider.hints())) : spec.hotwords;
  // For "qwen3_asr" the list is merged anew for each chunk, so a glossary that changes during a
  // recording takes effect on the next chunk without loading the model again.
  if (hotwords) params["hotwords"] = *hotwords;
  return provider.helper().request_speech_helper("asr.transcribe", params);
}

}  // namespace

// Sends a chunk at most twice. The provider's lock is not held while the helper transcribes, so an
// unload may slip in between load and chunk; an "unknown_handle" answer then leads to a fresh
// load.
TranscriptionOutcome transcribe_with_sherpa(SherpaProvider& provider, std::span<const float> samples,
                                            const std::optional<std::string>& language) {
  // Checked before anything else, so a short chunk neither loads a model nor reaches the helper.
  if (samples.size() < min_transcription_samples)
    return std::unexpected(TranscriptionError::audio_too_short(samples.size(), min_transcription_samples));
  // Encoded once and used for both attempts.
  const std::string samples_b64 = whisper::encode_samples_base64(samples);
  HelperOutcome reply = TRY(sherpa_transcribe_once(provider, samples_b64, language));
  // The helper forgot the model (it was restarted) or ended while the chunk waited: load the
  // model again and send the chunk once more.
  if (!reply && (reply.error().code == "unknown_handle" || reply.error().code == "helper_crashed")) {
    (void)SherpaProviderAccess::take_handle(provider);
    // The old handle had to be dropped first: load_locked would have returned it again and the
    // second attempt would have failed like the first.
    reply = TRY(sherpa_transcribe_once(provider, samples_b64, language));
  }
  if (!reply && reply.error().code == sherpa::helper_crashed_error().code)
    return std::unexpected(TranscriptionError::engine_failed(lookup_message(provider.helper().interface_language(), "asr.helperCrashed")));
  // The helper's own words (busy, a handle it forgot again, a failure of its recogniser) are for
  // the log; the user reads what happened and what to do in their language.
  if (!reply) {
    LOG_WARN(sherpa_provider_log, "Speech helper could not transcribe a chunk: {} ({})", reply.error().message,
             reply.error().code);
    return std::unexpected(
        TranscriptionError::engine_failed(lookup_message(provider.helper().interface_language(), "asr.pieceRefused")));
  }
  // A reply without a "text" string counts as a chunk with no words, not as a failure.
  TranscriptionResult result;
  if (reply->is_object())
    if (auto text = reply->find("text"); text != reply->end() && text->is_string())
      result.text = std::string(trim_whitespace(text->get_ref<const std::string&>()));
  return result;
}

namespace {

// A built-in model and the models folder its files are looked for in.
struct ModelPlace {
  const sherpa::AsrCatalogEntry* entry = nullptr;
  fs::path models_root;
};

// An unknown id and a missing models folder give different messages; on success `entry` is never
// null.
std::expected<ModelPlace, std::string> model_place(App& app, std::string_view model_id) {
  const sherpa::AsrCatalogEntry* entry = sherpa::find_sherpa_asr_model(model_id);
  if (!entry) return std::unexpected(app_text(app, "asr.unknownModel", {{"id", std::string(model_id)}}));
  auto models_root = models::current_models_root(app);
  if (!models_root) return std::unexpected(app_text(app, "models.noFolder"));
  return ModelPlace{entry, *models_root};
}

}  // namespace

// Answers whether the model could be used, without loading it: known id and folder first, then the
// helper program, then the model's files.
std::expected<void, std::string> check_sherpa_asr_model(App& app, std::string_view model_id) {
  auto place = TRY(model_place(app, model_id));
  // The helper program is looked for where its start looks for it, without starting it.
  if (!app.state().try_get<sherpa::SherpaManager>() || !sherpa::find_speech_helper_exe()) {
    LOG_ERROR(sherpa_provider_log, "kestrune unavailable: no helper program found");
    return std::unexpected(app_text(app, "asr.helperNotStarted"));
  }
  // Built only for its check of the files. The spec is thrown away, so the hotwords do not matter.
  TRY(build_sherpa_model_spec(interface_language(app), *place.entry, place.models_root, std::nullopt));
  return {};
}

// Returns the provider for the model with the user's current hotwords, but does not load a new
// one's model: that is left to ensure_loaded or the first chunk.
std::expected<std::shared_ptr<SherpaProvider>, std::string> load_sherpa_asr_model(App& app, std::string_view model_id) {
  auto [entry, models_root] = TRY(model_place(app, model_id));
  auto manager = app.state().try_get<sherpa::SherpaManager>();
  // A missing manager is turned into an unavailable status, so both failures are logged and
  // reported by the same branch below.
  auto status = manager ? manager->ensure_speech_helper()
                        : sherpa::SpeechHelperStatus{false, std::nullopt, std::string("SherpaManager is not managed"), nullptr};
  if (!status.available) {
    LOG_ERROR(sherpa_provider_log, "kestrune unavailable: {}", status.error.value_or(""));
    return std::unexpected(app_text(app, "asr.helperNotStarted"));
  }
  std::optional<std::string> hotwords;
  // Preferences that cannot be read mean no hotwords; the model is still usable.
  if (auto preferences = audio::load_recording_preferences(app)) hotwords = preferences->sherpa_hotwords;
  auto spec = TRY(build_sherpa_model_spec(interface_language(app), *entry, models_root, hotwords));
  // Taken before the spec is moved into the provider.
  std::string key = provider_key(spec);
  auto slot = app.state().get_or_make<SherpaProviderSlot>();
  {
    std::lock_guard lock(slot->lock);
    // The same model with the same hotwords gets the provider it had, along with any model already
    // loaded.
    if (slot->cached && slot->cached->key == key) return slot->cached->provider;
  }
  auto provider = std::make_shared<SherpaProvider>(std::move(spec), std::move(manager), whisper::recognition_hints(app));
  std::optional<CachedProvider> replaced;
  {
    std::lock_guard lock(slot->lock);
    replaced = std::exchange(slot->cached, CachedProvider{std::move(key), provider});
  }
  // The old model is unloaded before the caller has the new provider to load. Whoever still holds
  // the old provider can go on using it, as its next chunk loads the model again.
  if (replaced) unload_provider_model(*replaced->provider);
  return provider;
}

// Puts an earlier provider back in the slot and loads its model. `previous` must not be null.
void restore_sherpa_asr_model(App& app, std::shared_ptr<SherpaProvider> previous) {
  auto slot = app.state().get_or_make<SherpaProviderSlot>();
  std::optional<CachedProvider> failed;
  {
    std::lock_guard lock(slot->lock);
    failed = std::exchange(slot->cached, CachedProvider{provider_key(previous->spec()), previous});
  }
  // If the slot already held `previous`, unloading it would drop the very model that is wanted.
  if (failed && failed->provider != previous) unload_provider_model(*failed->provider);
  LOG_INFO(sherpa_provider_log, "Loading speech helper model '{}' again", previous->model_id());
  // A failed load is only logged. The provider stays in the slot, and its next chunk tries to load
  // again.
  if (auto loaded = ensure_loaded(*previous); !loaded)
    LOG_WARN(sherpa_provider_log, "Speech helper model '{}' did not load again", previous->model_id());
}

void unload_sherpa_asr_model(App& app) {
  auto slot = app.state().get_or_make<SherpaProviderSlot>();
  std::optional<CachedProvider> taken;
  {
    std::lock_guard lock(slot->lock);
    taken = std::exchange(slot->cached, std::nullopt);
  }
  // The slot is already empty here, so a caller arriving during the unload builds a new provider
  // instead of getting this one.
  if (taken) unload_provider_model(*taken->provider);
}

std::shared_ptr<SherpaProvider> loaded_sherpa_provider(App& app) {
  auto slot = app.state().get_or_make<SherpaProviderSlot>();
  std::shared_ptr<SherpaProvider> provider;
  {
    std::lock_guard lock(slot->lock);
    if (slot->cached) provider = slot->cached->provider;
  }
  // A provider in the slot whose model was never loaded, or was dropped, counts as none. The
  // slot's lock is released first because this check takes the provider's own.
  return provider && provider->is_model_loaded() ? provider : nullptr;
}

// Picks the model in this order: the requested one, the saved setting, the default. A requested id
// is not checked against the catalogue here; model_place refuses an unknown one later.
std::string read_transcript_model_setting(App& app, const std::optional<std::string>& requested) {
  if (requested) {
    auto trimmed = trim_whitespace(*requested);
    // A request of nothing but spaces counts as no request.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto pool = database::library_pool(app);
  if (!pool) return std::string(default_sherpa_model);
  try {
    auto connection = pool->acquire();
    auto row = connection->query("SELECT provider, model FROM transcript_settings WHERE id = '1'");
    if (row.step()) {
      auto provider = row.get<std::optional<std::string>>(0);
      auto model = row.get<std::optional<std::string>>(1);
      // The saved model counts only if the row belongs to this speech provider and the catalogue
      // still lists it; empty columns fail the test too.
      if (provider == speech_providers::sherpa && model && sherpa::find_sherpa_asr_model(*model)) return *model;
    }
  } catch (const std::exception& error) {
    // A database error is not passed on: the caller gets the default model.
    LOG_DEBUG(sherpa_provider_log, "transcript settings unreadable: {}", error.what());
  }
  return std::string(default_sherpa_model);
}

}  // namespace tovrinax::transcription

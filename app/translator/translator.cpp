/*
 * Carries heard segments from the transcription to a language model and back out as caption lines.
 * queue_live_translation shows a "pending" line, pushes the segment and wakes the loop; the loop
 * merges waiting segments into a batch, and handle_batch asks translate_text and emits the outcome
 * under the same ids. TranslatorState is shared between threads, with separate mutexes for queue,
 * settings, lines, status and folder. The generation number ties a batch to the captions it was
 * taken for, so a late answer can be recognised. Until init_translator has registered the state,
 * queue_live_translation and translation_activity have nothing to work on.
 */
#include "translator/translator.hpp"

#include "assistant/llm.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "machine_profile/load_guard.hpp"
#include "database/settings_repository.hpp"
#include "llm_swap/live_handoff.hpp"
#include "llm_swap/live_model.hpp"
#include "llm_swap/model_slot.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "summary/llm_request.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

#include <fmt/format.h>

namespace tovrinax::translator {
namespace {

constexpr std::string_view log_target = "app_lib::translator";
constexpr std::uint32_t failure_limit = 3;
// The retry message in handle_batch writes this length as the text "20", so the two have to change
// together.
constexpr std::chrono::seconds cooldown_length{20};

// Wall-clock milliseconds, comparable with last_activity_ms. A clock set before the epoch gives 0
// instead of wrapping to a huge unsigned number.
std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void wake_loop(TranslatorState& state) {
  {
    // The flag is set under the lock the loop waits with. Set outside it, the change could fall
    // between the loop's check and its sleep, and the notification would be lost.
    std::lock_guard hold(state.queue_lock);
    state.woken = true;
  }
  state.wake.notify_one();
}

// ---- the loop ---------------------------------------------------------------------------------

struct LoopMemory {
  // The loop keeps this on its own stack and passes it by reference, so the fields need no lock.
  // The generation beside the text keeps a line from before a caption reset from becoming context
  // after it.
  std::optional<std::pair<std::uint64_t, std::string>> previous;  // generation, source text
  std::uint32_t failures = 0;
  std::optional<Clock::time_point> cooldown_end;
};

// The recording's folder, where a line translated after the recording ended goes as well: its
// meeting is the one it was said in.
std::optional<std::string> translation_folder(App& app, TranslatorState& state) {
  auto folder = audio::current_meeting_folder(app);
  std::lock_guard hold(state.folder_lock);
  // An absent or empty answer must not overwrite the stored folder, which is the one that counts
  // between recordings.
  if (folder && !folder->empty()) state.recording_folder = folder;
  return state.recording_folder;
}

// Best effort: without a folder nothing is written, and a failed write is logged while the caption
// is still shown.
void save_translation(const std::optional<std::string>& folder, const TranslationBatch& batch, const Translation& done) {
  if (!folder || folder->empty()) return;
  if (!append_saved_record(std::filesystem::path(*folder) / "translations.jsonl", saved_record_line(batch, done.text, done.model)))
    LOG_WARN(log_target, "Could not save live translation: {}", "the file could not be written");
}

// Takes one batch to its end. The checks go from cooldown to the on/off switch to the load guard,
// and each of these early exits still emits a caption: the segments have left the queue, and their
// lines would otherwise stay "pending".
void handle_batch(App& app, const std::shared_ptr<TranslatorState>& state, LoopMemory& memory, TranslationBatch batch,
                  std::uint64_t generation) {
  auto current = [&] { return state->generation.load() == generation; };
  // During a cooldown a batch fails at once without a request. It is not put back in the queue, so
  // translation resumes with batches taken later.
  if (memory.cooldown_end && Clock::now() < *memory.cooldown_end) {
    emit_caption_update(*state, caption_line_from_batch(batch, "error", std::nullopt));
    return;
  }
  // Copied for each batch: a changed setting applies from the next one, while a running request
  // keeps what it started with.
  auto settings = state->settings_copy();
  if (!settings.enabled) {
    emit_caption_update(*state, caption_line_from_batch(batch, "original", std::nullopt));
    return;
  }
  // Under the heaviest load only transcription goes on: the line is shown as it was said, and the
  // model is not asked.
  if (auto guard = machine_profile::load_guard_reading(app); guard.watching && guard.level >= 3) {
    if (current()) emit_caption_status(*state, CaptionStatus{"paused", std::nullopt, std::nullopt});
    emit_caption_update(*state, caption_line_from_batch(batch, "original", std::nullopt));
    return;
  }
  // The folder of the recording the line was said in, taken before the model is asked: a
  // recording started while it answers is another meeting.
  const auto folder = translation_folder(app, *state);
  state->in_flight = true;
  std::optional<std::string> previous;
  if (memory.previous && memory.previous->first == generation) previous = memory.previous->second;
  // The stream gets its own copy of the batch, which is still needed here for the saved record and
  // the final line. That final line carries the same ids as the streaming ones and so takes their
  // place.
  auto outcome = translate_text(app, settings,
                                {.text = batch.text,
                                 .language = batch.language,
                                 .previous = previous,
                                 .stream = CaptionStream(state, generation, batch)});
  state->in_flight = false;
  state->last_activity_ms = now_ms();
  if (outcome) {
    memory.previous = std::make_pair(generation, batch.text);
    memory.failures = 0;
    memory.cooldown_end.reset();
    // Saved with its meeting even when the next recording began meanwhile; only its captions
    // would be out of place there.
    save_translation(folder, batch, *outcome);
    if (!current()) return;
    emit_caption_status(*state, CaptionStatus{"ok", std::nullopt, outcome->model});
    emit_caption_update(*state, caption_line_from_batch(batch, "done", outcome->text));
    return;
  }
  auto preview = one_line_preview(outcome.error());
  LOG_WARN(log_target, "Live translation failed: {}", preview);
  CaptionStatus status{"error", preview, std::nullopt};
  // The third failure in a row starts the cooldown and zeroes the count, so another three are
  // needed to start the next. The count rises before the generation check, so failures of an
  // earlier generation count as well.
  if (++memory.failures >= failure_limit) {
    memory.failures = 0;
    memory.cooldown_end = Clock::now() + cooldown_length;
    status = CaptionStatus{"cooldown",
                           app_text(app, "translate.retry", {{"n", "20"}, {"error", preview}}),
                           std::nullopt};
  }
  // A failure of the recording before is not told in this one: its line is of another meeting.
  if (!current()) return;
  emit_caption_status(*state, status);
  emit_caption_update(*state, caption_line_from_batch(batch, "error", std::nullopt));
}

// The outer loop sleeps, the inner one drains the queue batch by batch. A stop during a request is
// noticed once handle_batch returns.
void run_live_translator(App& app, std::shared_ptr<TranslatorState> state) {
  LoopMemory memory;
  while (!state->stopping) {
    {
      std::unique_lock hold(state->queue_lock);
      state->wake.wait(hold, [&] { return state->woken || state->stopping; });
      // Cleared before draining. Cleared afterwards, it could wipe out the wake-up for a segment
      // pushed just after the queue was found empty.
      state->woken = false;
    }
    while (!state->stopping) {
      std::vector<QueuedSegment> dropped;
      std::optional<TranslationBatch> batch;
      std::uint64_t generation = 0;
      {
        std::lock_guard hold(state->queue_lock);
        // Read in the same locked step that takes the batch; handle_batch and CaptionStream later
        // compare against this value.
        generation = state->generation.load();
        std::tie(dropped, batch) = take_batch(state->queue, Clock::now());
      }
      for (const auto& segment : dropped) emit_caption_update(*state, caption_line_from_segment(segment, "skipped"));
      if (!batch) break;
      handle_batch(app, state, memory, std::move(*batch), generation);
    }
  }
}

}  // namespace

TranslatorSettings TranslatorState::settings_copy() const {
  std::shared_lock hold(settings_lock);
  return settings;
}

std::shared_ptr<TranslatorState> translator_state(App& app) { return app.state().try_get<TranslatorState>(); }

llm_swap::LiveTranslationActivity translation_activity(App& app) {
  auto state = translator_state(app);
  if (!state || !state->settings_copy().enabled) return {};
  bool queued = false;
  {
    std::lock_guard hold(state->queue_lock);
    queued = !state->queue.segments.empty();
  }
  auto last = state->last_activity_ms.load();
  auto now = now_ms();
  // Recent means under 3000 ms: with last at 10000, 12999 counts and 13000 does not. A last of 0
  // means no activity yet, and a clock set back gives a difference of 0 where the unsigned
  // subtraction would wrap.
  bool recent = last != 0 && (now <= last ? 0 : now - last) < 3000;
  return {true, queued || state->in_flight.load() || recent};
}

void init_translator(App& app) {
  std::optional<std::filesystem::path> config_dir;
  if (auto folder = app.data_dir()) config_dir = *folder;
  auto state = std::make_shared<TranslatorState>();
  state->app = app.weak_from_this();
  state->config_dir = config_dir;
  state->settings = load_translator_settings(config_dir);
  // Returning here keeps a repeated start-up from adding more listeners and a second loop.
  if (!app.state().manage(state)) return;
  app.events().listen("recording-started", [handle = app.weak_from_this()](const Json&) {
    if (auto app = handle.lock()) reset_captions(*app);
  });
  // The folder the stopped recording was saved in, for its lines still being translated.
  app.events().listen("recording-stopped", [state](const Json& stopped) {
    auto folder = stopped.is_object() ? stopped.find("folder_path") : stopped.end();
    if (!stopped.is_object() || folder == stopped.end() || !folder->is_string() || folder->get_ref<const std::string&>().empty())
      return;
    std::lock_guard hold(state->folder_lock);
    state->recording_folder = folder->get<std::string>();
  });
  // A blocking task, because the loop sleeps on a condition variable. The App handle locked here
  // is held for the loop's whole run, so the App stays alive until stopping ends the loop.
  app.runtime().spawn_blocking([handle = app.weak_from_this(), state] {
    if (auto app = handle.lock()) run_live_translator(*app, state);
  });
  app.on_exit([state](App&) {
    {
      // stopping is atomic, yet it needs this lock for the same reason as woken in wake_loop.
      std::lock_guard hold(state->queue_lock);
      state->stopping = true;
    }
    state->wake.notify_all();
  });
}

// The order matters: when the write fails, TRY returns its error with the settings in memory
// unchanged and no event sent. Without a configuration folder the change lives in memory alone.
// The returned record is the clamped one and may differ from the argument.
std::expected<TranslatorSettings, std::string> apply_translator_settings(TranslatorState& state,
                                                                         TranslatorSettings settings) {
  settings = clamp_translator_settings(std::move(settings));
  // Marks the record as current. At revision 0 the next load would upgrade it and turn a chosen
  // "zh-TW" back into "auto".
  settings.defaults_rev = 1;
  if (state.config_dir) {
    std::error_code ignored;
    std::filesystem::create_directories(*state.config_dir, ignored);
    auto path = *state.config_dir / translator_settings_file;
    TRY(write_file_kept(path, *state.config_dir / ".translator.json.tmp", translator_settings_text(settings)));
  }
  {
    // This lock ends before the event is emitted, so a listener that calls settings_copy is not
    // held up by it.
    std::unique_lock hold(state.settings_lock);
    state.settings = settings;
  }
  if (auto app = state.app.lock())
    app->events().emit<"translator-settings-changed">(settings);
  return settings;
}

void queue_live_translation(App& app, const transcription::LiveTranslationSegment& heard) {
  auto state = translator_state(app);
  if (!state) return;
  std::string target;
  {
    std::shared_lock hold(state->settings_lock);
    if (!state->settings.enabled) return;
    target = state->settings.target;
  }
  auto trimmed = std::string(trim_whitespace(heard.text));
  if (trimmed.empty()) return;
  // No language means there is nothing to translate, for instance a Chinese line with the target
  // "zh-TW". Such a line goes out as "original" and does not enter the queue.
  auto language = translation_target_for_text(trimmed, target, interface_language_code(interface_language(app)));
  if (!language) {
    emit_caption_update(*state, CaptionLine{.ids = {heard.sequence_id},
                                            .source = trimmed,
                                            .status = "original",
                                            .speaker_key = heard.speaker_key,
                                            .audio_start = heard.audio_start});
    return;
  }
  QueuedSegment segment{.text = trimmed,
                        .speaker_key = heard.speaker_key,
                        .queued_at = Clock::now(),
                        .sequence_id = heard.sequence_id,
                        .audio_start = heard.audio_start,
                        .audio_end = heard.audio_end,
                        .language = *language};
  // Emitted before the push: once queued, the segment may be taken by the loop at once, and a
  // "pending" line arriving after the "done" line would replace the translation. The segment is
  // also moved away below.
  emit_caption_update(*state, caption_line_from_segment(segment, "pending"));
  state->last_activity_ms = now_ms();
  std::optional<QueuedSegment> pushed_out;
  {
    std::lock_guard hold(state->queue_lock);
    pushed_out = queue_push(state->queue, std::move(segment));
  }
  if (pushed_out) emit_caption_update(*state, caption_line_from_segment(*pushed_out, "skipped"));
  wake_loop(*state);
}

// Drops the waiting segments without a caption for them, unlike set_aside_waiting_segments. A
// batch the loop has already taken is not affected.
void clear_queue(TranslatorState& state) {
  std::lock_guard hold(state.queue_lock);
  state.queue.segments.clear();
}

void set_aside_waiting_segments(TranslatorState& state) {
  std::deque<QueuedSegment> waiting;
  {
    std::lock_guard hold(state.queue_lock);
    waiting.swap(state.queue.segments);
  }
  for (const auto& segment : waiting) emit_caption_update(state, caption_line_from_segment(segment, "original"));
}

void emit_caption_update(TranslatorState& state, CaptionLine line) {
  // Copied because line is moved into recent_lines. The event carries this one line, not the
  // merged list.
  CaptionLine sent = line;
  {
    std::lock_guard hold(state.lines_lock);
    merge_caption_line(state.recent_lines, std::move(line), recent_line_limit);
  }
  if (auto app = state.app.lock()) app->events().emit<"caption-update">(sent);
}

void emit_caption_status(TranslatorState& state, const CaptionStatus& status) {
  // Held over the comparison, the event and the store, so two threads cannot both send the same
  // new status.
  std::lock_guard hold(state.status_lock);
  if (state.last_status == status) return;
  if (auto app = state.app.lock()) app->events().emit<"caption-status">(status);
  state.last_status = status;
}

void emit_caption_window_error(App& app, const std::string& message) {
  LOG_WARN(log_target, "Caption window: {}", message);
  app.events().emit<"caption-window-error">(message);
}

// ---- one translation --------------------------------------------------------------------------

std::expected<Translation, std::string> translate_text(App& app, const TranslatorSettings& settings,
                                                       TranslationRequest request) {
  const auto& text = request.text;
  const auto language = request.language;
  auto pool = database::library_pool(app);
  if (!pool) return std::unexpected(app_text(app, "db.notReady"));
  std::optional<std::string> summary_provider;
  // An exception becomes an error text, since callers expect a result and the loop catches
  // nothing. A missing row is no error: summary_provider just stays empty.
  try {
    if (auto row = database::get_settings_row(*pool)) summary_provider = row->provider;
  } catch (const std::exception& error) {
    return std::unexpected(app_text(app, "translate.settingsUnreadable", {{"error", error.what()}}));
  }
  std::optional<std::filesystem::path> config_dir;
  if (auto folder = app.data_dir()) config_dir = *folder;
  auto files = builtin_model_files(app);
  auto provider = llm_swap::choose_live_translation_provider(files.get(), config_dir, settings.model, settings.provider);
  bool ready = llm_swap::is_builtin_model_file_complete(files.get(), config_dir, llm_swap::dedicated_translation_model);
  // Rank 0 selects the dedicated translation model directly; any other rank leaves the choice to
  // choose_live_model, which is also given the summary provider and whether a recording runs.
  std::string model = llm_swap::rank_live_model_choice(settings.model, provider, ready) == 0
                          ? std::string(dedicated_model_id)
                          : llm_swap::choose_live_model(files.get(), config_dir, settings.model, provider, summary_provider,
                                                        llm_swap::recording_runs(app));
  auto target = TRY(meeting_search::resolve_llm_target(*pool, {.config_dir = config_dir,
                                                                .services = meeting_search::llm_services(app),
                                                                .provider = provider,
                                                                .model = model,
                                                                .feature = meeting_search::LlmFeature::LiveTranslation}));

  // Judged by the resolved target, not by the provider and model that were asked for. The
  // dedicated model gets a single user message, without system prompt, previous line, glossary
  // hint or reasoning.
  bool dedicated = target.provider == summary::LlmProvider::BuiltInAI && target.model == dedicated_model_id;
  std::string system, user;
  bool reasoning = false;
  if (dedicated) {
    user = dedicated_model_prompt(language, text);
  } else {
    system = translation_system_prompt_with_context(language, request.previous);
    if (auto hint = live_translation_glossary_hint(app, false)) system += *hint;
    user = text;
    reasoning = meeting_search::task_allows_reasoning(config_dir, meeting_search::AssistantTask::Translation);
  }
  meeting_search::LiveLlmRequest live{
      .max_tokens = translation_answer_budget(text, reasoning),
      .reasoning = reasoning,
      .idle_timeout = std::chrono::seconds(reasoning ? 30 : 15),
      .total_timeout = std::chrono::seconds(reasoning ? 135 : 45),
      .on_delta = std::move(request.stream),
      .usage_text = text,
  };
  auto answer = TRY(meeting_search::ask_llm_live(target, system, user, live));
  // A reply can clean down to nothing, as an unfinished "<think>" block does. That is returned as
  // an error, so handle_batch counts it as a failure.
  auto cleaned = clean_translation_reply(answer);
  if (cleaned.empty()) return std::unexpected(app_text(app, "translate.emptyReply"));
  return Translation{std::move(cleaned), target.model};
}

CaptionStream::CaptionStream(std::shared_ptr<TranslatorState> state, std::uint64_t generation, TranslationBatch batch)
    : state_(std::move(state)), generation_(generation), batch_(std::move(batch)) {}

// Each piece is collected before the checks, so a skipped emit loses no text: with pieces at 0, 20
// and 60 ms, lines go out at 0 and 60, the second holding all three. Text held back at the end
// arrives with the "done" line.
void CaptionStream::operator()(const std::string& piece) {
  answer_ += piece;
  auto now = Clock::now();
  if (last_emit_ && now - *last_emit_ < std::chrono::milliseconds(60)) return;
  if (state_->generation.load() != generation_) return;
  auto cleaned = clean_translation_reply(answer_);
  if (cleaned.empty()) return;
  // Set after the empty check, so an opening that cleans to nothing does not delay the first
  // visible text.
  last_emit_ = now;
  emit_caption_update(*state_, caption_line_from_batch(batch_, "streaming", std::move(cleaned)));
}

}  // namespace tovrinax::translator

/*
 * Runs the live assistant beside a recording: transcript events fill a session, a loop turns the
 * new text into model tasks, and finished tasks are merged back, published and saved. The
 * recording listeners write to the session and wake the loop; copilot_tick decides what is due,
 * dispatches it to blocking workers and takes a copy for saving. A worker ends in
 * finish_copilot_task, which books the result and wakes the loop again so the freed slot can be
 * filled. Session records are guarded by session_lock, taken before settings_lock where both are
 * held. The session number carried by a dispatch keeps results of an earlier recording out of the
 * present one.
 */
#include "copilot/session.hpp"

#include "audio/recording/recording_session.hpp"
#include "copilot/meeting_context.hpp"
#include "copilot/notes.hpp"
#include "copilot/settings.hpp"
#include "copilot/store.hpp"
#include "copilot/tasks.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "glossary/active.hpp"
#include "llm_swap/live_handoff.hpp"
#include "meeting_search/unicode_text.hpp"
#include "platform/paths.hpp"
#include "records/failure_kind.hpp"
#include "text/messages.hpp"
#include "whisper_engine/text_filters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace tovrinax::copilot {

namespace {

// A text the model wrote may not be sent as it is (not UTF-8): the event is then dropped.
template <FixedName Name, class P>
void emit(CopilotState& state, const P& payload) {
  // The App is held weakly, so an event raised after it has gone is dropped without a log line.
  if (auto app = state.app.lock()) {
    try {
      app->events().emit<Name>(payload);
    } catch (const std::exception& error) {
      LOG_WARN(log_target, "Failed to emit {}: {}", Name.view(), error.what());
    }
  }
}

// The transcript is kept in order of start time, so this is the end of the line that starts last,
// which need not be the largest end. An empty transcript gives 0.
double latest_end(const std::vector<TranscriptLine>& transcript) {
  return transcript.empty() ? 0 : transcript.back().end;
}

// Counts characters through char_count, not bytes. The tick compares the sum with its thresholds:
// 40 for a suggestion check, 100 for a notes update.
std::size_t text_chars(const std::vector<TranscriptLine>& lines) {
  std::size_t total = 0;
  for (const auto& line : lines) total += char_count(line.text);
  return total;
}

std::string caption_label(InterfaceLanguage language, SuggestionKind kind) {
  // Indexed by the numeric value of the kind, so the order here must follow the enumerators. A
  // value past the end takes the last label: 7 becomes min(7, 3) = 3.
  constexpr std::array<std::string_view, 4> labels = {"copilot.label.followUp", "copilot.label.risks",
                                                      "copilot.label.pastMeetings", "copilot.label.todos"};
  return lookup_message(language, labels[std::min<std::size_t>(static_cast<std::size_t>(kind), 3)]);
}

// The interface language of the App the session works for; one that has gone reads as an App that
// never loaded one.
InterfaceLanguage app_language(const CopilotState& state) {
  auto app = state.app.lock();
  return app ? interface_language(*app) : InterfaceLanguage{};
}

// Keeps the tick from marking notes due while a notes task still runs; that task may yet move
// covered_until, from which the next window is chosen.
bool has_notes_task(const CopilotScheduler& scheduler) {
  return std::any_of(scheduler.running.begin(), scheduler.running.end(),
                     [](const RunningTask& task) { return std::holds_alternative<NotesTask>(task.task); });
}

// A suggestion check of one slot (step 6 of the tick).
void check_suggestions(CopilotSession& session, std::uint8_t slot, bool actions_only, double latest) {
  // A slot without a cursor has not been checked in this recording and starts at 0, the beginning
  // of the transcript.
  auto from = session.cursors.contains(slot) ? session.cursors[slot] : 0.0;
  auto lines = lines_after(session.transcript, from);
  // Too little text returns before the cursor moves, so short pieces add up: 25 characters now and
  // 20 more by the next check make 45 and pass.
  if (text_chars(lines) < 40) return;
  // The cursor moves before the commitment test below. Text without a commitment phrase is thus
  // looked at once for this slot and not gathered again at the next check.
  session.cursors[slot] = latest;
  if (actions_only) {
    std::string joined;
    for (const auto& line : lines) {
      if (!joined.empty()) joined.append(" ");
      joined.append(line.text);
    }
    if (!detect_commitment_phrases(joined)) return;
  }
  // Queues the span, not the text. With a cursor of 30 and a latest end of 55 the check covers 30
  // to 55, and the next one starts from 55.
  queue_suggestion_check(session.scheduler, slot, from, latest);
}

}  // namespace

// Returns a copy so that callers work on without the lock. The caller must not hold settings_lock
// itself, but may hold session_lock, as merge_task_outcome does.
CopilotSettings CopilotState::settings_copy() const {
  std::shared_lock hold(settings_lock);
  return settings;
}

void CopilotState::notify() {
  {
    // The flag is set under the lock the loop waits with. Without it a wake-up could fall between
    // the loop's test of the flag and its going to sleep, and be lost until the timeout.
    std::lock_guard hold(wake_lock);
    woken = true;
  }
  wake.notify_one();
}

std::shared_ptr<CopilotState> copilot_state(App& app) { return app.state().try_get<CopilotState>(); }

std::shared_ptr<CopilotState> require_copilot_state(App& app) {
  auto state = copilot_state(app);
  if (!state) throw CommandError(app_text(app, "copilot.notReady"));
  return state;
}

std::shared_ptr<CopilotState> make_copilot_state(std::weak_ptr<App> app, std::optional<std::filesystem::path> config_dir,
                                                 std::optional<std::filesystem::path> data_dir) {
  auto state = std::make_shared<CopilotState>();
  state->app = std::move(app);
  state->config_dir = config_dir;
  state->data_dir = std::move(data_dir);
  // Without a config folder the session runs on default settings.
  state->settings = config_dir ? load_copilot_settings(*config_dir) : CopilotSettings{};
  auto now = SteadyClock::now();
  auto& session = state->session;
  session.scheduler.limit = clamp_task_limit(state->settings.max_concurrent);
  // The timers start at now, not at the clock's epoch; otherwise the first tick would find every
  // interval already over.
  session.last_notes_check = session.last_suggest_check = session.last_save = now;
  return state;
}

// Null is an ordinary answer here; copilot_tick turns it into the "db.notReady" failure when it
// saves.
std::shared_ptr<database::ConnectionPool> copilot_pool(CopilotState& state) {
  auto app = state.app.lock();
  if (!app) return nullptr;
  return database::library_pool(*app);
}

CopilotSettings snapshot_copilot_settings(CopilotState& state) {
  bool session_on = false;
  {
    // The session lock is released before settings_copy takes the settings lock. As this mutex is
    // not recursive, a caller already holding session_lock would deadlock; copilot_tick therefore
    // calls this before it locks.
    std::lock_guard hold(state.session_lock);
    session_on = state.session.session_on;
  }
  auto settings = state.settings_copy();
  settings.enabled = settings.enabled || session_on;
  return settings;
}

// Compares the end of a line, so one that straddles the cursor is returned whole. With a cursor of
// 30, a line from 28 to 33 is in and one from 25 to 30 is out.
std::vector<TranscriptLine> lines_after(const std::vector<TranscriptLine>& transcript, double cursor) {
  std::vector<TranscriptLine> out;
  for (const auto& line : transcript)
    if (line.end > cursor) out.push_back(line);
  return out;
}

// Takes lines that overlap the span, with 0.01 of tolerance at its upper edge. For 30 to 55, a
// line from 29 to 31 is in, one starting at 55.005 is in, and one starting at 55.02 is out.
std::vector<TranscriptLine> lines_in_span(const std::vector<TranscriptLine>& transcript, double from, double to) {
  std::vector<TranscriptLine> out;
  for (const auto& line : transcript)
    if (line.end > from && line.start <= to + 0.01) out.push_back(line);
  return out;
}

// ---- status ----------------------------------------------------------------------------------------

std::string task_label(InterfaceLanguage language, const LiveTask& task) {
  if (std::holds_alternative<NotesTask>(task)) return lookup_message(language, "copilot.task.notes");
  if (std::holds_alternative<QuestionTask>(task)) return lookup_message(language, "copilot.task.question");
  constexpr std::array<std::string_view, 4> slots = {"copilot.task.followUp", "copilot.task.risks",
                                                     "copilot.task.pastMeetings", "copilot.task.todos"};
  // The slot is the numeric suggestion kind, or 0 for a merged check, which therefore carries the
  // first label. Slots above 3 take the last one.
  return lookup_message(language, slots[std::min<std::size_t>(std::get<SuggestTask>(task).slot, 3)]);
}

CopilotStatus copilot_status(InterfaceLanguage language, const CopilotSession& session,
                             const CopilotSettings& snapshot, TranslationActivity translation,
                             SteadyClock::time_point now, machine_profile::LoadGuardReading guard) {
  const auto& scheduler = session.scheduler;
  CopilotStatus status;
  for (const auto& task : scheduler.running) status.running.emplace_back(task_label(language, task.task));
  // Counts waiting suggestion slots. Questions and notes add a single 1, and that only when no
  // suggestion waits: two slots and three questions give 2, three questions alone give 1.
  status.pending = scheduler.pending.size();
  if (scheduler.pending.empty() && (!scheduler.questions.empty() || scheduler.notes_state != NotesState::Idle))
    status.pending += 1;
  status.recording = session.recording;
  bool waiting_work =
      scheduler.notes_state != NotesState::Idle || !scheduler.questions.empty() || !scheduler.pending.empty();
  // Behind means either that a waiting check has been merged at least once with a later one, or
  // that a question waits while the running tasks fill the limit.
  bool lagging = std::any_of(scheduler.pending.begin(), scheduler.pending.end(),
                             [](const auto& entry) { return entry.second.merges >= 2; }) ||
                 (!scheduler.questions.empty() && scheduler.running.size() >= scheduler.limit);
  auto set = [&](std::string state, std::optional<std::string> message) {
    status.state = std::move(state);
    status.message = std::move(message);
  };
  // The first condition that holds wins, so the order is the priority: being switched off hides a
  // pause, a pause hides a cooldown, and a stored error shows only when nothing is running and no
  // earlier case applies.
  if (!snapshot.enabled) {
    set("off", lookup_message(language, "copilot.status.off"));
  } else if (session.online_paused) {
    set("onlinePaused", lookup_message(language, "copilot.onlinePaused"));
  } else if (session.cooldown_until && now < *session.cooldown_until) {
    set("cooldown",
        lookup_message(language, "translate.retry",
                       {{"n", "60"}, {"error", render_stored_message(language, session.last_error.value_or(""))}}));
  } else if (scheduler.running.empty() && waiting_work && translation.running && translation.busy &&
             scheduler.limit == 1) {
    set("waiting", lookup_message(language, "copilot.status.waiting"));
  } else if (session.recording && guard.watching && guard.level != 0) {
    // Level 0 was ruled out by the condition above, so the last text stands for level 3 and
    // anything higher.
    auto key = guard.level == 1 ? "copilot.guard1" : guard.level == 2 ? "copilot.guard2" : "copilot.guard3";
    set("guarded", lookup_message(language, key));
    status.recording = true;
  } else if (lagging) {
    set("lagging", lookup_message(language, "copilot.status.lagging"));
  } else if (!scheduler.running.empty()) {
    set("working", std::nullopt);
  } else if (session.last_error) {
    set("error", render_stored_message(language, *session.last_error));
  } else {
    set("idle", std::nullopt);
  }
  return status;
}

// Works on its own copy: the session keeps the stored form of each error, which lets a later call
// render it in another language.
CopilotData shown_copilot_data(InterfaceLanguage language, CopilotData data) {
  for (auto& entry : data.qa)
    if (entry.error) entry.error = render_stored_message(language, *entry.error);
  return data;
}

// The status is the one the last tick worked out, not a fresh one, so an update sent at a task's
// end may still carry the status from before it. Until a first tick has run, a default idle status
// stands in.
CopilotSnapshot build_copilot_snapshot(InterfaceLanguage language, const CopilotSession& session) {
  CopilotStatus idle;
  idle.recording = session.recording;
  return {.data = shown_copilot_data(language, session.data),
          .recording = session.recording,
          .status = session.last_status.value_or(idle),
          .last_time = latest_end(session.transcript),
          .session_on = session.session_on};
}

// Reads the session without locking; the caller must hold session_lock.
void emit_copilot_update(CopilotState& state, const CopilotSession& session) {
  emit<"copilot-update">(state, build_copilot_snapshot(app_language(state), session));
}

// ---- result merge -----------------------------------------------------------------------------------

namespace {

void merge_suggestions(CopilotState& state, CopilotSession& session, SuggestionKind kind,
                       const std::vector<ParsedSuggestion>& items, const std::vector<SourceRef>& excerpts,
                       bool show_in_caption) {
  for (const auto& item : items) {
    std::vector<SourceRef> cited;
    // The model cites excerpts by numbers that start at 1. With three excerpts, 3 means
    // excerpts[2], while 0 and 4 are dropped instead of reading outside the list.
    for (auto number : item.sources)
      if (number >= 1 && number <= excerpts.size()) cited.push_back(excerpts[number - 1]);
    // Raised for every item, even one that ends up merged into an existing suggestion, so ids may
    // have gaps but do not repeat. The counter starts at 1 and goes on across recordings: the
    // first item of session 1 is "s1-2".
    ++session.item_counter;
    auto id = fmt::format("s{}-{}", session.session_number, session.item_counter);
    auto outcome = upsert_copilot_suggestion(
        session.data.suggestions,
        {.kind = kind, .item = item, .cited = std::move(cited), .new_id = id, .now = utc_now_text()});
    // Only a suggestion that is new to the list reaches the caption window; a repeat the upsert
    // folds into an existing entry stays quiet there.
    if (outcome.result == UpsertResult::Added && show_in_caption) {
      emit<"copilot-caption">(state, CopilotCaption{.kind = std::string(suggestion_kind_text(kind)),
                                                    .label = caption_label(app_language(state), kind),
                                                    .text = item.text});
    }
    session.save_pending = true;
  }
}

}  // namespace

// Needs session_lock held by the caller. The settings lock is taken inside it, which is the
// permitted order. A NothingOutcome matches no branch and leaves the session as it was.
void merge_task_outcome(CopilotState& state, CopilotSession& session, TaskOutcome outcome) {
  if (auto notes = std::get_if<NotesOutcome>(&outcome)) {
    session.data.notes = std::move(notes->notes);
    session.save_pending = true;
    // Text left over puts the notes back in line. FinalDue is never lowered to Due: if the
    // recording ended while an ordinary update ran, its remainder is still handled as the final
    // one.
    if (notes->more)
      session.scheduler.notes_state = notes->final || session.scheduler.notes_state == NotesState::FinalDue
                                          ? NotesState::FinalDue
                                          : NotesState::Due;
  } else if (auto single = std::get_if<SuggestionsOutcome>(&outcome)) {
    bool caption = state.settings_copy().show_in_caption;
    merge_suggestions(state, session, single->kind, single->items, single->excerpts, caption);
  } else if (auto batch = std::get_if<SuggestionBatchOutcome>(&outcome)) {
    bool caption = state.settings_copy().show_in_caption;
    // The kinds of a batch share one excerpt list, so source numbers mean the same excerpt in each
    // of them.
    for (const auto& [kind, items] : batch->pairs) merge_suggestions(state, session, kind, items, batch->excerpts, caption);
  } else if (auto answer = std::get_if<AnswerOutcome>(&outcome)) {
    // An answer whose question is no longer in the list matches nothing and is dropped.
    for (auto& entry : session.data.qa) {
      if (entry.id != answer->question_id) continue;
      entry.answer = answer->answer;
      entry.status = "done";
      entry.error.reset();
      entry.sources = answer->sources;
      session.save_pending = true;
      break;
    }
  }
}

std::expected<void, std::string> write_session_file(const std::filesystem::path& path, const CopilotData& data) {
  std::error_code error;
  // Existing folders are not an error here. A bare file name has no parent and skips the step.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());
  auto temporary = path;
  // The extension is replaced, not appended to: "copilot.json" gives "copilot.json.tmp" in the
  // same folder.
  temporary.replace_extension("json.tmp");
  return write_file_kept(path, temporary, copilot_data_indented(data));
}

// ---- worker -----------------------------------------------------------------------------------------

bool is_online_pause_error(std::string_view text) {
  // A provider limiting requests, in any interface language: the refusal's kind and its status.
  if (auto failure = read_failure_text(text); failure && failure->kind == FailureKind::server_error && failure->detail == "429")
    return true;
  // Lowered first, so "Rate Limit reached" matches "rate limit". A bare "429" in the text is not
  // enough; it needs the word "status" before it.
  auto lower = meeting_search::lowercase(text);
  for (std::string_view sign : {"status 429", "rate limit", "failed to send request", "quota"})
    if (lower.find(sign) != std::string::npos) return true;
  return false;
}

void finish_copilot_task(CopilotState& state, const TaskDispatch& dispatch,
                         std::expected<TaskOutcome, std::string> result) {
  // Read once, before the lock, so that all later branches agree on whether this was a
  // cancellation even if a stop is requested meanwhile.
  bool fired = dispatch.token && dispatch.token->stop_requested();
  // A refusal from the catalogue is kept by its key, so the status says it in the language of
  // the moment it is shown; the task worded it in the App's language.
  std::optional<std::string> message, kept;
  if (!result && !fired) {
    message = format_task_error(result.error());
    kept = stored_form_of(app_language(state), *message);
  }
  {
    std::lock_guard hold(state.session_lock);
    auto& session = state.session;
    // The slot and token are given back before the session number is compared. A task left from an
    // earlier recording must free its place too, or it would count against the limit for good.
    std::erase_if(session.scheduler.running, [&](const RunningTask& task) { return task.id == dispatch.id; });
    session.task_tokens.erase(dispatch.id);
    if (session.session_number != dispatch.session_number) {
      // Work of an earlier recording: nothing of it reaches the new session.
    } else {
      // A task stopped to make room goes back in the queue and does not count as a failure. One
      // that finished in spite of the stop request has a value and is merged like any other
      // success.
      if (!result && fired) {
        requeue_task(session.scheduler, dispatch.task);
      } else if (!result && message) {
        LOG_WARN(log_target, "Live copilot {} failed: {}", task_label(app_language(state), dispatch.task), *message);
        std::string provider;
        {
          std::shared_lock settings_hold(state.settings_lock);
          provider = state.settings.provider;
        }
        // Applies to online providers alone. Once paused, the tick dispatches nothing more,
        // whatever the cooldown says; a new recording lifts the pause.
        if (is_online_provider(provider) && is_online_pause_error(*message)) {
          session.online_paused = true;
          clear_task_queue(session.scheduler);
        }
        // Counts failures in a row, as a success sets it back to 0. With the limit of 3, the third
        // failure starts a cooldown of 60 s and the count begins again from 0.
        if (++session.failure_count >= session.failure_limit) {
          session.failure_count = 0;
          session.cooldown_until = SteadyClock::now() + session.cooldown_length;
        }
        session.last_error = kept.value_or(*message);
        // A failed question is not queued again; its entry is marked so the page can show the
        // reason. It stores the same form as last_error, which shown_copilot_data renders.
        if (auto question = std::get_if<QuestionTask>(&dispatch.task)) {
          for (auto& entry : session.data.qa) {
            if (entry.id != question->id) continue;
            entry.status = "error";
            entry.error = session.last_error;
            session.save_pending = true;
            break;
          }
        }
      } else {
        // Reached only with a value: a failed result was either cancelled or has a message, so
        // reading *result below is valid.
        session.failure_count = 0;
        session.cooldown_until.reset();
        session.last_error.reset();
        if (std::holds_alternative<NotesTask>(dispatch.task)) session.scheduler.notes_cancels = 0;
        merge_task_outcome(state, session, std::move(*result));
      }
      emit_copilot_update(state, session);
    }
  }
  // Called once session_lock is released. It lets the next tick fill the freed slot at once
  // instead of after the loop's 500 ms wait.
  state.notify();
}

void run_copilot_worker(std::shared_ptr<CopilotState> state, TaskDispatch dispatch) {
  std::expected<TaskOutcome, std::string> result = std::unexpected(std::string());
  try {
    // Without a token the task gets an empty stop_token, which never reports a stop.
    result = run_copilot_tasks(*state, dispatch.task, dispatch.token ? dispatch.token->get_token() : std::stop_token());
  } catch (const std::exception& error) {
    // An exception becomes an ordinary failure, so finish_copilot_task still runs and the slot is
    // freed.
    result = std::unexpected(std::string(error.what()));
  }
  finish_copilot_task(*state, dispatch, std::move(result));
}

// ---- the loop ---------------------------------------------------------------------------------------

std::optional<std::filesystem::path> session_file_path(const std::optional<std::string>& meeting_folder,
                                                       const std::optional<std::filesystem::path>& data_dir,
                                                       const std::string& session_id) {
  // A folder name of nothing but blanks counts as none, and the file then goes under the data
  // folder by session id. With neither folder there is no path, and the tick tries again next
  // time.
  if (meeting_folder && !trim_text(*meeting_folder).empty()) return std::filesystem::path(*meeting_folder) / "copilot.json";
  if (data_dir) return *data_dir / "copilot" / fmt::format("{}.json", session_id);
  return std::nullopt;
}

std::vector<TaskDispatch> copilot_tick(std::shared_ptr<CopilotState> state, SteadyClock::time_point now,
                                       TranslationActivity activity, bool spawn) {
  // These readings are made before session_lock is taken; the settings snapshot locks that mutex
  // itself.
  auto settings = snapshot_copilot_settings(*state);
  machine_profile::LoadGuardReading guard;
  if (auto app = state->app.lock()) guard = machine_profile::load_guard_reading(*app);
  const auto language = app_language(*state);
  // Step 3: where this session's file goes, resolved once.
  bool resolve = false;
  {
    std::lock_guard hold(state->session_lock);
    auto& session = state->session;
    // The session id is empty until a first recording has started, so nothing is resolved before
    // then.
    resolve = !session.session_file && (session.recording || session.save_pending) && !session.data.session_id.empty();
  }
  if (resolve) {
    std::optional<std::string> folder;
    if (auto app = state->app.lock()) folder = audio::current_meeting_folder(*app);
    std::lock_guard hold(state->session_lock);
    auto& session = state->session;
    // The lock was released while the folder was looked up, so the file is tested again and the
    // session id read afresh; a recording may have started in between.
    if (!session.session_file) session.session_file = session_file_path(folder, state->data_dir, session.data.session_id);
  }

  std::vector<TaskDispatch> dispatches;
  std::optional<CopilotData> to_save;
  std::optional<std::filesystem::path> save_path;
  {
    std::lock_guard hold(state->session_lock);
    auto& session = state->session;
    auto& scheduler = session.scheduler;
    // Taken from the settings on each tick, so a changed limit takes effect without a restart.
    // Lowering it stops no task by itself.
    scheduler.limit = clamp_task_limit(settings.max_concurrent);
    bool ended = false;
    // Step 5: the end of the recording, 6 s after it stopped.
    if (session.recording && session.stopped_at && now - *session.stopped_at >= std::chrono::seconds(6)) {
      // Until this point the session still counts as recording, so lines that arrive in the 6 s
      // after the stop are accepted. Clearing the flag also keeps this step from running twice.
      session.recording = false;
      if (auto app = state->app.lock()) whisper::recognition_hints(*app)->set_known_participant_names(std::vector<std::string>{});
      ended = true;
      // Final notes are asked for only when some lines are not yet covered by the notes.
      if (!select_notes_window(session.transcript, session.data.notes.covered_until).lines.empty() &&
          settings.enabled && settings.notes_enabled && !session.final_notes_queued) {
        session.final_notes_queued = true;
        scheduler.notes_state = NotesState::FinalDue;
      }
    }
    // Step 6: due checks.
    if (session.recording && settings.enabled) {
      auto latest = latest_end(session.transcript);
      // Load lowers the work in stages. At level 1 the notes interval doubles, so 60 s becomes 120
      // s, and suggestion checks stop; from level 2 on, notes updates stop as well.
      bool raised = guard.watching && guard.level >= 1;
      bool high = guard.watching && guard.level >= 2;
      auto interval = std::chrono::seconds(settings.notes_interval_sec * (raised ? 2 : 1));
      if (settings.notes_enabled && !high && now - session.last_notes_check >= interval && !has_notes_task(scheduler)) {
        // The timer restarts even if the window proves too short, so the next look comes a full
        // interval later.
        session.last_notes_check = now;
        auto window = select_notes_window(session.transcript, session.data.notes.covered_until);
        if (text_chars(window.lines) >= 100 && scheduler.notes_state == NotesState::Idle)
          scheduler.notes_state = NotesState::Due;
      }
      if ((!guard.watching || guard.level == 0) &&
          now - session.last_suggest_check >= std::chrono::seconds(settings.suggest_interval_sec)) {
        session.last_suggest_check = now;
        auto kinds = enabled_suggestion_kinds(settings);
        if (settings.merge_suggestions) {
          // A merged check covers all enabled kinds through slot 0 and its one cursor. The
          // commitment test applies only if action is the sole kind.
          if (!kinds.empty())
            check_suggestions(session, 0, kinds.size() == 1 && kinds[0] == SuggestionKind::action, latest);
        } else {
          // Each kind has its own slot and cursor, so a kind held back by too little text does not
          // hold back the others.
          for (auto kind : kinds)
            check_suggestions(session, static_cast<std::uint8_t>(kind), kind == SuggestionKind::action, latest);
        }
      }
    }
    // Step 7: make room for live translation.
    if (activity.running && activity.busy && scheduler.running.size() + 1 > scheduler.limit) {
      auto fire = [&](auto wanted) {
        // Searches from the back and stops at most one task. A task already asked to stop stays in
        // the list until it ends, so later ticks find the same one again and do not cancel a
        // second.
        for (auto it = scheduler.running.rbegin(); it != scheduler.running.rend(); ++it) {
          if (!wanted(it->task)) continue;
          if (auto token = session.task_tokens.find(it->id); token != session.task_tokens.end() && token->second)
            token->second->request_stop();
          return true;
        }
        return false;
      };
      // Suggestion checks give way first. An ordinary notes update follows only while
      // notes_cancels is at most 1, so it cannot be put off for ever; a finished notes task resets
      // that count. Questions and final notes are not stopped here.
      if (!fire([](const LiveTask& task) { return std::holds_alternative<SuggestTask>(task); }) &&
          scheduler.notes_cancels <= 1)
        fire([](const LiveTask& task) {
          auto notes = std::get_if<NotesTask>(&task);
          return notes && !notes->final;
        });
    }
    // Step 8: dispatch.
    if (settings.enabled && (!session.cooldown_until || now >= *session.cooldown_until) && !session.online_paused) {
      while (auto task = next_task(scheduler, activity.running, activity.busy)) {
        // The session and the dispatch share one stop source: the tick or a new recording requests
        // the stop through the map, and the worker sees it through its own copy.
        auto token = std::make_shared<std::stop_source>();
        session.task_tokens[task->id] = token;
        dispatches.push_back({task->task, token, task->id, session.session_number});
      }
    }
    // Step 9: take the data for saving, at most once a second.
    if (session.save_pending && now - session.last_save >= std::chrono::seconds(1)) {
      // Cleared together with taking the copy, under the lock. A change made while the file is
      // being written sets it again and leads to another save.
      session.save_pending = false;
      session.last_save = now;
      to_save = session.data;
      save_path = session.session_file;
    }
    // Step 10: the status, when it changed.
    auto status = copilot_status(language, session, settings, activity, now, guard);
    // Compares all fields, so the event goes out on a change and not twice a second. A different
    // interface language alters the message and counts as a change too.
    if (!session.last_status || !(*session.last_status == status)) {
      session.last_status = status;
      emit<"copilot-status">(*state, status);
    }
    if (ended || !dispatches.empty()) emit_copilot_update(*state, session);
  }
  // Workers start and files are written after session_lock is released, so slow disk or database
  // work does not hold up the listeners.
  if (spawn) {
    if (auto app = state->app.lock())
      for (const auto& dispatch : dispatches)
        app->runtime().spawn_blocking([state, dispatch] { run_copilot_worker(state, dispatch); });
  }
  // Step 14: write the file and the row.
  if (to_save && (!copilot_data_is_empty(*to_save) || to_save->meeting_id)) {
    if (save_path)
      if (auto written = write_session_file(*save_path, *to_save); !written)
        LOG_WARN(log_target, "Live copilot: could not write session file: {}", written.error());
    if (to_save->meeting_id) {
      auto pool = copilot_pool(*state);
      // A missing pool is turned into the same kind of error as a failed save, so both end in the
      // one warning below.
      auto saved = pool ? save_copilot_data(language, *pool, *to_save->meeting_id, *to_save)
                        : std::expected<void, std::string>(std::unexpected(lookup_message(language, "db.notReady")));
      if (!saved) LOG_WARN(log_target, "Live copilot: could not save meeting data: {}", saved.error());
    }
  }
  return dispatches;
}

void run_copilot_session(std::shared_ptr<CopilotState> state) {
  while (!state->stopping) {
    {
      std::unique_lock hold(state->wake_lock);
      // Wakes after 500 ms at the latest, so time-based steps such as the 6 s end of a recording
      // proceed without any event.
      state->wake.wait_for(hold, std::chrono::milliseconds(500), [&] { return state->woken || state->stopping.load(); });
      state->woken = false;
    }
    if (state->stopping) break;
    // Each App runs its own loop; it ends with its App.
    auto app = state->app.lock();
    // The strong reference lasts for one round only. While the loop sleeps it does not keep the
    // App alive.
    if (!app) break;
    auto report = llm_swap::live_translation_activity(*app);
    try {
      copilot_tick(state, SteadyClock::now(), {report.active, report.busy}, true);
    } catch (const std::exception& error) {
      // An exception costs one tick, not the loop; the next round tries again.
      LOG_ERROR(log_target, "Live copilot: a tick failed: {}", error.what());
    }
  }
}

// ---- recording listeners ------------------------------------------------------------------------------

std::string local_session_stamp() { return now_text("%Y%m%d-%H%M%S", false); }

void on_copilot_recording_started(CopilotState& state) {
  {
    // Declared before the lock guard, so it is released after it. Were this the last reference,
    // the App would be torn down with session_lock already free.
    auto owner = state.app.lock();
    std::lock_guard hold(state.session_lock);
    auto& session = state.session;
    clear_task_queue(session.scheduler);
    session.transcript.clear();
    session.cursors.clear();
    auto tokens = std::move(session.task_tokens);
    // A moved-from map has no promised content, so it is cleared explicitly.
    session.task_tokens.clear();
    for (auto& [id, token] : tokens)
      if (token) token->request_stop();
    // Together with the stop requests above, this cuts off the earlier tasks: finish_copilot_task
    // sees their old number, frees their slots and neither merges nor requeues them.
    ++session.session_number;
    session.data = CopilotData{};
    // The number keeps two recordings started within the same second apart, and with them their
    // files under the data folder.
    session.data.session_id = fmt::format("{}-{}", local_session_stamp(), session.session_number);
    session.data.started_at = utc_now_text();
    session.recording = true;
    session.session_on = false;
    session.online_paused = false;
    if (owner) {
      // The glossary and names belong to the previous meeting. They are cleared before any new
      // line is accepted; start_copilot_meeting_context runs afterwards for the new one.
      glossary::set_active_glossary(*owner, nullptr);
      whisper::recognition_hints(*owner)->set_known_participant_names(std::vector<std::string>{});
    }
    session.stopped_at.reset();
    session.final_notes_queued = false;
    session.session_file.reset();
    // The flag spoke for the data replaced above; left set, it would trigger a save of the new,
    // still empty session.
    session.save_pending = false;
    session.last_error.reset();
    session.failure_count = 0;
    session.cooldown_until.reset();
    session.last_notes_check = session.last_suggest_check = SteadyClock::now();
    emit_copilot_update(state, session);
  }
  if (auto app = state.app.lock()) {
    // Captures the weak handle, so a job still waiting to run does not keep the App alive.
    app->runtime().spawn_blocking([handle = state.app] {
      if (auto app = handle.lock()) start_copilot_meeting_context(*app);
    });
  }
  state.notify();
}

void on_copilot_transcript_update(CopilotState& state, const Json& payload) {
  auto event = read_transcript_event(payload);
  // Partial lines are skipped because they are not yet settled text; blank ones would add nothing
  // to the thresholds.
  if (!event || event->is_partial || trim_text(event->text).empty()) return;
  auto app = state.app.lock();
  std::lock_guard hold(state.session_lock);
  auto& session = state.session;
  if (!session.recording) return;
  auto& transcript = session.transcript;
  // Looks for the same sequence id among the last 20 lines. A repeated delivery is ignored and the
  // first text stays.
  for (std::size_t back = 0; back < 20 && back < transcript.size(); ++back)
    if (transcript[transcript.size() - 1 - back].sequence_id == event->sequence_id) return;
  TranscriptLine line;
  line.text = app ? glossary::apply_active_glossary(*app, trim_text(event->text)) : std::string(trim_text(event->text));
  line.speaker_key = event->speaker_key;
  line.sequence_id = event->sequence_id;
  line.start = event->audio_start_time;
  // Ensures that a line never ends before it starts. A start of 12 with an end of 11.5 gives 12,
  // and a missing end (NaN) gives the start; NaN would fail every comparison with a cursor.
  line.end = std::isnan(event->audio_end_time) ? event->audio_start_time
                                               : std::max(event->audio_start_time, event->audio_end_time);
  // Inserts from the back to keep the order by start that latest_end relies on. With starts 10,
  // 14, 14 a new 12 goes before the first 14; an equal start goes after those already there.
  auto at = transcript.end();
  while (at != transcript.begin() && std::prev(at)->start > line.start) --at;
  transcript.insert(at, std::move(line));
}

void on_copilot_recording_stopped(CopilotState& state) {
  {
    std::lock_guard hold(state.session_lock);
    // Only notes the time. The tick ends the session 6 s later, which leaves room for lines still
    // being transcribed.
    state.session.stopped_at = SteadyClock::now();
  }
  state.notify();
}

void init_copilot(App& app) {
  std::optional<std::filesystem::path> folder;
  if (auto dir = app.data_dir()) folder = *dir;
  auto state = make_copilot_state(app.weak_from_this(), folder, folder);
  // Comes before the listeners and the loop, so a second call returns without registering either
  // of them twice.
  if (!app.state().manage(state)) return;
  // The listeners own the state, while the state refers to the App weakly, so the two do not keep
  // each other alive.
  app.events().listen("recording-started", [state](const Json&) { on_copilot_recording_started(*state); });
  app.events().listen("transcript-update", [state](const Json& payload) { on_copilot_transcript_update(*state, payload); });
  app.events().listen("recording-stopped", [state](const Json&) { on_copilot_recording_stopped(*state); });
  app.runtime().spawn_blocking([state] { run_copilot_session(state); });
  app.on_exit([state](App&) {
    // Set before the wake-up, so the woken loop finds it and ends instead of starting another
    // tick.
    state->stopping = true;
    state->notify();
  });
}

}  // namespace tovrinax::copilot

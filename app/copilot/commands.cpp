/*
 * Serves the live copilot's commands: settings, the session switch, questions, notes, suggestions,
 * the input of a summary and the hand-over to a saved meeting. The handlers share one
 * `CopilotState`, whose `session_lock` guards the session and whose `settings_lock` guards the
 * settings. A handler changes the session under its lock, sets `save_pending` when the change has
 * to be kept, and does database work only after releasing the lock. Commands that name a meeting
 * look at the live session first and turn to the stored data when the session belongs to another
 * meeting or to none.
 */
#include "copilot/commands.hpp"

#include "assistant/llm.hpp"
#include "copilot/notes.hpp"
#include "copilot/quick_check.hpp"
#include "copilot/session.hpp"
#include "copilot/settings.hpp"
#include "copilot/store.hpp"
#include "copilot/tasks.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "glossary/active.hpp"
#include "meeting_merge/content.hpp"
#include "platform/secret_store.hpp"
#include "projects/project_membership.hpp"
#include "records/caught.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tovrinax::copilot {

namespace {

// Takes `session_lock` itself; handlers that already hold it call `build_copilot_snapshot`
// directly instead.
CopilotSnapshot snapshot_of(InterfaceLanguage language, CopilotState& state) {
  std::lock_guard hold(state.session_lock);
  return build_copilot_snapshot(language, state.session);
}

// The caller holds `session_lock`. Waiting tasks are dropped from the queue, while running ones
// are only asked to stop: nothing here waits for them, and their tokens stay in the map.
void cancel_all_work(CopilotSession& session) {
  clear_task_queue(session.scheduler);
  for (auto& [id, token] : session.task_tokens)
    if (token) token->request_stop();
}

// ---- settings -------------------------------------------------------------------------------------------

CopilotSettings get_settings(CommandContext& ctx) { return require_copilot_state(ctx.app())->settings_copy(); }

// The settings as stored.
CopilotSettings set_settings(CommandContext& ctx, Arg<"settings", CopilotSettings> settings) {
  (void)require_copilot_state(ctx.app());
  // The answer is the normalized copy, so the caller should show this and not the values it sent.
  return or_fail(set_copilot_settings(ctx.app(), *settings));
}

// ---- session switch, state, project --------------------------------------------------------------------

CopilotSnapshot enable_for_session(CommandContext& ctx, Arg<"on", bool> given) {
  bool on = *given;
  auto state = require_copilot_state(ctx.app());
  CopilotSnapshot snapshot;
  {
    std::lock_guard hold(state->session_lock);
    auto& session = state->session;
    session.session_on = on;
    if (!on) cancel_all_work(session);
    // Both check times restart at the switch, so time that passed before it does not count towards
    // the next notes or suggestion check.
    session.last_notes_check = session.last_suggest_check = SteadyClock::now();
    emit_copilot_update(*state, session);
    // Built under the same lock as the change, so the answer shows the session exactly as this
    // switch left it.
    snapshot = build_copilot_snapshot(interface_language(ctx.app()), session);
  }
  // Called after the lock is released, so that a waiter it wakes need not block on `session_lock`.
  state->notify();
  return snapshot;
}

CopilotSnapshot get_state(CommandContext& ctx) {
  return snapshot_of(interface_language(ctx.app()), *require_copilot_state(ctx.app()));
}

void set_project(CommandContext& ctx, Arg<"projectId", std::optional<std::string>> given) {
  auto project = *given;
  auto state = require_copilot_state(ctx.app());
  // An id of blanks alone counts as no project, so "  " clears the choice just as none does.
  if (project && trim_text(*project).empty()) project.reset();
  {
    std::lock_guard hold(state->session_lock);
    state->session.data.project_id = project;
    state->session.save_pending = true;
    emit_copilot_update(*state, state->session);
  }
  auto pool = database::command_pool(ctx);
  // Runs outside the lock because it works with the database. With no project it is still called,
  // so that the glossary in force follows the cleared choice.
  glossary::refresh_active_glossary(ctx.app(), *pool, project);
}

// ---- questions ------------------------------------------------------------------------------------------

QaEntry ask(CommandContext& ctx, Arg<"question", std::string> given, Arg<"includePast", std::optional<bool>> include_past) {
  auto state = require_copilot_state(ctx.app());
  auto question = trim_text(*given);
  if (question.empty()) throw CommandError(app_text(ctx.app(), "copilot.emptyQuestion"));
  // Copied before `session_lock` is taken, so the two locks are not held together.
  auto settings = snapshot_copilot_settings(*state);
  if (!settings.enabled) throw CommandError(app_text(ctx.app(), "copilot.off"));
  QaEntry entry;
  {
    std::lock_guard hold(state->session_lock);
    auto& session = state->session;
    // A question needs something to be answered from: transcript lines or notes, either is enough.
    // The throw leaves the counter and the queue untouched.
    if (session.transcript.empty() && session.data.notes.empty()) throw CommandError(app_text(ctx.app(), "copilot.noTranscript"));
    ++session.item_counter;
    // The counter was raised just before, so ids differ within a session: session 3 with its
    // counter going from 6 to 7 gives "q3-7".
    entry.id = fmt::format("q{}-{}", session.session_number, session.item_counter);
    entry.question = question;
    entry.status = "pending";
    entry.include_past = include_past->value_or(settings.qa_include_past);
    // Places the question at the end of the last transcript line, or at 0 when the session has
    // only notes.
    entry.t = session.transcript.empty() ? 0.0 : session.transcript.back().end;
    entry.created_at = utc_now_text();
    auto& qa = session.data.qa;
    qa.push_back(entry);
    // Keeps the newest 50 questions. With 51 entries one is erased at the front; the new one
    // stands at the back and stays.
    if (qa.size() > 50) qa.erase(qa.begin(), qa.begin() + static_cast<std::ptrdiff_t>(qa.size() - 50));
    // Only the id is queued. The command returns while the entry is still "pending", and the
    // answer does not come with this call.
    enqueue_question(session.scheduler, entry.id);
    session.save_pending = true;
    emit_copilot_update(*state, session);
  }
  state->notify();
  return entry;
}

// ---- own notes and the meeting's data ---------------------------------------------------------------------

void set_my_notes(CommandContext& ctx, Arg<"lines", std::vector<MyNoteLine>> lines) {
  auto state = require_copilot_state(ctx.app());
  std::lock_guard hold(state->session_lock);
  auto& data = state->session.data;
  // Notes can be typed before the session has an id. It gets one here, with a start time, because
  // `attach_meeting` turns away a session whose id is empty and the notes would not reach the
  // meeting.
  if (data.session_id.empty()) {
    data.session_id = local_session_stamp();
    data.started_at = utc_now_text();
  }
  // The given lines replace the whole list; an empty list clears the notes.
  data.my_notes = *std::move(lines);
  state->session.save_pending = true;
}

void meeting_set_notes(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id,
                       Arg<"lines", std::vector<MyNoteLine>> lines) {
  auto state = require_copilot_state(ctx.app());
  {
    std::lock_guard hold(state->session_lock);
    // Keeps the live copy in step with the row saved below; otherwise `get_meeting`, which prefers
    // live data, would go on showing the old lines. A session without a meeting id matches no
    // meeting.
    if (state->session.data.meeting_id == *meeting_id) state->session.data.my_notes = *lines;
  }
  auto pool = database::command_pool(ctx);
  or_fail(save_meeting_notes(interface_language(ctx.app()), *pool, *meeting_id, *lines));
}

void refresh_notes(CommandContext& ctx) {
  auto state = require_copilot_state(ctx.app());
  {
    std::lock_guard hold(state->session_lock);
    auto& session = state->session;
    session.last_notes_check = SteadyClock::now();
    // Notes become due only when there are lines past `covered_until` and the state is Idle, so a
    // run that is already due or under way is not disturbed. The check time is renewed in either
    // case.
    if (!select_notes_window(session.transcript, session.data.notes.covered_until).lines.empty() &&
        session.scheduler.notes_state == NotesState::Idle)
      session.scheduler.notes_state = NotesState::Due;
  }
  state->notify();
}

// Returns a copy made under the lock, so the caller can go on to slow work without holding it.
std::optional<CopilotData> live_data_of(CopilotState& state, const std::string& meeting_id) {
  std::lock_guard hold(state.session_lock);
  if (state.session.data.meeting_id == meeting_id) return state.session.data;
  return std::nullopt;
}

// The meeting's live data while it records, else what was saved with it.
std::optional<CopilotData> get_meeting(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto state = require_copilot_state(ctx.app());
  const auto language = interface_language(ctx.app());
  if (auto live = live_data_of(*state, *meeting_id)) return shown_copilot_data(language, std::move(*live));
  auto pool = database::command_pool(ctx);
  auto stored = or_fail(load_copilot_data(*pool, *meeting_id));
  if (!stored) return std::nullopt;
  // A question still waiting in what was saved lost its answer with its recording (a new one
  // began, or the program closed): no answer will come for it.
  for (auto& entry : stored->qa) {
    if (entry.status != "pending") continue;
    // Changed only in the copy that is returned; the stored data is not written back.
    entry.status = "error";
    entry.error = lookup_message(language, "copilot.questionInterrupted");
  }
  return shown_copilot_data(language, std::move(*stored));
}

// Reads the saved lines that the live notes do not cover yet, in order of time. A database
// exception becomes a `CommandError` with its own text.
std::vector<TranscriptLine> transcript_after(database::ConnectionPool& pool, const std::string& meeting_id,
                                             double covered_until) {
  std::vector<TranscriptLine> rows;
  try {
    auto connection = pool.acquire();
    auto query = connection->query(
        "SELECT transcript, audio_start_time, audio_end_time, speaker FROM transcripts WHERE meeting_id = ? ORDER BY "
        "audio_start_time, rowid",
        meeting_id);
    std::uint64_t position = 0;
    while (query.step()) {
      auto text = query.get<std::optional<std::string>>(0);
      auto start = query.get<std::optional<double>>(1);
      auto end = query.get<std::optional<double>>(2);
      auto speaker = query.get<std::optional<std::string>>(3);
      // Counted before any row is skipped, so a line keeps its place in the whole transcript: when
      // the first of three rows is covered, the others are still 2 and 3.
      ++position;
      if (!text || !start) continue;
      // Compares the end, so a line that straddles the limit is kept whole. With notes covered
      // until 60.0 a line ending at 60.005 is left out and one from 58 to 63 is kept. A row
      // without an end uses its start.
      if (!(end.value_or(*start) > covered_until + 0.01)) continue;
      rows.push_back({*text, speaker, position, *start, end.value_or(*start)});
    }
  } catch (const std::exception& error) {
    throw CommandError(error.what());
  }
  return rows;
}

// What the summary starts from: the live notes with the lines after them (`text`), or the user's
// own notes to add to the transcript (`notesAppendix`); neither when there is nothing.
struct SummaryInput {
  std::optional<std::string> text;
  std::optional<std::string> notes_appendix;
};

constexpr auto record_layout(std::type_identity<SummaryInput>) {
  return record<SummaryInput>("CopilotSummaryInput", field<&SummaryInput::text>("text"),
                              field<&SummaryInput::notes_appendix>("notesAppendix"));
}

// Chooses between two inputs: live notes plus the later lines, or, when there are none or
// `fromScratch` is set, just the user's own notes.
SummaryInput summary_input(CommandContext& ctx, Arg<"meetingId", std::string> given_id,
                           Arg<"fromScratch", std::optional<bool>> given_from_scratch) {
  const std::string& meeting_id = *given_id;
  bool from_scratch = given_from_scratch->value_or(false);
  auto state = require_copilot_state(ctx.app());
  auto pool = database::command_pool(ctx);
  SummaryInput out;
  auto data = live_data_of(*state, meeting_id);
  if (!data) data = or_fail(load_copilot_data(*pool, meeting_id));
  if (!data) return out;
  // Notes saved with the meeting take the place of those in the copilot data; when none are saved,
  // the latter stay.
  if (auto own = or_fail(load_meeting_notes(*pool, meeting_id))) data->my_notes = *own;
  if (!from_scratch && !data->notes.empty()) {
    auto rows = transcript_after(*pool, meeting_id, data->notes.covered_until);
    out.text = build_summary_input_from_notes(data->notes, data->my_notes, rows);
    return out;
  }
  if (auto own = format_my_note_lines(data->my_notes); !own.empty())
    out.notes_appendix =
        fmt::format("\n\n# 使用者自己寫的筆記（重點不可遺漏；方括號內是錄音時間）\n{}\n", own);
  return out;
}

// ---- hand-over to the saved meeting ----------------------------------------------------------------------

// A meeting without a project is filed into the session's, as a move in the library files it: its
// glossary pass corrects the saved lines as the glossary in force corrected the live captions. A
// meeting that has a project keeps it; a failed filing only reaches the log, the meeting stays saved.
void file_into_session_project(CommandContext& ctx, database::ConnectionPool& pool, const std::string& meeting_id,
                               const std::optional<std::string>& project_id) {
  if (!project_id) return;
  // A failed lookup fails the command, unlike a failed filing below.
  if (or_fail(find_meeting_project(interface_language(ctx.app()), pool, meeting_id))) return;
  if (auto filed = projects::assign_meeting_to_project(ctx.app(), meeting_id, project_id); !filed)
    LOG_WARN(log_target, "Live copilot: could not assign the project: {}", filed.error());
}

// Whether the live data went to the meeting.
bool attach_meeting(CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
  const std::string& meeting_id = *given_id;
  auto state = require_copilot_state(ctx.app());
  auto pool = database::command_pool(ctx);
  CopilotData snapshot;
  std::optional<std::filesystem::path> file;
  bool linked = false;
  {
    std::lock_guard hold(state->session_lock);
    auto& session = state->session;
    // Refuses a session that never started or that already belongs to another meeting. A repeated
    // call with the same id is let through.
    if (session.data.session_id.empty() || (session.data.meeting_id && *session.data.meeting_id != meeting_id))
      return false;
    // Read before the next line sets the id. On a repeated call it is true, and the merge with
    // stored data below is skipped.
    linked = session.data.meeting_id.has_value();
    session.data.meeting_id = meeting_id;
    // Cleared under the same lock that copies the data, since this copy is what gets saved below;
    // a change made after the lock is released sets it again.
    session.save_pending = false;
    session.last_save = SteadyClock::now();
    snapshot = session.data;
    file = session.session_file;
  }
  // The project chosen for the recording is the meeting's even when the session kept nothing else.
  if (copilot_data_is_empty(snapshot)) {
    file_into_session_project(ctx, *pool, meeting_id, snapshot.project_id);
    return false;
  }
  auto merged = snapshot;
  if (!linked) {
    auto stored = or_fail(load_copilot_data(*pool, meeting_id));
    // Stored data with the same session id is an earlier save of this very session; merging it
    // would fold the session into itself.
    if (stored && stored->session_id == snapshot.session_id) stored.reset();
    auto own = or_fail(load_meeting_notes(*pool, meeting_id));
    if (stored || own) {
      CopilotData base;
      if (stored) {
        base = *stored;
      } else {
        base.meeting_id = meeting_id;
      }
      // The meeting's separately saved notes win over those inside the stored copilot data.
      if (own) base.my_notes = *own;
      // The merged data keeps the live session's id, so the check above recognises it as this
      // session's own later on.
      base.session_id = snapshot.session_id;
      if (!base.started_at) base.started_at = snapshot.started_at;
      auto folded = to_json_value(base);
      meeting_merge::merge_meeting_content_with_offset(folded, to_json_value(snapshot), 0, std::string("—"));
      // If the merged value cannot be read back, `merged` stays the plain snapshot and the session
      // is saved without the older content.
      if (auto read = read_copilot_data_value(folded)) merged = *read;
      std::lock_guard hold(state->session_lock);
      // The lock was free during the database work and is taken again here. The live session gets
      // the merged data, so that later saves from it carry the older content too.
      state->session.data = merged;
    }
  }
  // Comes before the filing, so a failed save ends the command with the project and the session
  // file untouched.
  or_fail(save_copilot_data(interface_language(ctx.app()), *pool, meeting_id, merged));
  file_into_session_project(ctx, *pool, meeting_id, merged.project_id);
  // The result is dropped on purpose: by now the database holds the data, and a failed file write
  // does not undo the hand-over.
  if (file) (void)write_session_file(*file, merged);
  return true;
}

// ---- suggestion actions ----------------------------------------------------------------------------------

CopilotSnapshot suggestion_action(CommandContext& ctx, Arg<"id", std::string> id, Arg<"action", std::string> action) {
  auto state = require_copilot_state(ctx.app());
  std::lock_guard hold(state->session_lock);
  auto& session = state->session;
  auto changed =
      or_fail(apply_suggestion_action(interface_language(ctx.app()), session.data.suggestions, *id, *action));
  // An action that changes nothing sends no update and asks for no save, but the caller still gets
  // the current snapshot.
  if (changed) {
    session.save_pending = true;
    emit_copilot_update(*state, session);
  }
  return build_copilot_snapshot(interface_language(ctx.app()), session);
}

// The meeting's data after the action; none when it has none.
std::optional<CopilotData> meeting_suggestion_action(CommandContext& ctx, Arg<"meetingId", std::string> given_id,
                                                     Arg<"id", std::string> given_item,
                                                     Arg<"action", std::string> given_action) {
  const std::string& meeting_id = *given_id;
  const std::string& id = *given_item;
  const std::string& action = *given_action;
  const auto language = interface_language(ctx.app());
  auto state = require_copilot_state(ctx.app());
  auto pool = database::command_pool(ctx);
  std::optional<CopilotData> live;
  {
    std::lock_guard hold(state->session_lock);
    auto& data = state->session.data;
    if (data.meeting_id == meeting_id) {
      or_fail(apply_suggestion_action(language, data.suggestions, id, action));
      // Copied so that the save below runs without the lock; the database then gets the session's
      // whole data, not just the one suggestion.
      live = data;
    }
  }
  if (live) {
    or_fail(save_copilot_data(language, *pool, meeting_id, *live));
    return shown_copilot_data(language, std::move(*live));
  }
  auto stored = or_fail(load_copilot_data(*pool, meeting_id));
  if (!stored) return std::nullopt;
  // Stored data is written back only when the action changed something.
  if (or_fail(apply_suggestion_action(language, stored->suggestions, id, action)))
    or_fail(save_copilot_data(language, *pool, meeting_id, *stored));
  return shown_copilot_data(language, std::move(*stored));
}

// ---- quick check -------------------------------------------------------------------------------------------

machine_profile::QuickCheckVerdict quick_check(CommandContext& ctx) { return or_fail(run_quick_check(ctx.app())); }

}  // namespace

// Works in a fixed order: normalize, write to disk, then change memory and tell the others. A
// failed write returns before anything in memory has changed, so disk and memory keep the same old
// settings.
std::expected<CopilotSettings, std::string> set_copilot_settings(App& app, CopilotSettings settings) {
  auto state = copilot_state(app);
  if (!state) return std::unexpected(app_text(app, "copilot.notReady"));
  settings = normalize_copilot_settings(std::move(settings));
  // Without a config folder the settings hold for this run of the program only.
  if (state->config_dir)
    TRY(save_copilot_settings(*state->config_dir, settings));
  {
    std::unique_lock hold(state->settings_lock);
    state->settings = settings;
  }
  {
    std::lock_guard hold(state->session_lock);
    auto& session = state->session;
    // The new limit reaches the scheduler at once, clamped, without a new session.
    session.scheduler.limit = clamp_task_limit(settings.max_concurrent);
    // New settings end an online pause and, below, clear the last error, so that work held back
    // under the old ones can be tried again.
    session.online_paused = false;
    // Switching the copilot off here stops its work just as switching the session off does, but
    // leaves `session_on` as it is.
    if (!settings.enabled) cancel_all_work(session);
    session.last_error.reset();
  }
  // By now the settings are stored and in force, so a failed event is only logged and the call
  // still succeeds.
  try {
    app.events().emit<"copilot-settings-changed">(settings);
  } catch (const std::exception& error) {
    LOG_WARN(log_target, "Failed to emit copilot-settings-changed: {}", error.what());
  }
  state->notify();
  return settings;
}

// These names and the `Arg` keys form the interface to callers; the handlers' own short names can
// change freely.
void register_copilot_commands(CommandTable& table) {
  table.add("copilot_get_settings", RunMode::task, get_settings);
  table.add("copilot_set_settings", RunMode::task, set_settings);
  table.add("copilot_enable_for_session", RunMode::task, enable_for_session);
  table.add("copilot_get_state", RunMode::task, get_state);
  table.add("copilot_set_project", RunMode::task, set_project);
  table.add("copilot_ask", RunMode::task, ask);
  table.add("copilot_set_my_notes", RunMode::task, set_my_notes);
  table.add("copilot_meeting_set_notes", RunMode::task, meeting_set_notes);
  table.add("copilot_refresh_notes", RunMode::task, refresh_notes);
  table.add("copilot_get_meeting", RunMode::task, get_meeting);
  table.add("copilot_summary_input", RunMode::task, summary_input);
  table.add("copilot_attach_meeting", RunMode::task, attach_meeting);
  table.add("copilot_suggestion_action", RunMode::task, suggestion_action);
  table.add("copilot_meeting_suggestion_action", RunMode::task, meeting_suggestion_action);
  table.add("copilot_quick_check", RunMode::task, quick_check);
}

}  // namespace tovrinax::copilot

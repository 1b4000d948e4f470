// The live assistant's one shared state and its session: the records of the running session,
// the status the pages see, the result merge of finished model work, the worker's booking of a
// task's end, the session loop's tick and the recording listeners.
#pragma once

#include "copilot/records.hpp"
#include "core/event_names.hpp"
#include "copilot/scheduler.hpp"
#include "copilot/suggest.hpp"
#include "copilot/text.hpp"
#include "machine_profile/load_guard.hpp"
#include "records/copilot_settings.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}
}  // namespace tovrinax

namespace tovrinax::copilot {

inline constexpr std::string_view log_target = "app_lib::copilot";

using SteadyClock = std::chrono::steady_clock;

struct CopilotStatus {
  std::string state = "idle";
  std::optional<std::string> message;
  std::vector<std::string> running;
  std::uint64_t pending = 0;
  bool recording = false;
  bool operator==(const CopilotStatus&) const = default;
};
constexpr auto record_layout(std::type_identity<CopilotStatus>) {
  using S = CopilotStatus;
  return record<S>("CopilotStatus", field<&S::state>("state"), field<&S::message>("message"),
                   field<&S::running>("running"), field<&S::pending>("pending"), field<&S::recording>("recording"));
}

struct CopilotSession {
  CopilotData data;
  std::vector<TranscriptLine> transcript;
  CopilotScheduler scheduler;
  std::optional<std::filesystem::path> session_file;
  std::optional<std::string> last_error;
  std::optional<CopilotStatus> last_status;
  SteadyClock::time_point last_notes_check;
  SteadyClock::time_point last_suggest_check;
  SteadyClock::time_point last_save;
  std::chrono::seconds cooldown_length{60};
  std::optional<SteadyClock::time_point> cooldown_until;
  std::uint32_t failure_limit = 3;
  std::uint32_t failure_count = 0;
  std::optional<SteadyClock::time_point> stopped_at;
  std::map<std::uint8_t, double> cursors;
  std::map<std::uint64_t, std::shared_ptr<std::stop_source>> task_tokens;
  std::uint64_t session_number = 0;
  std::uint64_t item_counter = 1;
  bool recording = false;
  bool final_notes_queued = false;
  bool session_on = false;
  bool online_paused = false;
  bool save_pending = false;
};

struct CopilotState {
  std::weak_ptr<App> app;
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::filesystem::path> data_dir;

  mutable std::shared_mutex settings_lock;
  CopilotSettings settings;

  std::mutex session_lock;  // always taken before the settings lock
  CopilotSession session;

  std::mutex wake_lock;
  std::condition_variable wake;
  bool woken = false;
  std::atomic<bool> stopping{false};

  CopilotSettings settings_copy() const;
  // One stored wake-up: several given while the loop is busy count as one.
  void notify();
};

// The App's state once the start-up has built it; none before.
std::shared_ptr<CopilotState> copilot_state(App& app);
// The state for the commands, or the refusal "Pip 助理尚未初始化".
std::shared_ptr<CopilotState> require_copilot_state(App& app);
// Start-up: builds the App's state (a second call changes nothing), listens to the recording events
// and starts the session loop.
void init_copilot(App& app);
std::shared_ptr<CopilotState> make_copilot_state(std::weak_ptr<App> app, std::optional<std::filesystem::path> config_dir,
                                                 std::optional<std::filesystem::path> data_dir);

// The database once it is open; none before.
std::shared_ptr<database::ConnectionPool> copilot_pool(CopilotState& state);
// The settings with `enabled` forced on by the session switch (takes the session mutex).
CopilotSettings snapshot_copilot_settings(CopilotState& state);
std::vector<TranscriptLine> lines_after(const std::vector<TranscriptLine>& transcript, double cursor);
std::vector<TranscriptLine> lines_in_span(const std::vector<TranscriptLine>& transcript, double from, double to);

// ---- status and result merge (session mutex held) ------------------------------------------------

// Whether live translation runs and is busy with a line; the copilot's model work gives way to it.
struct TranslationActivity {
  bool running = false;
  bool busy = false;
};
// The status's texts in `language`; `guard` is the load guard's reading, the default that of no
// recording.
CopilotStatus copilot_status(InterfaceLanguage language, const CopilotSession& session,
                             const CopilotSettings& snapshot, TranslationActivity translation,
                             SteadyClock::time_point now, machine_profile::LoadGuardReading guard = {});
// What the pages show of the live assistant: its data, the recording, its status, how far the
// transcript reaches and whether it was switched on for this recording.
struct CopilotSnapshot {
  CopilotData data;
  bool recording = false;
  CopilotStatus status;
  double last_time = 0;
  bool session_on = false;
};
constexpr auto record_layout(std::type_identity<CopilotSnapshot>) {
  using S = CopilotSnapshot;
  return record<S>("CopilotSnapshot", field<&S::data>("data"), field<&S::recording>("recording"),
                   field<&S::status>("status"), field<&S::last_time>("lastTime"), field<&S::session_on>("sessionOn"));
}
// The data as a page shows it: each failed question's reason in `language` (it is kept by its
// catalogue key where it has one).
CopilotData shown_copilot_data(InterfaceLanguage language, CopilotData data);
CopilotSnapshot build_copilot_snapshot(InterfaceLanguage language, const CopilotSession& session);
void emit_copilot_update(CopilotState& state, const CopilotSession& session);

// A new suggestion shown in the caption window: "copilot-caption".
struct CopilotCaption {
  std::string kind;
  std::string label;
  std::string text;
};
constexpr auto record_layout(std::type_identity<CopilotCaption>) {
  using C = CopilotCaption;
  return record<C>("CopilotCaption", field<&C::kind>("kind"), field<&C::label>("label"), field<&C::text>("text"));
}

struct NotesOutcome {
  LiveNotes notes;
  bool more = false;
  bool final = false;
};
struct SuggestionsOutcome {
  SuggestionKind kind = SuggestionKind::followUp;
  std::vector<ParsedSuggestion> items;
  std::vector<SourceRef> excerpts;
};
struct SuggestionBatchOutcome {
  KindItems pairs;
  std::vector<SourceRef> excerpts;
};
struct AnswerOutcome {
  std::string question_id;
  std::string answer;
  std::vector<SourceRef> sources;
};
struct NothingOutcome {};
using TaskOutcome = std::variant<NotesOutcome, SuggestionsOutcome, SuggestionBatchOutcome, AnswerOutcome, NothingOutcome>;

void merge_task_outcome(CopilotState& state, CopilotSession& session, TaskOutcome outcome);
std::expected<void, std::string> write_session_file(const std::filesystem::path& path, const CopilotData& data);

// ---- worker ---------------------------------------------------------------------------------------

struct TaskDispatch {
  LiveTask task;
  std::shared_ptr<std::stop_source> token;
  std::uint64_t id = 0;
  std::uint64_t session_number = 0;
};
bool is_online_pause_error(std::string_view text);
std::string task_label(InterfaceLanguage language, const LiveTask& task);
// The end of a task: frees its slot, drops results of an earlier session, puts cancelled work
// back, applies a success or books a failure; then publishes and wakes the loop.
void finish_copilot_task(CopilotState& state, const TaskDispatch& dispatch,
                         std::expected<TaskOutcome, std::string> result);
// Runs the task against the model (`run_copilot_tasks`) and books its end.
void run_copilot_worker(std::shared_ptr<CopilotState> state, TaskDispatch dispatch);

// ---- the loop -------------------------------------------------------------------------------------

std::optional<std::filesystem::path> session_file_path(const std::optional<std::string>& meeting_folder,
                                                       const std::optional<std::filesystem::path>& data_dir,
                                                       const std::string& session_id);
// One tick of the session loop at `now`; returns the dispatched tasks (already spawned when
// `spawn` is set).
std::vector<TaskDispatch> copilot_tick(std::shared_ptr<CopilotState> state, SteadyClock::time_point now,
                                       TranslationActivity activity, bool spawn);
void run_copilot_session(std::shared_ptr<CopilotState> state);

// ---- recording listeners ----------------------------------------------------------------------------

void on_copilot_recording_started(CopilotState& state);
void on_copilot_transcript_update(CopilotState& state, const Json& payload);
void on_copilot_recording_stopped(CopilotState& state);
// A session id from the local time: "%Y%m%d-%H%M%S".
std::string local_session_stamp();

}  // namespace tovrinax::copilot

namespace tovrinax {
template <> struct EventPayload<"copilot-caption"> : Carries<copilot::CopilotCaption> {};
template <> struct EventPayload<"copilot-status"> : Carries<copilot::CopilotStatus> {};
template <> struct EventPayload<"copilot-update"> : Carries<copilot::CopilotSnapshot> {};
}  // namespace tovrinax

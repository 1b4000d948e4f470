// The recording's commands: start, stop, pause and resume, the status queries, markers and live
// corrections.
#include "audio/recording/recording_session.hpp"

#include "audio/capture/simple_level_monitor.hpp"
#include "audio/recording/recording_manager.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/recording/recording_session_steps.hpp"
#include "audio/recording_parts.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "notifications/manager.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "shell/tray.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "whisper_engine/transcript_update.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;

// Works from whole seconds since the epoch and drops the days. For example, 90061 seconds give
// hour 25 % 24 = 1, minute 1501 % 60 = 1 and second 1, written "01:01:01".
std::string utc_time_of_day() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A clock set before 1970 would give negative remainders and so minus signs in the text; it
  // reads 00:00:00 instead.
  if (seconds < 0) seconds = 0;
  return fmt::format("{:02}:{:02}:{:02}", (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}
}  // namespace

// Answers the trimmed text when it is a marker and nothing when it is not, so the caller stores
// the text without outer blanks.
std::optional<std::string> check_marker_text(std::string_view text) {
  auto trimmed = trim_whitespace(text);
  bool marked = false;
  // The space is part of the prefix: "★ Budget" passes and "★Budget" does not. A symbol with only
  // blanks after it loses them in the trim and no longer matches.
  for (std::string_view symbol : {"★ ", "■ ", "● "})
    marked = marked || (trimmed.starts_with(symbol) && trimmed.size() > symbol.size());
  // The limit counts characters, not bytes, and includes the symbol and its space, which leaves
  // 198 for the words. A line break inside the text refuses it, so a marker stays on one line.
  if (!marked || utf8_char_count(trimmed) > 200 || trimmed.find_first_of("\r\n") != std::string_view::npos)
    return std::nullopt;
  return std::string(trimmed);
}

namespace {
// Turns a marker into a transcript update, so it is published the same way as a transcript line.
// The text is checked first, then the recording, and nothing is published when either check fails.
void add_marker(App& app, const std::string& text) {
  auto checked = check_marker_text(text);
  if (!checked) throw CommandError("not a recording marker");
  auto& session = recording_session(app);
  if (!session.is_recording()) throw CommandError(app_text(app, "recording.notActive"));
  // The recording can end between the check above and this call, so the manager is tested again.
  // An empty result means there is none; a live recording that has no active seconds to report
  // counts as 0.0.
  auto recorded = session.with_live_manager([](RecordingManager* recording_manager) -> std::optional<double> {
    if (!recording_manager) return std::nullopt;
    return active_recording_seconds(*recording_manager->recording_state).value_or(0.0);
  });
  if (!recorded) throw CommandError(app_text(app, "recording.notActive"));
  double offset = *recorded;
  // Moves the time from this part to the whole meeting: 12.5 seconds recorded in a part with an
  // offset of 600 give 612.5.
  offset += recording_parts(app).part_offset_seconds();
  // A marker is a point in time, so chunk start, audio start and audio end are all `offset` and
  // the duration is 0. The sequence number is taken only here, after the checks, so a refused
  // marker uses none up.
  TranscriptUpdate marker{.text = *checked,
                          .timestamp = utc_time_of_day(),
                          .source = "Marker",
                          .sequence_id = session.take_sequence_id(),
                          .chunk_start_time = offset,
                          .is_partial = false,
                          .confidence = 1.0f,
                          .audio_start_time = offset,
                          .audio_end_time = offset,
                          .duration = 0.0,
                          .speaker_key = std::nullopt};
  publish_transcript_update(app, marker);
}

// Replaces the text of one line of the running recording, found by its sequence number. Both
// limits apply to the trimmed text: blanks alone are refused as empty, and outer blanks do not
// count towards the 10000 characters.
void edit_live_transcript(App& app, std::uint64_t sequence_id, const std::string& text) {
  auto trimmed = trim_whitespace(text);
  if (trimmed.empty()) throw CommandError(app_text(app, "line.empty"));
  if (utf8_char_count(trimmed) > 10000) throw CommandError(app_text(app, "line.tooLong", {{"n", "10000"}}));
  // A missing manager and a refusal by the saver both come back as an error text, so the one throw
  // below serves both.
  auto corrected = recording_session(app).with_live_manager(
      [&](RecordingManager* recording_manager) -> std::expected<void, std::string> {
        if (!recording_manager) return std::unexpected(app_text(app, "recording.notActive"));
        return recording_manager->saver->correct_live_segment(sequence_id, std::string(trimmed));
      });
  if (!corrected) throw CommandError(corrected.error());
}

// With no live recording the answer is an empty list, not an error, unlike a correction, which is
// refused then. The page can therefore ask at any time.
std::vector<TranscriptSegment> transcript_history(App& app) {
  return recording_session(app).with_live_manager([](RecordingManager* recording_manager) {
    return recording_manager ? recording_manager->saver->live_segments() : std::vector<TranscriptSegment>{};
  });
}

// `args` of "stop_recording": {"save_path": text} or [text].
struct RecordingArgs {
  std::string save_path;
};
constexpr auto record_layout(std::type_identity<RecordingArgs>) {
  return record<RecordingArgs>("RecordingArgs", field<&RecordingArgs::save_path>("save_path"));
}

// Creates the folder part of `path` with its parents when it cannot be read.
std::expected<bool, std::error_code> prepare_parent_folder(const std::string& path) {
  // True means the folder was made just now, false that there was nothing to do. A bare file name
  // such as "notes.txt" has no folder part and gives false.
  auto folder = fs::path(path).parent_path();
  if (folder.empty()) return false;
  std::error_code error;
  // This form of exists() reports a failed look as false instead of throwing. Such a folder goes
  // on to create_directories, which sets `error` anew, so the caller gets the result of the
  // creation and not of the look.
  if (fs::exists(folder, error)) return false;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error);
  return true;
}

using MicDevice = Arg<"micDeviceName", std::optional<std::string>>;
using SystemDevice = Arg<"systemDeviceName", std::optional<std::string>>;
using MeetingName = Arg<"meetingName", std::optional<std::string>>;

// Shared by the two commands that start a recording with a choice of devices. It waits until the
// start has finished, which is why the lambda may refer to `c` and `request`, and passes a refusal
// to the page unchanged.
void start_with_devices(CommandContext& c, RecordingRequest request) {
  auto started = c.app().runtime().run_blocking([&] { return start_recording_with_meeting(c.app(), std::move(request)); });
  if (!started) throw CommandError(started.error());
}
}  // namespace

void register_recording_commands(CommandTable& table) {
  // The page asks for one recording without transcription when no speech model is ready.
  table.add("start_recording_with_devices_and_meeting", RunMode::task,
            [](CommandContext& c, MicDevice mic, SystemDevice system, MeetingName meeting,
               Arg<"recordOnly", std::optional<bool>> record_only) {
    // A page that leaves out "recordOnly" gets false, a recording with transcription.
    start_with_devices(c, {std::move(mic).value, std::move(system).value, std::move(meeting).value,
                           DeviceMode::requested, record_only->value_or(false)});
  });
  table.add("start_recording_with_devices", RunMode::task, [](CommandContext& c, MicDevice mic, SystemDevice system) {
    // Same start as above, but without a meeting name and never record-only.
    start_with_devices(c, {std::move(mic).value, std::move(system).value, std::nullopt, DeviceMode::requested, false});
  });
  table.add("start_recording", RunMode::task,
            [](CommandContext& c, MicDevice mic_device, SystemDevice system_device, MeetingName meeting_name) {
    std::optional<std::string> mic = std::move(mic_device).value;
    std::optional<std::string> system = std::move(system_device).value;
    std::optional<std::string> meeting = std::move(meeting_name).value;
    // Only whether each name was given goes into this line, so device and meeting names stay out
    // of it.
    LOG_INFO(core_target,
             "Recording start requested; microphone_configured={}, system_audio_configured={}, "
             "meeting_name_configured={}",
             mic.has_value(), system.has_value(), meeting.has_value());
    // Asked before anything is started, so a second start is refused with its own failure kind
    // rather than as a failed start.
    if (is_recording(c.app())) throw CommandError(failure_text(c.app(), FailureKind::already_recording));
    auto started = c.app().runtime().run_blocking([&] {
      // `meeting` is copied while the device names are moved, because the notification below still
      // needs it.
      return start_recording_session(c.app(), {std::move(mic), std::move(system), meeting, DeviceMode::requested});
    });
    if (!started) {
      LOG_ERROR(core_target, "Failed to start audio recording: {}", started.error().text);
      // A refusal of a known kind (a recording that runs already) keeps its code for the page.
      throw CommandError(failure_within(interface_language(c.app()), "recording.startFailed", {}, started.error().text));
    }
    refresh_tray_menu(c.app());
    LOG_INFO(core_target, "Recording started successfully");
    // The recording already runs here, so a notification that fails is only logged and the command
    // still succeeds. The result has three cases: an error, true for shown, and false for switched
    // off or not allowed.
    auto shown = c.app().runtime().run_blocking(
        [&] { return notifications::notify_recording_started(c.app(), std::move(meeting)); });
    if (!shown)
      LOG_ERROR(core_target, "Failed to show recording started notification: {}", shown.error());
    else if (*shown)
      LOG_INFO(core_target, "Successfully showed recording started notification");
    else
      LOG_INFO(core_target, "The recording started notification is switched off or not allowed: none shown");
  });

  table.add("stop_recording", RunMode::task, [](CommandContext& c, Arg<"args", RecordingArgs> args) -> StopRecordingOutcome {
    const auto& save_path = args->save_path;
    LOG_INFO(core_target, "Attempting to stop recording...");
    auto stopped = c.app().runtime().run_blocking([&] { return stop_recording_session(c.app()); });
    if (!stopped) {
      LOG_ERROR(core_target, "Failed to stop audio recording: {}", stopped.error());
      // The tray menu is brought up to date after a failed stop too, before the error ends the
      // command.
      refresh_tray_menu(c.app());
      throw CommandError("Failed to stop recording: " + stopped.error());
    }
    // Any other outcome goes straight back to the page: no tray refresh, no folder and no
    // notification, since this call did not stop a recording.
    if (*stopped != StopRecordingOutcome::stopped) return *stopped;
    refresh_tray_menu(c.app());
    // Only the folder of `save_path` is used here: "a/b/c.wav" makes "a/b", and no file is written
    // at that path. The recording has already stopped, so a throw from this block tells of the
    // folder alone and skips the notification.
    if (auto folder = fs::path(save_path).parent_path(); !folder.empty()) {
      std::error_code error;
      if (!fs::exists(folder, error)) {
        LOG_INFO(core_target, "Creating directory: {:?}", folder.string());
        if (auto made = prepare_parent_folder(save_path); !made)
          throw CommandError(folder_failure_text(interface_language(c.app()), core_target, "recording.saveFolderFailed",
                                                 {{"path", folder.string()}}, made.error().value()));
      }
    }
    auto shown = c.app().runtime().run_blocking([&] { return notifications::notify_recording_stopped(c.app()); });
    if (!shown)
      LOG_ERROR(core_target, "Failed to show recording stopped notification: {}", shown.error());
    else if (*shown)
      LOG_INFO(core_target, "Successfully showed recording stopped notification");
    else
      LOG_INFO(core_target, "The recording stopped notification is switched off or not allowed: none shown");
    return *stopped;
  });
  table.add("save_transcript", RunMode::task,
            [](CommandContext& c, Arg<"filePath", std::string> file_path, Arg<"content", std::string> text) {
    const std::string& path = *file_path;
    const std::string& content = *text;
    LOG_INFO(core_target, "Saving transcript");
    c.app().runtime().run_blocking([&] {
      const auto language = interface_language(c.app());
      if (auto made = prepare_parent_folder(path); !made)
        throw CommandError(folder_failure_text(language, core_target, "recording.transcriptFolderFailed", {}, made.error().value()));
      // Binary mode writes the line ends just as the page sent them, also on Windows, and trunc
      // replaces what an existing file held.
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      // The flush belongs to the test because small content may sit in the stream's buffer after
      // write(). A full disk can then show only at the flush, and the destructor would drop that
      // error silently.
      if (!file || !file.write(content.data(), static_cast<std::streamsize>(content.size())) || !file.flush()) {
        // Copied at once, because logging and the text lookups that follow may change errno.
        const int error = errno;
        LOG_WARN(core_target, "Failed to write transcript: {}", std::strerror(error));
        const auto kind = failure_of_errno(error);
        throw CommandError(failure_text_with(
            kind, lookup_message(language, "recording.transcriptNotWritten", {{"error", failure_sentence(language, kind)}})));
      }
      LOG_INFO(core_target, "Transcript saved successfully");
    });
  });
  table.add("is_recording", RunMode::task, [](CommandContext& c) { return is_recording(c.app()); });
  table.add("is_audio_level_monitoring", RunMode::task,
            [](CommandContext& c) { return level_monitoring_active(c.app()); });

  table.add("pause_recording", RunMode::task, [](CommandContext& c) {
    if (auto paused = pause_recording_task(c.app()); !paused) throw CommandError(paused.error());
  });
  table.add("resume_recording", RunMode::task, [](CommandContext& c) {
    if (auto resumed = resume_recording_task(c.app()); !resumed) throw CommandError(resumed.error());
  });
  table.add("is_recording_paused", RunMode::task, [](CommandContext& c) { return is_recording_paused_flag(c.app()); });

  table.add("get_recording_state", RunMode::task, [](CommandContext& c) { return get_recording_state(c.app()); });
  table.add("get_recording_meeting_name", RunMode::task, [](CommandContext& c) {
    // Null has two meanings for the page: no live recording, or one without a meeting name. The
    // name is read inside the callback, where the manager is known to be there.
    return recording_session(c.app()).with_live_manager([](RecordingManager* recording_manager) -> std::optional<std::string> {
      if (!recording_manager) return std::nullopt;
      return recording_manager->saver->meeting_name;
    });
  });
  table.add("get_meeting_folder_path", RunMode::task,
            [](CommandContext& c) { return current_meeting_folder(c.app()); });

  table.add("recording_add_marker", RunMode::task,
            [](CommandContext& c, Arg<"text", std::string> text) { add_marker(c.app(), *text); });
  table.add("recording_edit_transcript", RunMode::task,
            [](CommandContext& c, Arg<"sequenceId", std::uint64_t> sequence_id, Arg<"text", std::string> text) {
    // The sequence number has to be one from the running recording, such as those in the lines
    // that "get_transcript_history" returns.
    edit_live_transcript(c.app(), *sequence_id, *text);
  });
  table.add("get_transcript_history", RunMode::task, [](CommandContext& c) { return transcript_history(c.app()); });
}

}  // namespace tovrinax::audio

/*
 * Keeps the two record-only switches of the recording session and tells the pages when they
 * change. A recording start sets both, the switch-on command can later turn the mode on, and the
 * state query combines them with whether a recording is running.
 */
#include "audio/recording/record_only.hpp"
#include "audio/recording/recording_events.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/log.hpp"

namespace tovrinax::audio {
namespace {
constexpr std::string_view record_only_log = "app_lib::audio::record_only";

void send_state(App& app, RecordOnlyState state) { app.events().emit<"record-only-changed">(state); }
}  // namespace

// The mode needs permission: record_only = true with allowed = false stores inactive and sends
// {false, false}.
void set_record_only_state(App& app, bool record_only, bool allowed) {
  auto& session = recording_session(app);
  session.record_only_allowed = allowed;
  session.record_only_active = record_only && allowed;
  send_state(app, {record_only && allowed, allowed && !record_only});
}

RecordOnlyState record_only_state(App& app) {
  auto& session = recording_session(app);
  bool recording = session.is_recording();
  bool active = session.record_only_active;
  return {recording && active, recording && session.record_only_allowed && !active};
}

void register_record_only_commands(CommandTable& table) {
  table.add("record_only_state", RunMode::task, [](CommandContext& c) { return record_only_state(c.app()); });
  table.add("record_only_switch_on", RunMode::task, [](CommandContext& c) {
    auto& session = recording_session(c.app());
    bool recording = session.is_recording();
    // Asking again while the mode is on succeeds quietly, with no second event. This test has to
    // come before the refusal below.
    if (recording && session.record_only_active) return;
    if (!recording || !session.record_only_allowed) throw CommandError("record_only_unavailable");
    session.record_only_active = true;
    session.set_transcription_backlog(0);  // nothing waits for transcription any more
    session.note_live_transcription_skipped();
    LOG_INFO(record_only_log, "Record-only switched on during a recording");
    send_state(c.app(), {true, false});
  });
}

}  // namespace tovrinax::audio

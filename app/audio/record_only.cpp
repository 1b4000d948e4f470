/*
 * Holds the two record-only flags and turns them into a state pair: in force, or still open to
 * switch on. A recording start sets both flags, and the switch-on command can only raise the
 * active one. Both send the new pair as an event; queries also require a running recording.
 */
#include "audio/record_only.hpp"
#include "audio/recording_state.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/log.hpp"

namespace tovrinax::audio {
namespace {
constexpr std::string_view record_only_log = "app_lib::audio::record_only";

void send_state(App& app, RecordOnlyState state) { (void)app.events().emit("record-only-changed", to_json_value(state)); }
}  // namespace

std::atomic<bool> RECORD_ONLY_ALLOWED{false};
std::atomic<bool> RECORD_ONLY_ACTIVE{false};

void set_record_only_state(App& app, bool record_only, bool allowed) {
  RECORD_ONLY_ALLOWED = allowed;
  // Record-only without saved audio stays off, as nothing would be left to transcribe afterwards.
  RECORD_ONLY_ACTIVE = record_only && allowed;
  // Built from the arguments because record_only_state() answers false twice while IS_RECORDING is
  // unset.
  send_state(app, {record_only && allowed, allowed && !record_only});
}

RecordOnlyState record_only_state() {
  bool recording = IS_RECORDING;
  bool active = RECORD_ONLY_ACTIVE;
  return {recording && active, recording && RECORD_ONLY_ALLOWED && !active};
}

void register_record_only_commands(CommandTable& table) {
  table.add("record_only_state", RunMode::task, [](CommandContext&) -> Json { return to_json_value(record_only_state()); });
  table.add("record_only_switch_on", RunMode::task, [](CommandContext& c) -> Json {
    bool recording = IS_RECORDING;
    // Switching on twice succeeds without a second event.
    if (recording && RECORD_ONLY_ACTIVE) return nullptr;
    if (!recording || !RECORD_ONLY_ALLOWED) throw CommandError("record_only_unavailable");
    RECORD_ONLY_ACTIVE = true;
    LOG_INFO(record_only_log, "Record-only switched on during a recording");
    send_state(c.app(), {true, false});
    return nullptr;
  });
}

}  // namespace tovrinax::audio

// Record-only mode: the recording captures and saves its audio as usual but nothing is
// transcribed live (to spare the computer); the meeting is transcribed from its audio afterwards.
// It is chosen before a recording or switched on while one runs, never off.
#pragma once
#include "records/record.hpp"
#include <atomic>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::audio {

// The running recording saves its audio, so record-only mode may be switched on.
extern std::atomic<bool> RECORD_ONLY_ALLOWED;
// Record-only mode is in force: speech chunks are not sent for transcription.
extern std::atomic<bool> RECORD_ONLY_ACTIVE;

struct RecordOnlyState {
  bool active = false;
  bool can_switch = false;
};
constexpr auto record_layout(std::type_identity<RecordOnlyState>) {
  using S = RecordOnlyState;
  return record<S>("RecordOnlyState", field<&S::active>("active"), field<&S::can_switch>("canSwitch"));
}

// At a recording start: `allowed` is the recording's audio-saving switch. Sends "record-only-changed".
void set_record_only_state(App& app, bool record_only, bool allowed);
RecordOnlyState record_only_state();

void register_record_only_commands(CommandTable& table);

}  // namespace tovrinax::audio

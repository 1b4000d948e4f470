// Record-only mode: the recording captures and saves its audio as usual but nothing is
// transcribed live (to spare the computer); the meeting is transcribed from its audio afterwards.
// It is chosen before a recording or switched on while one runs, never off.
//
// The switches themselves belong to the recording session (`record_only_allowed`,
// `record_only_active`).
#pragma once
#include "records/record.hpp"

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::audio {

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
RecordOnlyState record_only_state(App& app);

void register_record_only_commands(CommandTable& table);

}  // namespace tovrinax::audio

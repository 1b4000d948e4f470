/*
 * Ties the recording to its floating bar in two ways. The listed events call show_recording_bar,
 * and the "recbar_state" command answers with a snapshot built from the recording's flags, clock,
 * part offset and level. The two share nothing but the app: no value is kept between calls.
 */
#include "audio/recording/recording_bar.hpp"

#include "audio/recording_parts.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/pipeline/recording_state.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "shell/recbar.hpp"

#include <array>
#include <cmath>
#include <string>

namespace tovrinax::audio {

void listen_recording_events_for_recbar(App& app) {
  static constexpr std::array<EventName, 5> events{"recording-started", "recording-stopped", "recording-paused",
                                                   "recording-resumed", "main-window-hidden"};
  for (EventName event : events) {
    // The weak handle keeps the listener from holding the app alive; an event heard after the app
    // is gone does nothing.
    app.events().listen(event, [handle = app.weak_from_this()](const Json&) {
      if (auto app = handle.lock()) show_recording_bar(*app);
    });
  }
}

RecbarState recbar_state(App& app) {
  auto finite = []<class T>(T value) { return std::isfinite(value) ? std::optional<T>(value) : std::nullopt; };
  // Read once, so the paused flag and the zero level that goes with it agree within one snapshot.
  bool paused = is_recording_paused_flag(app);
  return {.recording = is_recording(app),
          .paused = paused,
          .seconds = finite(current_recording_seconds(app)),
          .offset_seconds = finite(recording_parts(app).part_offset_seconds()),
          .level = finite(paused ? 0.0f : recording_session(app).level())};
}

void register_recbar_state_command(CommandTable& table) {
  table.add("recbar_state", RunMode::task, [](CommandContext& c) { return recbar_state(c.app()); });
}

}  // namespace tovrinax::audio

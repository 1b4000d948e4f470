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
    app.events().listen(event, [handle = app.weak_from_this()](const Json&) {
      if (auto app = handle.lock()) show_recording_bar(*app);
    });
  }
}

Json recbar_state(App& app) {
  bool paused = is_recording_paused_flag(app);
  float level = paused ? 0.0f : recording_session(app).level();
  Json state = Json::object();
  state["recording"] = is_recording(app);
  state["paused"] = paused;
  state["seconds"] = finite_or_null(current_recording_seconds(app));
  state["offsetSeconds"] = finite_or_null(recording_parts(app).part_offset_seconds());
  state["level"] = std::isfinite(level) ? to_json_value(level) : Json(nullptr);
  return state;
}

void register_recbar_state_command(CommandTable& table) {
  table.add("recbar_state", RunMode::task, [](CommandContext& c) -> Json { return recbar_state(c.app()); });
}

}  // namespace tovrinax::audio

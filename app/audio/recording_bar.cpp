#include "audio/recording_bar.hpp"

#include "audio/recording_saver.hpp"
#include "core/app.hpp"

#include <array>
#include <string>

namespace tovrinax::audio {

void listen_recording_events_for_recbar(App& app) {
  static constexpr std::array<const char*, 5> events{"recording-started", "recording-stopped", "recording-paused",
                                                     "recording-resumed", "main-window-hidden"};
  for (std::string event : events) {
    app.events().listen(event, [event, handle = app.weak_from_this()](const Json&) {
      if (event == "recording-stopped") RECORDING_LEVEL = 0.0f;
      if (auto app = handle.lock()) show_recording_bar(*app);
    });
  }
}

void show_recording_bar(App& app) {
  // The program has no floating bar window yet: the tray alone shows a running recording, so there
  // is nothing to show or hide.
  (void)app;
}

}  // namespace tovrinax::audio

/*
 * Connects live translation to the rest of the app through callbacks that run later. Heard
 * segments come in through the managed queue object, the activity report goes out through another,
 * and the start hook, the recording bar and the stop event drive state and captions. The callbacks
 * stored in managed state and in the event listener hold the app weakly, so they neither keep it
 * alive nor touch it once it is gone.
 */
#include "translator/register.hpp"

#include "core/app.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "llm_swap/live_handoff.hpp"
#include "shell/recbar.hpp"
#include "shell/tray.hpp"
#include "transcription/translation_queue.hpp"
#include "translator/translator.hpp"

namespace tovrinax::translator {

void register_translator(App& app) {
  register_translator_commands(app);
  app.state().manage(std::make_shared<transcription::LiveTranslationQueue>(transcription::LiveTranslationQueue{
      [handle = app.weak_from_this()](const transcription::LiveTranslationSegment& heard) {
        if (auto app = handle.lock()) translator::queue_live_translation(*app, heard);
      }}));
  // The live assistant holds its model tasks back by this report.
  app.state().manage(std::make_shared<llm_swap::LiveTranslationActivitySource>(
      llm_swap::LiveTranslationActivitySource{[handle = app.weak_from_this()] {
        auto app = handle.lock();
        // Once the app is gone, a default activity is reported.
        return app ? translation_activity(*app) : llm_swap::LiveTranslationActivity{};
      }}));
  add_recording_bar_follower(app, update_caption_window_visibility);
  app.on_start(StartStage::before_database, [](App& app) {
    // Runs before the tray gets its toggle, so a toggle finds the translator already set up.
    init_translator(app);
    if (auto services = app.state().try_get<TrayServices>())
      services->toggle_captions = [](App& app) {
        if (auto toggled = toggle_live_translation(app); !toggled) {
          LOG_WARN("app_lib::translator", "Caption toggle failed: {}", toggled.error());
          // The log gets each failure; the caption window is told only when there is a translator
          // state.
          if (translator_state(app)) emit_caption_window_error(app, toggled.error());
        }
      };
  });
  app.events().listen("recording-stopped", [handle = app.weak_from_this()](const Json&) {
    if (auto app = handle.lock()) close_recording_captions(*app);
  });
}

}  // namespace tovrinax::translator

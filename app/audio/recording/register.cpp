#include "audio/recording/register.hpp"

#include "audio/recording/checkpoint_recovery.hpp"
#include "audio/recording/record_only.hpp"
#include "audio/recording/recording_bar.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_preferences.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/recording/unsaved_recordings.hpp"
#include "core/app.hpp"

namespace tovrinax::audio {

void register_audio_recording(App& app) {
  auto& table = app.commands();
  register_recbar_state_command(table);
  register_recording_preferences_commands(table);
  register_recording_lock_commands(table);
  register_checkpoint_commands(table);
  register_unsaved_recording_commands(table);
  register_record_only_commands(table);
  register_recording_commands(table);
  app.on_start(StartStage::before_database, [](App& app) {
    check_recording_lock_at_startup(app);
    listen_recording_events_for_recbar(app);
  });
}

}  // namespace tovrinax::audio

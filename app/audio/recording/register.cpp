#include "audio/recording/register.hpp"

#include "audio/recording/checkpoint_recovery.hpp"
#include "audio/recording/held_audio.hpp"
#include "audio/recording/record_only.hpp"
#include "audio/recording/recording_bar.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_preferences.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/recording/unsaved_recordings.hpp"
#include "core/app.hpp"
#include "core/quit_guard.hpp"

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
  // A quit from the tray or a page while the disk keeps a recording's audio from its folder asks first.
  app.state().manage(std::make_shared<QuitGuard>(QuitGuard{may_quit_while_audio_held}));
  app.on_start(StartStage::before_database, [](App& app) {
    // Before the lock is looked at: the audio an earlier run kept goes back to its recording first.
    restore_held_audio_at_start(app);
    check_recording_lock_at_startup(app);
    listen_recording_events_for_recbar(app);
  });
  // Before any import can begin: the folders of imports a kill ended go.
  app.on_start(StartStage::with_database, remove_unfinished_imports);
  app.on_start(StartStage::with_database, finish_restored_recordings);
}

}  // namespace tovrinax::audio

// The audio of a stopped recording that its meeting folder could not take (a full disk, the folder
// gone). It waits in a spare folder of the program's data folder (only what no disk took stays in
// memory) and the save is tried again while the program runs until the folder takes it; when the
// program ends first (a quit, a logout's signal), what memory holds goes into the spare folder too,
// or into the runtime folder, which lives in memory, when the disk refuses it. The next start puts
// the kept audio back beside the recording's checkpoints, where the recovery finds it with the
// rest, once the folder takes it; until then it stays where it was kept, and the start says why and
// what to do (for a folder that is gone, once). A meeting deleted for good takes its kept audio
// with it. What could not be kept is said.
#pragma once

#include "records/failure_kind.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

struct SharedIncrementalSaver;

// The recording behind `saver` holds audio that its folder could not take.
void hold_recording_audio(App& app, std::shared_ptr<SharedIncrementalSaver> saver);
// Its audio reached the folder after all.
void release_recording_audio(App& app, const std::shared_ptr<SharedIncrementalSaver>& saver);
// Seconds of audio held this way that only memory holds (no disk took them), over every held
// recording (for the quit's question).
double held_audio_seconds(App& app);

// The question a quit from the tray or a page asks while a recording's audio, or a stopped one's,
// is held only in memory: whether to quit anyway. Quits without asking when nothing is held that
// way or no page is open to ask.
bool may_quit_while_audio_held(App& app);

// At the exit: moves the audio each held recording keeps in memory to its spare folder, or into
// the runtime folder when no disk takes it.
void keep_held_audio_for_next_start(App& app);

// Where kept audio lies: "held-audio" of the data folder (spare folders, on the disk) and of the
// runtime folder (what an exit kept in memory); none for a folder that cannot be resolved.
struct HeldAudioFolders {
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> runtime;
};
HeldAudioFolders held_audio_folders(App& app);

// Kept audio that its recording's folder cannot take yet.
struct WaitingHeldAudio {
  std::filesystem::path meeting_folder;
  std::filesystem::path kept_in;  // the folder that holds it
  bool on_disk = false;           // in the data folder; otherwise in the runtime folder, in memory
  double seconds = 0;
  FailureKind because = FailureKind::disk_full;  // `folder_missing`: the meeting folder is gone
  bool told_before = false;  // a gone folder is told once; the audio waits on without a word
};

// What a start did with the audio an earlier run kept.
struct RestoredHeldAudio {
  double restored_seconds = 0;  // back beside the checkpoints of their recordings
  // The meeting folders it went back to, each once, with its seconds there.
  std::vector<std::pair<std::filesystem::path, double>> restored_to;
  std::vector<WaitingHeldAudio> waiting;
  double lost_seconds = 0;      // held when that run ended but not kept
};
// At a start: puts the kept audio back beside its recordings' checkpoints where there is room now,
// the data folder's first (it is the older audio of a recording).
RestoredHeldAudio restore_held_audio(const HeldAudioFolders& folders);
// The same for the App, and a notice to the user when something waits or was lost; what came
// back is told by `finish_restored_recordings`.
void restore_held_audio_at_start(App& app);
// Once the library is open: audio that came back to the folder of a meeting in the library is
// joined into that meeting's audio, as its stop would have done (no recovery offers a saved
// meeting's checkpoints); for a folder no meeting names the recovery of the home page does it.
// The user is told which, or why the audio could not be joined; such audio is marked beside the
// checkpoints, and each later start tries the join again until it succeeds.
void finish_restored_recordings(App& app);

// The meeting in `meeting_folder` was deleted for good: the audio kept for it goes too, and a
// stopped recording of it no longer waits for its folder.
void discard_held_audio_of(App& app, const std::filesystem::path& meeting_folder);
// The same for the kept folders alone; answers the seconds discarded.
double discard_kept_audio_of(const HeldAudioFolders& folders, const std::filesystem::path& meeting_folder);
// Whether the recording behind `saver` still holds audio its folder could not take.
bool is_held(App& app, const std::shared_ptr<SharedIncrementalSaver>& saver);

}  // namespace tovrinax::audio

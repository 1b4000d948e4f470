// The audio of a stopped recording that its meeting folder could not take (a full disk, the folder
// gone). While the program runs it stays in memory and the save is tried again until the folder
// takes it; when the program ends first (a quit, a logout's signal), it goes into the runtime
// folder, which lives in memory too, and the next start puts it back beside the recording's
// checkpoints, where the recovery finds it with the rest, once the folder takes it; until then it
// stays in the runtime folder, and each start says why and what to do. What could not be kept is said.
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
// Seconds of audio held this way, over every held recording (for the quit's question).
double held_audio_seconds(App& app);

// The question a quit from the tray or a page asks while a recording's files cannot be written or
// a stopped one's audio is held: whether to quit anyway. Quits without asking when nothing is held
// or no page is open to ask.
bool may_quit_while_audio_held(App& app);

// At the exit: writes the audio each held recording keeps in memory into the runtime folder.
void keep_held_audio_for_next_start(App& app);

// What a start did with the audio an earlier run kept.
struct RestoredHeldAudio {
  double restored_seconds = 0;  // back beside the checkpoints of their recordings
  double waiting_seconds = 0;   // still in the runtime folder: the folder cannot take it yet
  std::optional<FailureKind> waiting_because;  // why (of the first that waits)
  double folder_gone_seconds = 0;  // still in the runtime folder: the recording's folder is gone
  std::vector<std::filesystem::path> gone_folders;  // those meeting folders
  double lost_seconds = 0;      // held when that run ended but not kept
};
// At a start: puts the kept audio back beside its recordings' checkpoints where there is room now
// (`runtime` is the runtime folder, without which nothing was kept).
RestoredHeldAudio restore_held_audio(const std::filesystem::path& runtime);
// The same for the App, and a notice to the user when something came back, waits or was lost.
void restore_held_audio_at_start(App& app);

}  // namespace tovrinax::audio

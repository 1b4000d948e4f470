// Whether an audio import or a retranscription runs, process-wide; settings that must not change
// under a running recognition read them together with whether a recording runs.
#pragma once

#include <atomic>

namespace tovrinax::audio {

extern std::atomic<bool> IMPORT_IN_PROGRESS;
extern std::atomic<bool> RETRANSCRIPTION_IN_PROGRESS;

}  // namespace tovrinax::audio

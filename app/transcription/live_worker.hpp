// The live worker of a recording: takes the speech chunks the transcription task queued and
// recognises each with the recording's engine (with the whisper engine, the chunks that waited
// behind one are heard with it in one run for each source, so that a worker that fell behind
// catches up rather than falling further behind), drops microphone text that only repeats what
// the computer just played, announces the first speech once ("speech-detected") and emits every
// chunk's text as "transcript-update". Every chunk taken is counted as completed, whatever
// happened to it, so that the task can tell transcribed chunks from lost ones.
#pragma once

#include "transcription/task.hpp"

namespace tovrinax::transcription {

// Returns when the queue is closed and empty.
void run_transcription_worker(App& app, std::shared_ptr<WorkerQueue> queue, std::shared_ptr<WorkerCounters> counters,
                              TranscriptionEngine engine, int worker_id);

}  // namespace tovrinax::transcription

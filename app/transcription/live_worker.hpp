// The live worker of a recording: the live transcription (live_transcription.hpp) with the
// recording's engine, echo guard and language, whose lines become the recording's. The first line
// announces speech once ("speech-detected"); every line is emitted as "transcript-update" with the
// session's sequence id and the part's times and goes to live translation; failures become
// "transcription-error" and "transcription-warning", every chunk done "transcription-progress" and
// the backlog. Every chunk taken is counted as completed, whatever happened to it, so that the task
// can tell transcribed chunks from lost ones.
#pragma once

#include "transcription/task.hpp"

namespace tovrinax::transcription {

// Returns when the queue is closed and empty.
void run_transcription_worker(App& app, std::shared_ptr<WorkerQueue> queue, std::shared_ptr<WorkerCounters> counters,
                              TranscriptionEngine engine, int worker_id);

}  // namespace tovrinax::transcription

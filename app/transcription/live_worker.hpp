// The live worker of a recording: takes the speech chunks the transcription task queued, one at a
// time, recognises each with the recording's engine, drops microphone text that only repeats what
// the computer just played, announces the first speech once ("speech-detected") and emits every
// segment as "transcript-update". Every chunk taken is counted as completed, whatever happened to
// it, so that the task can tell transcribed chunks from lost ones.
#pragma once

#include "transcription/task.hpp"

#include <chrono>

namespace tovrinax::transcription {

// The processor threads of the live recogniser's next run. The speech model's threads wait for one
// another at every step by spinning, so on processors shared with more runnable threads than they
// hold, each step lasts until the system gives the last of them its turn, and a run on four
// threads may take a hundred times its work. The share of a processor each thread had in a run
// (the program's processor time over the run's time and threads) tells that apart from a model
// that is merely slow: below a half, the next run takes as many threads as the whole processors'
// worth the run had (at least one); from 0.85 up, one more, up to the usual count. A run too short
// to tell (under 50 ms) changes nothing.
class LiveThreads {
 public:
  explicit LiveThreads(int usual) : usual_(usual < 1 ? 1 : usual), now_(usual_) {}
  int next() const { return now_; }
  void ran(std::chrono::nanoseconds wall, std::chrono::nanoseconds processor);

 private:
  int usual_;
  int now_;
};

// Returns when the queue is closed and empty.
void run_transcription_worker(App& app, std::shared_ptr<WorkerQueue> queue, std::shared_ptr<WorkerCounters> counters,
                              TranscriptionEngine engine, int worker_id);

}  // namespace tovrinax::transcription

// The program's own work that nobody waits for as it happens (the search index and its term
// lists, imports and retranscriptions, summaries, the speech detection of files): while a
// recording runs, it gives the processor to the recording's capture, voice detection and live
// transcription. Its threads then run at a lower priority (a thread keeps it: the system lets no
// program raise it again), and a job takes fewer of them.
#pragma once

#include <atomic>
#include <cstddef>

namespace tovrinax {

class App;

class BackgroundWork {
 public:
  // Follows the recordings from their "recording-started" and "recording-stopped" events.
  void follow_recordings(App& app);
  void set_recording(bool recording) { recording_.store(recording); }
  bool recording() const { return recording_.load(); }

  // How many threads a job may use now: the processors this process may run on less one, at
  // most `at_most`; while a recording runs, a quarter of them, at least one.
  std::size_t threads(std::size_t at_most) const;

  // At the start of a background thread (and at its checkpoints): while a recording runs, lowers
  // the thread's priority.
  void enter_thread() const;

  // The processors this process may run on.
  static std::size_t processors();

 private:
  std::atomic<bool> recording_{false};
};

}  // namespace tovrinax

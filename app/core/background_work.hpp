// The program's own work that nobody waits for as it happens (the search index and its term
// lists, imports and retranscriptions, summaries, the speech detection of files): while a
// recording runs, it gives the processor to the recording's capture, voice detection and live
// transcription. Its threads then run at a lower priority (a thread keeps it: the system lets no
// program raise it again), and a job takes fewer of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace tovrinax {

class App;

class BackgroundWork {
 public:
  BackgroundWork();
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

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

  // Runs `job` on a thread of its own and waits for it (an exception it throws comes out here):
  // for a long job of a shared worker (an import, a retranscription), whose thread `checkpoint`
  // then lowers while a recording runs. The threads the job starts inherit its thread's priority;
  // the shared worker keeps its own.
  void run_on_own_thread(const std::function<void()>& job) const;
  // On a thread of run_on_own_thread: as enter_thread. Elsewhere nothing.
  void checkpoint() const;
  // Runs one piece of a long job and waits for it (an exception it throws comes out here): on the
  // calling thread, or, when a recording lowered that thread and has ended since, on a new thread at
  // the usual priority, so that the rest of an import started during a recording does not crawl
  // beside other programs once the recording is over.
  void run_piece(const std::function<void()>& piece) const;

  // The threads of a job that would take `usual`: all of them, or while a recording runs as many as
  // threads(usual) gives.
  std::size_t threads_now(std::size_t usual) const { return recording() ? threads(usual) : usual; }

  // The processors this process may run on.
  static std::size_t processors();

 private:
  struct Launcher;
  void start_launcher() const;
  std::atomic<bool> recording_{false};
  // Starts the threads of run_piece: made by the first thread a recording lowers, just before,
  // at that thread's usual priority, which the threads it starts inherit. A program that never
  // records keeps no such thread.
  mutable std::once_flag launcher_started_;
  mutable std::unique_ptr<Launcher> launcher_;
};

}  // namespace tovrinax

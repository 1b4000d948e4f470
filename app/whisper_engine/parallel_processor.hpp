// Transcribes the chunks of one long recording with several workers at once. Each worker owns a
// whisper engine with the chosen model loaded; the workers share one queue, take a chunk at a
// time (from the end of the retry list, else from the end of the pending list), retry a failed
// chunk a few times, and record each outcome in the queue. A watch task pauses the workers while
// the system resource monitor reports the machine as overloaded and resumes them afterwards.
//
// Workers and their transcriptions block: they run on the blocking pool. The watch task waits on
// the runtime's timers between its checks.
#pragma once

#include "whisper_engine/audio_chunk.hpp"
#include "records/json.hpp"
#include "text/language_preference.hpp"
#include "whisper_engine/heard_lines.hpp"
#include "whisper_engine/system_monitor.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::models {
class ModelsRoot;
}

namespace tovrinax {
class Runtime;
}  // namespace tovrinax

namespace tovrinax::whisper {

// Every worker loads a model of its own, so more than this many would risk the machine's memory.
inline constexpr std::uint64_t parallel_worker_limit = 4;
// A transcription attempt that takes longer counts as failed.
inline constexpr std::chrono::seconds chunk_time_limit{120};

struct ParallelProcessorConfig {
  std::uint64_t max_workers = 2;
  std::uint64_t memory_per_worker_mb = 512;  // reported, not used in any decision
  std::uint64_t resource_check_interval_ms = 10000;
  std::uint32_t max_retries = 3;
};

struct ChunkResult {
  std::uint32_t chunk_id = 0;
  std::string text;
  std::string model_name;
  double start_time_ms = 0;
  std::uint64_t processing_time_ms = 0;
  // The chunk's words as lines, one per sentence or turn, each at its moment in the recording
  // (whisper::lines_of_piece over the chunk's time).
  std::vector<HeardLine> lines;
};

struct ChunkFailure {
  std::string error;
  std::uint32_t chunk_id = 0;
  std::uint32_t retry_count = 0;
  bool will_retry = false;
};

struct ChunkQueue {
  std::vector<audio::AudioChunk> pending;
  std::vector<std::pair<audio::AudioChunk, std::uint32_t>> retry_queue;  // with the retries made so far
  std::map<std::uint32_t, audio::AudioChunk> processing;
  std::map<std::uint32_t, ChunkResult> completed;
  std::map<std::uint32_t, ChunkFailure> failed;
};

struct ParallelProcessingStatus {
  std::uint64_t total_chunks = 0;  // pending + processing + completed + failed, not the retry queue
  std::uint64_t pending_chunks = 0;
  std::uint64_t processing_chunks = 0;
  std::uint64_t completed_chunks = 0;
  std::uint64_t failed_chunks = 0;
  std::uint64_t retry_queue_size = 0;
  bool is_paused = false;
  bool is_stopped = false;
};
constexpr auto record_layout(std::type_identity<ParallelProcessingStatus>) {
  using S = ParallelProcessingStatus;
  return record<S>("ParallelProcessingStatus", field<&S::total_chunks>("total_chunks"),
                   field<&S::pending_chunks>("pending_chunks"), field<&S::processing_chunks>("processing_chunks"),
                   field<&S::completed_chunks>("completed_chunks"), field<&S::failed_chunks>("failed_chunks"),
                   field<&S::retry_queue_size>("retry_queue_size"), field<&S::is_paused>("is_paused"),
                   field<&S::is_stopped>("is_stopped"));
}
Json to_json(const ParallelProcessingStatus& status);

// What the workers and the watch task of one processor share. A new start reuses it, so workers
// of an earlier start that are still running go on with the new list.
struct ProcessorShared {
  explicit ProcessorShared(std::uint64_t permits) : worker_permits(static_cast<std::ptrdiff_t>(permits)) {}
  std::shared_mutex queue_lock;
  ChunkQueue queue;
  std::atomic<bool> is_paused{false};
  std::atomic<bool> is_stopped{false};
  std::counting_semaphore<> worker_permits;  // one per running worker, held for its whole life
  // Under queue_lock: the speech threads the runs share (as the processors allowed at the last
  // start), the workers of that start, and the threads the runs in flight hold.
  int threads = 1;
  std::uint64_t workers = 1;
  int threads_held = 0;
  // Told under queue_lock whenever a run gives its threads back.
  std::condition_variable_any threads_freed;
};

// A worker's engine, empty until it has loaded its model.
struct WorkerEngineSlot {
  std::shared_mutex lock;
  EngineHandle engine;
};

// How a worker task ended, as the one waiting for it sees it.
struct WorkerTaskEnd {
  enum class Kind { finished, failed, panicked, cancelled };
  Kind kind = Kind::finished;
  std::string text;  // the worker's own error, or what ended the task
};

struct WorkerHandle {
  std::shared_ptr<WorkerEngineSlot> engine;
  std::shared_future<WorkerTaskEnd> task;
  std::uint32_t worker_id = 0;
};

struct ParallelProcessor {
  std::vector<WorkerHandle> workers;
  std::uint64_t max_workers = 0;
  std::uint64_t memory_per_worker_mb = 0;
  std::uint64_t resource_check_interval_ms = 0;
  std::uint32_t max_retries = 0;
  std::shared_ptr<ProcessorShared> shared;
  std::shared_ptr<SystemMonitor> system_monitor;
  MachineServices machine;  // what each worker's engine reads
  // The App's transcription language, read for each chunk.
  std::shared_ptr<const LanguagePreference> language = std::make_shared<LanguagePreference>();
  // The App's models root, read as each worker makes its engine; none: the engines have no root.
  std::shared_ptr<const models::ModelsRoot> models_root;

  // Fails with "Cannot start processing: {}" while the monitor's last figures fail the
  // constraints; nothing has changed then. Returns once the workers are started.
  std::expected<void, std::string> start_processing(Runtime& runtime, std::vector<audio::AudioChunk> chunks,
                                                    const std::string& model_name);
  std::string pause_processing();
  std::string resume_processing();
  // Sets the stop flag and waits for every worker to finish the chunk it holds and end.
  std::string stop_processing();
  ParallelProcessingStatus processing_status() const;
};

ParallelProcessor new_parallel_processor(const ParallelProcessorConfig& config,
                                         std::shared_ptr<SystemMonitor> system_monitor, MachineServices machine);

// The managed state of parallel transcription: the processor slot (empty until the processor is
// initialised) and the system monitor, both shared for the program's life.
struct ProcessorSlot {
  std::shared_mutex lock;
  std::optional<ParallelProcessor> processor;
};

struct ParallelProcessorState {
  static constexpr std::string_view state_name = "ParallelProcessorState";
  explicit ParallelProcessorState(std::shared_ptr<SystemMonitor> monitor)
      : processor(std::make_shared<ProcessorSlot>()), system_monitor_(std::move(monitor)) {}
  // A monitor reads the machine's figures as it is made: this one is made at its first use, so a
  // start that runs no parallel job does not wait for the readings.
  explicit ParallelProcessorState(std::function<std::shared_ptr<SystemMonitor>()> make_monitor)
      : processor(std::make_shared<ProcessorSlot>()), make_monitor_(std::move(make_monitor)) {}
  const std::shared_ptr<ProcessorSlot> processor;
  std::shared_ptr<SystemMonitor> system_monitor() {
    std::call_once(made_, [this] {
      if (!system_monitor_) system_monitor_ = make_monitor_();
    });
    return system_monitor_;
  }

 private:
  std::function<std::shared_ptr<SystemMonitor>()> make_monitor_;
  std::once_flag made_;
  std::shared_ptr<SystemMonitor> system_monitor_;
};

// The speech threads of worker `worker` of `workers` that run side by side: `threads` shared out,
// the first ones one more where they do not divide, at least one each. Each worker taking them
// all put several teams of threads on the same processors, waiting for one another at every step.
int worker_thread_share(int threads, std::uint64_t workers, std::uint64_t worker);

// The threads of a run about to start while `running` runs hold `held` of the `threads` and
// `waiting` chunks wait (this one among them), with `workers` to take them: what the runs in flight
// leave free, shared among the runs that can start now (the first one more where it does not
// divide), at least one. Near the end, with fewer chunks waiting than workers, a run that would
// get less than its share of all the threads once the runs in flight end waits for them (0): a
// worker left with one thread took the last chunk and finished long after the others, whose
// threads then stood idle.
int run_thread_share(int threads, std::uint64_t workers, std::uint64_t running, int held, std::uint64_t waiting);

std::string engine_not_loaded_error(std::uint32_t worker_id);
std::string chunk_timeout_error(std::uint32_t chunk_id);

}  // namespace tovrinax::whisper

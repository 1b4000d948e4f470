/*
 * Splits a recording's chunks among blocking workers that share one locked queue and one budget of
 * compute threads. Starting checks the machine's resources, refills the queue, clears the pause
 * and stop flags, then launches the workers and a timer-driven watch; from there control runs
 * through those flags and the queue alone. A worker loads its engine, then repeatedly claims a
 * chunk and some threads, transcribes on a separate thread under a time limit, and files the
 * outcome as completed, to be retried, or failed. Queue and thread figures change only under the
 * queue lock, while the two flags are atomics read without it. The runtime passed in is held by
 * reference in the launched tasks, so it must outlive them.
 */
#include "whisper_engine/parallel_processor.hpp"

#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/runtime.hpp"
#include "models/models_path.hpp"
#include "records/caught.hpp"
#include "records/compute_threads.hpp"
#include "text/language_preference.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <source_location>
#include <system_error>
#include <thread>

namespace tovrinax::whisper {
namespace {

constexpr std::string_view parallel_processor_log = "app_lib::whisper_engine::parallel_processor";
constexpr auto idle_wait = std::chrono::milliseconds(100);
// The watch task does not pause again sooner than this after its start or its last pause.
constexpr auto pause_spacing = std::chrono::seconds(30);

// The status may carry no reason of its own; the general sentence then keeps the log line and the
// start error from ending in nothing.
std::string block_reason(const ResourceStatus& status) {
  return resource_block_reason(status).value_or("Resource constraints violated");
}

// What one worker task is given.
struct WorkerSetup {
  std::string model_name;
  // Shared ownership keeps the queue, flags and permits alive for a worker that outlasts the
  // processor's handle to it.
  std::shared_ptr<ProcessorShared> shared;
  std::shared_ptr<WorkerEngineSlot> slot;
  std::uint32_t worker_id = 0;
  std::uint32_t max_retries = 0;
  MachineServices machine;
  std::shared_ptr<const LanguagePreference> language;
  // May be null; the engine is then created without a models root.
  std::shared_ptr<const models::ModelsRoot> models_root;
};

// Holds one worker permit for a scope, so every way out of the worker gives it back, a failed
// model load or an exception included. It keeps a reference, so the semaphore must outlive it, and
// it cannot be copied because a copy would release the same permit twice.
class PermitGuard {
 public:
  // Blocks until a permit is free. Workers of an earlier start still hold theirs, so new ones wait
  // here, before loading a model, until enough of those have ended.
  explicit PermitGuard(std::counting_semaphore<>& permits) : permits_(permits) { permits_.acquire(); }
  ~PermitGuard() { permits_.release(); }
  PermitGuard(const PermitGuard&) = delete;
  PermitGuard& operator=(const PermitGuard&) = delete;

 private:
  std::counting_semaphore<>& permits_;
};

// The worker's own engine with the model loaded. A fresh engine's model table is empty, so the
// model files are discovered before the load; the engine looks in the models root the user chose.
std::expected<EngineHandle, std::string> load_worker_engine(const WorkerSetup& setup) {
  // Each step returns its own error text; a failure after creation drops the handle held here.
  const std::string& model_name = setup.model_name;
  auto created = new_whisper_engine(setup.models_root ? setup.models_root->current() : std::nullopt, setup.machine);
  if (!created) return std::unexpected("Failed to create WhisperEngine: " + created.error().message);
  EngineHandle engine = std::move(*created);
  if (auto found = discover_whisper_models(*engine); !found)
    return std::unexpected("Failed to load model " + model_name + ": " + found.error().message);
  if (auto loaded = load_whisper_model(*engine, model_name); !loaded)
    return std::unexpected("Failed to load model " + model_name + ": " + loaded.error().message);
  return engine;
}

// One transcription under the time limit. It runs on a thread of its own so that the limit holds
// whichever way the model runs; a run past the limit is told to stop and left to end alone, its
// thread joined by the blocking pool. The thread is started for the run: ggml's team of threads
// belongs to the thread that runs the model, and on a pool thread that had waited since the last
// start, ten chunks took 5.2–5.5 s where new threads took 4.9–5.1 s, as in the first start.
std::expected<ChunkTranscript, std::string> transcribe_within_limit(Runtime& runtime, EngineHandle engine,
                                                                    std::vector<float> samples,
                                                                    std::optional<std::string> language,
                                                                    std::uint32_t chunk_id, int threads) {
  // Shared with the run because, after a timeout, the run still reads the flag when this function
  // has already returned.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The task owns the samples and a handle to the engine, so nothing it uses belongs to the
  // caller's stack. Shared ownership also lets the same task go to the pool if no thread can be
  // started.
  auto run = std::make_shared<std::packaged_task<EngineResult<ChunkTranscript>()>>(
      [engine, samples = std::move(samples), language, cancel, threads] {
        // The worker's engine is its own: its runs one after another take the state the last one left.
        return transcribe_chunk_parallel(*engine, samples, language, cancel.get(), threads, true);
      });
  auto answer = run->get_future();
  auto runner = std::make_shared<std::thread>();
  try {
    *runner = std::thread([run] { (*run)(); });
  } catch (const std::system_error&) {
    runtime.spawn_blocking([run] { (*run)(); });  // no thread to be had: the pool's, as it can
  }
  // The limit counts from here, so on the pool fallback any wait for a pool thread is part of it.
  if (answer.wait_for(chunk_time_limit) != std::future_status::ready) {
    // Setting the flag asks the run to stop; it does not end it at once, which is why the thread
    // is not joined here.
    cancel->store(true);
    // A std::thread destroyed while still joinable ends the program, so the join is handed to the
    // pool. On the fallback path no thread was started and there is nothing to join.
    if (runner->joinable()) runtime.spawn_blocking([runner] { runner->join(); });
    return std::unexpected(chunk_timeout_error(chunk_id));
  }
  // The result is already there, so this waits only for the thread to wind down.
  if (runner->joinable()) runner->join();
  auto heard = answer.get();  // an exception of the run ends the worker as a panic
  if (!heard)
    return std::unexpected(fmt::format("Transcription failed for chunk {}: {}", chunk_id, heard.error().message));
  // The whole text, the segments and their sentences hold separate strings, so each is converted.
  // It must happen before returning, since the caller builds its lines from the segments.
  heard->text = convert_chinese_output(*engine, std::move(heard->text), language);
  for (auto& segment : heard->segments) {
    segment.text = convert_chinese_output(*engine, std::move(segment.text), language);
    for (auto& sentence : segment.sentences) sentence.text = convert_chinese_output(*engine, std::move(sentence.text), language);
  }
  return std::move(*heard);
}

// Body of one worker: take a permit, load the engine, then loop until the stop flag is set or no
// chunk is left anywhere. An error is returned only when the engine cannot be loaded; a failed
// chunk goes back to the queue or to the failed list and the loop goes on.
std::expected<void, std::string> run_chunk_worker(Runtime& runtime, const WorkerSetup& setup) {
  ProcessorShared& shared = *setup.shared;
  const std::uint32_t id = setup.worker_id;
  PermitGuard permit(shared.worker_permits);
  LOG_INFO(parallel_processor_log, "Worker {} started", id);
  {
    // Exclusive while the engine is put in the slot; the runs below take the lock shared. A load
    // error returns from the function here, releasing both this lock and the permit.
    std::unique_lock slot(setup.slot->lock);
    auto engine = TRY(load_worker_engine(setup));
    setup.slot->engine = std::move(engine);
    LOG_INFO(parallel_processor_log, "Worker {} loaded model {}", id, setup.model_name);
  }

  while (true) {
    // The flags are looked at between chunks only, so a chunk already being transcribed is
    // finished first.
    if (shared.is_stopped) break;
    bool stopped = false;
    while (shared.is_paused) {
      // Checked inside the pause as well, or a paused worker would never notice a stop and whoever
      // waits for it would hang.
      if (shared.is_stopped) {
        stopped = true;
        break;
      }
      std::this_thread::sleep_for(idle_wait);
    }
    if (stopped) break;

    // Stays empty when both lists are empty, which leads to the check for the end of the work
    // below.
    std::optional<std::pair<audio::AudioChunk, std::uint32_t>> taken;
    int threads = 0;  // of the run taken
    {
      // Choosing the thread share, taking the chunk and booking both happen under one exclusive
      // hold, so two workers cannot take the same chunk or count the same free threads.
      std::unique_lock queue_lock(shared.queue_lock);
      ChunkQueue& queue = shared.queue;
      if (const std::uint64_t waiting = queue.retry_queue.size() + queue.pending.size(); waiting > 0) {
        // The count of waiting chunks includes the one about to be taken, while the processing
        // list holds only runs in flight. A share of 0 means leave the chunk where it is for now.
        threads = run_thread_share(shared.threads, shared.workers, queue.processing.size(), shared.threads_held, waiting);
        if (threads == 0) {
          // Another run ends soon and frees its threads: the worker is woken then, not at its next look.
          shared.threads_freed.wait_for(queue_lock, idle_wait);
          // Waiting released the lock, so the queue, the flags and the share are all looked at
          // afresh.
          continue;
        }
      }
      // Retries go before new chunks; both lists are taken from the back, so the chunk added last
      // is the first to go.
      if (!queue.retry_queue.empty()) {
        taken = std::move(queue.retry_queue.back());
        queue.retry_queue.pop_back();
      } else if (!queue.pending.empty()) {
        taken.emplace(std::move(queue.pending.back()), 0);
        queue.pending.pop_back();
      }
      if (taken) {
        // A copy is listed while the worker keeps the original. Listing it under the same hold
        // that removed it means the chunk is never absent from all lists, which would let idle
        // workers conclude that the work is done.
        queue.processing.insert_or_assign(taken->first.id, taken->first);
        shared.threads_held += threads;
      }
    }
    if (!taken) {
      {
        std::shared_lock queue_lock(shared.queue_lock);
        const ChunkQueue& queue = shared.queue;
        // Empty lists alone are not enough to end: a chunk still being processed may fail and come
        // back as a retry, so the worker stays until that list is empty too.
        if (queue.pending.empty() && queue.retry_queue.empty() && queue.processing.empty()) break;
      }
      std::this_thread::sleep_for(idle_wait);
      continue;
    }
    // These name the parts of the taken pair, so moving the chunk out later empties the pair
    // itself.
    auto& [chunk, retries] = *taken;

    LOG_DEBUG(parallel_processor_log, "Worker {} processing chunk {} ({:.1f}s audio, {} threads)", id, chunk.id,
              chunk.duration_ms / 1000.0, threads);
    auto started = std::chrono::steady_clock::now();
    std::expected<ChunkResult, std::string> outcome;
    {
      std::shared_lock slot(setup.slot->lock);
      if (!setup.slot->engine) {
        // Treated like any failed attempt, so it uses up a retry too.
        outcome = std::unexpected(engine_not_loaded_error(id));
      } else {
        // The samples are passed as a copy: the chunk's own are needed again for placing the lines
        // and for a retry. The language is read anew for each chunk, so a change applies from the
        // next one.
        auto text = transcribe_within_limit(runtime, setup.slot->engine, chunk.data, setup.language->language(), chunk.id,
                                            threads);
        if (!text) {
          outcome = std::unexpected(std::move(text.error()));
        } else {
          auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
          auto took = static_cast<std::uint64_t>(elapsed.count());
          LOG_DEBUG(parallel_processor_log, "Worker {} completed chunk {} in {}ms", id, chunk.id, took);
          // Times are shifted to the whole recording: a chunk starting at 30000 ms and lasting
          // 30000 ms gives lines between 30000 and 60000.
          auto lines = lines_of_piece(text->segments, chunk.start_time_ms, chunk.start_time_ms + chunk.duration_ms,
                                      setup.language->language());
          start_lines_at_speech(lines, chunk.data, chunk.start_time_ms);
          outcome = ChunkResult{chunk.id, std::move(text->text), setup.model_name, chunk.start_time_ms, took, std::move(lines)};
        }
      }
    }

    // Removing the chunk, returning its threads and filing the outcome are one step to other
    // workers and to the status. If the lock were let go in between, a worker could see every list
    // empty and end before a retry is queued.
    std::unique_lock queue_lock(shared.queue_lock);
    ChunkQueue& queue = shared.queue;
    queue.processing.erase(chunk.id);
    shared.threads_held = std::max(0, shared.threads_held - threads);
    // Wakes the workers that declined a small share; they proceed once this lock is released.
    shared.threads_freed.notify_all();
    if (outcome) {
      // Keyed by chunk id, so a second result with the same id replaces the first.
      queue.completed.insert_or_assign(chunk.id, std::move(*outcome));
    } else if (retries < setup.max_retries) {
      // With a limit of 3, attempts made with 0, 1 or 2 earlier retries are queued again and the
      // one with 3 is final: four attempts in all.
      LOG_WARN(parallel_processor_log, "Worker {} failed chunk {}, queued for retry {}/{}", id, chunk.id, retries + 1, setup.max_retries);
      queue.retry_queue.emplace_back(std::move(chunk), retries + 1);
    } else {
      LOG_ERROR(parallel_processor_log, "Worker {} permanently failed chunk {} after {} retries", id, chunk.id, retries);
      queue.failed.insert_or_assign(chunk.id, ChunkFailure{std::move(outcome.error()), chunk.id, retries, false});
    }
  }
  LOG_INFO(parallel_processor_log, "Worker {} stopped", id);
  return {};
}

// State of one watch, passed from round to round.
struct ResourceWatch {
  std::chrono::milliseconds interval{0};
  std::shared_ptr<ProcessorShared> shared;
  std::shared_ptr<SystemMonitor> monitor;
  // Starting at the present moment means an overload in the first 30 seconds does not pause the
  // workers.
  std::chrono::steady_clock::time_point last_pause = std::chrono::steady_clock::now();
};

// One look at the machine: sets the pause flag on overload, clears it once there is room again.
void check_resources_once(ResourceWatch& watch) {
  ResourceStatus status = watch.monitor->check_resource_constraints_now();
  if (!status.can_proceed) {
    auto now = std::chrono::steady_clock::now();
    // Returning here leaves the flag as it is: workers already paused stay paused, running ones
    // keep running.
    if (now - watch.last_pause <= pause_spacing) return;
    LOG_WARN(parallel_processor_log, "Resource constraint detected: {}", block_reason(status));
    watch.shared->is_paused = true;
    watch.last_pause = now;
  } else if (watch.shared->is_paused) {
    LOG_INFO(parallel_processor_log, "Resources available, auto-resuming processing");
    watch.shared->is_paused = false;
  }
}

// One round at a time on the runtime's timers, so no thread is held while the task waits. The
// task ends on the stop flag alone; a finished run keeps it checking until then.
void watch_resources(Runtime& runtime, std::shared_ptr<ResourceWatch> watch) {
  // Tested before each new wait, so after a stop the round already on the timer still runs its
  // check, and no further one is scheduled.
  if (watch->shared->is_stopped) return;
  runtime.spawn_after(watch->interval, [&runtime, watch] {
    check_resources_once(*watch);
    watch_resources(runtime, watch);
  });
}

// Caps the setting at 2147483647 ms, about 24.8 days, so the cast to a signed count cannot turn
// negative. For example, 10000 stays 10000.
std::chrono::milliseconds interval_of(std::uint64_t ms) {
  constexpr auto longest = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, longest)));
}

}  // namespace

// 7 threads for 3 workers give 3, 2 and 2. With 2 threads for 4 workers each still gets 1, so the
// sum may exceed the threads there are. No workers or no threads also gives 1.
int worker_thread_share(int threads, std::uint64_t workers, std::uint64_t worker) {
  if (workers == 0 || threads <= 0) return 1;
  const auto each = static_cast<std::uint64_t>(threads) / workers;
  const auto more = static_cast<std::uint64_t>(threads) % workers;
  return static_cast<int>(std::max<std::uint64_t>(1, each + (worker < more ? 1 : 0)));
}

// With 8 threads, 3 workers and 10 chunks waiting, the first run gets 8/3 rounded up, 3; the
// second gets 3 of the remaining 5; the third gets the last 2.
int run_thread_share(int threads, std::uint64_t workers, std::uint64_t running, int held, std::uint64_t waiting) {
  threads = std::max(threads, 1);
  workers = std::max<std::uint64_t>(workers, 1);
  // Runs left from an earlier start can hold more than the present total, so the difference is
  // kept from going below zero.
  const auto free = static_cast<std::uint64_t>(std::max(0, threads - held));
  // More runs than workers can be in flight for the same reason; the caller then counts as the one
  // idle worker.
  const std::uint64_t idle = workers > running ? workers - running : 1;
  const std::uint64_t starting = std::max<std::uint64_t>(1, std::min(idle, waiting));
  const auto share = static_cast<int>(std::max<std::uint64_t>(1, (free + starting - 1) / starting));
  // With 8 threads, 3 workers, two runs holding 6 and one chunk waiting, the share is 2 but the
  // fair part is 8/3 rounded up, 3, so the answer is 0. When one run returns 3 threads, the share
  // is 5 against a fair part of 4, and the chunk starts. With nothing running the answer is never
  // 0, as no run would be there to wake the waiter.
  if (running > 0 && waiting < workers) {
    const std::uint64_t at_once = std::min(workers, waiting + running);
    const auto fair = static_cast<int>((static_cast<std::uint64_t>(threads) + at_once - 1) / at_once);
    if (share < fair) return 0;
  }
  return share;
}

std::string engine_not_loaded_error(std::uint32_t worker_id) {
  return fmt::format("WhisperEngine not loaded for worker {}", worker_id);
}

std::string chunk_timeout_error(std::uint32_t chunk_id) {
  return fmt::format("Transcription timeout for chunk {}", chunk_id);
}

Json to_json(const ParallelProcessingStatus& status) { return to_json_value(status); }

// Builds an idle processor; no worker or engine exists until processing starts. Language and
// models root keep their defaults here, and a caller that wants others must set them before the
// start, when the workers copy them.
ParallelProcessor new_parallel_processor(const ParallelProcessorConfig& config,
                                         std::shared_ptr<SystemMonitor> system_monitor, MachineServices machine) {
  std::uint64_t workers = config.max_workers;
  if (workers > parallel_worker_limit) {
    LOG_WARN(parallel_processor_log, "Limiting workers from {} to {} for system safety", workers, parallel_worker_limit);
    workers = parallel_worker_limit;
  }
  ParallelProcessor processor;
  processor.max_workers = workers;
  processor.memory_per_worker_mb = config.memory_per_worker_mb;
  processor.resource_check_interval_ms = config.resource_check_interval_ms;
  processor.max_retries = config.max_retries;
  // As many permits as the capped worker count, which a start never exceeds, so a first start's
  // workers all get one at once.
  processor.shared = std::make_shared<ProcessorShared>(workers);
  processor.system_monitor = std::move(system_monitor);
  processor.machine = std::move(machine);
  LOG_INFO(parallel_processor_log, "Parallel processor initialized with {} workers", workers);
  return processor;
}

std::expected<void, std::string> ParallelProcessor::start_processing(Runtime& runtime,
                                                                     std::vector<audio::AudioChunk> chunks,
                                                                     const std::string& model_name) {
  LOG_INFO(parallel_processor_log, "Starting parallel processing of {} chunks with model {}", chunks.size(), model_name);
  // Comes before any change, so a refused start leaves the queue and running workers untouched.
  ResourceStatus status = system_monitor->check_resource_constraints_now();
  if (!status.can_proceed) return std::unexpected("Cannot start processing: " + block_reason(status));
  std::uint64_t safe = system_monitor->calculate_safe_worker_count();
  std::uint64_t count = std::min(max_workers, safe);
  LOG_INFO(parallel_processor_log, "Calculated safe worker count: {} (system: {}, config: {})", count, safe, max_workers);

  // Spinning threads take at most the processors free now; threads that wait asleep take the usual count.
  const int threads = ComputeThreads::for_this_process(parallel_speech_thread_count()).next();
  {
    std::unique_lock queue_lock(shared->queue_lock);
    // Drops the results, failures and retries of the previous run, so they must have been read
    // before a new start.
    shared->queue = ChunkQueue{};
    shared->queue.pending = std::move(chunks);
    // Runs of an earlier start's workers still going keep holding their threads.
    shared->threads = threads;
    shared->workers = std::max<std::uint64_t>(count, 1);
  }
  // Both flags are cleared before any task is launched; a worker that still saw an old stop flag
  // would end without taking a chunk.
  shared->is_paused = false;
  shared->is_stopped = false;
  // Workers of an earlier start are let go, not stopped: they go on with the new list.
  workers.clear();

  for (std::uint64_t i = 0; i < count; ++i) {
    auto id = static_cast<std::uint32_t>(i);
    LOG_INFO(parallel_processor_log, "Creating worker {}", id);
    WorkerSetup setup{model_name, shared, std::make_shared<WorkerEngineSlot>(), id, max_retries, machine, language, models_root};
    // Carries the worker's end to whoever stops the processor; shared so the task can own it after
    // this loop has moved on.
    auto ended = std::make_shared<std::promise<WorkerTaskEnd>>();
    // Must come before the launch below, which moves the setup and with it the slot.
    workers.push_back(WorkerHandle{setup.slot, ended->get_future().share(), id});
    // A task the runtime drops unrun leaves the promise broken: the waiter sees it as cancelled.
    runtime.spawn_blocking([&runtime, setup = std::move(setup), ended, where = std::source_location::current()] {
      WorkerTaskEnd end;
      // Every exception is caught and turned into an end value, so the promise is fulfilled even
      // when the worker throws.
      try {
        if (auto done = run_chunk_worker(runtime, setup); !done) end = {WorkerTaskEnd::Kind::failed, done.error()};
      } catch (...) {
        auto error = std::current_exception();
        report_task_panic(error, where);
        end = {WorkerTaskEnd::Kind::panicked, "task panicked: " + panic_text(error).value_or("an error without text")};
      }
      ended->set_value(std::move(end));
    });
  }

  // A watch holds the shared state and the monitor, not the processor, so it does not depend on
  // the processor object staying in place.
  auto watch = std::make_shared<ResourceWatch>();
  watch->interval = interval_of(resource_check_interval_ms);
  watch->shared = shared;
  watch->monitor = system_monitor;
  watch_resources(runtime, std::move(watch));
  LOG_INFO(parallel_processor_log, "Parallel processing started with {} workers", count);
  return {};
}

// Only sets the flag and returns at once; workers see it before taking their next chunk.
std::string ParallelProcessor::pause_processing() {
  LOG_INFO(parallel_processor_log, "Pausing parallel processing");
  shared->is_paused = true;
  return "Processing paused";
}

std::string ParallelProcessor::resume_processing() {
  LOG_INFO(parallel_processor_log, "Resuming parallel processing");
  shared->is_paused = false;
  return "Processing resumed";
}

// Blocks the caller, possibly for a long while, since a transcription in progress runs on to its
// result or its time limit.
std::string ParallelProcessor::stop_processing() {
  LOG_INFO(parallel_processor_log, "Stopping parallel processing");
  // Set before the waits, as the workers would otherwise go on until the queue is empty.
  shared->is_stopped = true;
  for (const WorkerHandle& worker : workers) {
    WorkerTaskEnd end;
    try {
      // A broken promise arrives here as a future_error and is recorded as a cancelled task, so
      // the loop still waits for the remaining workers.
      end = worker.task.get();
    } catch (const std::future_error&) {
      end = {WorkerTaskEnd::Kind::cancelled, "task was cancelled"};
    }
    if (end.kind == WorkerTaskEnd::Kind::panicked || end.kind == WorkerTaskEnd::Kind::cancelled)
      LOG_ERROR(parallel_processor_log, "Worker {} failed to stop cleanly: {}", worker.worker_id, end.text);
  }
  // The queue is left alone, so finished results and chunks not yet taken still show in the
  // status.
  workers.clear();
  LOG_INFO(parallel_processor_log, "All workers stopped");
  return "Processing stopped";
}

ParallelProcessingStatus ParallelProcessor::processing_status() const {
  ParallelProcessingStatus status;
  {
    // One shared hold for all five counts, so a chunk moving between lists is not counted twice or
    // missed. The flags are read afterwards and may be slightly newer.
    std::shared_lock queue_lock(shared->queue_lock);
    const ChunkQueue& queue = shared->queue;
    status.pending_chunks = queue.pending.size();
    status.processing_chunks = queue.processing.size();
    status.completed_chunks = queue.completed.size();
    status.failed_chunks = queue.failed.size();
    status.retry_queue_size = queue.retry_queue.size();
  }
  // A chunk awaiting a retry lowers the total for that time: 6 pending, 2 processing, 1 completed
  // and 1 to be retried give 9, not 10.
  status.total_chunks = status.pending_chunks + status.processing_chunks + status.completed_chunks + status.failed_chunks;
  status.is_paused = shared->is_paused;
  status.is_stopped = shared->is_stopped;
  return status;
}

}  // namespace tovrinax::whisper

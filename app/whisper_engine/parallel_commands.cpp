/*
 * Registers the commands that drive one shared ParallelProcessorState, and holds the chunk cutter
 * and the self-test behind two of them. Initialising builds a processor and stores it in the
 * state's slot; start, pause, resume, stop and status then reach it through with_processor, which
 * refuses while the slot is empty. Start and stop take the slot exclusively, pause, resume and
 * status share it. The resource commands need only the state's system monitor, so they work before
 * any processor exists, and the cutter uses no state.
 */
#include "whisper_engine/parallel_commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "models/models_path.hpp"
#include "whisper_engine/parallel_processor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace tovrinax::whisper {
namespace {

constexpr std::string_view not_initialized = "Parallel processor not initialized";
constexpr double default_chunk_duration_ms = 30000;

std::shared_ptr<ParallelProcessorState> processor_state(CommandContext& context) {
  return context.state<ParallelProcessorState>("state");
}

// Runs `operation` on the stored processor with the slot locked the way `Lock` locks it.
template <class Lock, class Operation>
auto with_processor(CommandContext& context, Operation operation) {
  // Declared before the lock, so it is destroyed after it: the mutex lives inside this state and
  // must outlast the unlock.
  auto state = processor_state(context);
  Lock slot(state->processor->lock);
  // Tested under the lock, since initialising may fill or replace the slot at any moment before it
  // is held. The reference passed on is good only while the lock lasts, so an operation must not
  // keep it.
  if (!state->processor->processor) throw CommandError(std::string(not_initialized));
  return operation(*state->processor->processor);
}

// A float cut toward zero to an unsigned count: below zero or not a number is 0, beyond the
// range the largest count.
std::uint64_t whole_samples(double value) {
  // NaN fails every comparison, so without its own test it would fall through to the cast, which
  // is undefined for it.
  if (std::isnan(value) || value <= 0) return 0;
  // The bound is 2 to the 64th, written out because the largest 64-bit count has no exact double.
  // Casting a value at or above it would be undefined.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

// Cuts by sample count but stamps by time: 1 ms at 22050 Hz is 22.05 samples, cut to 22, so 50
// samples give pieces of 22, 22 and 6. Empty input gives an empty list, not an error, provided the
// piece length is valid.
std::expected<std::vector<audio::AudioChunk>, std::string> prepare_audio_chunks(std::span<const float> samples,
                                                                                std::uint32_t sample_rate,
                                                                                std::optional<double> duration_ms) {
  double duration = duration_ms.value_or(default_chunk_duration_ms);
  std::uint64_t length = whole_samples(duration * static_cast<double>(sample_rate) / 1000.0);
  // A length of 0 would leave start where it is and loop without end. A sample rate of 0 also ends
  // here, because the product is 0, which keeps the division by the rate below from meeting a
  // zero.
  if (length == 0) return std::unexpected(std::string("chunk size must be non-zero"));
  std::vector<audio::AudioChunk> chunks;
  std::size_t start = 0;
  for (std::uint64_t i = 0; start < samples.size(); ++i) {
    // The minimum is taken in 64 bits before narrowing, so a huge length just yields one piece
    // holding all that is left.
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, samples.size() - start));
    audio::AudioChunk chunk;
    chunk.id = static_cast<std::uint32_t>(i);
    chunk.data.assign(samples.begin() + static_cast<std::ptrdiff_t>(start),
                      samples.begin() + static_cast<std::ptrdiff_t>(start + take));
    chunk.sample_rate = sample_rate;
    // Counted in steps of the requested duration, not from the samples taken; the duration below
    // is measured from the samples, so a short last piece reports its real length.
    chunk.start_time_ms = duration * static_cast<double>(i);
    chunk.duration_ms = static_cast<double>(take) / static_cast<double>(sample_rate) * 1000.0;
    chunks.push_back(std::move(chunk));
    start += take;
  }
  return chunks;
}

std::string test_parallel_processing_setup(const std::shared_ptr<SystemMonitor>& system_monitor) {
  const SystemMonitor& monitor = *system_monitor;
  std::string text;
  SystemResources resources = monitor.read_system_resources();
  text += fmt::format("✅ System Resources: {:.1f}% CPU, {:.1f}% Memory, {} cores\n", resources.cpu_usage_percent,
                      resources.memory_used_percent, resources.cpu_cores);
  ResourceStatus status = monitor.check_resource_constraints_now();
  if (status.can_proceed)
    text += "✅ Resource constraints: All clear\n";
  else
    text += "⚠️ Resource constraints: " + resource_block_reason(status).value_or("Unknown constraint") + "\n";
  // The monitor's own count, before the limits that initialising puts on a requested number.
  text += fmt::format("✅ Safe worker count: {}\n", monitor.calculate_safe_worker_count());
  (void)new_parallel_processor(ParallelProcessorConfig{}, system_monitor, default_machine_services());  // a trial, discarded at once
  // Reached only if building the trial processor returned; an exception there leaves without a
  // report.
  text += "✅ Parallel processor: Can be initialized\n";
  return text;
}

void register_parallel_processing_commands(CommandTable& table) {
  table.add("initialize_parallel_processor", RunMode::task,
            [](CommandContext& context, Arg<"maxWorkers", std::optional<std::uint64_t>> max_workers,
               Arg<"memoryBudgetMb", std::optional<std::uint64_t>> memory_budget_mb) -> std::string {
    const std::optional<std::uint64_t>& requested = *max_workers;
    const std::optional<std::uint64_t>& budget = *memory_budget_mb;
    auto state = processor_state(context);
    ParallelProcessorConfig config;
    // No worker at all would leave every chunk pending for ever.
    if (requested) config.max_workers = std::clamp<std::uint64_t>(*requested, 1, parallel_worker_limit);
    if (budget) config.memory_per_worker_mb = *budget;
    // Applied after the clamp, to default and requested counts alike, so a caller can ask for
    // fewer workers than the machine allows but not for more.
    config.max_workers = std::min(config.max_workers, state->system_monitor()->calculate_safe_worker_count());
    // Built and filled in outside the slot's lock, so other commands wait only for the move below
    // and find the language and models root already set.
    ParallelProcessor processor = new_parallel_processor(config, state->system_monitor(), machine_services_of(context.app()));
    processor.language = language_preference_of(context.app());
    processor.models_root = models::models_root(context.app());
    {
      // Exclusive, because commands holding the slot shared work on a reference into the processor
      // that this assignment replaces.
      std::unique_lock slot(state->processor->lock);
      state->processor->processor = std::move(processor);
    }
    // Reports the settled count, which may differ from the one asked for.
    return fmt::format("Parallel processor initialized with {} workers, {}MB memory per worker", config.max_workers,
                       config.memory_per_worker_mb);
  });

  // Each chunk is read apart from the list, so that a chunk that is not one names the chunk's fault.
  table.add("start_parallel_processing", RunMode::task,
            [](CommandContext& context, Arg<"audioChunks", std::vector<Json>> audio_chunks,
               Arg<"modelName", std::string> model_name) -> std::string {
    const std::vector<Json>& list = *audio_chunks;
    const std::string& model = *model_name;
    std::vector<audio::AudioChunk> chunks;
    chunks.reserve(list.size());
    // The whole list is parsed before the slot is locked: one bad chunk starts nothing, and a long
    // list does not hold up other commands. A parse fault is therefore reported even when no
    // processor exists.
    try {
      for (const Json& element : list) chunks.push_back(audio::deserialize_audio_chunk(element));
    } catch (const RecordError& error) {
      throw CommandError(std::string("Failed to parse audio chunks: ") + error.what());
    }
    // Taken now because the list is moved away before the answer is written.
    std::size_t count = chunks.size();
    Runtime& runtime = context.app().runtime();
    return with_processor<std::unique_lock<std::shared_mutex>>(context, [&](ParallelProcessor& processor) {
      if (auto started = processor.start_processing(runtime, std::move(chunks), model); !started)
        throw CommandError("Failed to start parallel processing: " + started.error());
      return fmt::format("Started parallel processing of {} chunks with model {}", count, model);
    });
  });

  // A shared lock is enough to keep the processor in place, so status requests can run alongside.
  table.add("pause_parallel_processing", RunMode::task, [](CommandContext& context) {
    return with_processor<std::shared_lock<std::shared_mutex>>(
        context, [](ParallelProcessor& processor) { return processor.pause_processing(); });
  });

  table.add("resume_parallel_processing", RunMode::task, [](CommandContext& context) {
    return with_processor<std::shared_lock<std::shared_mutex>>(
        context, [](ParallelProcessor& processor) { return processor.resume_processing(); });
  });

  // Holds the slot for writing until every worker has ended, so commands issued meanwhile wait.
  table.add("stop_parallel_processing", RunMode::task, [](CommandContext& context) {
    return with_processor<std::unique_lock<std::shared_mutex>>(
        context, [](ParallelProcessor& processor) { return processor.stop_processing(); });
  });

  // Can be polled freely next to pause and resume, but waits while a start or stop holds the slot.
  table.add("get_parallel_processing_status", RunMode::task, [](CommandContext& context) {
    return with_processor<std::shared_lock<std::shared_mutex>>(
        context, [](ParallelProcessor& processor) { return processor.processing_status(); });
  });

  table.add("prepare_audio_chunks", RunMode::task,
            [](CommandContext&, Arg<"audioData", std::vector<float>> audio_data, Arg<"sampleRate", std::uint32_t> rate,
               Arg<"chunkDurationMs", std::optional<double>> duration) {
    return or_fail(prepare_audio_chunks(*audio_data, *rate, *duration));
  });

  table.add("get_system_resources", RunMode::task, [](CommandContext& context) {
    auto monitor = processor_state(context)->system_monitor();
    // The lambda borrows the local monitor, so it relies on run_blocking returning only after the
    // refresh has ended; the figures read next are then the new ones.
    if (monitor->refresh_enabled) context.app().runtime().run_blocking([&] { monitor->refresh_system_info(); });
    return system_figures(monitor->read_system_resources());
  });

  // Judges the figures of the last refresh and does not take new ones; get_system_resources is the
  // command here that refreshes.
  table.add("check_resource_constraints", RunMode::task, [](CommandContext& context) {
    return processor_state(context)->system_monitor()->check_resource_constraints_now();
  });

  table.add("calculate_optimal_workers", RunMode::task, [](CommandContext& context) {
    return processor_state(context)->system_monitor()->calculate_safe_worker_count();
  });

  table.add("test_parallel_processing_setup", RunMode::task, [](CommandContext& context) {
    return test_parallel_processing_setup(processor_state(context)->system_monitor());
  });
}

}  // namespace tovrinax::whisper

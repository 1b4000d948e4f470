#include "whisper_engine/parallel_processor.hpp"

#include "core/runtime.hpp"
#include "testing/captured_log.hpp"
#include "testing/parallel_processor_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tovrinax::whisper {
namespace {

using namespace parallel_test;
using tovrinax::testing::CapturedLog;

constexpr std::string_view target = "app_lib::whisper_engine::parallel_processor";

template <class Whisper>
class ProcessorTest : public ::testing::Test {
 protected:
  ParallelProcessor make(std::uint64_t workers, std::uint32_t retries = 3, std::uint64_t interval_ms = 10000) {
    auto processor = new_parallel_processor({workers, 512, interval_ms, retries}, monitor, whisper.no_gpu);
    processor.models_root = whisper.root;
    return processor;
  }
  // The stand-in's calls of `workers` workers running six chunks of a second to their end.
  std::vector<std::string> calls_of_six_chunks(std::uint64_t workers) {
    ParallelProcessor processor = make(workers);
    std::vector<audio::AudioChunk> chunks;
    for (std::uint32_t id = 0; id < 6; ++id) chunks.push_back(chunk(id, 16000));
    EXPECT_TRUE(processor.start_processing(runtime, std::move(chunks), "tiny"));
    EXPECT_TRUE(wait_until([&] { return processor.processing_status().completed_chunks == 6; }));
    processor.stop_processing();
    std::ifstream file(whisper.work / "calls.txt");
    std::vector<std::string> calls;
    for (std::string line; std::getline(file, line);) calls.push_back(line);
    return calls;
  }
  static bool settled(const ParallelProcessor& processor) {
    auto status = processor.processing_status();
    return status.pending_chunks == 0 && status.processing_chunks == 0 && status.retry_queue_size == 0;
  }

  Whisper whisper;
  CapturedLog log;
  std::shared_ptr<SystemMonitor> monitor = roomy_monitor(whisper.machine.path());
  Runtime runtime{RuntimeOptions{.worker_threads = 2, .blocking_threads = 16}};
};
// On the whisper.cpp library built with the program.
using ParallelProcessorTest = ProcessorTest<RealWhisper>;
// On the stand-in library: failing or slow runs, and the order of the runs.
using ParallelProcessorStandInTest = ProcessorTest<StandInWhisper>;

TEST_F(ParallelProcessorTest, TranscribesEveryChunkAndRecordsItsText) {
  ParallelProcessor processor = make(2);
  ASSERT_TRUE(processor.start_processing(runtime, {chunk(0, 16000), chunk(1, 8000), chunk(2, 24000), chunk(3, 4000)},
                                         "tiny"));
  ASSERT_EQ(processor.workers.size(), 2u);
  ASSERT_TRUE(wait_until([&] { return processor.processing_status().completed_chunks == 4; }));
  EXPECT_EQ(write_json(to_json(processor.processing_status())),
            R"({"total_chunks":4,"pending_chunks":0,"processing_chunks":0,"completed_chunks":4,"failed_chunks":0,)"
            R"("retry_queue_size":0,"is_paused":false,"is_stopped":false})");
  {
    std::shared_lock lock(processor.shared->queue_lock);
    const double lengths_ms[] = {1000, 500, 1500, 250};
    for (const auto& [id, result] : processor.shared->queue.completed) {
      EXPECT_EQ(result.chunk_id, id);
      EXPECT_EQ(result.text, "one two three four five");
      EXPECT_EQ(result.model_name, "tiny");
      EXPECT_EQ(result.start_time_ms, id * 1000.0);
      // The model's line runs to 1 s, within each chunk's own time in the recording.
      const double end = id * 1000.0 + std::min(1000.0, lengths_ms[id]);
      EXPECT_EQ(result.lines, (std::vector<HeardLine>{{"one two three four five", id * 1000.0, end}})) << id;
    }
  }
  // With the queue empty the workers end by themselves; the stop only collects them.
  ASSERT_TRUE(wait_until([&] { return log.count("INFO", target, "Worker 1 stopped") == 1; }));
  EXPECT_EQ(processor.stop_processing(), "Processing stopped");
  EXPECT_TRUE(processor.workers.empty());
  EXPECT_TRUE(processor.processing_status().is_stopped);
  for (std::string_view line : {"Parallel processor initialized with 2 workers",
                                "Starting parallel processing of 4 chunks with model tiny",
                                "Calculated safe worker count: 2 (system: 4, config: 2)", "Worker 0 loaded model tiny",
                                "Worker 1 loaded model tiny", "Parallel processing started with 2 workers",
                                "All workers stopped"})
    EXPECT_EQ(log.count("INFO", target, line), 1u) << line;
  EXPECT_EQ(log.count("ERROR", target, "failed to stop cleanly"), 0u);
}

TEST_F(ParallelProcessorStandInTest, TakesChunksFromTheEndAndRetriesBeforePendingOnes) {
  ParallelProcessor one = make(1);
  ASSERT_TRUE(one.start_processing(runtime, {chunk(0, 2000), chunk(1, 3000), chunk(2, 4000)}, "tiny"));
  ASSERT_TRUE(wait_until([&] { return one.processing_status().completed_chunks == 3; }));
  EXPECT_EQ(whisper.runs(), (std::vector<int>{4000, 3000, 2000}));
  one.stop_processing();

  // Every run fails: the last chunk is tried 1 + 3 times before the first is taken.
  ScopedEnv failing{"WHISPER_STAND_IN_FAIL", "7"};
  std::filesystem::remove(whisper.work / "calls.txt");
  ParallelProcessor processor = make(1, 3);
  ASSERT_TRUE(processor.start_processing(runtime, {chunk(0, 2000), chunk(1, 3000)}, "tiny"));
  ASSERT_TRUE(wait_until([&] { return settled(processor); }));
  EXPECT_EQ(whisper.runs(), (std::vector<int>{3000, 3000, 3000, 3000, 2000, 2000, 2000, 2000}));
  auto status = processor.processing_status();
  EXPECT_EQ(status.failed_chunks, 2u);
  EXPECT_EQ(status.total_chunks, 2u);
  {
    std::shared_lock lock(processor.shared->queue_lock);
    const ChunkFailure& failure = processor.shared->queue.failed.at(1);
    EXPECT_EQ(failure.chunk_id, 1u);
    EXPECT_EQ(failure.retry_count, 3u);
    EXPECT_FALSE(failure.will_retry);
    EXPECT_TRUE(failure.error.starts_with("Transcription failed for chunk 1: ")) << failure.error;
  }
  for (std::string_view line : {"Worker 0 failed chunk 1, queued for retry 1/3", "Worker 0 failed chunk 1, queued for retry 3/3"})
    EXPECT_EQ(log.count("WARN", target, line), 1u) << line;
  EXPECT_EQ(log.count("ERROR", target, "Worker 0 permanently failed chunk 1 after 3 retries"), 1u);
  processor.stop_processing();
}

TEST_F(ParallelProcessorStandInTest, ChunksSharingAnIdHoldOneEntry) {
  ParallelProcessor processor = make(2);
  ASSERT_TRUE(processor.start_processing(runtime, {chunk(7, 2000), chunk(7, 3000), chunk(7, 4000)}, "tiny"));
  // One worker's finished chunk clears the shared id while the other still runs its own, so the
  // queue may look settled before the third run.
  ASSERT_TRUE(wait_until([&] { return whisper.runs().size() == 3u && settled(processor); }));
  auto status = processor.processing_status();
  EXPECT_EQ(status.completed_chunks, 1u);
  EXPECT_EQ(status.total_chunks, 1u);
  processor.stop_processing();
}

// Workers side by side share the speech threads: each taking them all put several teams on the
// same processors, waiting for one another at every step.
TEST(ParallelProcessorThreads, WorkersShareTheSpeechThreadsAndEachHasAtLeastOne) {
  struct Case {
    int threads;
    std::uint64_t workers;
    std::vector<int> shares;
  } cases[] = {{7, 4, {2, 2, 2, 1}}, {8, 4, {2, 2, 2, 2}}, {2, 4, {1, 1, 1, 1}}, {7, 1, {7}}, {3, 2, {2, 1}}};
  for (const auto& c : cases) {
    std::vector<int> shares;
    for (std::uint64_t worker = 0; worker < c.workers; ++worker)
      shares.push_back(worker_thread_share(c.threads, c.workers, worker));
    EXPECT_EQ(shares, c.shares) << c.threads << " threads, " << c.workers << " workers";
  }
}

// Each run takes what the runs in flight leave of the threads; near the end a worker that would
// get a run far smaller than the others waits for their threads rather than finish last.
TEST(ParallelProcessorThreads, ARunTakesTheThreadsTheRunsInFlightLeaveAndTheLastOnesWaitForAFairShare) {
  struct Case {
    const char* what;
    int threads;
    std::uint64_t workers, running;
    int held;
    std::uint64_t waiting;
    int share;
  } cases[] = {
      {"the first of four workers at the start", 7, 4, 0, 0, 10, 2},
      {"the second", 7, 4, 1, 2, 9, 2},
      {"the third", 7, 4, 2, 4, 8, 2},
      {"the fourth gets the one left", 7, 4, 3, 6, 7, 1},
      {"a run of two ends while many chunks wait", 7, 4, 3, 5, 6, 2},
      {"the one-thread worker near the end waits", 7, 4, 3, 6, 3, 0},
      {"a run ends near the end: the threads it freed", 7, 4, 2, 4, 3, 2},
      {"the last chunk while two runs go on", 7, 4, 2, 4, 1, 3},
      {"the last chunk alone takes them all", 7, 4, 0, 0, 1, 7},
      {"fewer threads than workers: one each", 2, 4, 2, 2, 8, 1},
      {"one worker", 7, 1, 0, 0, 5, 7},
      {"runs of an earlier start hold more than there are", 4, 2, 0, 6, 3, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_thread_share(c.threads, c.workers, c.running, c.held, c.waiting), c.share) << c.what;
}

TEST_F(ParallelProcessorStandInTest, EveryRunTakesSomeOfTheSpeechThreadsAndNoMore) {
  int runs = 0;
  for (const std::string& line : calls_of_six_chunks(3)) {
    if (!line.starts_with("full ")) continue;
    ++runs;
    const auto at = line.find(" threads=");
    ASSERT_NE(at, std::string::npos) << line;
    const int threads = std::stoi(line.substr(at + 9));
    EXPECT_TRUE(threads >= 1 && threads <= parallel_speech_thread_count())
        << line << " (of " << parallel_speech_thread_count() << ")";
  }
  EXPECT_EQ(runs, 6);
}

// A worker's runs follow one another on its own model, so they reuse one state: a state made for
// every chunk cost each run the setting up of its caches again.
TEST_F(ParallelProcessorStandInTest, AWorkersRunsReuseOneState) {
  std::map<std::string, int> states_of_context;
  for (const std::string& line : calls_of_six_chunks(2))
    if (line.starts_with("init_state ")) ++states_of_context[line.substr(line.find(" context="))];
  EXPECT_FALSE(states_of_context.empty());
  EXPECT_LE(states_of_context.size(), 2u);
  for (const auto& [context, states] : states_of_context) EXPECT_EQ(states, 1) << context;
}

TEST_F(ParallelProcessorTest, WorkersThatCannotLoadTheModelLeaveTheChunksPending) {
  ParallelProcessor processor = make(2);
  ASSERT_TRUE(processor.start_processing(runtime, {chunk(0, 2000), chunk(1, 2000)}, "small"));
  EXPECT_EQ(processor.stop_processing(), "Processing stopped");
  auto status = processor.processing_status();
  EXPECT_EQ(status.pending_chunks, 2u);
  EXPECT_EQ(status.total_chunks, 2u);
  EXPECT_EQ(status.completed_chunks, 0u);
  EXPECT_EQ(log.count("INFO", target, "loaded model"), 0u);
  EXPECT_EQ(log.count("INFO", target, "Worker 0 stopped"), 0u);
  EXPECT_EQ(log.count("ERROR", target, "failed to stop cleanly"), 0u);
}

TEST_F(ParallelProcessorTest, RefusesToStartOnAnOverloadedMachine) {
  ParallelProcessor processor = new_parallel_processor({2, 512, 10000, 3}, crowded_monitor(whisper.machine.path()), whisper.no_gpu);
  auto started = processor.start_processing(runtime, {chunk(0, 2000)}, "tiny");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Cannot start processing: Memory usage too high");
  EXPECT_TRUE(processor.workers.empty());
  EXPECT_EQ(processor.processing_status().total_chunks, 0u);
}

TEST_F(ParallelProcessorTest, MoreThanFourWorkersAreLimited) {
  EXPECT_EQ(make(16).max_workers, 4u);
  EXPECT_EQ(log.count("WARN", target, "Limiting workers from 16 to 4 for system safety"), 1u);
  EXPECT_EQ(make(3).max_workers, 3u);
}

TEST_F(ParallelProcessorStandInTest, PauseLetsTheChunkInHandFinishThenHoldsTheWorker) {
  ScopedEnv slow{"WHISPER_STAND_IN_STEP_MS", "60"};  // about a quarter of a second per chunk
  ParallelProcessor processor = make(1);
  // More chunks than the worker finishes while a busy machine keeps the test from pausing.
  std::vector<audio::AudioChunk> chunks;
  for (std::uint32_t id = 0; id < 6; ++id) chunks.push_back(chunk(id, 2000));
  ASSERT_TRUE(processor.start_processing(runtime, chunks, "tiny"));
  // A machine that keeps the test from running for a while may see the first chunks done instead.
  ASSERT_TRUE(wait_until([&] {
    auto status = processor.processing_status();
    return status.processing_chunks == 1 || status.completed_chunks > 0;
  })) << write_json(to_json(processor.processing_status())) << "\n" << log.text();
  EXPECT_EQ(processor.pause_processing(), "Processing paused");
  // The chunk in hand is finished, not dropped; a busy machine may have finished one more before
  // the pause came, so the test holds to what is true whenever it came. (A worker that had passed
  // its pause check just before the pause may still take one chunk: the time the chunk in hand
  // takes is waited out first.)
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(wait_until([&] { return processor.processing_status().processing_chunks == 0; }));
  auto held = processor.processing_status();
  EXPECT_TRUE(held.is_paused);
  EXPECT_GE(held.completed_chunks, 1u);
  EXPECT_EQ(held.completed_chunks + held.pending_chunks, 6u);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  auto later = processor.processing_status();
  EXPECT_EQ(std::pair(later.completed_chunks, later.pending_chunks), std::pair(held.completed_chunks, held.pending_chunks))
      << "the paused worker took another chunk";

  EXPECT_EQ(processor.resume_processing(), "Processing resumed");
  ASSERT_TRUE(wait_until([&] { return processor.processing_status().completed_chunks == 6; }));
  EXPECT_FALSE(processor.processing_status().is_paused);
  processor.stop_processing();
}

TEST_F(ParallelProcessorStandInTest, StopWhilePausedEndsTheWaitingWorkers) {
  ScopedEnv slow{"WHISPER_STAND_IN_STEP_MS", "60"};
  ParallelProcessor processor = make(2);
  // More chunks than the two workers finish while a busy machine keeps the test from pausing.
  std::vector<audio::AudioChunk> chunks;
  for (std::uint32_t id = 0; id < 12; ++id) chunks.push_back(chunk(id, 2000));
  ASSERT_TRUE(processor.start_processing(runtime, chunks, "tiny"));
  ASSERT_TRUE(wait_until([&] {
    auto status = processor.processing_status();
    return status.processing_chunks > 0 || status.completed_chunks > 0;
  }));
  processor.pause_processing();
  EXPECT_EQ(processor.stop_processing(), "Processing stopped");
  auto status = processor.processing_status();
  EXPECT_TRUE(status.is_paused);  // a stop leaves the pause as it was
  EXPECT_TRUE(status.is_stopped);
  EXPECT_EQ(status.processing_chunks, 0u);
  EXPECT_EQ(status.completed_chunks + status.pending_chunks, 12u);
  std::size_t runs = whisper.runs().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(whisper.runs().size(), runs);
  EXPECT_EQ(log.count("INFO", target, "Worker 0 stopped"), 1u);
  EXPECT_EQ(log.count("INFO", target, "Worker 1 stopped"), 1u);
}

TEST_F(ParallelProcessorTest, TheResourceWatchEndsAPauseWhenTheMachineHasRoom) {
  ParallelProcessor processor = make(2, 3, 50);
  ASSERT_TRUE(processor.start_processing(runtime, {}, "tiny"));
  ASSERT_TRUE(wait_until([&] { return log.count("INFO", target, "Worker 1 stopped") == 1; }));
  processor.pause_processing();
  ASSERT_TRUE(wait_until([&] { return !processor.processing_status().is_paused; }));
  EXPECT_EQ(log.count("INFO", target, "Resources available, auto-resuming processing"), 1u);
  processor.stop_processing();
}

TEST_F(ParallelProcessorStandInTest, ANewStartResetsTheQueueAndTheFlags) {
  ParallelProcessor processor = make(1);
  ASSERT_TRUE(processor.start_processing(runtime, {chunk(0, 2000), chunk(1, 2000)}, "tiny"));
  ASSERT_TRUE(wait_until([&] { return settled(processor); }));
  processor.pause_processing();
  processor.stop_processing();
  ASSERT_TRUE(processor.start_processing(runtime, {chunk(5, 2000)}, "tiny"));
  auto status = processor.processing_status();
  EXPECT_FALSE(status.is_paused);
  EXPECT_FALSE(status.is_stopped);
  EXPECT_EQ(status.total_chunks, 1u);
  ASSERT_TRUE(wait_until([&] { return processor.processing_status().completed_chunks == 1; }));
  processor.stop_processing();
}

}  // namespace
}  // namespace tovrinax::whisper

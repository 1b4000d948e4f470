#include "whisper_engine/parallel_commands.hpp"

#include "testing/headless_app.hpp"
#include "testing/parallel_processor_fixture.hpp"
#include "whisper_engine/parallel_processor.hpp"

#include <gtest/gtest.h>

namespace tovrinax::whisper {
namespace {

using namespace parallel_test;
using tovrinax::testing::call;

template <class Whisper>
class CommandsTest : public ::testing::Test {
 protected:
  // Leaves the processor state out, since tests differ in the machine it should see.
  CommandsTest() {
    app = tovrinax::testing::make_test_app();
    app->state().manage(whisper.root);
    register_parallel_processing_commands(app->commands());
  }
  // The state as start-up registers it, on a machine with the given figures.
  void manage(std::shared_ptr<SystemMonitor> monitor) {
    // Kept in the fixture as well as in the app, so that a test can look at the processor's queue
    // directly.
    state = std::make_shared<ParallelProcessorState>(std::move(monitor));
    app->state().manage(state);
    app->state().manage(std::make_shared<MachineServices>(whisper.no_gpu));
  }
  Json status() { return call(*app, "get_parallel_processing_status").value(); }
  // Three chunks (two prepared by the command, one given as an array) started with the model tiny,
  // on a roomy machine, and waited for.
  void run_three_prepared_chunks() {
    manage(roomy_monitor(whisper.machine.path()));
    ASSERT_TRUE(call(*app, "initialize_parallel_processor"));
    // 1500 ms at 16000 Hz is 24000 samples, so 40000 samples give two chunks, of 24000 and 16000.
    // The chunk added by hand continues the series: id 2, start at 2 x 1500 = 3000 ms, and 3000
    // samples lasting 187.5 ms.
    Json chunks = call(*app, "prepare_audio_chunks",
                       {{"audioData", std::vector<float>(40000, 0.1f)}, {"sampleRate", 16000}, {"chunkDurationMs", 1500}})
                      .value();
    ASSERT_EQ(chunks.size(), 2u);
    // The array form of a chunk is read as well.
    chunks.push_back(Json::array({2, std::vector<float>(3000, 0.1f), 16000, 3000.0, 187.5}));
    EXPECT_EQ(call(*app, "start_parallel_processing", {{"audioChunks", chunks}, {"modelName", "tiny"}}).value(),
              "Started parallel processing of 3 chunks with model tiny");
    // The start command answers once the work is under way, not when it is done, so completion has
    // to be polled.
    ASSERT_TRUE(wait_until([&] { return status()["completed_chunks"] == 3; }));
    EXPECT_EQ(status()["total_chunks"], 3);
  }

  // Declared first and so destroyed last: the models root and machine path it provides outlive the
  // app and the state.
  Whisper whisper;
  std::shared_ptr<App> app;
  std::shared_ptr<ParallelProcessorState> state;
};
// On the whisper.cpp library built with the program.
using ParallelCommands = CommandsTest<RealWhisper>;
// On the stand-in library, which counts the runs it was asked for.
using ParallelCommandsOnStandIn = CommandsTest<StandInWhisper>;

TEST_F(ParallelCommands, BeforeInitialisationTheProcessorCommandsRefuse) {
  manage(roomy_monitor(whisper.machine.path()));
  for (const char* name : {"pause_parallel_processing", "resume_parallel_processing", "stop_parallel_processing",
                           "get_parallel_processing_status"})
    EXPECT_EQ(call(*app, name).error(), "Parallel processor not initialized") << name;
  // An empty list parses without fault, so the call gets as far as the check for a processor.
  EXPECT_EQ(call(*app, "start_parallel_processing", {{"audioChunks", Json::array()}, {"modelName", "tiny"}}).error(),
            "Parallel processor not initialized");
}

// Covers each step that settles the count: 2 by default, 16 brought down to 4, null treated like a
// missing argument, 0 raised to 1, and 3 brought down to 1 on a machine short of memory. The
// memory figure is passed through as given.
TEST_F(ParallelCommands, InitialisationSettlesTheWorkerCount) {
  struct Case {
    bool roomy;
    Json args;
    std::string answer;
  };
  const Case cases[] = {
      {true, Json::object(), "Parallel processor initialized with 2 workers, 512MB memory per worker"},
      {true, {{"maxWorkers", 16}}, "Parallel processor initialized with 4 workers, 512MB memory per worker"},
      {true, {{"maxWorkers", nullptr}, {"memoryBudgetMb", 2048}},
       "Parallel processor initialized with 2 workers, 2048MB memory per worker"},
      {true, {{"maxWorkers", 0}}, "Parallel processor initialized with 1 workers, 512MB memory per worker"},
      {false, {{"maxWorkers", 3}}, "Parallel processor initialized with 1 workers, 512MB memory per worker"},
  };
  for (const Case& c : cases) {
    // Every case gets a fresh app, so its state and monitor do not meet those of the case before.
    app = tovrinax::testing::make_test_app();
    app->state().manage(whisper.root);
    register_parallel_processing_commands(app->commands());
    TempDir machine;
    // 600 MB free leaves room for a single 512 MB worker.
    if (!c.roomy) write_proc(machine.path(), 16 * 1024 * 1024, 600 * 1024, 8);
    // Comes after the figures are written: initialising does not refresh the monitor, so later
    // changes to the files would go unseen.
    manage(c.roomy ? roomy_monitor(machine.path()) : std::make_shared<SystemMonitor>(machine.path()));
    EXPECT_EQ(call(*app, "initialize_parallel_processor", c.args).value(), c.answer) << write_json(c.args);
  }
  // Refused while the arguments are read, before the clamp that would turn a too small number into
  // 1.
  EXPECT_EQ(call(*app, "initialize_parallel_processor", {{"maxWorkers", -1}}).error(),
            "invalid args `maxWorkers` for command `initialize_parallel_processor`: invalid value: integer `-1`, "
            "expected u64");
}

TEST_F(ParallelCommands, PauseResumeStopAndStatus) {
  manage(roomy_monitor(whisper.machine.path()));
  ASSERT_TRUE(call(*app, "initialize_parallel_processor"));
  // Compared as text, which pins the names and order of the fields as well as their values.
  EXPECT_EQ(write_json(status()),
            R"({"total_chunks":0,"pending_chunks":0,"processing_chunks":0,"completed_chunks":0,"failed_chunks":0,)"
            R"("retry_queue_size":0,"is_paused":false,"is_stopped":false})");
  EXPECT_EQ(call(*app, "pause_parallel_processing").value(), "Processing paused");
  EXPECT_EQ(status()["is_paused"], true);
  EXPECT_EQ(call(*app, "resume_parallel_processing").value(), "Processing resumed");
  EXPECT_EQ(status()["is_paused"], false);
  EXPECT_EQ(call(*app, "stop_parallel_processing").value(), "Processing stopped");
  EXPECT_EQ(status()["is_stopped"], true);

  // A new processor replaces the stopped one.
  call(*app, "pause_parallel_processing");
  // No resume is called here, so the cleared flags can only come from the new processor.
  ASSERT_TRUE(call(*app, "initialize_parallel_processor"));
  EXPECT_EQ(status()["is_paused"], false);
  EXPECT_EQ(status()["is_stopped"], false);
}

TEST_F(ParallelCommands, StartsOnPreparedChunksAndReportsProgress) {
  run_three_prepared_chunks();
  {
    // Locks the slot first and the queue second. The enclosing block must end before the stop
    // command below, which needs the slot exclusively and would otherwise wait for ever on this
    // test's own lock.
    std::shared_lock slot(state->processor->lock);
    ASSERT_TRUE(state->processor->processor);
    std::shared_lock lock(state->processor->processor->shared->queue_lock);
    for (std::uint32_t id = 0; id < 3; ++id)
      EXPECT_EQ(state->processor->processor->shared->queue.completed.at(id).text, "one two three four five") << id;
  }
  EXPECT_EQ(call(*app, "stop_parallel_processing").value(), "Processing stopped");
}

// On the stand-in: each chunk is run exactly once, which only its count of runs shows.
TEST_F(ParallelCommandsOnStandIn, EveryPreparedChunkRunsOnce) {
  run_three_prepared_chunks();
  EXPECT_EQ(whisper.runs().size(), 3u);
  EXPECT_EQ(call(*app, "stop_parallel_processing").value(), "Processing stopped");
}

TEST_F(ParallelCommands, StartRefusals) {
  // Too little free memory does not prevent initialising; it is the start that refuses.
  manage(crowded_monitor(whisper.machine.path()));
  ASSERT_TRUE(call(*app, "initialize_parallel_processor"));
  // The malformed chunk is reported although the machine is crowded too, because parsing comes
  // before the processor is asked to start.
  auto bad = call(*app, "start_parallel_processing",
                  {{"audioChunks", Json::array({Json{{"id", 0}, {"data", Json::array()}}})}, {"modelName", "tiny"}});
  EXPECT_EQ(bad.error(), "Failed to parse audio chunks: missing field `sample_rate`");
  EXPECT_EQ(call(*app, "start_parallel_processing", {{"audioChunks", Json::array()}, {"modelName", "tiny"}}).error(),
            "Failed to start parallel processing: Cannot start processing: Memory usage too high");
  // A refused start leaves no chunks behind in the queue.
  EXPECT_EQ(status()["total_chunks"], 0);
  // A value that is no list at all fails while the arguments are read, hence the different wording
  // from a bad element inside a list.
  EXPECT_EQ(call(*app, "start_parallel_processing", {{"audioChunks", "none"}, {"modelName", "tiny"}}).error(),
            "invalid args `audioChunks` for command `start_parallel_processing`: invalid type: string \"none\", "
            "expected a sequence");
}

TEST_F(ParallelCommands, PreparingChunks) {
  auto prepare = [&](Json args) { return call(*app, "prepare_audio_chunks", std::move(args)); };
  // Without a duration the pieces last 30 s, or 480000 samples at this rate. One million samples
  // leave 40000 for the third piece, which is 2500 ms.
  Json long_block = prepare({{"audioData", std::vector<float>(1000000, 0.0f)}, {"sampleRate", 16000}}).value();
  ASSERT_EQ(long_block.size(), 3u);
  const std::size_t sizes[] = {480000, 480000, 40000};
  const double starts[] = {0, 30000, 60000}, durations[] = {30000, 30000, 2500};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(long_block[i]["id"], i);
    EXPECT_EQ(long_block[i]["data"].size(), sizes[i]);
    EXPECT_EQ(long_block[i]["sample_rate"], 16000);
    EXPECT_EQ(long_block[i]["start_time_ms"].get<double>(), starts[i]);
    EXPECT_EQ(long_block[i]["duration_ms"].get<double>(), durations[i]);
  }

  Json short_pieces = prepare({{"audioData", std::vector<float>(50, 0.5f)}, {"sampleRate", 22050}, {"chunkDurationMs", 1}})
                          .value();
  ASSERT_EQ(short_pieces.size(), 3u);  // 22 + 22 + 6
  // The last piece starts at 2 x 1 ms by the requested duration, though 44 samples precede it, and
  // its own length is 6 / 22050 x 1000 ms.
  EXPECT_EQ(write_json(short_pieces[2]),
            R"({"id":2,"data":[0.5,0.5,0.5,0.5,0.5,0.5],"sample_rate":22050,"start_time_ms":2.0,)"
            R"("duration_ms":0.27210884353741494})");
  EXPECT_EQ(short_pieces[1]["data"].size(), 22u);
  // Divides and multiplies in the same order as the cutter, so the doubles can be compared
  // exactly.
  EXPECT_EQ(short_pieces[1]["duration_ms"].get<double>(), 22.0 / 22050.0 * 1000.0);
  EXPECT_EQ(write_json(short_pieces[1]["duration_ms"]), "0.997732426303855");

  // No samples is a valid request as long as the piece length is not zero.
  EXPECT_EQ(prepare({{"audioData", Json::array()}, {"sampleRate", 16000}}).value(), Json::array());
  // Four ways to a length of 0: no sample rate, no duration, a negative duration, and 0.05 ms,
  // which is 0.8 of a sample and is cut to 0.
  for (Json args : {Json{{"audioData", {0.1}}, {"sampleRate", 0}},
                    Json{{"audioData", {0.1}}, {"sampleRate", 16000}, {"chunkDurationMs", 0}},
                    Json{{"audioData", {0.1}}, {"sampleRate", 16000}, {"chunkDurationMs", -5}},
                    Json{{"audioData", {0.1}}, {"sampleRate", 16000}, {"chunkDurationMs", 0.05}}})
    EXPECT_EQ(prepare(args).error(), "chunk size must be non-zero") << write_json(args);
}

TEST_F(ParallelCommands, MachineFiguresAndTheSelfTest) {
  // 56.78 % of memory in use, idle processors.
  write_proc(whisper.machine.path(), 1'000'000, 432'200, 8);
  // The files give 1000000 kB in total and 432200 kB available: 567800 kB in use is 56.78 %, and
  // dividing by 1024 and cutting gives 976 and 422 MB.
  manage(std::make_shared<SystemMonitor>(whisper.machine.path()));
  auto started = std::chrono::steady_clock::now();
  Json resources = call(*app, "get_system_resources").value();
  // The refresh takes at least 200 ms, so a faster answer would mean that it was skipped.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_EQ(write_json(resources),
            R"({"available_memory_mb":422,"cpu_cores":8,"cpu_temperature_celsius":null,"cpu_usage_percent":0.0,)"
            R"("memory_used_percent":56.779998779296875,"total_memory_mb":976})");  // figures widened from 32 bits
  EXPECT_EQ(call(*app, "calculate_optimal_workers").value(), 1);
  EXPECT_EQ(call(*app, "test_parallel_processing_setup").value(),
            "✅ System Resources: 0.0% CPU, 56.8% Memory, 8 cores\n"
            "✅ Resource constraints: All clear\n"
            "✅ Safe worker count: 1\n"
            "✅ Parallel processor: Can be initialized\n");

  // The figures change with the next refresh only.
  write_proc(whisper.machine.path(), 1'000'000, 100'000, 8);
  // The files already say 90 % in use, yet the answer is still yes: the check goes by the stored
  // figures.
  EXPECT_EQ(call(*app, "check_resource_constraints").value()["can_proceed"], true);
  // Called for its refresh; the checks after it see the new figures.
  ASSERT_TRUE(call(*app, "get_system_resources"));
  // Memory alone is over its limit, and that one failure is enough to forbid proceeding while the
  // other two stay ok.
  EXPECT_EQ(write_json(call(*app, "check_resource_constraints").value()),
            R"({"can_proceed":false,"cpu_ok":true,"memory_ok":false,"temperature_ok":true,)"
            R"("warnings":["Memory usage too high: 90.0% > 70.0%"]})");
  std::string report = call(*app, "test_parallel_processing_setup").value();
  // The self-test names the reason without the percentages that the warning carries. The line
  // breaks on both sides make sure that the whole line matches.
  EXPECT_NE(report.find("\n⚠️ Resource constraints: Memory usage too high\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace tovrinax::whisper

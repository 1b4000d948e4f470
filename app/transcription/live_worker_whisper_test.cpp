// The live worker on the whisper engine: a model served by the GPU helper stand-in that fails
// during a chunk, and the stand-in whisper.cpp library behind it on the processor.
#include "audio/recording/recording_session.hpp"
#include "text/messages.hpp"
#include "transcription/live_transcription.hpp"
#include "transcription/live_worker.hpp"
#include "transcription/task.hpp"

#include "testing/captured_log.hpp"
#include "testing/headless_app.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/slowdown.hpp"
#include "testing/whisper_model_file.hpp"
#include "text/language_preference.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

namespace tovrinax::transcription {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

constexpr std::uint64_t mib = 1048576;
const fs::path stand_in_root = TOVRINAX_WHISPER_STAND_IN_ROOT;

std::size_t lines_starting(const fs::path& file, std::string_view prefix) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.starts_with(prefix);
  return count;
}

class LiveWorkerOnWhisper : public ::testing::Test {
 protected:
  LiveWorkerOnWhisper() {
    for (EventName name : std::initializer_list<EventName>{"gpu-fallback", "speech-detected", "transcript-update",
                                                         "transcription-error", "transcription-warning"})
      app_->events().listen(name, [this, name](const Json& payload) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(name.str(), payload);
        if (name.view() == "transcript-update") line_times_.push_back(std::chrono::steady_clock::now());
      });
    audio::recording_session(*app_).speech_detected_emitted = false;
    whisper::MachineServices services = whisper::default_machine_services();
    services.engine_status = status_;
    services.language = app_->state().get_or_make<InterfaceLanguageSetting>();  // as the program's
    services.has_nvidia_gpu = [] { return true; };
    services.query_nvidia_gpu = [](std::uint32_t) { return std::optional<std::string>("Stand-in RTX"); };
    services.pick_gpu_index = [](std::string_view, std::uint64_t) { return std::optional<std::uint32_t>(0); };
    // As start-up's: the pages hear of a fallback.
    services.gpu_fallback = [handle = std::weak_ptr<App>(app_)] {
      if (auto app = handle.lock()) app->events().emit<"gpu-fallback">();
    };
    whisper::test_files::write_model(models_ / "whisper.cpp" / "ggml-tiny.bin", 66 * mib);
    engine_ = whisper::new_whisper_engine(models_.path(), services).value();
    (void)whisper::discover_whisper_models(*engine_);
  }
  ~LiveWorkerOnWhisper() override {
    set_language_preference(*app_, "auto-translate");
    app_->runtime().stop();
  }

  // One second of speech-like samples for every start time.
  static std::vector<SpeechChunk> chunks(std::initializer_list<double> times) {
    std::vector<SpeechChunk> out;
    for (double time : times) {
      SpeechChunk chunk;
      chunk.samples.assign(16000, 0.2f);
      chunk.time = time;
      chunk.sample_rate = 16000;
      out.push_back(std::move(chunk));
    }
    return out;
  }
  void run(std::vector<SpeechChunk> list) {
    auto [sender, receiver] = make_channel<SpeechChunk>();
    for (auto& c : list) sender.send(std::move(c));
    { auto closed = std::move(sender); }
    whisper::EngineHandle engine = engine_;
    auto task = start_transcription_task(
        *app_, std::move(receiver),
        [engine](App&) -> std::expected<TranscriptionEngine, std::string> { return TranscriptionEngine{engine, nullptr}; },
        run_transcription_worker);
    ASSERT_EQ(task.ended.wait_for(tovrinax::testing::scaled(60s)), std::future_status::ready);
  }
  // The worker itself on a queue that holds every chunk before it starts, as it finds one that
  // fell behind.
  void work(std::vector<SpeechChunk> list) {
    auto [sender, receiver] = make_channel<SpeechChunk>();
    auto counters = std::make_shared<WorkerCounters>();
    for (auto& c : list) {
      // As the task hands them over: a guess is no chunk to count.
      if (!c.guess) {
        ++counters->queued_count;
        counters->waiting.handed_over(c.chunk_id, WaitingChunks::Clock::now());
      }
      sender.send(std::move(c));
    }
    { auto closed = std::move(sender); }
    run_transcription_worker(*app_, std::make_shared<WorkerQueue>(std::move(receiver)), counters,
                             TranscriptionEngine{engine_, nullptr}, 0);
    EXPECT_EQ(counters->completed_count.load(), counters->queued_count.load());
    EXPECT_EQ(counters->waiting.lag(WaitingChunks::Clock::now()), 0ms);
  }
  // `seconds` of speech-like samples from `time` on, from `source`.
  static SpeechChunk speech(std::uint64_t id, double time, double seconds,
                            audio::DeviceType source = audio::DeviceType::Microphone) {
    SpeechChunk chunk;
    chunk.samples.assign(static_cast<std::size_t>(seconds * 16000), 0.2f);
    chunk.time = time;
    chunk.chunk_id = id;
    chunk.source = source;
    return chunk;
  }
  // A figure of each of the library's runs, in order: its samples, or with "threads=" its threads.
  static std::vector<int> runs_of(const fs::path& calls, std::string_view figure = "samples=") {
    std::ifstream in(calls);
    std::vector<int> runs;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("full ")) runs.push_back(std::stoi(line.substr(line.find(figure) + figure.size())));
    return runs;
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) out.push_back(name);
    return out;
  }
  std::vector<Json> of(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<Json> found;
    for (const auto& [event, payload] : events_)
      if (event == name) found.push_back(payload);
    return found;
  }
  fs::path helper_log() const { return work_ / "ossory.txt"; }

  TempDir work_;
  TempDir models_;
  ScopedEnv library_{"TOVRINAX_WHISPER_DIR", (stand_in_root / "1.9.3").string()};
  ScopedEnv cpu_text_{"WHISPER_STAND_IN_SCRIPT", "words from the processor"};
  ScopedEnv helper_{"TOVRINAX_OSSORY_CUDA", (stand_in_root / "helper" / "ossory-cuda").string()};
  ScopedEnv helper_log_{"OSSORY_STAND_IN_LOG", (work_ / "ossory.txt").string()};
  std::shared_ptr<App> app_ = tovrinax::testing::make_test_app();
  std::shared_ptr<whisper::WhisperEngineStatus> status_ = std::make_shared<whisper::WhisperEngineStatus>();
  whisper::EngineHandle engine_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  // When each "transcript-update" came.
  std::vector<std::chrono::steady_clock::time_point> line_times_;
};

TEST_F(LiveWorkerOnWhisper, a_helper_that_dies_once_is_started_again_and_the_chunk_retried_with_the_meeting_prompt) {
  ScopedEnv segments("OSSORY_STAND_IN_SEGMENTS", R"(["会议开始", "预算"])");
  ScopedEnv crash("OSSORY_STAND_IN_CRASH_AT", "2");
  ScopedEnv once("OSSORY_STAND_IN_CRASH_MARK", (work_ / "crashed").string());
  set_language_preference(*app_, "zh-TW");
  ASSERT_TRUE(whisper::load_whisper_model(*engine_, "tiny"));
  run(chunks({0.0, 2.0, 4.0}));

  EXPECT_EQ(names(), (std::vector<std::string>{"speech-detected", "transcript-update", "transcript-update",
                                               "transcript-update"}));
  for (const Json& update : of("transcript-update")) {
    EXPECT_EQ(update["text"], "會議開始 預算");  // joined, then in Traditional Chinese
    EXPECT_NEAR(update["confidence"].get<double>(), (0.22 + 0.16) / 2, 1e-6);  // 12 and 6 bytes
    EXPECT_FALSE(update["is_partial"].get<bool>());
  }
  EXPECT_EQ(of("transcript-update")[1]["audio_start_time"].get<double>(), 2.0);
  EXPECT_EQ(lines_starting(helper_log(), "start "), 2u);
  EXPECT_EQ(lines_starting(helper_log(), "transcribe "), 4u);  // the second chunk twice
  std::ifstream log(helper_log());
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find(R"("language":"zh","prompt":")" + std::string(whisper::taiwanese_transcript_sentence) + "\""),
            std::string::npos)
      << text;
  EXPECT_EQ(status_->read().device, "gpu");
}

TEST_F(LiveWorkerOnWhisper, a_restarted_helper_that_dies_too_moves_the_model_to_the_processor_once) {
  ScopedEnv crash("OSSORY_STAND_IN_CRASH_AT", "1");  // every helper dies on its first chunk
  ASSERT_TRUE(whisper::load_whisper_model(*engine_, "tiny"));
  run(chunks({0.0, 2.0}));

  EXPECT_EQ(names(), (std::vector<std::string>{"gpu-fallback", "speech-detected", "transcript-update",
                                               "transcript-update"}));
  for (const Json& update : of("transcript-update")) EXPECT_EQ(update["text"], "words from the processor");
  EXPECT_EQ(lines_starting(helper_log(), "start "), 2u);
  EXPECT_EQ(status_->read(),
            (whisper::EngineState{"cpu", std::nullopt, "gpu_failed", "tiny"}));
}

TEST_F(LiveWorkerOnWhisper, a_recording_s_chunks_on_the_processor_run_on_one_state_freed_with_the_model) {
  ScopedEnv calls("WHISPER_STAND_IN_CALLS", (work_ / "calls.txt").string());
  ScopedEnv crash("OSSORY_STAND_IN_CRASH_AT", "1");  // the model moves to the processor on the first chunk
  ASSERT_TRUE(whisper::load_whisper_model(*engine_, "tiny"));
  run(chunks({0.0, 2.0, 4.0, 6.0}));

  EXPECT_EQ(of("transcript-update").size(), 4u);
  EXPECT_EQ(lines_starting(work_ / "calls.txt", "full "), 4u);
  EXPECT_EQ(lines_starting(work_ / "calls.txt", "init_state "), 1u);
  EXPECT_EQ(lines_starting(work_ / "calls.txt", "free_state "), 0u);
  ASSERT_TRUE(whisper::unload_whisper_model(*engine_));
  EXPECT_EQ(lines_starting(work_ / "calls.txt", "free_state "), 1u);
}

// Chunks that waited together are heard in one run for each source, and each keeps its own line
// with its own words and times; while the echo guard checks the microphone against the computer's
// sound, an echo heard on the microphone before its original came is known as one. A backlog
// longer than one window takes as many runs as it fills.
TEST_F(LiveWorkerOnWhisper, chunks_that_wait_together_are_heard_in_one_run_per_source_and_keep_their_own_lines) {
  ScopedEnv calls("WHISPER_STAND_IN_CALLS", (work_ / "calls.txt").string());
  // The stand-in shares a run's audio evenly among its segments: one word for each second here.
  ScopedEnv script("WHISPER_STAND_IN_SCRIPT", "one|two|three");
  ScopedEnv no_helper("TOVRINAX_OSSORY_CUDA", std::nullopt);
  ASSERT_TRUE(whisper::load_whisper_model(*engine_, "tiny"));
  using audio::DeviceType;
  using Line = std::tuple<std::string, std::string, double, double>;
  const std::vector<Line> mic{{"mic", "one", 0.0, 1.0}, {"mic", "two", 2.5, 3.5}, {"mic", "three", 5.0, 6.0}};
  const std::vector<Line> system{{"system", "one", 1.2, 2.2}, {"system", "two", 3.7, 4.7}, {"system", "three", 6.2, 7.2}};
  for (bool echo_guard : {false, true}) {
    audio::recording_session(*app_).echo_guard_active = echo_guard;
    std::filesystem::remove(work_ / "calls.txt");
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    work({speech(1, 0.0, 1.0), speech(2, 1.2, 1.0, DeviceType::System), speech(3, 2.5, 1.0),
          speech(4, 3.7, 1.0, DeviceType::System), speech(5, 5.0, 1.0), speech(6, 6.2, 1.0, DeviceType::System)});

    // Three pieces of a second with two gaps of half a second in each run.
    EXPECT_EQ(runs_of(work_ / "calls.txt"), (std::vector<int>{64000, 64000}));
    // The two sources' lines come in the order their runs end.
    std::vector<Line> lines;
    for (const Json& update : of("transcript-update"))
      lines.emplace_back(update["speaker_key"], update["text"], update["audio_start_time"], update["audio_end_time"]);
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return std::get<0>(a) < std::get<0>(b); });
    // The microphone's "three" lies within the guard's 3 s of the computer's: taken for its echo
    // (words under four characters never are).
    std::vector<Line> wanted = mic;
    if (echo_guard) wanted.pop_back();
    wanted.insert(wanted.end(), system.begin(), system.end());
    EXPECT_EQ(lines, wanted) << "echo guard " << echo_guard;
  }
  audio::recording_session(*app_).echo_guard_active = false;

  // Ten chunks of 3 s: eight fill a window with their gaps, the other two take a run of their own.
  std::filesystem::remove(work_ / "calls.txt");
  std::vector<SpeechChunk> many;
  for (std::uint64_t i = 0; i < 10; ++i) many.push_back(speech(10 + i, 4.0 * static_cast<double>(i), 3.0));
  work(std::move(many));
  EXPECT_EQ(runs_of(work_ / "calls.txt"), (std::vector<int>{8 * 48000 + 7 * 8000, 2 * 48000 + 8000}));
}

// Both sources talking at once: each is heard by a run of its own beside the other's, so the
// second line does not wait a run for the first; every chunk gives its one line. An echo on the
// microphone whose original is still being heard waits for that text: the computer's chunk of 31 s
// takes two windows, twice the microphone's run, and its text is known before the microphone's
// line is given.
TEST_F(LiveWorkerOnWhisper, two_sources_talking_at_once_are_heard_side_by_side_and_an_echo_waits_for_its_original) {
  ScopedEnv calls("WHISPER_STAND_IN_CALLS", (work_ / "calls.txt").string());
  // Three segments a window, so that each piece of a run gets words.
  ScopedEnv script("WHISPER_STAND_IN_SCRIPT", "the budget|is ready|for March");
  ScopedEnv slow("WHISPER_STAND_IN_STEP_MS", "400");  // four steps: 1.6 s a window
  ScopedEnv no_helper("TOVRINAX_OSSORY_CUDA", std::nullopt);
  ASSERT_TRUE(whisper::load_whisper_model(*engine_, "tiny"));
  using audio::DeviceType;
  // The runs in the order of their sample counts: two that start together write them in either.
  const auto runs = [&] {
    auto counts = runs_of(work_ / "calls.txt");
    std::sort(counts.begin(), counts.end());
    return counts;
  };

  audio::recording_session(*app_).echo_guard_active = false;
  work({speech(1, 0.0, 2.0), speech(2, 0.5, 2.0, DeviceType::System), speech(3, 3.0, 2.0)});
  // The microphone's two chunks in one run (with the half second between them), the computer's in
  // another beside it.
  EXPECT_EQ(runs(), (std::vector<int>{32000, 72000}));
  {
    std::lock_guard lock(mutex_);
    std::vector<std::string> speakers;
    for (const auto& [name, payload] : events_)
      if (name == "transcript-update") speakers.push_back(payload["speaker_key"]);
    std::sort(speakers.begin(), speakers.end());
    EXPECT_EQ(speakers, (std::vector<std::string>{"mic", "mic", "system"}));
    // One run after the other, the lines would lie a whole run (1.6 s) apart.
    ASSERT_EQ(line_times_.size(), 3u);
    EXPECT_LT(line_times_.back() - line_times_.front(), 800ms);
    events_.clear();
    line_times_.clear();
  }

  // Of three threads the run that starts beside the other's takes two, half rounded up: on one,
  // a real model's run took half as long again.
  {
    std::filesystem::remove(work_ / "calls.txt");
    auto [sender, receiver] = make_channel<SpeechChunk>();
    sender.send(speech(6, 0.0, 2.0));
    sender.send(speech(7, 0.5, 2.0, DeviceType::System));
    { auto closed = std::move(sender); }
    WorkerQueue queue(std::move(receiver));
    WorkerCounters counters;
    transcribe_live({.engine = TranscriptionEngine{engine_, nullptr}, .threads = 3}, queue, counters);
    auto threads = runs_of(work_ / "calls.txt", "threads=");
    std::sort(threads.begin(), threads.end());
    EXPECT_EQ(threads, (std::vector<int>{2, 3}));
  }

  audio::recording_session(*app_).echo_guard_active = true;
  std::filesystem::remove(work_ / "calls.txt");
  work({speech(4, 0.0, 31.0, DeviceType::System), speech(5, 10.0, 2.0)});
  EXPECT_EQ(runs(), (std::vector<int>{32000, 496000}));
  const auto lines = of("transcript-update");
  ASSERT_EQ(lines.size(), 1u) << Json(lines).dump();
  EXPECT_EQ(lines[0]["speaker_key"], "system");
  audio::recording_session(*app_).echo_guard_active = false;
}

// A guess of a speech's end that comes while nothing else waits is heard ahead of the speech: if
// the guess holds, the speech's line is that run's text, without a run of its own; if the speech
// went on, or its chunk is taken together with the guess, the chunk is heard as ever. Guesses are
// no chunks: the task waits for none of them and counts none lost.
TEST_F(LiveWorkerOnWhisper, a_guess_of_a_speech_end_is_heard_ahead_and_its_text_kept_only_for_that_speech) {
  ScopedEnv calls("WHISPER_STAND_IN_CALLS", (work_ / "calls.txt").string());
  ScopedEnv script("WHISPER_STAND_IN_SCRIPT", "the budget is ready");
  ScopedEnv no_helper("TOVRINAX_OSSORY_CUDA", std::nullopt);
  ASSERT_TRUE(whisper::load_whisper_model(*engine_, "tiny"));
  std::atomic<int> losses = 0;
  app_->events().listen("transcript-chunk-loss-detected", [&](const Json&) { ++losses; });
  auto guess = [](double time, double seconds, double end) {
    SpeechChunk chunk = speech(0, time, seconds);
    chunk.guess = true;
    chunk.guess_end = end;
    return chunk;
  };
  SpeechChunk goes_on;
  goes_on.guess = true;
  goes_on.samples.clear();
  // The runs so far, once there are `count`.
  auto runs_when = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + tovrinax::testing::scaled(30s);
    while (runs_of(work_ / "calls.txt").size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return runs_of(work_ / "calls.txt");
  };
  // The lines so far, once there are `count`.
  auto lines_when = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + tovrinax::testing::scaled(30s);
    while (of("transcript-update").size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return of("transcript-update");
  };

  // A recording's transcription task on the chunks `receiver` gives.
  whisper::EngineHandle engine = engine_;
  auto start_task = [&](Receiver<SpeechChunk> receiver) {
    return start_transcription_task(
        *app_, std::move(receiver),
        [engine](App&) -> std::expected<TranscriptionEngine, std::string> { return TranscriptionEngine{engine, nullptr}; },
        run_transcription_worker);
  };
  auto [sender, receiver] = make_channel<SpeechChunk>();
  auto task = start_task(std::move(receiver));
  // The guess holds: 1 s heard ahead, the speech of 1.4 s takes no run.
  sender.send(guess(0.0, 1.0, 1.4));
  EXPECT_EQ(runs_when(1), (std::vector<int>{16000}));
  sender.send(speech(1, 0.0, 1.4));
  // The speech went on after the guess: its chunk of 2.5 s is heard.
  sender.send(guess(3.0, 1.0, 4.4));
  EXPECT_EQ(runs_when(2), (std::vector<int>{16000, 16000}));
  sender.send(std::move(goes_on));
  sender.send(speech(2, 3.0, 2.5));
  EXPECT_EQ(runs_when(3), (std::vector<int>{16000, 16000, 40000}));
  { auto closed = std::move(sender); }
  ASSERT_EQ(task.ended.wait_for(tovrinax::testing::scaled(60s)), std::future_status::ready);
  EXPECT_EQ(runs_of(work_ / "calls.txt"), (std::vector<int>{16000, 16000, 40000}));

  // A guess taken with its chunk: the chunk's run alone.
  std::filesystem::remove(work_ / "calls.txt");
  std::vector<SpeechChunk> waiting;
  waiting.push_back(guess(6.0, 1.0, 7.4));
  waiting.push_back(speech(3, 6.0, 1.4));
  work(std::move(waiting));
  EXPECT_EQ(runs_of(work_ / "calls.txt"), (std::vector<int>{22400}));

  std::vector<std::tuple<std::string, double, double>> lines;
  for (const Json& update : of("transcript-update"))
    lines.emplace_back(update["text"], update["audio_start_time"], update["audio_end_time"]);
  EXPECT_EQ(lines, (std::vector<std::tuple<std::string, double, double>>{
                       {"the budget is ready", 0.0, 1.4}, {"the budget is ready", 3.0, 5.5}, {"the budget is ready", 6.0, 7.4}}));
  EXPECT_EQ(losses.load(), 0);

  // The guessed speech's chunk, and the next speech's guess behind it, both handed over while the
  // run ahead is on: that run's text is the chunk's line, the chunk is not heard again.
  {
    std::filesystem::remove(work_ / "calls.txt");
    ScopedEnv steps("WHISPER_STAND_IN_STEP_MS", "300");  // 1.2 s a run
    auto [next_sender, next_receiver] = make_channel<SpeechChunk>();
    auto next = start_task(std::move(next_receiver));
    next_sender.send(guess(20.0, 1.0, 21.4));
    EXPECT_EQ(runs_when(1), (std::vector<int>{16000}));
    next_sender.send(speech(6, 20.0, 1.4));
    next_sender.send(guess(23.0, 1.0, 24.4));
    const auto heard = lines_when(4);
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[3]["audio_end_time"], 21.4);
    const auto runs = runs_of(work_ / "calls.txt");
    EXPECT_EQ(std::ranges::count(runs, 22400), 0) << "the chunk was heard again";
    { auto closed = std::move(next_sender); }
    ASSERT_EQ(next.ended.wait_for(tovrinax::testing::scaled(60s)), std::future_status::ready);
  }

  // Runs as slow as a busy machine's (1.6 s): a guess after one is not heard ahead, since a guess
  // the speech goes on after would keep its chunk waiting for an encoder that cannot be stopped.
  std::filesystem::remove(work_ / "calls.txt");
  ScopedEnv slow("WHISPER_STAND_IN_STEP_MS", "400");
  auto [busy_sender, busy_receiver] = make_channel<SpeechChunk>();
  auto busy = start_task(std::move(busy_receiver));
  busy_sender.send(speech(4, 10.0, 1.0));
  ASSERT_EQ(lines_when(5).size(), 5u);
  busy_sender.send(guess(12.0, 1.0, 13.4));
  busy_sender.send(speech(5, 12.0, 1.4));
  { auto closed = std::move(busy_sender); }
  ASSERT_EQ(busy.ended.wait_for(tovrinax::testing::scaled(60s)), std::future_status::ready);
  EXPECT_EQ(runs_of(work_ / "calls.txt"), (std::vector<int>{16000, 22400}));
}

TEST_F(LiveWorkerOnWhisper, a_model_that_cannot_move_to_the_processor_fails_each_chunk_without_ending_the_worker) {
  ScopedEnv crash("OSSORY_STAND_IN_CRASH_AT", "1");
  ASSERT_TRUE(whisper::load_whisper_model(*engine_, "tiny"));  // the helper needs no whisper.cpp of ours
  TempDir empty;
  ScopedEnv no_library("TOVRINAX_WHISPER_DIR", empty.path().string());
  tovrinax::testing::CapturedLog log;
  run(chunks({0.0, 2.0}));

  EXPECT_EQ(names(), (std::vector<std::string>{"transcription-error", "transcription-warning", "transcription-error",
                                               "transcription-warning"}));
  auto errors = of("transcription-error");
  const std::string text = errors[0]["error"].get<std::string>();
  // The page is told that the model cannot run here and what to do, never whisper.cpp's English.
  EXPECT_EQ(text, "Transcription engine failed: " + lookup_message(InterfaceLanguage::zh_tw, "asr.whisperUnavailable", {{"model", "tiny"}}));
  // The page's sentence is worded in the interface language around the engine's reason.
  EXPECT_EQ(errors[0]["userMessage"],
            "轉錄失敗：" + text.substr(std::string_view("Transcription engine failed: ").size()));
  EXPECT_EQ(errors[0]["phase"], "active");
  EXPECT_EQ(of("transcription-warning")[0], Json(text));
  // The log has the failure once a chunk, its prefix once.
  EXPECT_EQ(log.count("WARN", "app_lib::audio::transcription::worker", text), 2u);
  EXPECT_EQ(log.count("WARN", "app_lib::audio::transcription::worker", "failed: Transcription engine failed"), 0u);
  // One restart for each chunk: the second chunk found the count at 1 and restarted once more.
  EXPECT_EQ(lines_starting(helper_log(), "start "), 3u);
  EXPECT_EQ(engine_->gpu_restart_count, 2u);
}

// A chunk shorter than whisper hears (above the pipeline's floor, under a tenth of a second) is told
// to the page as the speech helper's short chunk is, in the interface language with its counts
// written as the language writes them, and counted as too short rather than as the engine failing,
// where whisper's English "Audio too short: …" stood inside the translated sentence and warned too.
TEST_F(LiveWorkerOnWhisper, a_chunk_too_short_for_whisper_is_told_in_the_interface_language) {
  ASSERT_TRUE(whisper::load_whisper_model(*engine_, "tiny"));
  const std::pair<InterfaceLanguage, std::string> cases[] = {
      {InterfaceLanguage::de, "Transkription fehlgeschlagen: Die Aufnahme ist zu kurz: 1.000 Abtastwerte (mindestens 1.600)"},
      {InterfaceLanguage::ko, "받아쓰기 실패: 오디오가 너무 짧습니다: 샘플 1,000개(최소 1,600개)"},
  };
  for (const auto& [language, said] : cases) {
    SCOPED_TRACE(std::string(interface_language_code(language)));
    set_interface_language(*app_, language);
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    run({speech(1, 0.0, 1000.0 / 16000)});

    EXPECT_EQ(names(), std::vector<std::string>{"transcription-error"});
    auto errors = of("transcription-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error"], "Audio too short: 1000 samples (minimum 1600)");
    EXPECT_EQ(errors[0]["userMessage"], said);
  }
}

// The model's file gone (deleted, a disk taken away) or spoilt while the GPU helper held the model:
// the processor cannot take it over, and the page reads which model, where its file is and what to
// do, in the interface language, where the loader's English ("Failed to open model file: No such
// file or directory", "Invalid model file: missing GGML/GGUF magic number") stood inside the
// translated sentence.
TEST_F(LiveWorkerOnWhisper, a_model_file_gone_or_spoilt_when_the_processor_takes_over_is_told_in_the_interface_language) {
  ScopedEnv crash("OSSORY_STAND_IN_CRASH_AT", "1");
  const fs::path file = models_ / "whisper.cpp" / "ggml-tiny.bin";
  const std::string said = "音声モデル「tiny」を読み込めませんでした：ファイル " + file.string() +
                           " を読み取れません。「設定 → 録音と文字起こし」でもう一度ダウンロードするか、別のモデルを選んでください。";
  set_interface_language(*app_, InterfaceLanguage::ja);
  const std::function<void()> spoil[] = {
      [&] { fs::remove(file); },
      [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(2 * mib, 'x'); },
  };
  for (std::size_t i = 0; i < std::size(spoil); ++i) {
    SCOPED_TRACE(i);
    whisper::test_files::write_model(file, 66 * mib);
    ASSERT_TRUE(whisper::load_whisper_model(*engine_, "tiny"));
    spoil[i]();
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    run(chunks({0.0}));

    auto errors = of("transcription-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error"], "Transcription engine failed: " + said);
    EXPECT_EQ(errors[0]["userMessage"], "文字起こしに失敗しました：" + said);
    EXPECT_TRUE(of("transcript-update").empty());
  }
}

}  // namespace
}  // namespace tovrinax::transcription

#include "text/messages.hpp"
#include "transcription/live_worker.hpp"
#include "transcription/task.hpp"

#include "audio/recording/recording_session.hpp"
#include "testing/headless_app.hpp"
#include "testing/slowdown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

namespace tovrinax::transcription {
namespace {

using namespace std::chrono_literals;

// A recogniser that answers from a script keyed by the chunk's first sample.
class ScriptedProvider : public SpeechProvider {
 public:
  TranscriptionOutcome transcribe(std::span<const float> samples, const std::optional<std::string>&) override {
    if (samples.size() < min_transcription_samples)
      return std::unexpected(TranscriptionError::audio_too_short(samples.size(), min_transcription_samples));
    // Like the helper's provider, one without its model loads it again before it transcribes.
    if (!loaded) {
      if (reload_fails) return std::unexpected(TranscriptionError::engine_failed("the model could not be loaded"));
      loaded = true;
    }
    int key = static_cast<int>(std::lround(samples[samples.size() / 2]));
    if (key == 9) return std::unexpected(TranscriptionError::engine_failed("decoder broke"));
    static const char* const texts[] = {"  ", "hello there everyone", "good morning to all", "hello there everyone"};
    return TranscriptionResult{texts[key % 4], key == 2 ? std::optional<float>(0.5f) : std::nullopt, false};
  }
  bool is_model_loaded() override { return loaded; }
  bool loaded = true;
  bool reload_fails = false;
  std::string model_id() override { return "scripted"; }
  std::string_view engine_name() const override { return "scripted"; }
};

SpeechChunk chunk(int key, std::size_t count, double time, audio::DeviceType source = audio::DeviceType::Microphone,
                  std::uint32_t rate = 16000) {
  SpeechChunk made;
  made.samples.assign(count, static_cast<float>(key));
  made.chunk_id = static_cast<std::uint64_t>(key);
  made.time = time;
  made.sample_rate = rate;
  made.source = source;
  return made;
}

class TranscriptionTaskTest : public ::testing::Test {
 protected:
  TranscriptionTaskTest() {
    for (EventName name : std::initializer_list<EventName>{
             "transcription-error", "transcription-queue-complete", "transcript-chunk-loss-detected", "transcript-update",
             "speech-detected", "transcription-warning", "transcription-progress", "transcription-backlog"})
      app_->events().listen(name, [this, name](const Json& payload) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(name.str(), payload);
      });
    session().echo_guard_active = true;
  }
  ~TranscriptionTaskTest() override { app_->runtime().stop(); }
  // The switches of the recording the chunks come from.
  audio::RecordingSession& session() { return audio::recording_session(*app_); }
  // Runs a task over `chunks` to its end.
  void run(std::vector<SpeechChunk> chunks, EngineStart start, LiveWorker worker = run_transcription_worker) {
    auto [sender, receiver] = make_channel<SpeechChunk>();
    for (auto& c : chunks) sender.send(std::move(c));
    { auto closed = std::move(sender); }
    auto task = start_transcription_task(*app_, std::move(receiver), std::move(start), std::move(worker));
    ASSERT_EQ(task.ended.wait_for(tovrinax::testing::scaled(20s)), std::future_status::ready);
  }
  static EngineStart provider_engine() {
    return [](App&) -> std::expected<TranscriptionEngine, std::string> {
      return TranscriptionEngine{nullptr, std::make_shared<ScriptedProvider>()};
    };
  }
  std::vector<Json> of(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<Json> found;
    for (const auto& [event, payload] : events_)
      if (event == name) found.push_back(payload);
    return found;
  }

  std::shared_ptr<App> app_ = tovrinax::testing::make_test_app();
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

TEST(ChunkDuration, truncated_milliseconds_with_a_zero_rate_taken_as_one) {
  EXPECT_EQ(chunk_duration_ms(chunk(0, 16000, 0)), 1000u);
  EXPECT_EQ(chunk_duration_ms(chunk(0, 1601, 0)), 100u);
  EXPECT_EQ(chunk_duration_ms(chunk(0, 480, 0, audio::DeviceType::Microphone, 48000)), 10u);
  EXPECT_EQ(chunk_duration_ms(chunk(0, 3, 0, audio::DeviceType::Microphone, 0)), 3000u);
  EXPECT_EQ(chunk_duration_ms(chunk(0, 0, 0)), 0u);
}

TEST_F(TranscriptionTaskTest, chunks_become_segments_and_every_one_is_completed) {
  run({chunk(1, 16000, 0.0, audio::DeviceType::System),  // remembered system text
       chunk(3, 16000, 0.5),                               // the same on the microphone: an echo
       chunk(2, 32000, 2.0),                               // a new sentence
       chunk(0, 16000, 4.0),                               // nothing heard
       chunk(1, 1000, 5.0),                                // too short
       chunk(9, 16000, 6.0),                               // the engine fails
       chunk(2, 96000, 7.0, audio::DeviceType::Microphone, 48000)},
      provider_engine());

  auto updates = of("transcript-update");
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0]["text"], "hello there everyone");
  EXPECT_EQ(updates[0]["speaker_key"], "system");
  EXPECT_NEAR(updates[0]["confidence"].get<double>(), 0.85, 1e-6);
  EXPECT_EQ(updates[1]["text"], "good morning to all");
  EXPECT_EQ(updates[1]["speaker_key"], "mic");
  EXPECT_EQ(updates[1]["source"], "Audio");
  EXPECT_EQ(updates[1]["confidence"].get<double>(), 0.5);
  EXPECT_EQ(updates[1]["audio_start_time"].get<double>(), 2.0);
  EXPECT_EQ(updates[1]["audio_end_time"].get<double>(), 4.0);
  EXPECT_EQ(updates[1]["sequence_id"].get<std::uint64_t>(), updates[0]["sequence_id"].get<std::uint64_t>() + 1);
  // Timed from the chunk as it came, before it was resampled.
  EXPECT_EQ(updates[2]["duration"].get<double>(), 2.0);
  EXPECT_EQ(of("speech-detected").size(), 1u);

  auto errors = of("transcription-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["error"], "Audio too short: 1000 samples (minimum 1600)");
  EXPECT_EQ(errors[1]["error"], "Transcription engine failed: decoder broke");
  EXPECT_EQ(errors[1]["userMessage"], "轉錄失敗：decoder broke");
  EXPECT_EQ(of("transcription-warning"), std::vector<Json>{Json("Transcription engine failed: decoder broke")});

  EXPECT_EQ(of("transcription-queue-complete"),
            std::vector<Json>{(Json{{"total_chunks", 7}, {"message", "7 chunks queued for processing - waiting for completion"}})});
  EXPECT_TRUE(of("transcript-chunk-loss-detected").empty());
  auto progress = of("transcription-progress");
  ASSERT_EQ(progress.size(), 7u);
  EXPECT_EQ(progress.back()["chunks_completed"], 7);
  EXPECT_EQ(progress.back()["progress_percentage"], 100);
  EXPECT_EQ(write_json(of("transcription-backlog").back()), R"({"pending":0,"seconds":0,"lag_seconds":0.0})");
  EXPECT_EQ(session().transcription_backlog(), 0u);
}

TEST_F(TranscriptionTaskTest, an_engine_that_cannot_start_is_reported_once_and_nothing_is_forwarded) {
  bool worker_started = false;
  run({chunk(1, 16000, 0.0)},
      [](App&) -> std::expected<TranscriptionEngine, std::string> { return std::unexpected(std::string("no model")); },
      [&](App&, std::shared_ptr<WorkerQueue>, std::shared_ptr<WorkerCounters>, TranscriptionEngine, int) {
        worker_started = true;
      });
  EXPECT_FALSE(worker_started);
  EXPECT_EQ(of("transcription-error"),
            std::vector<Json>{(Json{{"error", "no model"},
                                    {"userMessage", app_text(*app_, "asr.engineNotice")},
                                    {"actionable", true},
                                    {"phase", "active"}})});
  EXPECT_TRUE(of("transcription-queue-complete").empty());
  EXPECT_TRUE(of("transcription-backlog").empty());
}

TEST(WaitingChunks, the_lag_runs_from_the_oldest_chunk_still_waiting) {
  WaitingChunks waiting;
  auto start = WaitingChunks::Clock::now();
  EXPECT_EQ(waiting.lag(start), 0ms);
  waiting.handed_over(10, start);
  waiting.handed_over(11, start + 1s);
  waiting.handed_over(12, start + 3s);
  EXPECT_EQ(waiting.lag(start + 4s), 4000ms);
  waiting.finished(11);  // a later one first: the oldest still waits
  EXPECT_EQ(waiting.lag(start + 4s), 4000ms);
  waiting.finished(10);  // the oldest: the one left has waited since 3 s
  EXPECT_EQ(waiting.lag(start + 5s), 2000ms);
  waiting.finished(12);
  EXPECT_EQ(waiting.lag(start + 6s), 0ms);
  waiting.finished(12);  // nothing left: still none
  waiting.handed_over(13, start + 7s);
  EXPECT_EQ(waiting.lag(start + 6s), 0ms);  // a moment before the hand-over counts as none
  EXPECT_EQ(waiting.lag(start + 7500ms), 500ms);
}

TEST_F(TranscriptionTaskTest, the_backlog_tells_how_long_the_oldest_waiting_chunk_has_waited) {
  run({chunk(1, 16000, 0.0), chunk(2, 16000, 1.0)}, provider_engine(),
      [](App& app, std::shared_ptr<WorkerQueue> queue, std::shared_ptr<WorkerCounters> counters, TranscriptionEngine,
         int) {
        // Both chunks handed over, then the first one takes long.
        std::lock_guard lock(queue->lock);
        ASSERT_TRUE(queue->chunks.recv_for(5s));
        ASSERT_TRUE(queue->chunks.recv_for(5s));
        std::this_thread::sleep_for(400ms);
        complete_worker_chunk(app, *counters, 1, 1000);
        complete_worker_chunk(app, *counters, 2, 1000);
      });
  auto backlog = of("transcription-backlog");
  ASSERT_EQ(backlog.size(), 4u);  // two handed over, two finished
  EXPECT_EQ(backlog[2]["pending"], 1);
  EXPECT_GE(backlog[2]["lag_seconds"].get<double>(), 0.4);  // the second one waited through the first
  EXPECT_EQ(backlog[3]["pending"], 0);
  EXPECT_EQ(backlog[3]["lag_seconds"].get<double>(), 0.0);
}

TEST_F(TranscriptionTaskTest, a_worker_that_dies_leaves_its_chunks_reported_as_lost) {
  std::vector<SpeechChunk> chunks;
  for (int i = 0; i < 5; ++i) chunks.push_back(chunk(2, 16000, i));
  auto started = std::chrono::steady_clock::now();
  run(std::move(chunks), provider_engine(),
      [](App& app, std::shared_ptr<WorkerQueue> queue, std::shared_ptr<WorkerCounters> counters, TranscriptionEngine,
         int) {
        // Takes every chunk but finishes only three, then fails.
        for (int taken = 0; taken < 5; ++taken) {
          std::lock_guard lock(queue->lock);
          if (!queue->chunks.recv_for(tovrinax::testing::scaled(5s))) break;
          if (taken < 3) complete_worker_chunk(app, *counters, 2, 1000);
        }
        throw std::runtime_error("worker died");
      });
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);  // the counters were given time to agree
  EXPECT_EQ(of("transcript-chunk-loss-detected"),
            std::vector<Json>{(Json{{"chunks_queued", 5},
                                    {"chunks_completed", 3},
                                    {"chunks_lost", 2},
                                    {"message", "Some transcript chunks may have been lost during shutdown"}})});
}

TEST_F(TranscriptionTaskTest, record_only_takes_the_chunks_without_an_engine_or_events) {
  session().record_only_active = true;
  session().set_transcription_backlog(4);
  bool engine_started = false;
  run({chunk(1, 16000, 0.0), chunk(2, 16000, 1.0)}, [&](App&) -> std::expected<TranscriptionEngine, std::string> {
    engine_started = true;
    return std::unexpected(std::string("unused"));
  });
  EXPECT_FALSE(engine_started);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(session().transcription_backlog(), 0u);
}

TEST_F(TranscriptionTaskTest, no_chunk_at_all_completes_with_zero) {
  run({}, provider_engine());
  EXPECT_EQ(of("transcription-queue-complete"),
            std::vector<Json>{(Json{{"total_chunks", 0}, {"message", "0 chunks queued for processing - waiting for completion"}})});
  EXPECT_TRUE(of("transcript-chunk-loss-detected").empty());
}

TEST_F(TranscriptionTaskTest, in_person_microphone_speech_has_no_known_speaker) {
  session().in_person = true;
  run({chunk(2, 16000, 0.0), chunk(1, 16000, 1.0, audio::DeviceType::System)}, provider_engine());
  auto updates = of("transcript-update");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]["speaker_key"], "mic:unknown");
  EXPECT_EQ(updates[1]["speaker_key"], "system");
}

// The page's sentence of a chunk the recogniser could not hear is in the interface language from
// its first word to its last (the recogniser's own reason as it gave it), where the failure's
// English "Transcription engine failed: " or "Audio too short: " stood inside the translated
// sentence, its counts written as the language writes numbers, and an engine's failure says
// "failed" once, before the engine's reason; the error beside it stays the one the log and the
// callers read, in plain figures.
TEST_F(TranscriptionTaskTest, a_chunk_that_fails_is_told_to_the_page_in_the_interface_language) {
  struct Case {
    InterfaceLanguage language;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {InterfaceLanguage::ja,
       {"文字起こしに失敗しました：音声が短すぎます：1,000 サンプル（最小 1,600）",
        "文字起こしに失敗しました：decoder broke"}},
      {InterfaceLanguage::de,
       {"Transkription fehlgeschlagen: Die Aufnahme ist zu kurz: 1.000 Abtastwerte (mindestens 1.600)",
        "Transkription fehlgeschlagen: decoder broke"}},
      {InterfaceLanguage::en,
       {"Transcription failed: Audio too short: 1,000 samples (minimum 1,600)",
        "Transcription failed: decoder broke"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(interface_language_code(c.language)));
    set_interface_language(*app_, c.language);
    events_.clear();
    run({chunk(1, 1000, 0.0), chunk(9, 16000, 1.0)}, provider_engine());
    auto errors = of("transcription-error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]["error"], "Audio too short: 1000 samples (minimum 1600)");
    EXPECT_EQ(errors[1]["error"], "Transcription engine failed: decoder broke");
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(errors[i]["userMessage"], c.said[i]);
      EXPECT_EQ(errors[i]["phase"], "active");
    }
  }
}

TEST_F(TranscriptionTaskTest, a_provider_that_lost_its_model_loads_it_again_and_a_failed_load_is_reported_every_chunk) {
  // Unloaded under the recording (a settings change, a helper that ended): the next chunk reloads.
  run({chunk(2, 16000, 0.0), chunk(1, 16000, 1.0)}, [](App&) -> std::expected<TranscriptionEngine, std::string> {
    auto provider = std::make_shared<ScriptedProvider>();
    provider->loaded = false;
    return TranscriptionEngine{nullptr, provider};
  });
  EXPECT_EQ(of("transcript-update").size(), 2u);
  EXPECT_TRUE(of("transcription-error").empty());

  // A reload that keeps failing is said for every chunk it costs; each chunk still completes.
  events_.clear();
  run({chunk(2, 16000, 0.0), chunk(1, 16000, 1.0)}, [](App&) -> std::expected<TranscriptionEngine, std::string> {
    auto provider = std::make_shared<ScriptedProvider>();
    provider->loaded = false;
    provider->reload_fails = true;
    return TranscriptionEngine{nullptr, provider};
  });
  EXPECT_TRUE(of("transcript-update").empty());
  auto errors = of("transcription-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["error"], "Transcription engine failed: the model could not be loaded");
  EXPECT_EQ(errors[0]["phase"], "active");
  EXPECT_EQ(of("transcription-progress").size(), 2u);
  EXPECT_TRUE(of("transcript-chunk-loss-detected").empty());
}

}  // namespace
}  // namespace tovrinax::transcription

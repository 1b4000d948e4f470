/*
 * Checks to the character what transcription reports: the JSON of the backlog event and the log
 * lines of the worker summaries. The backlog test listens on a test app's events and compares each
 * payload right after the call that sent it. The summary tests open a log capture, log made-up
 * stats and then count matching lines by level and target. A change of wording, field order or
 * rounding in the tested functions therefore fails here.
 */
#include "transcription/worker.hpp"
#include "transcription/live_worker.hpp"

#include "testing/headless_app.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace tovrinax::transcription {
namespace {

using namespace std::chrono_literals;
using tovrinax::testing::CapturedLog;

constexpr std::string_view target = "app_lib::audio::transcription::worker";

TEST(TranscriptionBacklog, SecondsAreWholeSecondsRoundedDownAndTheLagTenths) {
  auto app = tovrinax::testing::make_test_app();
  std::vector<Json> payloads;
  // The payload is read straight after the emitting call, so the listener has to run before that
  // call returns.
  app->events().listen("transcription-backlog", [&](const Json& payload) { payloads.push_back(payload); });
  using std::chrono::milliseconds;
  // Both conversions cut and do not round: 999 ms is 0 seconds, 61999 ms is 61, and a lag of 1299
  // ms is 1.2 rather than 1.3. A negative lag, here -5 ms, has to come out as 0.0.
  const std::tuple<std::uint64_t, std::uint64_t, milliseconds, std::string> cases[] = {
      {3, 999, milliseconds{1299}, R"({"pending":3,"seconds":0,"lag_seconds":1.2})"},
      {0, 1000, milliseconds{0}, R"({"pending":0,"seconds":1,"lag_seconds":0.0})"},
      {2, 61999, milliseconds{61999}, R"({"pending":2,"seconds":61,"lag_seconds":61.9})"},
      {1, 500, milliseconds{-5}, R"({"pending":1,"seconds":0,"lag_seconds":0.0})"},
  };
  for (const auto& [pending, pending_ms, lag, expected] : cases) {
    emit_transcription_backlog(*app, pending, pending_ms, lag);
    // Asserted rather than expected, because back() on an empty vector is undefined.
    ASSERT_FALSE(payloads.empty());
    EXPECT_EQ(write_json(payloads.back()), expected);
  }
  EXPECT_EQ(payloads.size(), 4u);
}

TEST(TranscriptionWorkerSummary, FinalSummaryAddsTheFailuresLineOnlyWhenAChunkFailed) {
  CapturedLog log;
  // With a confidence_count of 0 the average still has to print as a number, 0.00.
  log_transcription_worker_summary(TranscriptionWorkerStats{}, true);
  EXPECT_EQ(log.count("INFO", target,
                      "transcription worker final summary queued=0 completed=0 emitted=0 empty=0 echo_text_dropped=0 "
                      "too_short=0 failed=0 model_not_loaded_failures=0 engine_failures=0 "
                      "unsupported_language_failures=0 speech_detected_emit_failures=0 "
                      "transcript_update_emit_failures=0 max_queue_depth=0 processing_ms=0 confidence_average=0.00 "
                      "confidence_count=0"),
            1u);
  EXPECT_EQ(log.count("WARN", target, "transcription worker final failures="), 0u);

  // The processing time is 1500.999999 ms and has to print as 1500, cut to whole milliseconds; the
  // average is 1.5 / 2 = 0.75.
  TranscriptionWorkerStats stats{.queued = 12, .completed = 11, .emitted = 9, .empty = 1, .echo_text_dropped = 3,
                                 .too_short = 4, .failed = 2, .model_not_loaded_failures = 1, .engine_failures = 1,
                                 .unsupported_language_failures = 0, .speech_detected_emit_failures = 5,
                                 .transcript_update_emit_failures = 6, .max_queue_depth = 7, .confidence_sum = 1.5,
                                 .confidence_count = 2, .processing_time = 1s + 500999999ns};
  log_transcription_worker_summary(stats, true);
  EXPECT_EQ(log.count("INFO", target,
                      "transcription worker final summary queued=12 completed=11 emitted=9 empty=1 "
                      "echo_text_dropped=3 too_short=4 failed=2 model_not_loaded_failures=1 engine_failures=1 "
                      "unsupported_language_failures=0 speech_detected_emit_failures=5 "
                      "transcript_update_emit_failures=6 max_queue_depth=7 processing_ms=1500 "
                      "confidence_average=0.75 confidence_count=2"),
            1u);
  EXPECT_EQ(log.count("WARN", target,
                      "transcription worker final failures=2 model_not_loaded_failures=1 engine_failures=1 "
                      "unsupported_language_failures=0 speech_detected_emit_failures=5 "
                      "transcript_update_emit_failures=6 queued=12 completed=11"),
            1u);
  // The failures line follows its summary.
  std::string text = log.text();
  // A missing summary gives npos and fails this check. A missing failures line would give npos and
  // pass it, but the count above covers that case.
  EXPECT_LT(text.find("final summary queued=12"), text.find("final failures=2"));
}

TEST(TranscriptionWorkerSummary, PeriodicSummaryIsDebugUnlessAChunkFailed) {
  TranscriptionWorkerStats quiet{.queued = 4, .completed = 4, .emitted = 3, .echo_text_dropped = 1};
  const std::string line =
      "transcription worker summary queued=4 completed=4 emitted=3 empty=0 too_short=0 failed=0 "
      "model_not_loaded_failures=0 engine_failures=0 unsupported_language_failures=0 speech_detected_emit_failures=0 "
      "transcript_update_emit_failures=0 max_queue_depth=0 processing_ms=0 confidence_average=0.00 confidence_count=0";
  {
    CapturedLog info_log;
    log_transcription_worker_summary(quiet, false);
    EXPECT_EQ(info_log.text().find("transcription worker summary"), std::string::npos);
  }
  {
    CapturedLog debug_log(true);
    log_transcription_worker_summary(quiet, false);
    EXPECT_EQ(debug_log.count("DEBUG", target, line), 1u);  // no echo_text_dropped in the periodic line
    TranscriptionWorkerStats failing = quiet;
    failing.failed = 1;
    log_transcription_worker_summary(failing, false);
    // The expected text is only the beginning of the line; its closing space keeps a value such as
    // failed=10 from matching.
    EXPECT_EQ(debug_log.count("WARN", target, "transcription worker summary queued=4 completed=4 emitted=3 empty=0 "
                                              "too_short=0 failed=1 "),
              1u);
    // A failure in a periodic summary raises the level of that line and adds no separate failures
    // line.
    EXPECT_EQ(debug_log.count("WARN", target, "final failures"), 0u);
  }
}

}  // namespace
}  // namespace tovrinax::transcription

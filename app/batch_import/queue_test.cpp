/*
 * Drives the queue directly, without an App or a real import, by calling the changes a worker
 * would make and reading the jobs back. The tests cover how files become jobs, the status and
 * language rules, cancellation, the worker flag and transcript lines. Fixed recording times decide
 * the display order, and ids, which count from 0 in each new queue, are used as literals. Expected
 * texts are in Traditional Chinese unless a test passes its own language setting.
 */
#include "batch_import/queue.hpp"
#include "testing/temp_dir.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::batch_import {
namespace {

// Leaves `source_id` empty, as for a file chosen by the user.
BatchRequestFile request(std::string path, std::optional<std::string> title = std::nullopt,
                         std::optional<std::string> recorded_at = std::nullopt) {
  return {std::move(path), std::move(title), std::move(recorded_at), std::nullopt};
}

std::vector<std::string> titles(const BatchQueueState& state) {
  std::vector<std::string> out;
  for (const auto& job : state.jobs) out.push_back(job.title);
  return out;
}

TEST(BatchQueueEnqueue, drops_queued_paths_and_numbers_titles_among_unfinished_jobs) {
  BatchQueue queue;
  const std::string when = "2024-03-15T06:30:00+00:00";
  // The third request repeats the path of the first and is dropped, though both are in the same
  // call. The other three share a file name, not a path, so they are numbered. With equal times
  // the ids keep them in order.
  EXPECT_EQ(queue.enqueue({request("/a/a.m4a", {}, when), request("/b/a.m4a", {}, when), request("/a/a.m4a", {}, when),
                           request("/c/a.m4a", {}, when)},
                          {}),
            3u);
  EXPECT_EQ(titles(queue.snapshot()), (std::vector<std::string>{"a", "a (2)", "a (3)"}));
  EXPECT_EQ(queue.snapshot().jobs.front().id, 0u);

  // A finished job frees its path and its title.
  queue.complete(0, "完成");
  // The new job has id 3 and sorts last. It gets the plain "a" although "a (2)" and "a (3)" are
  // still unfinished.
  EXPECT_EQ(queue.enqueue({request("/a/a.m4a", {}, when)}, {}), 1u);
  EXPECT_EQ(queue.snapshot().jobs.back().title, "a");

  // Blank titles and stem-less paths become the default title.
  queue.enqueue({request("/d/x.wav", std::string("   "), when), request("/", std::nullopt, when)}, {});
  auto state = queue.snapshot();
  EXPECT_EQ(state.jobs[state.jobs.size() - 2].title, "匯入的會議");
  EXPECT_EQ(state.jobs.back().title, "匯入的會議 (2)");
  EXPECT_EQ(state.jobs.back().filename, "/");
}

// A Mac writes Hangul and accented letters of a file name apart (NFD): the title is the name as a
// keyboard types it, so it is found by a search and numbered beside the same name typed whole.
TEST(BatchQueueEnqueue, titles_from_file_names_are_in_composed_form) {
  BatchQueue queue;
  const std::string when = "2024-03-15T06:30:00+00:00";
  // The first name is spelled in separate jamo and the second in whole syllables. They match only
  // after composition, which is why the second gets "(2)".
  queue.enqueue({request("/mac/\u110C\u116E\u1100\u1161\u11AB\u1112\u116C\u110B\u1174.m4a", {}, when),
                 request("/pc/\uC8FC\uAC04\uD68C\uC758.m4a", {}, when),
                 request("/mac/Cafe\u0301 Ro\u0308ster.wav", {}, when)},
                {});
  EXPECT_EQ(titles(queue.snapshot()),
            (std::vector<std::string>{"\uC8FC\uAC04\uD68C\uC758", "\uC8FC\uAC04\uD68C\uC758 (2)", "Caf\u00E9 R\u00F6ster"}));
}

TEST(BatchQueueEnqueue, recording_times_order_the_queue_and_are_written_in_utc) {
  BatchQueue queue;
  BatchOptions options;
  // Two spaces, to show that a blank id is treated as none.
  options.project_id = "  ";
  // The zones matter: 10:00 at +08:00 is 02:00 UTC. The two April times are the same instant
  // written differently, so their ids order them. The March time has a space in place of the "T"
  // and a half second, which is written back as ".500".
  queue.enqueue({request("/m/may.wav", {}, "2024-05-01T10:00:00+08:00"),
                 request("/m/march.wav", {}, "2024-03-01 10:00:00.5Z"),
                 request("/m/april.wav", {}, "2024-04-01T00:00:00Z"),
                 request("/m/april-too.wav", {}, "2024-04-01T00:00:00+00:00")},
                options);
  auto state = queue.snapshot();
  EXPECT_EQ(titles(state), (std::vector<std::string>{"march", "april", "april-too", "may"}));
  EXPECT_EQ(state.jobs[0].recorded_at, "2024-03-01T10:00:00.500+00:00");
  EXPECT_EQ(state.jobs[3].recorded_at, "2024-05-01T02:00:00+00:00");
  EXPECT_FALSE(state.jobs[0].project_id);  // a blank project is no project
  EXPECT_EQ(queue.next_queued_job(), state.jobs[0].id);

  // An unreadable request time falls back to the name, then to the file, then to now.
  tovrinax::testing::TempDir folder;
  std::ofstream(folder / "x.wav") << "x";
  // The first file has a date in its name to fall back on; the second has neither a request time
  // nor a dated name, leaving its modification time. Only the presence of a time is checked, as
  // the latter changes with each run.
  queue.enqueue({request((folder / "會議_20240315_1430.wav").string(), {}, "yesterday"),
                 request((folder / "x.wav").string())},
                {});
  EXPECT_NE(queue.snapshot().jobs.back().recorded_at, "");
}

TEST(BatchQueueJobs, changes_follow_the_status_rules) {
  BatchQueue queue;
  queue.enqueue({request("/q/one.wav", {}, "2024-01-01T00:00:00Z"), request("/q/two.wav", {}, "2024-01-02T00:00:00Z")},
                {});
  queue.mark_transcribing(0);
  // 250 is above the range and must be cut to 100.
  queue.set_transcribe_progress(0, "vad", 250);
  auto job = *queue.find(0);
  EXPECT_EQ(job.progress, 100u);
  EXPECT_EQ(job.message, "轉錄中：偵測語音");
  queue.set_transcribe_progress(0, "mystery", 7);
  EXPECT_EQ(queue.find(0)->message, "轉錄中：mystery");
  EXPECT_EQ(queue.current_job_id(), 0u);

  // set_meeting leaves the job transcribing, so the file counts as queued under its new meeting id
  // while the meeting does not yet count as busy.
  queue.set_meeting(0, "m-0");
  EXPECT_FALSE(queue.is_meeting_in_queue("m-0"));  // transcribing does not hold the project update
  EXPECT_TRUE(queue.is_file_in_queue("m-0"));
  queue.mark_summarizing(0);
  EXPECT_TRUE(queue.is_meeting_in_queue("m-0"));
  queue.set_transcribe_progress(0, "vad", 5);  // only while transcribing
  EXPECT_EQ(queue.find(0)->message, "產生會議摘要中");
  // With the cancelled flag set, the failure text must not show up as an error.
  queue.finish_summary_failed(0, "摘要失敗", true);
  EXPECT_EQ(queue.find(0)->status, BatchJobStatus::cancelled);
  EXPECT_FALSE(queue.find(0)->error);
  EXPECT_FALSE(queue.is_meeting_in_queue("m-0"));

  // The capital letter makes this a different reason: only "short" in lower case gives the
  // too-short message.
  queue.skip(1, "Short");
  EXPECT_EQ(queue.find(1)->message, "幾乎沒人說話，已跳過（會議已儲存）");
  queue.skip(1, "short");
  EXPECT_EQ(queue.find(1)->message, "太短，已跳過（會議已儲存）");
  queue.set_meeting(1, "m-1");
  // Of the three ids, 0 is cancelled, 1 is skipped and 99 does not exist, so only job 1 goes back.
  queue.requeue_skipped({0, 1, 99});
  job = *queue.find(1);
  EXPECT_EQ(job.status, BatchJobStatus::queued);
  EXPECT_TRUE(job.resume_after_skip);
  EXPECT_EQ(job.message, "等待處理");
  EXPECT_EQ(queue.find(0)->status, BatchJobStatus::cancelled);  // only skipped jobs go back

  queue.warn_project(1, "找不到這個專案");
  EXPECT_EQ(queue.find(1)->warnings, std::vector<std::string>{"無法放進專案：找不到這個專案"});
  queue.complete(42, "nothing");  // an unknown id changes nothing

  // Fixes the page's view of a job, names and order included. The internal fields, `source_id`,
  // `options`, `summary_stamp` and `resume_after_skip`, must not appear.
  Json shown = to_json_value(*queue.find(1));
  std::vector<std::string> keys;
  for (const auto& [key, value] : shown.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "filename", "title", "recordedAt", "projectId", "status",
                                            "progress", "message", "error", "meetingId", "warnings", "skipReason"}));
}

TEST(BatchQueueJobs, texts_read_in_the_language_in_force_when_the_page_asks) {
  auto language = std::make_shared<InterfaceLanguageSetting>();
  language->set(InterfaceLanguage::de);
  // The queue holds the same setting object as the test, so the later set() call reaches it
  // without a new queue.
  BatchQueue queue(language);
  queue.enqueue({request("/l/one.wav", {}, "2024-01-01T00:00:00Z"), request("/l/two.wav", {}, "2024-01-02T00:00:00Z"),
                 request("/l/three.wav", {}, "2024-01-03T00:00:00Z")},
                {});
  queue.mark_transcribing(0);
  queue.set_transcribe_progress(0, "vad", 40);
  queue.skip(1, "short");
  queue.set_meeting(2, "m-2");
  // The reason goes in as a finished German sentence. It is recognised as a catalogue text and
  // kept by key, so it can read in English below.
  queue.warn_project(2, lookup_message(InterfaceLanguage::de, "db.notReady"));
  queue.complete(2, "batch.done");
  auto shown = queue.snapshot().jobs;
  EXPECT_EQ(shown[0].message, "Transkription: Sprache wird gesucht");
  EXPECT_EQ(shown[1].message, "Zu kurz, übersprungen (die Besprechung wurde gespeichert)");
  EXPECT_EQ(shown[2].message, "Fertig");

  // The user switches to English while the import runs: done, skipped and running jobs all follow.
  language->set(InterfaceLanguage::en);
  shown = queue.snapshot().jobs;
  EXPECT_EQ(shown[0].message, "Transcribing: finding speech");
  EXPECT_EQ(shown[1].message, "Too short, skipped (the meeting was saved)");
  EXPECT_EQ(shown[2].message, "Done");
  EXPECT_EQ(shown[2].warnings, std::vector<std::string>{"Could not be added to the project: The database is not ready yet"});
  EXPECT_EQ(queue.find(1)->message, shown[1].message);
  // A stage the page does not name, and a failure that is no catalogue text, stay as they came.
  queue.set_transcribe_progress(0, "resampling", 50);
  EXPECT_EQ(queue.find(0)->message, "Transcribing: resampling");
  // No catalogue text matches this one, so it is stored and shown as it is.
  queue.fail_transcription(0, "ffmpeg exited with 1", false);
  EXPECT_EQ(queue.find(0)->error, "ffmpeg exited with 1");
}

TEST(BatchQueueJobs, cancel_stops_queued_jobs_and_names_the_running_summary) {
  BatchQueue queue;
  queue.enqueue({request("/c/1.wav", {}, "2024-01-01T00:00:00Z"), request("/c/2.wav", {}, "2024-01-02T00:00:00Z"),
                 request("/c/3.wav", {}, "2024-01-03T00:00:00Z"), request("/c/4.wav", {}, "2024-01-04T00:00:00Z")},
                {});
  queue.complete(0, "完成");
  queue.mark_summarizing(1);
  // Together with the stamp set below, this completes the pair cancel_all needs to name the
  // summary run.
  queue.set_meeting(1, "m-1");
  auto stamp = database::utc_now();
  queue.set_summary_stamp(1, stamp);
  auto work = queue.cancel_all();
  EXPECT_TRUE(queue.cancel_requested.load());
  // Jobs 2 and 3 were still queued. Job 0 is done and job 1 is summarizing, so neither path is
  // listed.
  EXPECT_EQ(work.cancelled_paths, (std::vector<std::string>{"/c/3.wav", "/c/4.wav"}));
  ASSERT_TRUE(work.summary);
  EXPECT_EQ(work.summary->first, "m-1");
  EXPECT_EQ(work.summary->second, stamp);
  EXPECT_FALSE(work.transcribing);
  EXPECT_EQ(queue.find(0)->status, BatchJobStatus::done);
  EXPECT_EQ(queue.find(3)->message, "已取消");

  // Removes the done job and the two cancelled ones; job 1 is still summarizing and stays, because
  // cancel_all did not change its status.
  queue.clear_finished();
  auto left = queue.snapshot();
  ASSERT_EQ(left.jobs.size(), 1u);
  EXPECT_EQ(left.jobs.front().id, 1u);
}

TEST(BatchQueueJobs, the_worker_flag_is_taken_once_and_given_back_when_nothing_is_queued) {
  BatchQueue queue;
  EXPECT_TRUE(queue.claim_worker());
  EXPECT_FALSE(queue.claim_worker());
  queue.enqueue({request("/w/1.wav", {}, "2024-01-01T00:00:00Z")}, {});
  // Id 0 is a job here, not an empty answer: the optional holds a value and the flag stays
  // claimed.
  EXPECT_EQ(queue.next_or_release_worker(), 0u);
  EXPECT_TRUE(queue.snapshot().running);
  queue.mark_transcribing(0);
  // Job 0 is no longer queued, so there is nothing to hand out and the flag is cleared, even
  // though that job is still transcribing.
  EXPECT_FALSE(queue.next_or_release_worker());
  EXPECT_FALSE(queue.snapshot().running);
  EXPECT_TRUE(queue.claim_worker());
}

TEST(BatchTranscriptLines, labels_come_from_the_start_time_or_the_stored_stamp) {
  // 3725.9 seconds is 62 minutes and 5 seconds, and the stored stamp is ignored when a start time
  // exists. Without one the stamp is used without brackets. A start of -3 is shown as 00:00.
  EXPECT_EQ(format_transcript_lines({{3725.9, "ignored", "  hello  "}, {std::nullopt, "00:01", "b"}, {-3.0, "", "c"}}),
            "[62:05] hello\n00:01 b\n[00:00] c");
  EXPECT_EQ(format_transcript_lines({}), "");
}

}  // namespace
}  // namespace tovrinax::batch_import

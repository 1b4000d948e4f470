/*
 * Exercises the lock against real files in a temporary data folder, first through the plain
 * functions and then through the two page commands. Most tests share a fixture that points
 * XDG_DATA_HOME at that folder, builds an app, resolves the lock path and holds a running
 * recording. Tests then write a known lock, run one operation and compare the file's fields or
 * bytes. Since the environment variable belongs to the whole process, the fixture puts it back at
 * the end.
 */
#include "audio/recording/recording_lock.hpp"
#include "audio/recording_parts.hpp"
#include "audio/pipeline/recording_state.hpp"
#include "testing/headless_app.hpp"
#include "testing/running_recording.hpp"
#include "testing/wait_until.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using tovrinax::testing::read_file;
using tovrinax::testing::TempDir;
using namespace std::chrono_literals;

// Matches a date, eight characters of digits and colons, an optional fraction and the fixed UTC
// offset; a time ending in "Z" would not match.
constexpr std::string_view time_stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}(\\.[0-9]+)?\\+00:00";

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// A program with its data folder in a temporary folder and the lock path resolved from it.
struct LockFixture {
  // Declared first and so destroyed last: the folder outlives the app and the recording that use
  // it.
  TempDir dir;
  // Member initialisers run before the constructor body, so this reads the variable before setenv
  // replaces it.
  std::string old_data_home = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::shared_ptr<App> app;
  fs::path lock;
  std::optional<tovrinax::testing::RunningRecording> recording;

  // The variable has to be set before the startup check resolves the data folder, and the path has
  // to be resolved before it can be read back. The value() call throws when startup kept no path,
  // so a broken setup ends here and not in a later expectation.
  LockFixture() {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    app = tovrinax::testing::make_test_app();
    register_recording_lock_commands(app->commands());
    check_recording_lock_at_startup(*app);
    lock = recording_lock_path(*app).value();
    set_recording(true);
  }
  // The recording was built on a reference to the app, so it ends first, then the part is cleared,
  // and only then is this hold on the app released. The environment is restored last.
  ~LockFixture() {
    set_recording(false);
    recording_parts(*app).clear_resume_session();
    app.reset();
    if (old_data_home.empty())
      ::unsetenv("XDG_DATA_HOME");
    else
      ::setenv("XDG_DATA_HOME", old_data_home.c_str(), 1);
  }

  // Repeating a state changes nothing: switching on twice keeps the first recording, and resetting
  // an empty optional does nothing.
  void set_recording(bool on) {
    if (!on)
      recording.reset();
    else if (!recording)
      recording.emplace(*app);
  }

  // The fixed times lie in the past, so a refreshed lastAlive is sure to differ. No stop time is
  // set, which makes the lock count as running.
  RecordingLock running(std::uint32_t pid) const {
    return RecordingLock{.pid = pid, .app_version = "2.1.9", .started_at = "2026-03-04T09:15:02+00:00",
                         .last_alive = "2026-03-04T09:15:02+00:00", .folder = "/m/Sync", .part_index = 2,
                         .resume_meeting_id = "meeting-7"};
  }
};

// The lock's path belongs to the program that looked for it at its start, not to every program
// of the process: one that has not looked writes no lock.
TEST(RecordingLock, each_program_keeps_its_own_lock_path) {
  LockFixture fixture;
  // Built while XDG_DATA_HOME still names the fixture's folder, so only the skipped startup check
  // sets this app apart.
  auto other = tovrinax::testing::make_test_app();
  EXPECT_EQ(recording_lock_path(*other), std::nullopt);
  // Returns before any write because the path is empty; the next line would find a file if the
  // path were shared.
  create_recording_lock(*other);
  EXPECT_FALSE(fs::exists(fixture.lock));
  EXPECT_EQ(recording_lock_path(*fixture.app), fixture.lock);
}

TEST(RecordingLock, a_new_recording_writes_its_part_and_times_in_file_order) {
  LockFixture fixture;
  // Of these values the lock takes over the meeting id, part 3 and the folder; 1834.5 and 212 do
  // not appear in it.
  recording_parts(*fixture.app).activate_resume_session({"resume", "meeting-7", 1834.5, 212, 3}, fixture.dir / "Sync");
  create_recording_lock(*fixture.app);
  auto text = read_file(fixture.lock);
  // The pattern fixes the order of the fields, the two-space indent and explicit nulls for unset
  // ones. Outer braces are doubled for fmt and escaped for the regex, while the braces inside
  // time_stamp need no doubling because it goes in as an argument.
  EXPECT_THAT(text, MatchesRegex(fmt::format("\\{{\n"
                                             "  \"version\": 1,\n"
                                             "  \"pid\": {},\n"
                                             "  \"appVersion\": \"{}\",\n"
                                             "  \"startedAt\": \"{}\",\n"
                                             "  \"lastAlive\": \"{}\",\n"
                                             "  \"stoppedAt\": null,\n"
                                             "  \"folder\": \"{}\",\n"
                                             "  \"partIndex\": 3,\n"
                                             "  \"resumeMeetingId\": \"meeting-7\"\n"
                                             "\\}}",
                                             own_pid(), fixture.app->config().version, time_stamp, time_stamp,
                                             (fixture.dir / "Sync").string())));
  auto lock = read_recording_lock(fixture.lock).value();
  EXPECT_EQ(lock.started_at, lock.last_alive);
  // A successful write leaves no temporary file beside the lock.
  EXPECT_FALSE(fs::exists(fixture.lock.parent_path() / "recording.json.tmp"));

  // The second start replaces the whole file: nothing of part 3 or its meeting may survive, and
  // the part number falls back to 1.
  recording_parts(*fixture.app).clear_resume_session();
  create_recording_lock(*fixture.app);
  lock = read_recording_lock(fixture.lock).value();
  EXPECT_EQ(lock.folder, std::nullopt);
  EXPECT_EQ(lock.part_index, 1u);
  EXPECT_EQ(lock.resume_meeting_id, std::nullopt);
}

TEST(RecordingLock, the_stop_marks_only_this_programs_lock_and_leaves_the_file) {
  LockFixture fixture;
  // No part is active, so this lock has no folder; the stop below is called without one and marks
  // it all the same.
  create_recording_lock(*fixture.app);
  mark_recording_lock_stopped(*fixture.app);
  auto stopped = read_recording_lock(fixture.lock).value();
  ASSERT_TRUE(stopped.stopped_at);
  EXPECT_THAT(*stopped.stopped_at, MatchesRegex(std::string(time_stamp)));

  // Any pid other than our own makes the lock foreign; no process with that number has to exist.
  auto foreign = fixture.running(own_pid() + 1);
  ASSERT_TRUE(write_recording_lock(fixture.lock, foreign));
  auto before = read_file(fixture.lock);
  // True here means nothing is left to do, not that something was written, which is why the bytes
  // are compared as well.
  EXPECT_TRUE(mark_recording_lock_stopped(*fixture.app));
  EXPECT_EQ(read_file(fixture.lock), before);

  // A later try for a recording's folder (its first write failed) marks only that recording's lock.
  auto newer = fixture.running(own_pid());
  newer.folder = "/rec/Newer";
  ASSERT_TRUE(write_recording_lock(fixture.lock, newer));
  // The pid matches and the lock is not stopped, so the folder alone turns this call away.
  EXPECT_TRUE(mark_recording_lock_stopped(*fixture.app, std::filesystem::path("/rec/Older")));
  EXPECT_FALSE(read_recording_lock(fixture.lock)->stopped_at) << "a new recording's lock is not the old one's";
  EXPECT_TRUE(mark_recording_lock_stopped(*fixture.app, std::filesystem::path("/rec/Newer")));
  EXPECT_TRUE(read_recording_lock(fixture.lock)->stopped_at);
}

TEST(RecordingLock, reads_by_the_file_rules) {
  TempDir dir;
  // The fields a lock must have; stoppedAt, folder and resumeMeetingId may be absent.
  const std::string required =
      R"("version":1,"pid":42,"appVersion":"2.1.9","startedAt":"2026-03-04T09:15:02+00:00",)"
      R"("lastAlive":"2026-03-04T09:15:32+00:00","partIndex":1)";
  // An absent optional field and a null one read the same, an unknown field is skipped, and white
  // space may follow the object. A second value after it, a missing or repeated field, a negative
  // pid or a broken byte makes the whole lock unreadable; no partly filled lock comes back.
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {"{" + required + "}", true},
      {"{" + required + R"(,"stoppedAt":null,"folder":null,"resumeMeetingId":null,"extra":[1]})", true},
      {"{" + required + "}\r\n\t ", true},
      {"{" + required + "} {}", false},
      {R"({"version":1,"pid":42,"appVersion":"2.1.9","startedAt":"x","partIndex":1})", false},  // no lastAlive
      {"{" + required + R"(,"pid":43})", false},                                             // pid twice
      {R"({"version":1,"pid":-1,"appVersion":"","startedAt":"","lastAlive":"","partIndex":1})", false},
      {"", false},
      {"{\"version\":1,\"appVersion\":\"\xff\"}", false},
  };
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before it is read.
    std::ofstream(dir / "recording.lock", std::ios::trunc) << c.text;
    auto lock = read_recording_lock(dir / "recording.lock");
    EXPECT_EQ(lock.has_value(), c.readable) << c.text;
    if (lock) {
      EXPECT_FALSE(lock->stopped_at || lock->folder || lock->resume_meeting_id);
    }
  }
  // A missing file gives the same empty answer as a malformed one.
  EXPECT_FALSE(read_recording_lock(dir / "missing.lock"));
}

TEST(RecordingLock, a_write_that_fails_leaves_the_previous_lock_as_it_was) {
  LockFixture fixture;
  ASSERT_TRUE(write_recording_lock(fixture.lock, fixture.running(own_pid())));
  auto before = read_file(fixture.lock);
  // A directory in the place of the temporary file makes opening it for writing fail; the entry
  // inside keeps a plain remove from clearing it out of the way.
  fs::create_directories(fixture.lock.parent_path() / "recording.json.tmp" / "blocked");
  tovrinax::testing::CapturedLog log;
  auto changed = fixture.running(own_pid());
  // The changed lock must differ from the stored one, or the comparison of bytes below would prove
  // nothing.
  changed.stopped_at = "2026-03-04T10:00:00+00:00";
  EXPECT_FALSE(write_recording_lock(fixture.lock, changed));
  EXPECT_EQ(read_file(fixture.lock), before);
  EXPECT_EQ(log.count("WARN", "app_lib::audio::recording_lock", "Could not write the recording lock: Is a directory"),
            1u);
}

TEST(RecordingLock, the_heartbeat_refreshes_a_running_lock_and_ends_with_the_recording) {
  LockFixture fixture;
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_recording_lock(fixture.lock, fixture.running(own_pid())));
  tovrinax::testing::CapturedLog log;
  ASSERT_TRUE(refresh_recording_lock(*fixture.app, fixture.lock, started));
  auto refreshed = read_recording_lock(fixture.lock).value();
  EXPECT_NE(refreshed.last_alive, "2026-03-04T09:15:02+00:00");
  // With lastAlive put back, the two texts can only match if the refresh left every other field
  // alone.
  refreshed.last_alive = fixture.running(own_pid()).last_alive;
  EXPECT_EQ(write_json(to_json_value(refreshed)), write_json(to_json_value(fixture.running(own_pid()))));
  // Whole seconds since the start: none on a quick machine, at most what the test itself took on a busy one.
  auto most = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  // The elapsed seconds are part of the logged text, so each possible value is tried and the
  // counts are added. If the test took just over one second, both "0s" and "1s" are looked up and
  // exactly one may be found. The part number 2 comes from the lock file.
  std::size_t heartbeats = 0;
  for (long long elapsed = 0; elapsed <= most; ++elapsed)
    heartbeats += log.count("INFO", "app_lib::audio::recording_lock",
                            "Recording heartbeat: elapsed=" + std::to_string(elapsed) + "s part=2 checkpoints=0 offset=0.0s");
  EXPECT_EQ(heartbeats, 1u);

  // Each ending breaks one condition the refresh checks: a lock not yet stopped, the own pid, a
  // readable file, an existing file, a running recording.
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } endings[] = {
      {"stopped", [&] { mark_recording_lock_stopped(*fixture.app); }},
      {"another process", [&] { (void)write_recording_lock(fixture.lock, fixture.running(own_pid() + 1)); }},
      {"unreadable", [&] { std::ofstream(fixture.lock, std::ios::trunc) << "{"; }},
      {"removed", [&] { fs::remove(fixture.lock); }},
      {"recording over", [&] { fixture.set_recording(false); }},
  };
  for (const auto& ending : endings) {
    // Restores the full starting state, so that one ending cannot affect the next.
    fixture.set_recording(true);
    ASSERT_TRUE(write_recording_lock(fixture.lock, fixture.running(own_pid())));
    ending.arrange();
    // A missing file is compared too: after "removed", the refresh must not create the lock again.
    std::string before = fs::exists(fixture.lock) ? read_file(fixture.lock) : "";
    EXPECT_FALSE(refresh_recording_lock(*fixture.app, fixture.lock, started)) << ending.what;
    EXPECT_EQ(fs::exists(fixture.lock) ? read_file(fixture.lock) : "", before) << ending.what;
  }
}

TEST(RecordingLock, the_heartbeat_task_runs_on_the_runtime_until_the_stop) {
  LockFixture fixture;
  ASSERT_TRUE(write_recording_lock(fixture.lock, fixture.running(own_pid())));
  // A 20 ms interval replaces the default of 30 seconds, so several rounds fit into the test.
  start_recording_lock_heartbeat(*fixture.app, fixture.lock, std::chrono::steady_clock::now(), 20ms);
  auto first = fixture.running(own_pid()).last_alive;
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return read_recording_lock(fixture.lock)->last_alive != first; }, 5s));
  mark_recording_lock_stopped(*fixture.app);
  auto stopped = read_file(fixture.lock);
  // Long enough for about seven intervals of 20 ms; a heartbeat still alive would have changed
  // lastAlive and with it the bytes.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(read_file(fixture.lock), stopped);
}

TEST(RecordingLock, a_heartbeat_racing_the_stop_never_loses_stopped_at) {
  LockFixture fixture;
  auto started = std::chrono::steady_clock::now();
  // The outcome depends on timing, so the race is run many times, each time from a fresh running
  // lock.
  for (int round = 0; round < 30; ++round) {
    ASSERT_TRUE(write_recording_lock(fixture.lock, fixture.running(own_pid())));
    std::atomic<bool> go{false}, stop_marked{false};
    std::thread heartbeat([&] {
      // Spins until the main thread is ready, so that both sides start close together and not a
      // thread start apart.
      while (!go) {
      }
      // After the stop mark the heartbeat must end; a lost mark would keep it going for ever.
      int rounds_after_stop = 0;
      // The counter is there so that a failure ends the loop instead of hanging the join: it gives
      // up at the fourth refresh that still succeeds once the stop mark is reported.
      while (refresh_recording_lock(*fixture.app, fixture.lock, started) && !(stop_marked && ++rounds_after_stop > 3)) {
      }
    });
    go = true;
    // Delays of 0, 200, 400, 600 and 800 microseconds take turns, so the stop meets the heartbeat
    // at different points of its round.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
    mark_recording_lock_stopped(*fixture.app);
    // Set only after the marking call has returned, so refreshes counted in the thread truly come
    // after it.
    stop_marked = true;
    heartbeat.join();
    ASSERT_TRUE(read_recording_lock(fixture.lock)->stopped_at) << "round " << round;
  }
}

TEST(RecordingLockCommands, report_and_clear_a_lock_left_by_another_process) {
  LockFixture fixture;
  // The fixture starts with a recording running, and the clear command does nothing during one.
  fixture.set_recording(false);
  EXPECT_EQ(*tovrinax::testing::call(*fixture.app, "recording_lock_check"), Json(nullptr));  // no file

  auto foreign = fixture.running(own_pid() + 1);
  foreign.stopped_at = "2026-03-04T10:00:00+00:00";  // stopped or not, it is reported
  ASSERT_TRUE(write_recording_lock(fixture.lock, foreign));
  auto reported = tovrinax::testing::call(*fixture.app, "recording_lock_check");
  ASSERT_TRUE(reported) << reported.error();
  // The page gets compact JSON with the file's field names and order, including the part and the
  // meeting to resume.
  EXPECT_EQ(write_json(*reported),
            fmt::format(R"({{"version":1,"pid":{},"appVersion":"2.1.9","startedAt":"2026-03-04T09:15:02+00:00",)"
                        R"("lastAlive":"2026-03-04T09:15:02+00:00","stoppedAt":"2026-03-04T10:00:00+00:00",)"
                        R"("folder":"/m/Sync","partIndex":2,"resumeMeetingId":"meeting-7"}})",
                        own_pid() + 1));

  fixture.set_recording(true);  // a running recording's lock is never removed
  // The refusal is silent: the answer is null whether or not a file was removed, so only the file
  // itself shows the difference.
  EXPECT_EQ(*tovrinax::testing::call(*fixture.app, "recording_lock_clear"), Json(nullptr));
  EXPECT_TRUE(fs::exists(fixture.lock));
  fixture.set_recording(false);
  EXPECT_EQ(*tovrinax::testing::call(*fixture.app, "recording_lock_clear"), Json(nullptr));
  EXPECT_FALSE(fs::exists(fixture.lock));
  // Clearing when the file is already gone succeeds as well.
  EXPECT_EQ(*tovrinax::testing::call(*fixture.app, "recording_lock_clear"), Json(nullptr));
}

TEST(RecordingLockCommands, own_and_unreadable_locks_are_not_reported) {
  LockFixture fixture;
  ASSERT_TRUE(write_recording_lock(fixture.lock, fixture.running(own_pid())));
  EXPECT_EQ(*tovrinax::testing::call(*fixture.app, "recording_lock_check"), Json(nullptr));
  // Well-formed JSON that lacks required fields, so it fails as a lock and not as text.
  std::ofstream(fixture.lock, std::ios::trunc) << R"({"version":1,"pid":1})";
  EXPECT_EQ(*tovrinax::testing::call(*fixture.app, "recording_lock_check"), Json(nullptr));
  // The check only reads; an unreadable file stays where it is.
  EXPECT_TRUE(fs::exists(fixture.lock));
}

}  // namespace
}  // namespace tovrinax::audio

#include "sherpa_engine/sherpa_engine.hpp"

#include "testing/captured_log.hpp"
#include "testing/speech_helper_fixture.hpp"

#include "testing/wait_until.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

namespace tovrinax::sherpa {
namespace {

namespace fs = std::filesystem;
using testing::HelperFixture;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

using tovrinax::testing::wait_until;

// The file gets no execute permission, which is enough for the search tests and makes a spawn
// fail.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(FindSpeechHelper, the_variable_first_then_beside_the_program_and_only_regular_files) {
  TempDir dir;
  fs::path program = dir / "bin";
  fs::path own = dir / "own-helper";
  fs::path beside = program / "kestrune" / "kestrune";
  fs::path resources = program / "resources" / "kestrune" / "kestrune";

  auto found = [&](std::optional<std::string> variable) {
    return first_existing_helper(speech_helper_candidates(variable, program));
  };
  EXPECT_EQ(speech_helper_candidates(std::nullopt, std::nullopt), std::vector<fs::path>{});
  // The override is kept as given, spaces included.
  EXPECT_EQ(speech_helper_candidates(" x ", std::nullopt), std::vector<fs::path>{" x "});
  EXPECT_EQ(found(std::nullopt), std::nullopt);

  touch(resources);
  EXPECT_EQ(found(std::nullopt), resources);
  fs::create_directories(beside);  // a folder of that name does not count
  EXPECT_EQ(found(std::nullopt), resources);
  // The folder has to go first, since `touch` cannot open a file where a folder stands.
  fs::remove(beside);
  touch(beside);
  touch(own);
  EXPECT_EQ(found(own.string()), own);
  EXPECT_EQ(found(""), beside);
  EXPECT_EQ(found((dir / "missing").string()), beside);
  EXPECT_EQ(found(dir.path().string()), beside);  // a folder named by the variable
}

class Supervisor : public HelperFixture {};

// Six tries go past the crash limit of 4, so a missing program that counted as a failure would
// show up here as `helper_unstable`.
TEST_F(Supervisor, without_a_helper_program_every_start_is_missing_and_never_unstable) {
  helper_env_.emplace(helper_path_variable, std::nullopt);  // and none beside the test program
  auto supervisor = manager();
  for (int i = 0; i < 6; ++i) {
    auto started = supervisor->start_speech_helper();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), helper_error("helper_missing", "找不到 kestrune；請先執行 scripts/stage-kestrune.ps1"));
  }
  // The status does its own lookup first, so its error has another wording and carries no code
  // prefix.
  EXPECT_EQ(write_json(to_json_value(supervisor->ensure_speech_helper())),
            R"({"available":false,"path":null,"error":"找不到 kestrune","info":null})");
}

TEST_F(Supervisor, a_variable_that_is_not_utf8_is_passed_over) {
  fs::path odd = dir_ / "helper-\xff";
  touch(odd);
  // Shows that the file itself would qualify, so the empty result below comes from the byte 0xff,
  // which UTF-8 does not allow.
  ASSERT_TRUE(fs::is_regular_file(odd));
  ScopedEnv variable(helper_path_variable, odd.string());
  EXPECT_EQ(find_speech_helper_exe(), std::nullopt);  // nothing beside the test program either
  fs::path plain_name = dir_ / "helper";
  touch(plain_name);
  ScopedEnv plain(helper_path_variable, plain_name.string());
  EXPECT_EQ(find_speech_helper_exe(), plain_name);
}

TEST_F(Supervisor, the_real_helper_is_available_with_its_hello_and_runs_once) {
  use_real_helper();
  auto supervisor = manager();
  auto status = supervisor->ensure_speech_helper();
  EXPECT_TRUE(status.available);
  EXPECT_EQ(status.path, std::string(KESTRUNE_BINARY));
  EXPECT_EQ(status.error, std::nullopt);
  EXPECT_EQ(status.info["protocol"], 1);
  EXPECT_EQ(status.info["helper_version"], "0.1.0");
  auto pid = supervisor->helper_pid();
  ASSERT_TRUE(pid);
  auto again = to_json_value(supervisor->ensure_speech_helper());
  EXPECT_EQ(again["available"], true);
  EXPECT_EQ(supervisor->helper_pid(), pid);
  // Its own methods answer through the same channel.
  EXPECT_EQ(supervisor->request_speech_helper("no.such.method", Json::object()).error().code, "unknown_method");
}

TEST_F(Supervisor, a_job_of_the_real_helper_reports_its_progress_in_order_before_its_reply) {
  use_real_helper();
  auto supervisor = manager();
  auto [progress_in, progress_out] = make_channel<HelperProgress>();
  auto job = supervisor->submit_speech_helper_job("debug.sleep", Json{{"ms", 200}}, std::move(progress_in));
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(await_helper_reply(job->first, job->second).value(), (Json{{"slept_ms", 200}}));
  std::vector<float> fractions;
  // Progress is read after the reply, so the items have waited in the channel. The loop ends on a
  // closed channel or on a timeout; the check after it tells the two apart.
  while (auto item = progress_out.recv_for(tovrinax::testing::scaled(std::chrono::seconds(5)))) {
    EXPECT_EQ(item->stage, "sleep");
    fractions.push_back(item->fraction);
  }
  EXPECT_TRUE(progress_out.closed());
  ASSERT_EQ(fractions.size(), 20u);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.front(), 0.0f);
}

TEST_F(Supervisor, the_helper_runs_lower_in_its_own_folder_with_no_gpu_visible) {
  use_stand_in();
  // Set in the parent to show that the child gets its own value and does not inherit this one.
  ScopedEnv cuda("CUDA_VISIBLE_DEVICES", "0");
  auto supervisor = manager();
  auto seen = supervisor->request_speech_helper("env", Json::object());
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ((*seen)["cuda"], "");
  EXPECT_EQ((*seen)["cwd"], fs::path(KESTRUNE_STAND_IN).parent_path().string());
  errno = 0;
  int own = ::getpriority(PRIO_PROCESS, 0);
  // Nice values stop at 19: from 0 the helper runs at 10, from 15 at 19 rather than 25.
  EXPECT_EQ((*seen)["nice"], std::min(own + 10, 19));
}

// A helper that never answers hello is given up after the full 20 s.
TEST_F(Supervisor, a_silent_helper_is_unavailable_after_the_hello_time) {
  use_stand_in("silent");
  auto supervisor = manager();
  auto begun = std::chrono::steady_clock::now();
  auto status = supervisor->ensure_speech_helper();
  auto waited = std::chrono::steady_clock::now() - begun;
  EXPECT_FALSE(status.available);
  EXPECT_EQ(status.path, std::string(KESTRUNE_STAND_IN));
  EXPECT_EQ(status.error, "hello_timeout: kestrune 沒有回應");
  EXPECT_EQ(status.info, Json(nullptr));
  // The lower bound shows that the default limit is waited out; the upper one leaves slack for a
  // slow machine.
  EXPECT_GE(waited, std::chrono::seconds(20));
  EXPECT_LT(waited, std::chrono::seconds(20) + tovrinax::testing::scaled(std::chrono::seconds(5)));
  EXPECT_EQ(supervisor->helper_pid(), std::nullopt);
}

// Covers hello failures other than silence. A missing protocol is read as 0, an error reply keeps
// its own code, and a helper that exits is reported as `helper_crashed` instead of a timeout.
TEST_F(Supervisor, a_hello_that_fails_gives_its_own_error) {
  struct Case {
    std::string hello;
    std::string error;
  };
  for (const auto& [hello, error] : std::vector<Case>{
           {"protocol2", "unsupported_version: kestrune protocol 2, app expects 1"},
           {"noprotocol", "unsupported_version: kestrune protocol 0, app expects 1"},
           {"error", "internal: hello failed"},
           {"exit", "helper_crashed: kestrune exited unexpectedly"},
       }) {
    SCOPED_TRACE(hello);
    use_stand_in(hello);
    auto status = manager()->ensure_speech_helper();
    EXPECT_FALSE(status.available);
    EXPECT_EQ(status.error, error);
    EXPECT_EQ(status.info, Json(nullptr));
  }
}

TEST_F(Supervisor, four_failed_starts_in_the_window_refuse_the_fifth_until_the_first_has_aged) {
  use_stand_in("exit");
  SupervisorTimings timings;
  timings.crash_window = std::chrono::milliseconds(5000);
  auto supervisor = manager(timings);
  // Taken before the first start, so the first recorded failure is slightly younger than this. The
  // extra second in the sleep covers the difference; once that failure is 5 s old, at most three
  // still count and a start is allowed.
  auto first_failure = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(supervisor->start_speech_helper().error().code, "helper_crashed");
  EXPECT_EQ(starts(), 4u);
  auto refused = supervisor->start_speech_helper();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), helper_error("helper_unstable", "kestrune 反覆當機，已暫停重新啟動"));
  EXPECT_EQ(supervisor->ensure_speech_helper().error,
            "helper_unstable: kestrune 反覆當機，已暫停重新啟動");
  EXPECT_EQ(starts(), 4u);  // nothing was spawned

  std::this_thread::sleep_until(first_failure + timings.crash_window + std::chrono::milliseconds(1000));
  hello_env_.emplace("KESTRUNE_STAND_IN_HELLO", "ok");
  EXPECT_TRUE(supervisor->start_speech_helper());
  EXPECT_EQ(starts(), 5u);
}

TEST_F(Supervisor, crashes_in_use_count_but_exits_after_a_hard_cancel_do_not) {
  use_real_helper();
  auto supervisor = manager();
  // Five hard cancels in a row: each helper ends itself, and each next start simply starts anew.
  std::optional<int> last_pid;
  // If these exits counted, the fifth submit would find four of them and be refused.
  for (int i = 0; i < 5; ++i) {
    auto job = supervisor->submit_speech_helper_job("debug.block", Json{{"ms", 20000}});
    ASSERT_TRUE(job) << job.error().code << " " << job.error().message;
    auto pid = supervisor->helper_pid();
    EXPECT_NE(pid, last_pid);
    last_pid = pid;
    supervisor->cancel_speech_helper_job(job->first);
    auto outcome = await_helper_reply(job->first, job->second);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, "cancelled");
  }
  // Crashes while in use: the start that finds the fourth refuses.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(supervisor->request_speech_helper("debug.crash", Json::object()).error(), helper_crashed_error());
  }
  // A crash is counted by the start that follows it. This request finds three on record and still
  // gets a helper; its own crash is the fourth, which the next start finds.
  EXPECT_EQ(supervisor->request_speech_helper("debug.crash", Json::object()).error(), helper_crashed_error());
  EXPECT_EQ(supervisor->start_speech_helper().error().code, "helper_unstable");
}

TEST_F(Supervisor, a_program_that_cannot_be_started_fails_with_the_system_text_and_counts) {
  fs::path not_executable = dir_ / "kestrune";
  touch(not_executable);
  helper_env_.emplace(helper_path_variable, not_executable.string());
  auto supervisor = manager();
  // Failed spawns are counted at once, so four tries are enough for the fifth to be refused.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(supervisor->ensure_speech_helper().error, "spawn_failed: 無法啟動 kestrune：Permission denied (os error 13)");
  EXPECT_EQ(supervisor->start_speech_helper().error().code, "helper_unstable");
}

// Whichever thread gets the lock second waits through the first one's hello and is handed the same
// connection.
TEST_F(Supervisor, two_starts_at_once_make_one_process_and_share_its_connection) {
  use_stand_in();
  auto supervisor = manager();
  std::expected<SharedConnection, HelperError> a, b;
  std::thread first([&] { a = supervisor->start_speech_helper(); });
  std::thread second([&] { b = supervisor->start_speech_helper(); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(starts(), 1u);
}

// The 900 ms request outlasts the 300 ms limit. Checks every 100 ms find it pending and leave the
// helper alone; after the reply the idle time starts anew, and the helper goes once 300 ms have
// passed without use.
TEST_F(Supervisor, an_idle_helper_is_shut_down_after_its_requests_and_started_again_on_demand) {
  tovrinax::testing::CapturedLog log;
  use_stand_in();
  SupervisorTimings timings;
  timings.idle_check = std::chrono::milliseconds(100);
  timings.idle_limit = std::chrono::milliseconds(300);
  auto supervisor = manager(timings);

  // A request longer than the idle time is not interrupted.
  auto long_request = supervisor->request_speech_helper("later", Json{{"ms", 900}});
  ASSERT_TRUE(long_request) << long_request.error().message;
  // The reply has just arrived and counts as a use, so the helper must still be there.
  EXPECT_TRUE(supervisor->helper_pid());

  ASSERT_TRUE(wait_until([&] { return !supervisor->helper_pid(); }));
  EXPECT_EQ(log.count("INFO", "app_lib::sherpa_engine", "kestrune idle; shutting down"), 1u);
  EXPECT_EQ(starts(), 1u);
  // The idle stop left no record and no counted failure, so this request simply starts a second
  // process.
  EXPECT_TRUE(supervisor->request_speech_helper("echo", Json::object()));
  EXPECT_EQ(starts(), 2u);
}

}  // namespace
}  // namespace tovrinax::sherpa

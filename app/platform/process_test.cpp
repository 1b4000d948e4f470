/*
 * Starts real children, mostly short /bin/sh scripts, through run_process and ChildProcess and
 * compares their output, exit status and errors with what the header promises. The long-lived
 * tests let Collected gather lines and the end of the child from the reader thread, and wait on
 * its condition variable or on wait_for before they look. Tests about killing learn the child's
 * process id and poll /proc until it is gone or a zombie. One helper test skips itself unless
 * another test starts this same binary again with an environment variable set.
 */
#include "platform/process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace tovrinax::platform {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

// The script travels as the one argument after -c, so $$ inside it is the process id of the direct
// child.
ProcessCommand shell(std::string script) { return ProcessCommand{"/bin/sh", {"-c", std::move(script)}}; }

// Signal 0 delivers nothing and only checks the target. A failure other than ESRCH, such as a
// missing permission, still means that a process has this number.
bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A process that is gone may linger as a zombie of its parent for a moment; wait for it to go.
::testing::AssertionResult disappears(int pid) {
  return tovrinax::testing::wait_until([pid] {
    if (!process_exists(pid)) return true;
    // The process may go between the check above and this read; the text is then empty, no
    // parenthesis is found, and the next round sees that it is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name in parentheses may itself hold spaces and parentheses, so the search starts at the
    // end: in "42 (a) b) Z 1" the last one is followed by a space and then the state letter, two
    // characters on.
    auto close = text.rfind(')');
    return close != std::string::npos && text.substr(close + 2, 1) == "Z";
  }, std::chrono::seconds(5));
}

TEST(RunProcess, feeds_a_large_input_while_both_outputs_are_drained) {
  // Far more than a pipe holds in each direction: a runner that wrote first and read later would stall.
  std::string input;
  // Numbered lines let the comparison notice a lost, repeated or swapped block, which a run of
  // equal bytes would hide.
  for (int i = 0; input.size() < 5'000'000; ++i) input += "line " + std::to_string(i) + "\n";
  // tee copies the input to both streams, so each carries about 5 MB, and "done" follows only when
  // tee has seen the end of its input.
  auto result = run_process(shell("tee /dev/stderr; echo done >&2"), {.input = input});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->status.success());
  EXPECT_EQ(result->out, input);
  EXPECT_EQ(result->err, input + "done\n");
}

TEST(RunProcess, passes_every_argument_as_it_is_without_a_shell) {
  std::vector<std::string> arguments{"two words", "it's", "$HOME", "a;b", "*", ""};
  // printf uses its format again for each further argument, so six arguments give six bracketed
  // lines and the empty one still shows as []. The backslash and n reach printf as two characters.
  ProcessCommand command{"/usr/bin/printf", {"[%s]\\n"}};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  auto result = run_process(command);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->out, "[two words]\n[it's]\n[$HOME]\n[a;b]\n[*]\n[]\n");
}

TEST(RunProcess, reports_how_the_child_ended) {
  struct Case {
    std::string script;
    std::optional<int> code;
    int signal;
    std::string text;
  };
  // $$ makes the shell signal itself, so the direct child ends by the signal and there is no exit
  // code to report.
  for (const auto& c : std::vector<Case>{{"exit 0", 0, 0, "exit status: 0"},
                                         {"exit 3", 3, 0, "exit status: 3"},
                                         {"kill -9 $$", std::nullopt, 9, "signal: 9 (SIGKILL)"},
                                         {"kill -TERM $$", std::nullopt, 15, "signal: 15 (SIGTERM)"}}) {
    auto result = run_process(shell(c.script));
    ASSERT_TRUE(result) << c.script << ": " << result.error().message;
    EXPECT_EQ(result->status.code, c.code) << c.script;
    EXPECT_EQ(result->status.signal, c.signal) << c.script;
    EXPECT_EQ(result->status.to_string(), c.text) << c.script;
    EXPECT_EQ(result->status.success(), c.code == 0) << c.script;
  }
}

TEST(RunProcess, a_program_that_cannot_start_fails_with_the_system_error) {
  TempDir dir;
  std::ofstream(dir / "not-executable") << "#!/bin/sh\n";
  struct Case {
    fs::path program;
    std::string error;
  };
  // The system refuses to execute a folder with the same error as a file without the execute bit.
  for (const auto& c : std::vector<Case>{{dir / "missing", "No such file or directory (os error 2)"},
                                         {dir / "not-executable", "Permission denied (os error 13)"},
                                         {dir.path(), "Permission denied (os error 13)"}}) {
    auto result = run_process({c.program});
    ASSERT_FALSE(result) << c.program;
    EXPECT_EQ(result.error().kind, RunFailure::spawn);
    EXPECT_EQ(result.error().message, c.error);
  }
  // The program exists here and only the working folder is missing; the message is the same as for
  // a missing program.
  auto bad_folder = run_process({"/bin/true", {}, {}, dir / "missing"});
  ASSERT_FALSE(bad_folder);
  EXPECT_EQ(bad_folder.error().message, "No such file or directory (os error 2)");
}

TEST(RunProcess, input_the_child_does_not_read_fails_with_the_write_error_and_spares_this_program) {
  // Much more than a pipe holds, so the write is still under way when the child exits; a short
  // input would fit into the pipe and the write would succeed.
  std::string input(8'000'000, 'x');
  auto result = run_process(shell("echo bye >&2; exit 1"), {.input = input});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, RunFailure::input);
  EXPECT_EQ(result.error().message, "Broken pipe (os error 32)");
  EXPECT_EQ(result.error().err, "bye\n") << "what the child said before it gave up is kept";
  // This process is still here: the SIGPIPE of the failed write was held back and discarded.
  sigset_t pending;
  // A SIGPIPE that was only blocked would still be pending and would strike as soon as it was
  // unblocked.
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(RunProcess, a_time_limit_or_a_stop_kills_the_child) {
  TempDir dir;
  auto pid_file = dir / "pid";
  // exec puts sleep in the shell's place under the same process id, so the number in the file is
  // that of the process to be killed.
  auto sleeper = shell("echo $$ > '" + pid_file.string() + "'; exec sleep 30");
  // Long enough for a busy machine to start the shell and have it write its number before the kill.
  auto timed = run_process(sleeper, {.timeout = std::chrono::milliseconds(1500)});
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, RunFailure::timed_out);
  EXPECT_TRUE(disappears(std::stoi(testing::read_file(pid_file))));

  // The first child's number has to go, or the stopper would take it for the second child's and
  // ask for the stop too early.
  fs::remove(pid_file);
  std::stop_source stop;
  std::thread stopper([&] {
    // Stopped once the child is surely running, not after a guessed time.
    EXPECT_TRUE(testing::wait_until([&] { return fs::exists(pid_file) && !testing::read_file(pid_file).empty(); }));
    stop.request_stop();
  });
  auto cancelled = run_process(sleeper, {.stop = stop.get_token()});
  stopper.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, RunFailure::cancelled);
  EXPECT_TRUE(disappears(std::stoi(testing::read_file(pid_file))));
}

TEST(RunProcess, sets_environment_folder_priority_and_input_file) {
  TempDir dir;
  std::ofstream(dir / "input.txt") << "from the file";
  ::setenv("TOVRINAX_PROCESS_TEST_REMOVED", "still here", 1);
  // The form with "-removed" prints that word only for an unset variable, not for an empty one.
  // The 19th field of the stat line is the niceness, here of cut itself, which inherits it from
  // the shell.
  ProcessCommand command = shell(
      "echo \"$TOVRINAX_PROCESS_TEST_SET\"; echo \"${TOVRINAX_PROCESS_TEST_REMOVED-removed}\"; pwd; "
      "cut -d' ' -f19 /proc/self/stat; cat");
  command.environment = {{"TOVRINAX_PROCESS_TEST_SET", "set value"}, {"TOVRINAX_PROCESS_TEST_REMOVED", std::nullopt}};
  command.working_directory = dir.path();
  command.niceness = 5;
  auto result = run_process(command, {.input_file = dir / "input.txt"});
  ::unsetenv("TOVRINAX_PROCESS_TEST_REMOVED");
  ASSERT_TRUE(result) << result.error().message;
  int own = ::getpriority(PRIO_PROCESS, 0);
  // Linux caps niceness at 19: a test run at 0 expects 5, one run at 16 expects 19 instead of 21.
  EXPECT_EQ(result->out, "set value\nremoved\n" + fs::canonical(dir.path()).string() + "\n" +
                             std::to_string(std::min(own + 5, 19)) + "\nfrom the file");
}

TEST(RunProcess, without_input_the_child_reads_the_null_device) {
  // Were the test's own standard input passed on, cat could wait on a terminal without end; the
  // time limit turns that into a failure.
  auto result = run_process(shell("cat; echo end"), {.timeout = std::chrono::seconds(20)});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->out, "end\n");
}

TEST(RunProcess, output_beyond_the_cap_is_drained_and_dropped) {
  // The "done" comes only after head has ended, which shows that the 2,999,000 bytes over the cap
  // did not leave it stuck on a full pipe.
  auto result = run_process(shell("head -c 3000000 /dev/zero; echo done >&2"), {.max_output_bytes = 1000});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->out.size(), 1000u);
  EXPECT_EQ(result->err, "done\n");
}

// Gathers what the handlers of a child deliver. The reader thread writes the fields under the
// mutex; a test may read them without it once wait_for has returned a status or the child is
// destroyed, as no handler runs after that. The handlers point to this object, so it has to be
// declared before the child and thereby outlive it.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::optional<ExitStatus> status;

  ChildHandlers handlers(std::size_t max_line = 16 << 20) {
    return ChildHandlers{
        .stdout_line = [this](std::string_view line) { add(out, line); },
        .stderr_line = [this](std::string_view line) { add(err, line); },
        .exited =
            [this](const ExitStatus& ended) {
              std::lock_guard lock(mutex);
              status = ended;
              changed.notify_all();
            },
        .max_line_bytes = max_line,
    };
  }
  void add(std::vector<std::string>& lines, std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
    changed.notify_all();
  }
  bool wait_for_lines(std::size_t count) {
    std::unique_lock lock(mutex);
    // The condition is checked before the first wait, so lines that came earlier count as well.
    // Only standard output is counted, and a timeout returns false.
    return changed.wait_for(lock, tovrinax::testing::scaled(std::chrono::seconds(10)), [&] { return out.size() >= count; });
  }
};

TEST(ChildProcess, answers_requests_line_by_line_and_reports_its_end) {
  Collected seen;
  // The loop answers until read meets the end of input. The tail then checks two line endings: a
  // carriage return before the line feed is removed, and "last", without a line feed, is still
  // delivered when the stream ends.
  auto child = ChildProcess::start(shell("while read -r line; do echo \"got $line\"; echo \"log $line\" >&2; done; "
                                         "printf 'no newline\\r\\n'; printf 'last'; exit 4"),
                                   seen.handlers());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE((*child)->write("{\"id\":1}\n"));
  // Waiting for the first answer before the next request shows that answers come while the input
  // is still open.
  ASSERT_TRUE(seen.wait_for_lines(1));
  ASSERT_TRUE((*child)->write("{\"id\":2}\n{\"id\":3}\n"));
  ASSERT_TRUE(seen.wait_for_lines(3));
  (*child)->close_input();
  auto status = (*child)->wait_for(tovrinax::testing::scaled(std::chrono::seconds(10)));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 4);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.out, (std::vector<std::string>{"got {\"id\":1}", "got {\"id\":2}", "got {\"id\":3}", "no newline",
                                                "last"}));
  EXPECT_EQ(seen.err, (std::vector<std::string>{"log {\"id\":1}", "log {\"id\":2}", "log {\"id\":3}"}));
  EXPECT_EQ(seen.status->code, 4);
  // This side closed the input, so the error speaks of that; a child that ended by itself gives
  // the system's broken pipe text, as a test below shows.
  EXPECT_THAT((*child)->write("late\n").error(), HasSubstr("closed"));
}

TEST(ChildProcess, a_line_longer_than_the_limit_is_cut) {
  Collected seen;
  // One line of 100,000 letters against a limit of 10. "short" must come out as a line of its own,
  // without any of the dropped rest.
  auto child = ChildProcess::start(shell("head -c 100000 /dev/zero | tr '\\0' a; echo; echo short"), seen.handlers(10));
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE((*child)->wait_for(tovrinax::testing::scaled(std::chrono::seconds(10))));
  EXPECT_EQ(seen.out, (std::vector<std::string>{"aaaaaaaaaa", "short"}));
}

TEST(ChildProcess, writing_to_a_child_that_ended_fails_without_ending_this_program) {
  Collected seen;
  auto child = ChildProcess::start(shell("exit 0"), seen.handlers());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE((*child)->wait_for(tovrinax::testing::scaled(std::chrono::seconds(10))));
  // The input was not closed on this side, so the write reaches a pipe without a reader, which by
  // default raises a SIGPIPE that ends the writer.
  auto written = (*child)->write(std::string(1 << 20, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
}

TEST(ChildProcess, is_killed_when_dropped_and_outlives_the_thread_that_started_it) {
  Collected seen;
  std::unique_ptr<ChildProcess> child;
  // Started from a thread that ends at once: the child must not die with that thread.
  std::thread starter([&] { child = ChildProcess::start({"/bin/sleep", {"30"}}, seen.handlers()).value(); });
  starter.join();
  int pid = child->pid();
  // No status within 300 ms means still running. Linux ties the parent-death signal to the thread
  // that created the child, and the starter is already gone here.
  EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(300)));
  EXPECT_TRUE(process_exists(pid));
  // The destructor waits for the child and its reader thread, so the exit handler has run and the
  // status can be read below without the mutex.
  child.reset();
  EXPECT_TRUE(disappears(pid));
  EXPECT_EQ(seen.status->signal, SIGKILL);
}

TEST(ChildProcess, terminate_asks_the_child_to_end) {
  Collected seen;
  auto child = ChildProcess::start({"/bin/sleep", {"30"}}, seen.handlers());
  ASSERT_TRUE(child) << child.error();
  (*child)->terminate();
  auto status = (*child)->wait_for(tovrinax::testing::scaled(std::chrono::seconds(10)));
  ASSERT_TRUE(status);
  // sleep does not catch SIGTERM, so the signal itself ends it and no exit code appears.
  EXPECT_EQ(status->signal, SIGTERM);
}

// Run by the next test in a process of its own: starts a long child and ends without clean-up.
TEST(ChildProcessHelper, starts_a_child_and_ends_abruptly) {
  const char* report = std::getenv("TOVRINAX_PROCESS_HELPER_REPORT");
  // In a normal run the variable is not set; without this skip the exit below would end the whole
  // test program.
  if (!report) GTEST_SKIP() << "run by children_end_with_this_program only";
  auto child = ChildProcess::start({"/bin/sleep", {"60"}}, {});
  // The temporary stream is closed at the end of this statement, so the number is in the file
  // before _Exit, which would drop buffered bytes.
  std::ofstream(report) << (*child)->pid();
  // No destructor runs, so the child is not killed by its owner and only the parent-death signal
  // can end it.
  std::_Exit(0);
}

TEST(ChildProcess, children_end_with_this_program) {
  TempDir dir;
  auto report = dir / "pid";
  auto self = fs::read_symlink("/proc/self/exe");
  auto result = run_process({self,
                             {"--gtest_filter=ChildProcessHelper.starts_a_child_and_ends_abruptly"},
                             {{"TOVRINAX_PROCESS_HELPER_REPORT", report.string()}}},
                            {.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(result) << result.error().message;
  // A filter that matches no test may also end well, so the file is the proof that the helper ran.
  // Its child would sleep for 60 seconds, far longer than disappears waits at its normal length.
  ASSERT_TRUE(fs::exists(report)) << result->out;
  EXPECT_TRUE(disappears(std::stoi(testing::read_file(report))));
}

TEST(FindProgramOnPath, takes_the_first_executable_file_of_the_path) {
  TempDir dir;
  fs::create_directories(dir / "a" / "tool");  // a folder of that name does not count
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "c");
  std::ofstream(dir / "b" / "tool") << "not executable";
  std::ofstream(dir / "c" / "tool") << "#!/bin/sh\n";
  fs::permissions(dir / "c" / "tool", fs::perms::owner_all);
  // PATH belongs to the whole process, so the old value is put back right after the three lookups
  // and before the checks.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((dir / "a").string() + "::" + (dir / "b").string() + ":" + (dir / "c").string()).c_str(), 1);
  // The search passes a folder called tool in a, an empty entry between the two colons and a file
  // without the execute bit in b before it reaches c.
  auto found = find_program_on_path("tool");
  auto missing = find_program_on_path("other");
  auto with_slash = find_program_on_path("c/tool");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(found, dir / "c" / "tool");
  EXPECT_FALSE(missing);
  EXPECT_FALSE(with_slash);
}

}  // namespace
}  // namespace tovrinax::platform

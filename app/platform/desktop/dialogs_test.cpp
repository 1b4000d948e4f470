/*
 * Tests the opener and the headless file chooser without a display. Folder checks run against a
 * temporary directory and a recording opener, while the start of a real process is checked by a
 * script named `xdg-open`, which leaves its findings in a file that the test reads back.
 */
#include "platform/desktop/dialogs.hpp"

#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tovrinax::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(Opener, opens_only_existing_folders) {
  TempDir dir;
  std::ofstream(dir / "file.txt") << "x";
  RecordingOpener opener;
  EXPECT_TRUE(opener.open_folder(dir.path()));
  EXPECT_FALSE(opener.open_folder(dir / "file.txt"));
  EXPECT_FALSE(opener.open_folder(dir / "missing"));
  // The two refused paths leave no record.
  EXPECT_EQ(opener.opened(), std::vector<fs::path>{dir.path()});
}

// A stand-in `xdg-open` on PATH records its arguments and the signals it has blocked, then exits.
TEST(Opener, xdg_open_runs_without_a_shell_and_with_no_signal_blocked) {
  TempDir dir;
  auto bin = dir / "bin";
  fs::create_directories(bin);
  auto out = dir / "out.txt";
  // The script renames its record into place last, so the wait below cannot find a half-written
  // one. It names `grep` and `mv` by full path because PATH then holds just the script's folder.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s|' \"$@\" > " << out.string() << ".tmp\n"
                                  << "/bin/grep SigBlk /proc/self/status >> " << out.string() << ".tmp\n"
                                  << "/bin/mv " << out.string() << ".tmp " << out.string() << "\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // A shell would split this name at the space and the semicolon and run `touch`; passed as one
  // argument, it is recorded whole.
  auto folder = dir / "a folder; $(touch pwned)";
  fs::create_directories(folder);

  std::string saved = std::getenv("PATH");
  ::setenv("PATH", bin.c_str(), 1);
  // A child inherits the signal mask of the thread that starts it, so signals are blocked here for
  // the opener to clear.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  XdgOpener opener;
  auto opened = opener.open_folder(folder);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(XdgOpener().open_folder(dir / "missing"));
  ::setenv("PATH", "", 1);
  EXPECT_FALSE(spawn_detached("xdg-open", {"x"}));  // not found: an error, not a silent success
  ::setenv("PATH", saved.c_str(), 1);

  // The opener returns before the script has finished, hence the polling.
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return fs::exists(out); }, std::chrono::seconds(5)));
  auto recorded = testing::read_file(out);
  EXPECT_TRUE(recorded.starts_with(folder.string() + "|")) << recorded;
  EXPECT_NE(recorded.find("SigBlk:\t0000000000000000"), std::string::npos) << recorded;
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(FileChooser, headless_answers_cancelled_unless_a_test_sets_the_answer) {
  HeadlessFileChooser chooser;
  EXPECT_EQ(chooser.open_file({}), std::nullopt);
  chooser.set_next_answer(fs::path("/tmp/x.db"));
  EXPECT_EQ(chooser.open_file({.title = "t"}), fs::path("/tmp/x.db"));
  EXPECT_EQ(chooser.open_file({}), std::nullopt);  // the answer is given once
  // Cancelled dialogs are counted too.
  EXPECT_EQ(chooser.shown().size(), 3u);
}

}  // namespace
}  // namespace tovrinax::platform

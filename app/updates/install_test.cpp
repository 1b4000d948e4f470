// The install of a verified archive when the process dies midway (and the next start after it), or
// when another install starts: this program's rename(2) and renameat2(2) (which the standard
// library's calls reach too) can end the process right after the call, as a crash or a power cut
// would, or hold it before the call, and its syncfs(2) can end the process or let another program
// write; so the tests see the folder at each step of the swap.
#include "testing/archive_file.hpp"
#include "testing/temp_dir.hpp"
#include "updates/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

// After this many renames the process ends at once; 0 never.
int renames_before_crash = 0;

void after_rename() {
  if (renames_before_crash > 0 && --renames_before_crash == 0) ::_exit(0);
}

// Armed by a thread, the first rename that thread makes writes a byte to `reached` and waits for
// one from `go`.
struct HeldRename {
  int reached = -1;
  int go = -1;
  std::thread::id by;
};
std::mutex held_rename_lock;
HeldRename held_rename;

void hold_first_rename(int reached, int go) {
  std::lock_guard hold(held_rename_lock);
  held_rename = {.reached = reached, .go = go, .by = std::this_thread::get_id()};
}

void before_rename() {
  HeldRename held;
  {
    std::lock_guard hold(held_rename_lock);
    if (held_rename.reached < 0 || held_rename.by != std::this_thread::get_id()) return;
    held = std::exchange(held_rename, {});
  }
  char byte = 1;
  (void)!::write(held.reached, &byte, 1);
  (void)!::read(held.go, &byte, 1);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  before_rename();
  int result = static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
  after_rename();
  return result;
}

namespace {
// Run while syncfs(2) waits for the disk, as another program may write meanwhile.
std::function<void()> while_syncing;
}  // namespace

extern "C" int syncfs(int fd) {
  int result = static_cast<int>(::syscall(SYS_syncfs, fd));
  if (while_syncing) while_syncing();
  return result;
}

namespace {
// As on NFS and some FUSE mounts, whose renames cannot swap two names in one step.
bool exchange_unsupported = false;
}  // namespace

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if (exchange_unsupported && (flags & RENAME_EXCHANGE)) {
    errno = EINVAL;
    return -1;
  }
  before_rename();
  int result = static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
  after_rename();
  return result;
}

namespace tovrinax::updates {
namespace {

namespace fs = std::filesystem;
using tovrinax::testing::install_archive_bytes;
using tovrinax::testing::read_file;

// A tar archive of `files` (name to content), as a release is packed.
std::string tar_of(const std::map<std::string, std::string>& files, int permissions = 0755) {
  std::string bytes(1 << 20, '\0');
  size_t used = 0;
  struct archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, bytes.data(), bytes.size(), &used);
  for (const auto& [name, content] : files) {
    struct archive_entry* header = archive_entry_new();
    archive_entry_set_pathname(header, name.c_str());
    archive_entry_set_size(header, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(header, AE_IFREG);
    archive_entry_set_perm(header, static_cast<mode_t>(permissions));
    archive_write_header(writer, header);
    archive_write_data(writer, content.data(), content.size());
    archive_entry_free(header);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  bytes.resize(used);
  return bytes;
}

void write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A folder holding the program and its helper of one version, and a program of another maker.
struct InstalledFolder {
  tovrinax::testing::TempDir place;
  fs::path folder = place / "bin";

  InstalledFolder() {
    fs::create_directories(folder);
    write(folder / "tovrinax", std::string(4096, 'o'));
    write(folder / "kestrune", "old helper");
    write(folder / "agenda-sync", "theirs");
  }

  // "old" or "new" when the folder holds that version whole, with the other program beside it.
  std::string version() const {
    if (!fs::exists(folder / "tovrinax")) return "no program";
    if (read_file(folder / "agenda-sync") != "theirs") return "the other program lost";
    auto program = read_file(folder / "tovrinax"), helper = read_file(folder / "kestrune");
    if (program == std::string(4096, 'o') && helper == "old helper") return "old";
    if (program == std::string(4096, 'n') && helper == "new helper") return "new";
    return "mixed: " + program.substr(0, 1) + " and " + helper;
  }
};

const std::map<std::string, std::string> new_release = {{"tovrinax", std::string(4096, 'n')}, {"kestrune", "new helper"}};

TEST(UpdateInstall, a_process_that_dies_at_any_step_of_the_swap_leaves_one_whole_version_and_the_next_start_cleans_up) {
  // 0: while the disk takes the unpacked files; otherwise after that many renames.
  for (int crash_after : {0, 1, 2, 3}) {
    SCOPED_TRACE(crash_after);
    InstalledFolder installed;
    auto archive = tar_of(new_release);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (crash_after == 0) while_syncing = [] { ::_exit(0); };
      renames_before_crash = crash_after;
      bool done = static_cast<bool>(install_archive_bytes(archive, installed.folder, "tovrinax"));
      ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto version = installed.version();
    EXPECT_TRUE(version == "old" || version == "new") << version;

    // The next start removes what the dead one left beside the folder, and so does the next
    // install.
    remove_interrupted_install(installed.folder);
    EXPECT_EQ(names_in(installed.place.path()), std::set<std::string>{"bin"});
    EXPECT_EQ(installed.version(), version);
    ASSERT_TRUE(install_archive_bytes(archive, installed.folder, "tovrinax"));
    EXPECT_EQ(installed.version(), "new");
    EXPECT_EQ(names_in(installed.place.path()), std::set<std::string>{"bin"});
  }
}

TEST(UpdateInstall, a_file_system_that_cannot_swap_two_folders_in_one_step_takes_the_release_all_the_same) {
  InstalledFolder installed;
  exchange_unsupported = true;
  auto installed_now = install_archive_bytes(tar_of(new_release), installed.folder, "tovrinax");
  exchange_unsupported = false;
  ASSERT_TRUE(installed_now) << installed_now.error().text;
  EXPECT_EQ(installed.version(), "new");
  EXPECT_EQ(names_in(installed.place.path()), std::set<std::string>{"bin"});
}

// A folder such as ~/.local/bin holds more than files: a named pipe or a socket another program
// listens on stays where it was.
TEST(UpdateInstall, what_else_the_folder_held_is_kept_whatever_its_kind) {
  InstalledFolder installed;
  ASSERT_EQ(::mkfifo((installed.folder / "agenda.fifo").c_str(), 0600), 0);
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  auto socket_path = (installed.folder / "agenda.socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto installed_now = install_archive_bytes(tar_of(new_release), installed.folder, "tovrinax");
  ::close(listening);
  ASSERT_TRUE(installed_now) << installed_now.error().text;
  EXPECT_EQ(installed.version(), "new");
  EXPECT_EQ(fs::symlink_status(installed.folder / "agenda.fifo").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::symlink_status(installed.folder / "agenda.socket").type(), fs::file_type::socket);
}

// The install waits for the disk before it swaps the folders, which on a busy disk takes seconds.
TEST(UpdateInstall, what_another_program_puts_into_the_folder_while_the_install_waits_for_the_disk_is_kept) {
  InstalledFolder installed;
  while_syncing = [&] {
    // Replaced the way programs replace their files (a new file renamed over the old), and added.
    write(installed.folder / ".agenda-sync.new", "theirs, updated");
    fs::rename(installed.folder / ".agenda-sync.new", installed.folder / "agenda-sync");
    write(installed.folder / "agenda-import", "theirs, new");
  };
  auto installed_now = install_archive_bytes(tar_of(new_release), installed.folder, "tovrinax");
  while_syncing = nullptr;
  ASSERT_TRUE(installed_now) << installed_now.error().text;
  EXPECT_EQ(read_file(installed.folder / "tovrinax"), std::string(4096, 'n'));
  EXPECT_EQ(read_file(installed.folder / "agenda-sync"), "theirs, updated");
  EXPECT_EQ(read_file(installed.folder / "agenda-import"), "theirs, new");
}

// A release packed without the program's execute permission would install and then never start.
TEST(UpdateInstall, a_release_whose_program_cannot_be_started_leaves_the_old_version) {
  InstalledFolder installed;
  auto refused = install_archive_bytes(tar_of(new_release, 0644), installed.folder, "tovrinax");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the archive's tovrinax cannot be started: it is not executable");
  EXPECT_EQ(installed.version(), "old");
  EXPECT_EQ(names_in(installed.place.path()), std::set<std::string>{"bin"});
}

// Two windows of one program, or a copy started again, install at once into the same folder.
TEST(UpdateInstall, an_install_that_starts_while_another_swaps_the_folder_is_refused_and_the_first_completes) {
  for (bool another_process : {true, false}) {
    SCOPED_TRACE(another_process ? "another process" : "another window of this process");
    InstalledFolder installed;
    int reached[2], go[2];
    ASSERT_EQ(::pipe(reached), 0);
    ASSERT_EQ(::pipe(go), 0);
    auto archive = tar_of(new_release);
    auto first = [&] {
      hold_first_rename(reached[1], go[0]);
      return static_cast<bool>(install_archive_bytes(archive, installed.folder, "tovrinax"));
    };
    pid_t child = -1;
    std::future<bool> window;
    if (another_process) {
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) ::_exit(first() ? 0 : 1);
    } else {
      window = std::async(std::launch::async, first);
    }
    char byte = 0;
    ASSERT_EQ(::read(reached[0], &byte, 1), 1);
    auto second = install_archive_bytes(tar_of({{"tovrinax", std::string(4096, 'x')}, {"kestrune", "another helper"}}),
                                  installed.folder, "tovrinax");
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    bool first_done = false;
    if (another_process) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      first_done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
      first_done = window.get();
    }
    for (int fd : {reached[0], reached[1], go[0], go[1]}) ::close(fd);
    EXPECT_FALSE(second);
    if (!second) {
      EXPECT_EQ(second.error().kind, InstallFailure::Kind::busy) << second.error().text;
    }
    EXPECT_TRUE(first_done);
    EXPECT_EQ(installed.version(), "new");
    EXPECT_EQ(names_in(installed.place.path()), std::set<std::string>{"bin"});
  }
}

}  // namespace
}  // namespace tovrinax::updates

/*
 * Checks the platform helpers against the real operating system: Unix sockets, a forked process,
 * the C library and real files. A test that touches files makes its own TempDir, so no test
 * depends on what another left behind. Fallible helpers answer with an expected or optional value;
 * the tests look at that answer and, where files are involved, also at what is left in the folder.
 * Where a second thread or a callback takes part, the test waits for it with a promise or a join
 * before it judges the result.
 */
#include "platform/free_space.hpp"
#include "platform/paths.hpp"
#include "platform/shared_library.hpp"
#include "platform/single_instance.hpp"
#include "platform/store.hpp"
#include "testing/temp_dir.hpp"
#include "testing/slowdown.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace tovrinax::platform {
namespace {
namespace fs = std::filesystem;

using testing::read_file;
using testing::TempDir;

TEST(SingleInstance, second_start_is_handed_to_the_first_with_its_arguments) {
  TempDir dir;
  auto socket = dir.path() / "instance.sock";
  // All claims are made by this one process, so the claim has to conflict with an earlier one of
  // the same process too, not just with that of another program.
  auto first = claim_single_instance(socket, {{"tovrinax"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->role, InstanceRole::primary);
  std::promise<SecondStart> received;
  // The promise lets the test wait for the callback whichever thread runs it. It can be fulfilled
  // once; a second start handed over here would make set_value throw.
  first->instance->listen([&](SecondStart start) { received.set_value(std::move(start)); });

  auto second = claim_single_instance(socket, {{"tovrinax", "--minimized"}, "/home/ann"});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->role, InstanceRole::handed_over);
  auto start = received.get_future();
  // A wait with a limit: if the hand-over never arrived, get() alone would block the test run
  // forever.
  ASSERT_EQ(start.wait_for(tovrinax::testing::scaled(std::chrono::seconds(5))), std::future_status::ready);
  auto value = start.get();
  EXPECT_EQ(value.arguments, (std::vector<std::string>{"tovrinax", "--minimized"}));
  EXPECT_EQ(value.working_dir, "/home/ann");
}

TEST(SingleInstance, a_second_start_is_given_the_line_the_first_answers_with_once_it_has_one) {
  TempDir dir;
  auto socket = dir.path() / "instance.sock";
  auto first = claim_single_instance(socket, {{"tovrinax"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error();
  first->instance->listen([](SecondStart) {});

  // The primary listens but has no answer yet. That still counts as a successful hand-over, with
  // an empty line instead of an error.
  auto early = claim_single_instance(socket, {{"tovrinax"}, "/"});
  ASSERT_TRUE(early.has_value()) << early.error();
  EXPECT_EQ(early->role, InstanceRole::handed_over);
  EXPECT_EQ(early->primary_answer, "") << "nothing to say before the pages are served";

  // Set after listen(), so the answer has to be looked up at each hand-over; one captured when
  // listening began would still be empty for the next start.
  first->instance->answer_second_starts_with("bridge: http://a.localhost:4100/?token=t1");
  auto later = claim_single_instance(socket, {{"tovrinax", "--headless"}, "/"});
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_EQ(later->role, InstanceRole::handed_over);
  EXPECT_EQ(later->primary_answer, "bridge: http://a.localhost:4100/?token=t1");
}

TEST(SingleInstance, a_start_waits_for_a_primary_that_is_not_listening_yet) {
  TempDir dir;
  auto socket = dir.path() / "instance.sock";
  auto first = claim_single_instance(socket, {{"tovrinax"}, "/"});
  ASSERT_EQ(first.value().role, InstanceRole::primary);
  std::promise<SecondStart> received;
  // Listening begins 300 ms after the claim. A start made in between finds a primary that does not
  // answer yet, and must neither fail nor take the role itself.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first->instance->listen([&](SecondStart start) { received.set_value(std::move(start)); });
  });
  auto second = claim_single_instance(socket, {{"tovrinax", "x"}, "/"});
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program. The thread also uses `first` and `received` by
  // reference.
  late.join();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->role, InstanceRole::handed_over);
  first->instance.reset();
  auto third = claim_single_instance(socket, {{"tovrinax"}, "/"});
  ASSERT_TRUE(third.has_value()) << third.error();
  EXPECT_EQ(third->role, InstanceRole::primary) << "the lock is released with the first instance";
}

TEST(SingleInstance, a_socket_left_by_a_crash_is_taken_over) {
  TempDir dir;
  auto socket = dir.path() / "instance.sock";
  {
    // Bound but never listening: what a killed process leaves behind.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // Closing the descriptor does not remove the socket's file, and a plain bind to that path would
  // fail with "address already in use". The leftover file must not be mistaken for a running
  // primary.
  auto claim = claim_single_instance(socket, {{"tovrinax"}, "/"});
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_EQ(claim->role, InstanceRole::primary);
}

TEST(SettingsStore, values_reach_the_file_and_a_second_instance_of_the_registry) {
  TempDir dir;
  StoreRegistry registry(dir.path());
  auto store = registry.open("settings.json");
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->set("theme", Json("dark")).has_value());
  ASSERT_TRUE((*store)->set("size", Json{{"w", 3}}).has_value());
  // Compared as parsed JSON, so the spacing of the written file does not matter. The file is read
  // right after set() returns, which therefore must not put the write off.
  EXPECT_EQ(Json::parse(read_file(dir.path() / "settings.json")), (Json{{"theme", "dark"}, {"size", {{"w", 3}}}}));
  EXPECT_EQ(registry.open("settings.json").value().get(), store->get()) << "one instance per file";

  // A separate registry has its own stores, so the value it answers has come through the file.
  StoreRegistry other(dir.path());
  EXPECT_EQ(other.open("settings.json").value()->get("theme"), Json("dark"));
  // The answer of erase() tells whether the key was there: true the first time, false when it is
  // already gone.
  EXPECT_EQ((*store)->erase("theme"), true);
  EXPECT_EQ((*store)->erase("theme"), false);
  EXPECT_EQ((*store)->keys(), std::vector<std::string>{"size"});
}

TEST(SettingsStore, refuses_names_that_leave_the_folder_or_are_not_settings_files) {
  TempDir dir;
  StoreRegistry registry(dir.path());
  // The list covers the empty name, the two dot entries, relative and absolute paths, other
  // extensions or none, and two names that end in .json but begin with a dot.
  for (std::string name : {"", ".", "..", "../x.json", "a/b.json", "/etc/passwd", "meeting_minutes.sqlite", "logs",
                           ".json", "..json", "recording.lock"})
    EXPECT_FALSE(registry.open(name).has_value()) << name;
}

TEST(SettingsStore, leaves_what_is_not_a_plain_file_alone) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder.json");
  StoreRegistry registry(dir.path());
  // The name itself is acceptable, so open() succeeds; that a folder stands there shows only when
  // a value is read or written.
  auto store = registry.open("folder.json").value();
  EXPECT_FALSE(store->get("k").has_value());
  EXPECT_FALSE(store->set("k", Json(1)).has_value());
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.json"));
}

TEST(SettingsStore, a_damaged_file_is_moved_aside_not_overwritten) {
  TempDir dir;
  std::ofstream(dir.path() / "s.json") << "{not json";
  std::string warning;
  StoreRegistry registry(dir.path(), [&](const std::string& text) { warning = text; });
  auto store = registry.open("s.json").value();
  // Damaged content reads as if the key were absent, not as an error that would keep the settings
  // from being used.
  EXPECT_FALSE(store->get("k").has_value());
  ASSERT_TRUE(store->set("k", Json(1)).has_value());
  EXPECT_NE(warning.find("moved aside"), std::string::npos);
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("s.json.corrupt-")) {
      EXPECT_EQ(read_file(entry.path()), "{not json");
      ++kept;
    }
  // Both get() and set() met the damaged file, yet one copy is kept, holding the old bytes
  // unchanged.
  EXPECT_EQ(kept, 1);
}

TEST(SharedLibrary, a_table_of_functions_stops_at_the_first_missing_one) {
  auto library = open_shared_library("libc.so.6");
  ASSERT_TRUE(library.has_value()) << library.error();
  using Length = std::size_t (*)(const char*);
  Length length = nullptr, after_missing = nullptr;
  void (*missing)() = nullptr;
  std::string error;
  resolve_function(*library, "libc", "strlen", length, error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(length("four"), 4u);
  // The error text is shared by the calls. Once it is set, a later call leaves its pointer alone:
  // strlen exists, yet after_missing stays null. A caller can thus fill a whole table and look at
  // the error once, which still names the first missing function.
  resolve_function(*library, "libc", "no_such_function_here", missing, error);
  resolve_function(*library, "libc", "strlen", after_missing, error);
  EXPECT_EQ(error, "libc has no function no_such_function_here");
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(after_missing, nullptr);
}

TEST(SharedLibrary, a_library_that_is_not_there_answers_the_loaders_reason) {
  auto library = open_shared_library("libtovrinax-not-installed.so.9");
  ASSERT_FALSE(library.has_value());
  EXPECT_NE(library.error().find("libtovrinax-not-installed.so.9"), std::string::npos) << library.error();
}

TEST(WholeFile, reads_every_byte_and_answers_none_for_what_cannot_be_read) {
  TempDir dir;
  // The length is given because a string made from the literal alone would end at the zero byte
  // after "a". The six bytes also hold a CR LF pair and 0xff, which is not valid UTF-8.
  std::string bytes("a\0b\r\n\xff", 6);
  std::ofstream(dir.path() / "bytes", std::ios::binary) << bytes;
  EXPECT_EQ(read_whole_file(dir.path() / "bytes"), bytes);
  EXPECT_EQ(read_whole_file(dir.path() / "absent"), std::nullopt);
  // Linux lets a folder be opened for reading and fails only at the read itself, so that later
  // failure has to give nothing too, not an empty string.
  EXPECT_EQ(read_whole_file(dir.path()), std::nullopt);
}

TEST(AtomicWrite, replaces_content_and_sets_permissions) {
  // The durable write and the one for the runtime folder, which does not wait for the disk.
  for (auto write : {+[](const fs::path& path, std::string_view text) { return write_file_atomic(path, text); },
                     +[](const fs::path& path, std::string_view text) { return write_runtime_file_atomic(path, text); }}) {
    // The unary plus turns each lambda into a plain function pointer, giving the loop's list a
    // single type. The folder is new for each writer, so the count of one entry below holds for
    // both.
    TempDir dir;
    auto file = dir.path() / "bridge.json";
    ASSERT_TRUE(write(file, "one").has_value());
    ASSERT_TRUE(write(file, "two").has_value());
    EXPECT_EQ(read_file(file), "two");
    // The mask takes all permission bits, so this demands exactly 0600: read and write for the
    // owner, nothing for group or others.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary file left";
    // The parent folder is not created on the way; its absence is a failure.
    EXPECT_FALSE(write(dir.path() / "missing" / "x", "y").has_value());
  }
}

TEST(AtomicWrite, a_fixed_temporary_name_is_reused_and_a_failed_rename_keeps_the_target) {
  TempDir dir;
  auto file = dir.path() / "part.json";
  auto temporary = dir.path() / "part.json.tmp";
  ASSERT_TRUE(write_file_replacing(file, temporary, "one").has_value());
  ASSERT_TRUE(write_file_replacing(file, temporary, "two").has_value());
  EXPECT_EQ(read_file(file), "two");
  EXPECT_FALSE(fs::exists(temporary));

  // A folder in the target's place makes the rename fail: the target stays, and the temporary
  // file goes with the failure, so that on a full disk what was written of it frees its space.
  auto blocked = dir.path() / "blocked";
  fs::create_directories(blocked / "inside");
  auto failed = write_file_replacing(blocked, temporary, "three");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_FALSE(fs::exists(temporary));
  // The same temporary name works again after the failed attempt.
  ASSERT_TRUE(write_file_replacing(file, temporary, "4").has_value());
  EXPECT_EQ(read_file(file), "4");
}

// A folder that is still to be made is asked about through the folder that will hold it, so a
// check before its making does not come back empty.
// What a process that died left in a folder goes, what a living one still writes or works in
// stays, and so does everything not named as such.
TEST(StaleTemporaryFiles, those_of_processes_gone_are_removed_and_the_rest_stays) {
  testing::TempDir dir;
  // The child ends at once through _exit, which skips the exit handlers and buffered output
  // inherited from the test program. It is reaped below because an unreaped child still occupies
  // its process id and would look alive.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The test's own id serves as the living process.
  const std::string dead = std::to_string(gone), alive = std::to_string(::getpid());
  const auto working = working_file_path(dir.path(), "diar", "wav");
  // What gets removed has the dead id, a dash and a number after ".tmp-", with or without a plain
  // extension. Among the kept names, one has the dead id but an extension with a dash in it, and
  // one lacks the number.
  const std::vector<std::string> removed{"settings.json.tmp-" + dead + "-7", "diar.tmp-" + dead + "-12.wav"};
  const std::vector<std::string> kept{working.filename().string(), "settings.json.tmp-" + alive + "-7", "meeting.wav",
                                      "notes.tmp-" + dead + "-1.w-v", "talk.tmp-" + dead + ".wav"};
  for (const auto& names : {removed, kept})
    for (const auto& name : names) std::ofstream(dir / name) << "x";
  EXPECT_EQ(working.parent_path(), dir.path());
  EXPECT_TRUE(working.filename().string().starts_with("diar.tmp-" + alive + "-")) << working;
  EXPECT_EQ(working.extension(), ".wav");
  EXPECT_EQ(remove_stale_temporary_files(dir.path()), 2);
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST(FreeBytes, a_folder_not_made_yet_is_answered_for_its_nearest_parent) {
  TempDir dir;
  auto made = free_bytes(dir.path());
  // Three levels are missing, so the lookup has to climb more than one step. The two figures need
  // not be equal, since other programs may use the disk between the calls.
  auto unmade = free_bytes(dir.path() / "not" / "yet" / "made");
  ASSERT_TRUE(made);
  ASSERT_TRUE(unmade);
  EXPECT_GT(*unmade, 0u);
}

}  // namespace
}  // namespace tovrinax::platform


#include "audio/recording/held_audio.hpp"
#include "audio/recording/recording_events.hpp"

#include "audio/ffmpeg.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording/incremental_saver.hpp"
#include "records/json.hpp"
#include "testing/audio_tools.hpp"
#include "testing/library_app.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using tovrinax::testing::TempDir;

// What an ended run left in a "held-audio" folder for one recording: its record and the samples kept.
void leave_held_audio(const fs::path& root, const fs::path& checkpoints, std::uint64_t held, std::uint64_t kept,
                      float value = 0.25f, std::int64_t made = 0) {
  auto folder = root / ("held-" + std::to_string(held) + "-" + std::to_string(made) + "-" + checkpoints.parent_path().filename().string());
  fs::create_directories(folder);
  std::ofstream(folder / "held.json") << write_json(
      Json{{"checkpoints", checkpoints.string()}, {"sample_rate", 16000}, {"held_samples", held}, {"made", made}});
  std::vector<float> samples(kept, value);
  std::ofstream(folder / "audio.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

std::vector<float> pending_audio(const fs::path& checkpoints) {
  std::ifstream in(pending_audio_path(checkpoints), std::ios::binary);
  std::vector<float> samples;
  float sample;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
  return samples;
}

// A file system of 64 kB of its own, unmounted with the object; not mounted without root.
struct SmallDisk {
  TempDir dir;
  bool mounted = ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") == 0;
  ~SmallDisk() {
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }
  fs::path operator/(const std::string& name) const { return dir / name; }
};

std::uint64_t pending_samples(const fs::path& checkpoints) {
  std::error_code error;
  return fs::file_size(pending_audio_path(checkpoints), error) / sizeof(float);
}

// At the next start the audio comes back beside its recording's checkpoints, after what a spill
// left there; what was held but not kept is counted as lost; the audio of a recording whose folder
// is gone stays kept, named by that folder, and goes back at the first start that finds it again.
TEST(HeldAudio, comes_back_beside_its_checkpoints_and_what_was_not_kept_is_counted_lost) {
  TempDir runtime, meetings;
  auto whole = meetings / "Whole" / ".checkpoints";
  auto partly = meetings / "Partly" / ".checkpoints";
  fs::create_directories(whole);
  fs::create_directories(partly);
  std::ofstream(pending_audio_path(whole), std::ios::binary) << std::string(4 * 100, '\0');  // spilled before
  const HeldAudioFolders folders{.runtime = runtime / "held-audio"};
  leave_held_audio(*folders.runtime, whole, 32000, 32000);
  leave_held_audio(*folders.runtime, partly, 48000, 16000);
  leave_held_audio(*folders.runtime, meetings / "Deleted" / ".checkpoints", 16000, 16000);

  auto restored = restore_held_audio(folders);
  EXPECT_DOUBLE_EQ(restored.restored_seconds, 3.0);
  EXPECT_DOUBLE_EQ(restored.lost_seconds, 2.0);
  EXPECT_EQ(pending_samples(whole), 100u + 32000u);
  EXPECT_EQ(pending_samples(partly), 16000u);
  ASSERT_EQ(restored.waiting.size(), 1u);
  EXPECT_EQ(restored.waiting[0].meeting_folder, meetings / "Deleted");
  EXPECT_EQ(restored.waiting[0].because, FailureKind::folder_missing);
  EXPECT_DOUBLE_EQ(restored.waiting[0].seconds, 1.0);
  EXPECT_FALSE(restored.waiting[0].on_disk);
  EXPECT_FALSE(restored.waiting[0].told_before);

  // The folder is back (its disk connected again, taken out of the trash).
  fs::create_directories(meetings / "Deleted" / ".checkpoints");
  auto later = restore_held_audio(folders);
  EXPECT_DOUBLE_EQ(later.restored_seconds, 1.0);
  EXPECT_TRUE(later.waiting.empty());
  EXPECT_DOUBLE_EQ(later.lost_seconds, 0.0);
  EXPECT_EQ(pending_samples(meetings / "Deleted" / ".checkpoints"), 16000u);
  EXPECT_TRUE(fs::is_empty(runtime / "held-audio")) << "nothing waits any more";
}

// On a disk still full the audio stays where it was kept, to come back at a later start.
TEST(HeldAudio, waits_in_the_runtime_folder_while_the_disk_has_no_room) {
  TempDir runtime;
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  auto checkpoints = disk / ".checkpoints";
  fs::create_directories(checkpoints);
  leave_held_audio(runtime / "held-audio", checkpoints, 32000, 32000);  // 128 kB: more than the disk holds

  auto restored = restore_held_audio({.runtime = runtime / "held-audio"});
  ASSERT_EQ(restored.waiting.size(), 1u);
  EXPECT_DOUBLE_EQ(restored.waiting[0].seconds, 2.0);
  EXPECT_EQ(restored.waiting[0].because, FailureKind::disk_full);
  EXPECT_DOUBLE_EQ(restored.restored_seconds, 0.0);
  EXPECT_DOUBLE_EQ(restored.lost_seconds, 0.0);
  EXPECT_EQ(pending_samples(checkpoints), 0u) << "nothing half-written is left beside the checkpoints";
  EXPECT_FALSE(fs::is_empty(runtime / "held-audio"));
}

// The spare folders of the data folder hold a recording's older audio: they go back before what an
// exit kept in memory, oldest first. A folder that is gone is told once; its audio waits on without
// a word and goes with the meeting deleted for good, while other recordings' audio stays.
TEST(HeldAudio, the_data_folders_audio_goes_back_first_a_gone_folder_is_told_once_and_a_deleted_meeting_takes_its_own) {
  TempDir data, runtime, meetings;
  const HeldAudioFolders folders{.data = data / "held-audio", .runtime = runtime / "held-audio"};
  auto checkpoints = meetings / "Weekly" / ".checkpoints";
  fs::create_directories(checkpoints);
  leave_held_audio(*folders.runtime, checkpoints, 2, 2, 0.75f, 3);
  leave_held_audio(*folders.data, checkpoints, 0, 2, 0.5f, 2);
  leave_held_audio(*folders.data, checkpoints, 0, 2, 0.25f, 1);
  auto gone = meetings / "Deleted" / ".checkpoints";
  leave_held_audio(*folders.data, gone, 0, 16000, 0.25f, 4);
  leave_held_audio(*folders.data, meetings / "Unplugged" / ".checkpoints", 0, 16000, 0.25f, 5);

  auto restored = restore_held_audio(folders);
  EXPECT_EQ(pending_audio(checkpoints), (std::vector<float>{0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f}));
  ASSERT_EQ(restored.waiting.size(), 2u);
  for (const auto& waiting : restored.waiting) {
    EXPECT_TRUE(waiting.on_disk);
    EXPECT_EQ(waiting.because, FailureKind::folder_missing);
    EXPECT_FALSE(waiting.told_before);
    EXPECT_EQ(waiting.kept_in.parent_path(), *folders.data);
  }
  auto again = restore_held_audio(folders);
  ASSERT_EQ(again.waiting.size(), 2u);
  EXPECT_TRUE(again.waiting[0].told_before && again.waiting[1].told_before) << "told at the first start only";

  EXPECT_DOUBLE_EQ(discard_kept_audio_of(folders, meetings / "Deleted"), 1.0);
  auto left = restore_held_audio(folders);
  ASSERT_EQ(left.waiting.size(), 1u);
  EXPECT_EQ(left.waiting[0].meeting_folder, meetings / "Unplugged");
}

// A recording whose older audio cannot go back keeps its later audio waiting too, so the audio
// beside its checkpoints never comes out of order.
TEST(HeldAudio, later_audio_waits_while_older_audio_of_the_same_recording_cannot_go_back) {
  TempDir data, runtime;
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  auto checkpoints = disk / ".checkpoints";
  fs::create_directories(checkpoints);
  const HeldAudioFolders folders{.data = data / "held-audio", .runtime = runtime / "held-audio"};
  leave_held_audio(*folders.data, checkpoints, 0, 32000);  // 128 kB: more than the disk holds
  leave_held_audio(*folders.runtime, checkpoints, 16, 16);

  auto restored = restore_held_audio(folders);
  EXPECT_EQ(restored.waiting.size(), 2u);
  EXPECT_DOUBLE_EQ(restored.restored_seconds, 0.0);
  EXPECT_TRUE(pending_audio(checkpoints).empty());
}

// Runs `act` in a child process that is killed just before its system call number `call` (from
// 0), so the files are as a crash at that instant leaves them. Answers whether `act` ended first;
// none where this system does not let a process trace its child.
std::optional<bool> ended_before_system_call(int call, const std::function<void()>& act) {
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
    ::raise(SIGSTOP);
    act();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFSTOPPED(status) || ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return std::nullopt;
  }
  int calls = 0, passed_on = 0;
  for (bool entering = true;;) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, passed_on);
    passed_on = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) || WIFSIGNALED(status)) return true;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      passed_on = WSTOPSIG(status);  // a signal of its own goes on to it
      continue;
    }
    if (entering && calls++ == call) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    entering = !entering;
  }
}

// A recording at 8 kHz while FFmpeg is missing: its first 30 s wait in the spill file beside its
// checkpoints, the next 30 s in a spare folder, made while its meeting folder was away; the folder
// is back. Second n of the recording holds the value n / 1000.
struct SpareFolderRecording {
  static constexpr std::uint32_t rate = 8000;
  TempDir meetings, data;
  fs::path folder = meetings / "Weekly";
  fs::path checkpoints = folder / ".checkpoints";
  HeldAudioFolders folders{.data = data / "held-audio"};
  std::optional<IncrementalSaver> saver;

  SpareFolderRecording() {
    fs::create_directories(checkpoints);
    saver = new_incremental_saver_for_new_meeting(std::make_shared<FfmpegLocation>(), folder, rate).value();
    saver->set_spare_root(*folders.data);
    for (int n = 1; n <= 30; ++n) (void)saver->add_chunk(second(n));
    fs::rename(folder, meetings / "away");
    for (int n = 31; n <= 60; ++n) (void)saver->add_chunk(second(n));
    fs::rename(meetings / "away", folder);
  }
  static std::vector<float> second(int n) { return std::vector<float>(rate, static_cast<float>(n) / 1000); }
  // The seconds beside the checkpoints by their values, as runs in order ("1-60"); "cut" for a
  // second cut short.
  std::string seconds_beside_checkpoints() const {
    auto samples = pending_audio(checkpoints);
    std::vector<int> seconds;
    for (std::size_t at = 0; at < samples.size(); at += rate)
      seconds.push_back(samples.size() - at < rate ? -1 : static_cast<int>(std::lround(samples[at] * 1000)));
    std::string runs;
    for (std::size_t from = 0, to = 0; from < seconds.size(); from = to) {
      for (to = from + 1; to < seconds.size() && seconds[to] == seconds[to - 1] + 1 && seconds[to] > 0;) ++to;
      runs += (runs.empty() ? "" : " ") +
              (seconds[from] < 0 ? std::string("cut") : fmt::format("{}-{}", seconds[from], seconds[to - 1]));
    }
    return runs;
  }
};

// The spare folder's audio goes back beside the checkpoints while the recording runs (its next
// checkpoint finds the folder again) or at the next start. A crash at any instant of that, and the
// start after it, leave every second there exactly once, in order, and no spare folder behind.
TEST(HeldAudio, a_crash_at_any_instant_of_the_hand_back_leaves_every_second_beside_the_checkpoints_once) {
  const std::pair<const char*, std::function<void(SpareFolderRecording&)>> hand_backs[] = {
      {"the running recording's next checkpoint", [](SpareFolderRecording& r) { (void)r.saver->write_checkpoint(); }},
      {"the next start", [](SpareFolderRecording& r) { (void)restore_held_audio(r.folders); }},
  };
  testing::FfmpegRemoved uninstalled;
  for (const auto& [by, hand_back] : hand_backs) {
    bool ended = false;
    int instants = 0;
    for (; !ended; ++instants) {
      SCOPED_TRACE(fmt::format("handed back by {}, killed before system call {}", by, instants));
      ASSERT_LT(instants, 5000);
      SpareFolderRecording recording;
      ASSERT_EQ(pending_samples(recording.checkpoints), 30u * recording.rate);
      ASSERT_FALSE(fs::is_empty(*recording.folders.data));
      auto outcome = ended_before_system_call(instants, [&] { hand_back(recording); });
      if (!outcome) GTEST_SKIP() << "this system does not let a process trace its child";
      ended = *outcome;
      (void)restore_held_audio(recording.folders);
      const auto seconds = recording.seconds_beside_checkpoints();
      const bool tidy = fs::is_empty(*recording.folders.data);
      EXPECT_EQ(seconds, "1-60");
      EXPECT_TRUE(tidy) << "a spare folder is left behind";
      if (seconds != "1-60" || !tidy) break;  // one instant is enough to show it
    }
    if (ended) {
      EXPECT_GT(instants, 10) << by << ": the hand-back is more than a few system calls";
    }
  }
}

// A meeting of the library whose recording's checkpoints are in its folder.
class HeldAudioAtStart : public database::testing::AppWithDataFolder {
 protected:
  HeldAudioAtStart() {
    EXPECT_TRUE(call("initialize_fresh_database"));
    fs::create_directories(checkpoints_);
    MeetingMetadata metadata{.meeting_name = "Weekly", .created_at = "2026-12-01T09:00:00+00:00", .audio_file = "audio.mp4",
                             .status = "completed"};
    std::ofstream(folder_ / "metadata.json") << meeting_metadata_text(metadata);
    EXPECT_TRUE(write_part_info(checkpoints_, {.output_file = "audio.mp4", .sample_rate = 16000}));
    auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
    auto connection = pool->acquire();
    connection->execute("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES ('m', 'Weekly', 'c', 'u', ?)",
                        folder_.string());
  }
  // What a start does with kept audio, until its join has run.
  void start() {
    const auto joins = log_.text().size();
    restore_held_audio_at_start(*app_);
    finish_restored_recordings(*app_);
    EXPECT_TRUE(tovrinax::testing::wait_until([&] {
      auto text = log_.text();
      return text.size() > joins && (text.find("joined into its meeting's audio", joins) != std::string::npos ||
                                     text.find("wait beside its checkpoints", joins) != std::string::npos);
    }, std::chrono::seconds(120)));  // FFmpeg joins the audio: slow on a busy machine
  }

  TempDir runtime_, meetings_;
  tovrinax::testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  fs::path folder_ = meetings_ / "Weekly";
  fs::path checkpoints_ = folder_ / ".checkpoints";
};

// FFmpeg missing at the start that brings the audio back: the user is told it could not be joined
// yet and FFmpeg is said missing once. A later start with FFmpeg there joins it into the meeting's
// audio, leaving nothing for a recovery or for another start.
TEST_F(HeldAudioAtStart, audio_that_could_not_be_joined_at_one_start_is_joined_at_a_later_one) {
  // The recording's last seconds, which an earlier run kept in a spare folder.
  leave_held_audio(*held_audio_folders(*app_).data, checkpoints_, 0, 2 * 16000);
  {
    testing::FfmpegRemoved uninstalled;
    start();
  }
  EXPECT_FALSE(fs::exists(folder_ / "audio.mp4"));
  EXPECT_EQ(pending_samples(checkpoints_), 2u * 16000u);
  EXPECT_EQ(log_.count("ERROR", "app_lib::audio::ffmpeg", "ffmpeg not found"), 1u);
  EXPECT_GE(log_.count("WARN", "app_lib::audio::held_audio", folder_.string()), 1u) << "the notice names the folder";

  start();
  ASSERT_TRUE(fs::exists(folder_ / "audio.mp4")) << log_.text();
  EXPECT_NEAR(testing::probe(folder_ / "audio.mp4").duration, 2.0, 0.1);
  EXPECT_FALSE(fs::exists(checkpoints_)) << "nothing is left for a recovery, nor for a later start to join";
}

// FFmpeg missing at the stop: the recording's audio waits beside the checkpoints of its saved
// meeting, which no recovery offers. A quit leaves it there, and the next start with FFmpeg joins
// it into the meeting's audio.
TEST_F(HeldAudioAtStart, audio_waiting_beside_a_saved_meetings_checkpoints_at_a_quit_is_joined_at_the_next_start) {
  constexpr std::uint32_t rate = 8000;
  {
    testing::FfmpegRemoved uninstalled;
    auto saver = new_incremental_saver_for_new_meeting(ffmpeg_location(*app_), folder_, rate);
    ASSERT_TRUE(saver) << saver.error();
    for (int second = 0; second < 31; ++second) (void)saver->add_chunk(std::vector<float>(rate, 0.25f));
    ASSERT_TRUE(saver->move_memory_to_disk());
    auto held = std::make_shared<SharedIncrementalSaver>(std::move(*saver));
    hold_recording_audio(*app_, held);
    keep_held_audio_for_next_start(*app_);
    release_recording_audio(*app_, held);
  }
  ASSERT_EQ(pending_samples(checkpoints_), 31u * rate) << "the audio waits beside the checkpoints";
  EXPECT_FALSE(fs::exists(folder_ / "audio.mp4"));

  start();
  ASSERT_TRUE(fs::exists(folder_ / "audio.mp4")) << log_.text();
  EXPECT_NEAR(testing::probe(folder_ / "audio.mp4").duration, 31.0, 0.2);
  EXPECT_FALSE(fs::exists(checkpoints_)) << "nothing is left for a recovery";
}

// A continued part stopped on a full disk and appended without its audio; the program quit with
// the audio kept. The next start joins it into "audio_part2.mp4" and says so, as a later save in
// the same run does, so that the part takes its audio: the start joined it without a word, and
// the meeting kept playing silence for that part.
TEST_F(HeldAudioAtStart, a_continued_parts_audio_joined_at_the_next_start_is_announced_for_that_part) {
  ASSERT_TRUE(write_part_info(checkpoints_, {.part_index = 2, .output_file = "audio_part2.mp4", .offset_seconds = 5.0,
                                             .resume_meeting_id = "m", .origin = "resume", .sample_rate = 16000}));
  leave_held_audio(*held_audio_folders(*app_).data, checkpoints_, 0, 2 * 16000);
  std::mutex mutex;
  std::vector<RecordingSaved> heard;
  app_->events().listen<"recording-saved">([&](const RecordingSaved& saved) {
    std::lock_guard lock(mutex);
    heard.push_back(saved);
  });
  start();
  ASSERT_TRUE(fs::exists(folder_ / "audio_part2.mp4")) << log_.text();
  EXPECT_FALSE(fs::exists(folder_ / "audio.mp4")) << "the first part's file is not touched";
  std::lock_guard lock(mutex);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].part_index, 2u);
  EXPECT_EQ(heard[0].meeting_folder, folder_.string());
  EXPECT_EQ(heard[0].audio_file, (folder_ / "audio_part2.mp4").string());
}

}  // namespace
}  // namespace tovrinax::audio

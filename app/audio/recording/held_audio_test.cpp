#include "audio/recording/held_audio.hpp"

#include "audio/recording/incremental_saver.hpp"
#include "records/json.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>
#include <vector>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using tovrinax::testing::TempDir;

// What an ended run left in the runtime folder for one recording: its record and the samples kept.
void leave_held_audio(const fs::path& runtime, const fs::path& checkpoints, std::uint64_t held, std::uint64_t kept) {
  auto folder = runtime / "held-audio" / ("held-" + std::to_string(held) + "-" + checkpoints.filename().string());
  fs::create_directories(folder);
  std::ofstream(folder / "held.json") << write_json(
      Json{{"checkpoints", checkpoints.string()}, {"sample_rate", 16000}, {"held_samples", held}});
  std::vector<float> samples(kept, 0.25f);
  std::ofstream(folder / "audio.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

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
  leave_held_audio(runtime.path(), whole, 32000, 32000);
  leave_held_audio(runtime.path(), partly, 48000, 16000);
  leave_held_audio(runtime.path(), meetings / "Deleted" / ".checkpoints", 16000, 16000);

  auto restored = restore_held_audio(runtime.path());
  EXPECT_DOUBLE_EQ(restored.restored_seconds, 3.0);
  EXPECT_DOUBLE_EQ(restored.lost_seconds, 2.0);
  EXPECT_DOUBLE_EQ(restored.waiting_seconds, 0.0);
  EXPECT_EQ(pending_samples(whole), 100u + 32000u);
  EXPECT_EQ(pending_samples(partly), 16000u);
  EXPECT_DOUBLE_EQ(restored.folder_gone_seconds, 1.0);
  EXPECT_EQ(restored.gone_folders, std::vector<fs::path>{meetings / "Deleted"});

  // The folder is back (its disk connected again, taken out of the trash).
  fs::create_directories(meetings / "Deleted" / ".checkpoints");
  auto later = restore_held_audio(runtime.path());
  EXPECT_DOUBLE_EQ(later.restored_seconds, 1.0);
  EXPECT_DOUBLE_EQ(later.folder_gone_seconds, 0.0);
  EXPECT_DOUBLE_EQ(later.lost_seconds, 0.0);
  EXPECT_EQ(pending_samples(meetings / "Deleted" / ".checkpoints"), 16000u);
  EXPECT_TRUE(fs::is_empty(runtime / "held-audio")) << "nothing waits any more";
}

// On a disk still full the audio stays where it was kept, to come back at a later start.
TEST(HeldAudio, waits_in_the_runtime_folder_while_the_disk_has_no_room) {
  TempDir runtime, disk;
  if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Unmount {
    const fs::path& path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  auto checkpoints = disk / ".checkpoints";
  fs::create_directories(checkpoints);
  leave_held_audio(runtime.path(), checkpoints, 32000, 32000);  // 128 kB: more than the disk holds

  auto restored = restore_held_audio(runtime.path());
  EXPECT_DOUBLE_EQ(restored.waiting_seconds, 2.0);
  EXPECT_EQ(restored.waiting_because, FailureKind::disk_full);
  EXPECT_DOUBLE_EQ(restored.restored_seconds, 0.0);
  EXPECT_DOUBLE_EQ(restored.lost_seconds, 0.0);
  EXPECT_EQ(pending_samples(checkpoints), 0u) << "nothing half-written is left beside the checkpoints";
  EXPECT_FALSE(fs::is_empty(runtime / "held-audio"));
}

}  // namespace
}  // namespace tovrinax::audio

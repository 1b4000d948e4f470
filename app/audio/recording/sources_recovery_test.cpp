#include "audio/ffmpeg.hpp"
#include "audio/recording/sources_recovery.hpp"
#include "testing/audio_tools.hpp"
#include "audio/meeting_files.hpp"
#include "audio/pipeline/sources_recorder.hpp"
#include "testing/captured_log.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cmath>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using testing::FfmpegRemoved;
using testing::probe;
using tovrinax::testing::TempDir;

// A raw side recording of `seconds`, a quiet tone on the microphone and silence on the system side.
void write_raw(const fs::path& path, double seconds, std::size_t extra_bytes = 0) {
  auto frames = static_cast<std::size_t>(seconds * 16000);
  std::vector<float> microphone(frames);
  for (std::size_t i = 0; i < frames; ++i) microphone[i] = 0.2f * std::sin(static_cast<float>(i) * 0.1f);
  std::vector<std::uint8_t> bytes;
  interleave_source_frames(microphone, {}, bytes);
  bytes.resize(bytes.size() + extra_bytes, 0);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void age(const fs::path& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

// A small file system of its own (a tmpfs, which needs root as CI has), to be filled for real.
struct SmallFileSystem {
  TempDir dir;
  bool mounted = ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") == 0;
  ~SmallFileSystem() {
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }
  // Writes a file until the file system is full.
  void fill(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(4096, 1);
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
};

// Windows of 1600 frames, each with its number as the microphone's level and the system audio
// at a level of its own, so that every window and each source can be told apart in the file.
SourceFrames numbered_window(int n) {
  return SourceFrames{std::vector<float>(1600, n / 100.0f), std::vector<float>(1600, n / 50.0f)};
}

// The two sources of one frame of a raw file's bytes.
std::pair<std::int16_t, std::int16_t> frame_of(const std::vector<char>& bytes, std::size_t frame) {
  auto sample = [&](std::size_t at) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  return {sample(frame * 4), sample(frame * 4 + 2)};
}

std::vector<char> file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
}

// A side-recording writer on a small disk of its own, fed numbered windows by the test.
struct WriterOnSmallDisk {
  explicit WriterOnSmallDisk(std::chrono::seconds patience = std::chrono::hours(1)) {
    auto [tx, rx] = make_channel<SourceFrames>();
    sender.emplace(std::move(tx));
    writer = std::async(std::launch::async, [this, patience, rx = std::move(rx)]() mutable {
      return sources_writer_task(raw, std::move(rx), {}, patience);
    });
  }
  // A test that ends early still lets the writer end: the channel closes and the disk has room.
  ~WriterOnSmallDisk() {
    sender.reset();
    std::error_code ignored;
    fs::remove(filler, ignored);
    if (writer.valid()) writer.wait();
  }
  std::uint64_t size() const {
    std::error_code error;
    auto bytes = fs::file_size(raw, error);
    return error ? 0 : bytes;
  }
  // Window 1 is written before anything else happens.
  bool first_written() {
    sender->send(numbered_window(1));
    return tovrinax::testing::wait_until([&] { return size() >= 1600 * 4; }, std::chrono::seconds(10));
  }
  void send(int from, int to) {
    for (int n = from; n <= to; ++n) sender->send(numbered_window(n));
  }
  // The recording ends: the writer's answer, which must be the whole timeline, and the file's bytes.
  std::vector<char> finish(int windows) {
    sender.reset();
    auto frames = writer.get();
    EXPECT_TRUE(frames) << frames.error();
    EXPECT_EQ(frames.value_or(0), static_cast<std::uint64_t>(windows) * 1600);
    auto bytes = file_bytes(raw);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(windows) * 1600 * 4);
    return bytes;
  }

  SmallFileSystem small;
  fs::path raw = small.dir / ".sources.raw";
  fs::path filler = small.dir / "filler";
  std::optional<Sender<SourceFrames>> sender;
  std::future<std::expected<std::uint64_t, std::string>> writer;
};

std::int16_t level_of(int window) { return static_cast<std::int16_t>(std::lround(window / 100.0 * 32767)); }

// The disk fills up during a recording and space returns: what both sources said meanwhile was
// held and is in the file at its own place, before what came after.
TEST(SourcesWriter, keeps_what_both_sources_said_while_the_disk_was_full) {
  tovrinax::testing::CapturedLog log;
  WriterOnSmallDisk disk;
  if (!disk.small.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(disk.first_written());
  disk.small.fill(disk.filler);
  disk.send(2, 3);  // do not fit
  (void)tovrinax::testing::wait_until(
      [&] { return log.count("WARN", "app_lib::audio::sources_recorder", "cannot write") == 1; }, std::chrono::seconds(10));
  EXPECT_EQ(disk.size(), 1600u * 4);
  fs::remove(disk.filler);
  disk.send(4, 4);
  auto bytes = disk.finish(4);
  using Frame = std::pair<std::int16_t, std::int16_t>;
  for (auto [frame, sources] : {std::pair{800, Frame{328, 655}}, {1600, Frame{655, 1311}}, {4799, Frame{983, 1966}},
                                {4800, Frame{1311, 2621}}})
    EXPECT_EQ(frame_of(bytes, frame), sources) << "frame " << frame;
  EXPECT_EQ(log.count("INFO", "app_lib::audio::sources_recorder", "writes again"), 1u);
}

// The disk is still full when the recording ends: the file has the recording's whole length at
// once (a quit now leaves no track shorter than the mixed one), and what was held goes into its
// place once space returns, before the writer answers. Past the writer's patience the held time
// stays silence instead, in a file as long as the recording all the same.
TEST(SourcesWriter, a_disk_still_full_at_the_end_gets_the_held_audio_once_space_returns) {
  WriterOnSmallDisk disk;
  if (!disk.small.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(disk.first_written());
  disk.small.fill(disk.filler);
  disk.send(2, 21);
  disk.sender.reset();
  EXPECT_TRUE(tovrinax::testing::wait_until([&] { return disk.size() == 21u * 1600 * 4; }, std::chrono::seconds(10)))
      << "the file is not as long as the recording while the disk is full: " << disk.size();
  EXPECT_EQ(disk.writer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "it gave the held audio up";
  fs::remove(disk.filler);
  auto bytes = disk.finish(21);
  for (int n : {2, 11, 21}) EXPECT_EQ(frame_of(bytes, (n - 1) * 1600 + 800).first, level_of(n)) << n;
}

TEST(SourcesWriter, a_disk_full_past_the_patience_leaves_the_held_time_silent) {
  WriterOnSmallDisk disk(std::chrono::seconds(0));
  if (!disk.small.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(disk.first_written());
  disk.small.fill(disk.filler);
  disk.send(2, 4);
  auto bytes = disk.finish(4);
  EXPECT_EQ(frame_of(bytes, 800).first, level_of(1));
  EXPECT_EQ(frame_of(bytes, 2400), (std::pair<std::int16_t, std::int16_t>{0, 0}));
}

TEST(SourceDecimator, passes_a_constant_and_keeps_state_across_calls) {
  auto whole = new_source_decimator();
  std::vector<float> ones(48000, 1.0f);
  auto once = decimate_source_samples(whole, ones);
  ASSERT_EQ(once.size(), 15980u);
  for (float value : once) ASSERT_NEAR(value, 1.0f, 1e-5f);

  auto pieces = new_source_decimator();
  std::vector<float> ramp(48000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::sin(static_cast<float>(i) * 0.01f);
  auto reference = new_source_decimator();
  auto expected = decimate_source_samples(reference, ramp);
  std::vector<float> chunked;
  for (std::size_t at = 0, step = 7; at < ramp.size(); at += step, step = step * 3 % 1001 + 1) {
    auto end = std::min(ramp.size(), at + step);
    auto out = decimate_source_samples(pieces, std::span(ramp).subspan(at, end - at));
    chunked.insert(chunked.end(), out.begin(), out.end());
  }
  EXPECT_EQ(chunked, expected);
  auto short_input = new_source_decimator();
  EXPECT_TRUE(decimate_source_samples(short_input, std::vector<float>(62, 1.0f)).empty());
  EXPECT_EQ(decimate_source_samples(short_input, std::vector<float>(1, 1.0f)).size(), 1u);
}

TEST(SourceFrames, interleave_pads_the_shorter_source_and_clamps) {
  std::vector<std::uint8_t> out{9, 9, 9};
  interleave_source_frames(std::vector<float>{1.5f, -1.5f, 0.5f}, std::vector<float>{0, 0, 0, 0.25f, -1.0f}, out);
  ASSERT_EQ(out.size(), 20u);
  auto sample = [&](std::size_t i) { return static_cast<std::int16_t>(out[2 * i] | (out[2 * i + 1] << 8)); };
  EXPECT_EQ(sample(0), 32767);
  EXPECT_EQ(sample(2), -32767);
  EXPECT_EQ(sample(4), 16384);  // 16383.5 rounds away from zero
  EXPECT_EQ(sample(6), 0);
  EXPECT_EQ(sample(7), 8192);
  EXPECT_EQ(sample(8), 0);
  EXPECT_EQ(sample(9), -32767);
}

TEST(SourcesRecovery, raw_lengths_are_cut_to_whole_frames_and_empty_files_go) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  auto folder = dir.path();
  write_raw(folder / ".sources.raw", 0.0, 3);
  EXPECT_EQ(trim_sources_raw_length(folder / ".sources.raw").value(), 0u);
  EXPECT_EQ(fs::file_size(folder / ".sources.raw"), 0u);
  EXPECT_EQ(recover_sources_recording(ffmpeg_at, folder).value(), false);
  EXPECT_FALSE(fs::exists(folder / ".sources.raw"));

  write_raw(folder / ".sources_part2.raw", 0.0, 10);
  EXPECT_EQ(trim_sources_raw_length(folder / ".sources_part2.raw").value(), 8u);
  EXPECT_EQ(fs::file_size(folder / ".sources_part2.raw"), 8u);
}

TEST(SourcesRecovery, a_complete_track_is_kept_and_a_short_one_is_replaced) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  auto folder = dir.path();
  write_raw(folder / "long.raw", 8.6);
  ASSERT_TRUE(convert_sources_raw(ffmpeg_at, folder / "long.raw", folder / "sources.m4a"));
  write_raw(folder / ".sources.raw", 10.0);
  EXPECT_EQ(recover_sources_recording(ffmpeg_at, folder).value(), false);
  EXPECT_FALSE(fs::exists(folder / ".sources.raw"));
  EXPECT_NEAR(probe(folder / "sources.m4a").duration, 8.6, 0.1);

  write_raw(folder / "short.raw", 8.0);
  ASSERT_TRUE(convert_sources_raw(ffmpeg_at, folder / "short.raw", folder / "sources.m4a"));
  write_raw(folder / ".sources.raw", 10.0);
  EXPECT_EQ(recover_sources_recording(ffmpeg_at, folder).value(), true);
  EXPECT_FALSE(fs::exists(folder / ".sources.raw"));
  EXPECT_NEAR(probe(folder / "sources.m4a").duration, 10.0, 0.1);
}

TEST(SourcesRecovery, without_ffmpeg_the_raw_files_stay) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  write_raw(dir / ".sources.raw", 1.0);
  FfmpegRemoved removed;
  EXPECT_EQ(measure_media_duration(ffmpeg_at, dir / ".sources.raw"), std::nullopt);
  EXPECT_EQ(recover_sources_recording(ffmpeg_at, dir.path()).error(), "FFmpeg not found");
  EXPECT_TRUE(fs::exists(dir / ".sources.raw"));
}

TEST(SourcesRecovery, at_start_up_old_raw_files_become_tracks_and_young_ones_are_left) {
  FfmpegLocation ffmpeg_at;
  TempDir root;
  auto old_meeting = root / "Old sync_2026-12-01_09-00";
  auto young_meeting = root / "Running_2026-12-17_08-00";
  auto deep = root / "a" / "b" / "c";
  for (const auto& folder : {old_meeting, young_meeting, deep}) fs::create_directories(folder);
  write_raw(old_meeting / ".sources.raw", 3.0, 2);
  write_raw(old_meeting / ".sources_part2.raw", 1.0);
  write_raw(young_meeting / ".sources.raw", 1.0);
  write_raw(deep / ".sources.raw", 1.0);
  age(old_meeting / ".sources.raw", std::chrono::seconds(601));
  age(young_meeting / ".sources.raw", std::chrono::minutes(5));
  age(deep / ".sources.raw", std::chrono::hours(1));
  TempDir elsewhere;
  write_raw(elsewhere / ".sources.raw", 1.0);
  age(elsewhere / ".sources.raw", std::chrono::hours(1));
  fs::create_directory_symlink(elsewhere.path(), root / "link");

  tovrinax::testing::CapturedLog log;
  EXPECT_EQ(recover_stale_sources_recordings(ffmpeg_at, root.path()), 1u);
  auto track = probe(old_meeting / "sources.m4a");
  EXPECT_EQ(track.channels, 2);
  EXPECT_EQ(track.sample_rate, 16000);
  EXPECT_NEAR(track.duration, 3.0, 0.1);
  EXPECT_NEAR(probe(old_meeting / "sources_part2.m4a").duration, 1.0, 0.1);
  EXPECT_FALSE(fs::exists(old_meeting / ".sources.raw"));
  EXPECT_FALSE(fs::exists(old_meeting / ".sources_part2.raw"));
  EXPECT_TRUE(fs::exists(young_meeting / ".sources.raw"));
  EXPECT_FALSE(fs::exists(young_meeting / "sources.m4a"));
  EXPECT_TRUE(fs::exists(deep / ".sources.raw"));       // three levels below the root
  EXPECT_TRUE(fs::exists(elsewhere / ".sources.raw"));  // behind a link
  EXPECT_EQ(log.count("INFO", "app_lib::audio::sources_recovery",
                      "Recovered per-source recording in " + old_meeting.string()),
            1u);
}

// A start takes away what unfinished clips left: a cut under way that has rested, and temporary
// files of processes that are gone. What may still be in use, what is not a file of ours and what
// lies out of the sweep's reach stays.
TEST(SourcesRecovery, at_start_up_unfinished_clip_files_go_and_the_rest_stays) {
  TempDir root, elsewhere;
  const auto clips = root / "Budget_2026-12-01_09-00" / "clips";
  const auto deep_clips = root / "a" / "Budget" / "clips", deeper_clips = root / "a" / "b" / "Budget" / "clips";
  for (const auto& folder : {clips, deep_clips, deeper_clips, elsewhere / "clips"}) fs::create_directories(folder);
  fs::create_directory_symlink(elsewhere.path(), root / "link");
  // Beyond the highest process number the system gives out: a writer that is surely gone.
  const std::string gone = ".tmp-4194305-77", alive = ".tmp-" + std::to_string(::getpid()) + "-77";
  struct Case {
    fs::path path;
    std::chrono::seconds rested;
    bool stays;
  };
  const std::vector<Case> cases = {
      {clips / "Approval_0a1b2c3d.building.m4a", std::chrono::seconds(601), false},
      {clips / "Fresh_0a1b2c3d.building.m4a", std::chrono::minutes(5), true},  // perhaps another copy's cut
      {clips / ("Approval_0a1b2c3d.txt" + gone), std::chrono::seconds(0), false},
      {clips / ("Approval_0a1b2c3d" + gone + ".m4a"), std::chrono::seconds(0), false},  // a piece of a cut
      {clips / ("Approval_0a1b2c3d.txt" + alive), std::chrono::hours(1), true},
      {clips / "Approval_0a1b2c3d.m4a", std::chrono::hours(1), true},
      {clips / "Approval_0a1b2c3d.txt", std::chrono::hours(1), true},
      {clips / "my notes.building.txt", std::chrono::hours(1), true},
      {deep_clips / "Old_0a1b2c3d.building.m4a", std::chrono::hours(1), false},   // a meeting two levels below
      {deeper_clips / "Old_0a1b2c3d.building.m4a", std::chrono::hours(1), true},  // three levels below
      {elsewhere / "clips" / "Linked_0a1b2c3d.building.m4a", std::chrono::hours(1), true},  // behind a link
  };
  for (const auto& c : cases) {
    std::ofstream(c.path) << "x";
    age(c.path, c.rested);
  }
  fs::create_directory(clips / "Folder_0a1b2c3d.building.m4a");
  age(clips / "Folder_0a1b2c3d.building.m4a", std::chrono::hours(1));
  fs::create_symlink(elsewhere / "clips" / "Linked_0a1b2c3d.building.m4a", clips / "Link_0a1b2c3d.building.m4a");

  EXPECT_EQ(remove_unfinished_clip_files(root.path(), fs::file_time_type::clock::now(), stale_sources_min_age), 4u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), c.stays) << c.path;
  EXPECT_TRUE(fs::is_directory(clips / "Folder_0a1b2c3d.building.m4a"));
  EXPECT_TRUE(fs::is_symlink(clips / "Link_0a1b2c3d.building.m4a"));
}

}  // namespace
}  // namespace tovrinax::audio

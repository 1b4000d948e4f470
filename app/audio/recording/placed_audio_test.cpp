// The audio files FFmpeg writes under a name of their own and that are then renamed into place: a
// checkpoint's encode, a clip's cut, a meeting's combined audio and its side track. A folder that
// cannot be synced after the rename leaves the file whole in place, so the write has succeeded; a
// file that cannot be synced is refused and nothing of it stays.
#include "audio/audio_clip.hpp"
#include "audio/combined_audio.hpp"
#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/pipeline/sources_recorder.hpp"
#include "testing/audio_tools.hpp"
#include "testing/failing_folder_sync.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using tovrinax::testing::FailingFolderSync;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<float> tone(double seconds, int sample_rate) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * sample_rate));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  return samples;
}

// What a writer reads: two parts of a meeting and its side recording, which a conversion takes
// away and which is written again for every run.
void write_sources(FfmpegLocation& ffmpeg_at, const fs::path& folder) {
  fs::create_directories(folder);
  for (const char* part : {"part1.mp4", "part2.mp4"})
    if (!fs::exists(folder / part)) {
      ASSERT_TRUE(encode_samples_to_mp4(ffmpeg_at, tone(1.0, 16000), 16000, 1, folder / part));
    }
  std::vector<std::uint8_t> bytes;
  interleave_source_frames(tone(1.0, 16000), {}, bytes);
  std::ofstream(folder / "sides.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct PlacedWriter {
  const char* what;
  const char* output;
  double seconds;
  std::function<std::expected<void, std::string>(FfmpegLocation&, const fs::path& sources, const fs::path& output)> write;
};

TEST(PlacedAudio, a_file_renamed_into_place_counts_as_written_when_only_its_folder_cannot_be_synced) {
  const std::vector<PlacedWriter> writers = {
      {"checkpoint", "checkpoint_001.mp4", 1.0,
       [](FfmpegLocation& ffmpeg_at, const fs::path&, const fs::path& output) {
         return encode_samples_to_mp4(ffmpeg_at, tone(1.0, 16000), 16000, 1, output);
       }},
      {"clip", "clip.m4a", 0.5,
       [](FfmpegLocation& ffmpeg_at, const fs::path& sources, const fs::path& output) {
         return cut_audio_clip(ffmpeg_at, sources / "part1.mp4", output, 200, 700);
       }},
      {"combined audio", "audio_full.mp4", 2.0,
       [](FfmpegLocation& ffmpeg_at, const fs::path& sources, const fs::path& output) {
         return join_part_audio_files(ffmpeg_at, sources, {"part1.mp4", "part2.mp4"}, output);
       }},
      {"side track", "sources.m4a", 1.0,
       [](FfmpegLocation& ffmpeg_at, const fs::path& sources, const fs::path& output) {
         return convert_sources_raw(ffmpeg_at, sources / "sides.raw", output);
       }},
  };
  FfmpegLocation ffmpeg_at;
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.what);
    TempDir dir;
    write_sources(ffmpeg_at, dir / "sources");
    const auto folder = dir / "placed";
    fs::create_directories(folder);
    {
      FailingFolderSync failing(folder);
      ASSERT_TRUE(FailingFolderSync::fails(folder));
      auto written = writer.write(ffmpeg_at, dir / "sources", folder / writer.output);
      EXPECT_TRUE(written) << (written ? "" : written.error());
    }
    EXPECT_EQ(names_in(folder), std::vector<std::string>{writer.output});
    if (fs::exists(folder / writer.output)) {
      EXPECT_NEAR(testing::probe(folder / writer.output).duration, writer.seconds, 0.1);
    }

    // The disk that cannot flush the file itself: refused, and nothing of it left behind.
    write_sources(ffmpeg_at, dir / "sources");
    const auto unflushed = dir / "unflushed";
    fs::create_directories(unflushed);
    ScopedEnv failing_files("FAILING_SYNC_FOLDER", fs::canonical(unflushed).string());
    EXPECT_FALSE(writer.write(ffmpeg_at, dir / "sources", unflushed / writer.output));
    EXPECT_EQ(names_in(unflushed), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tovrinax::audio

/*
 * Checks how a side recording is chosen for a meeting's audio and how its raw bytes become two
 * sample spools. The choosing tests write small placeholder files into a temporary folder, since
 * their bytes need not be real audio, and compare the path and raw flag that come back. The
 * splitting test builds real 16-bit frames and reads both spools back, then repeats the call on a
 * file that does not exist.
 */
#include "audio_import/sources_audio.hpp"

#include "audio/combined_audio.hpp"
#include "audio/decode/sample_spool.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::audio_import {
namespace {
namespace fs = std::filesystem;
using tovrinax::testing::TempDir;

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next call looks at it.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(SideRecording, TheRecordingsOwnAudioHasItsRawFileElseItsTrack) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string mixed;
    std::string side;  // empty: none
    bool raw = false;
  };
  // A frame is two channels of two bytes: "abcdefgh" holds two frames, while the three bytes of
  // "abc" hold none, so the track is taken instead. In the last case a track is present and still
  // not chosen, because the mixed file is not "audio.mp4".
  const std::vector<Case> cases{
      {"the raw file while it is there", {{"audio.mp4", "a"}, {".sources.raw", "abcdefgh"}, {"sources.m4a", "s"}},
       "audio.mp4", ".sources.raw", true},
      {"a raw file without a whole frame", {{"audio.mp4", "a"}, {".sources.raw", "abc"}, {"sources.m4a", "s"}},
       "audio.mp4", "sources.m4a"},
      {"a recording without a side recording", {{"audio.mp4", "a"}}, "audio.mp4", ""},
      {"an imported file's copy", {{"audio.wav", "a"}, {"sources.m4a", "s"}}, "audio.wav", ""},
  };
  for (const auto& c : cases) {
    TempDir folder;
    for (const auto& [name, bytes] : c.files) write(folder / name, bytes);
    auto side = side_recording_for(folder.path(), folder / c.mixed);
    if (c.side.empty()) {
      EXPECT_FALSE(side) << c.what;
      continue;
    }
    // A failed ASSERT leaves the whole test, so the dereferences below never meet an empty
    // optional.
    ASSERT_TRUE(side) << c.what;
    EXPECT_EQ(side->file, folder / c.side) << c.what;
    EXPECT_EQ(side->raw, c.raw) << c.what;
  }
}

// A meeting in parts: its combined audio goes with the combined track only while that holds as many
// parts; fewer would put the later parts' words early.
TEST(SideRecording, TheCombinedAudioHasTheCombinedTrackOfEveryPart) {
  TempDir folder;
  for (const char* name : {"audio.mp4", "audio_part2.mp4", "audio_part3.mp4", "sources.m4a", "sources_part2.m4a",
                           "sources_part3.m4a", "audio_full.mp4", "sources_full.m4a"})
    write(folder / name, name);
  // The signature is dereferenced unchecked, so the part files must be written before an entry is
  // made.
  auto entry = [&](std::vector<std::string> files) {
    return audio::FullEntry{files, *audio::part_files_signature(folder.path(), files)};
  };
  const auto audio_parts = entry({"audio.mp4", "audio_part2.mp4", "audio_part3.mp4"});
  ASSERT_TRUE(audio::write_full_audio_index(folder.path(), {audio_parts, entry({"sources.m4a", "sources_part2.m4a", "sources_part3.m4a"})}));
  auto side = side_recording_for(folder.path(), folder / "audio_full.mp4");
  ASSERT_TRUE(side);
  EXPECT_EQ(side->file, folder / "sources_full.m4a");
  EXPECT_FALSE(side->raw);

  // Only the index changes here: "sources_full.m4a" stays in the folder, but its entry now names
  // two parts against the audio's three.
  ASSERT_TRUE(audio::write_full_audio_index(folder.path(), {audio_parts, entry({"sources.m4a", "sources_part3.m4a"})}));
  EXPECT_FALSE(side_recording_for(folder.path(), folder / "audio_full.mp4"));
}

TEST(SideRecording, TheRawFileSplitsIntoItsTwoSources) {
  TempDir folder;
  // Three frames, the microphone first, and half a frame a kill left at the end.
  std::string bytes;
  // Values alternate microphone, system; each is divided by 32768, so 16384 is read back as 0.5
  // and -8192 as -0.25.
  for (std::int16_t value : {16384, -8192, -32768, 32767, 0, 4096}) {
    // Low byte first: 16384 (0x4000) is written as 00 40.
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>((value >> 8) & 0xff);
  }
  // Fourteen bytes in all: three frames of four, and two bytes that must add no sample to either
  // spool.
  write(folder / ".sources.raw", bytes + "\x01\x02");
  auto microphone = audio::SampleSpool::in_memory();
  auto system = audio::SampleSpool::in_memory();
  ASSERT_TRUE(split_sources(folder / ".sources.raw", *microphone, *system));
  EXPECT_TRUE(microphone->finished() && system->finished());
  // Exact comparison holds because dividing a 16-bit value by a power of two loses nothing in a
  // float.
  EXPECT_EQ(microphone->read(0, microphone->size()), (std::vector<float>{0.5f, -1.0f, 0.0f}));
  EXPECT_EQ(system->read(0, system->size()), (std::vector<float>{-0.25f, 32767.0f / 32768.0f, 0.125f}));

  auto gone_mic = audio::SampleSpool::in_memory();
  auto gone_system = audio::SampleSpool::in_memory();
  EXPECT_FALSE(split_sources(folder / "missing.raw", *gone_mic, *gone_system));
  EXPECT_FALSE(gone_mic->finished() || gone_system->finished());
  EXPECT_EQ(gone_mic->wait_for(1), 0u) << "a reader waits no longer";
}

}  // namespace
}  // namespace tovrinax::audio_import

/*
 * Runs the encoders and the FFmpeg lookup against a real FFmpeg and inspects what ends up on disk.
 * Each encoding test writes into its own temporary folder and reads the result back with `probe`,
 * so codec, channels, rate and length come from the finished file. Failures are compared by their
 * exact texts, because those strings reach the user. Lookup tests change the surroundings, PATH or
 * the installed program, through guards that last until the end of their scope. The concat list
 * tests need neither FFmpeg nor files, since the list is built from paths alone.
 */
#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "testing/audio_tools.hpp"
#include "testing/captured_log.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <fstream>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::probe;
using testing::ScopedPath;
using tovrinax::testing::read_file;
using tovrinax::testing::TempDir;

TEST(EncodeSamples, one_second_of_silence_becomes_a_one_second_aac_file_with_its_index_first) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  auto output = dir / "second.mp4";
  // 48000 mono samples at 48000 Hz last exactly one second. AAC works in blocks of 1024 samples,
  // about 21 ms here, so the length below is compared with a tolerance.
  std::vector<float> silence(48000, 0.0f);
  auto encoded = encode_samples_to_mp4(ffmpeg_at, silence, 48000, 1, output);
  ASSERT_TRUE(encoded) << encoded.error();
  auto found = probe(output);
  EXPECT_EQ(found.codec, "aac");
  EXPECT_EQ(found.profile, "LC");
  EXPECT_EQ(found.channels, 1);
  EXPECT_EQ(found.sample_rate, 48000);
  EXPECT_NEAR(found.duration, 1.0, 0.05);
  auto bytes = read_file(output);
  ASSERT_NE(bytes.find("moov"), std::string::npos);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));  // playable before the whole file has arrived
}

// The same 32000 floats are read in two ways that both last one second: as 16000 stereo frames at
// 16000 Hz, then as 32000 mono samples at 32000 Hz. A mix-up of frames and samples would double or
// halve one of the lengths.
TEST(EncodeSamples, interleaved_stereo_and_a_raw_sample_file_encode_alike) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  std::vector<float> tone(2 * 16000);
  // Integer division gives both channels of a frame the same value: i = 2 and i = 3 both yield the
  // sine of 0.05.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(static_cast<float>(i / 2) * 0.05f);
  ASSERT_TRUE(encode_samples_to_mp4(ffmpeg_at, tone, 16000, 2, dir / "stereo.mp4"));
  EXPECT_EQ(probe(dir / "stereo.mp4").channels, 2);
  EXPECT_NEAR(probe(dir / "stereo.mp4").duration, 1.0, 0.1);

  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before FFmpeg opens it.
  std::ofstream(dir / "tone.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * sizeof(float)));
  auto from_file = encode_raw_file_to_mp4(ffmpeg_at, dir / "tone.f32", 32000, 1, dir / "from_file.mp4");
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(probe(dir / "from_file.mp4").sample_rate, 32000);
  EXPECT_NEAR(probe(dir / "from_file.mp4").duration, 1.0, 0.1);
}

TEST(EncodeSamples, failures_give_their_texts_and_never_replace_a_file) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  std::vector<float> block(4800, 0.1f);
  // The unnamed stream creates an empty file and closes it at once, so the next check meets a file
  // that exists but has no samples.
  std::ofstream(dir / "empty.f32");
  EXPECT_EQ(encode_samples_to_mp4(ffmpeg_at, {}, 48000, 1, dir / "a.mp4").error(), "No audio data provided for encoding");
  EXPECT_EQ(encode_raw_file_to_mp4(ffmpeg_at, dir / "empty.f32", 48000, 1, dir / "a.mp4").error(),
            "No audio data provided for encoding");
  EXPECT_FALSE(fs::exists(dir / "a.mp4"));

  std::ofstream(dir / "taken.mp4") << "earlier";
  // The 4800 samples are only 19200 bytes, so FFmpeg's exit status is the error that surfaces
  // here, unlike the broken pipe further down.
  auto over_existing = encode_samples_to_mp4(ffmpeg_at, block, 48000, 1, dir / "taken.mp4");
  ASSERT_FALSE(over_existing);
  EXPECT_EQ(over_existing.error(), "FFmpeg process failed with status: exit status: 1");
  EXPECT_EQ(read_file(dir / "taken.mp4"), "earlier");

  tovrinax::testing::CapturedLog log;
  // Far more than a pipe holds: FFmpeg gives up on the output before it has read the input.
  std::vector<float> long_block(48000 * 20, 0.1f);
  // 960000 samples make 3840000 bytes, so the writer is still sending when FFmpeg exits. The
  // caller gets the write error, while FFmpeg's own reason goes to the log, which is why the log
  // is checked too.
  auto no_folder = encode_samples_to_mp4(ffmpeg_at, long_block, 48000, 1, dir / "missing" / "a.mp4");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Broken pipe (os error 32)");
  EXPECT_EQ(log.count("ERROR", "app_lib::audio::encode", "No such file or directory"), 1u);
}

TEST(EncodeSamples, without_ffmpeg_the_encoder_says_so) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  testing::FfmpegRemoved uninstalled;
  EXPECT_EQ(encode_samples_to_mp4(ffmpeg_at, std::vector<float>(10, 0.0f), 48000, 1, dir / "a.mp4").error(),
            "FFmpeg not found. Please install FFmpeg to save recordings.");
  // `in.mp3` does not exist either, yet the message is about FFmpeg: the program is looked up
  // before the input matters. This text follows the chosen language, while the encoder's is fixed
  // English.
  EXPECT_EQ(convert_to_wav_excerpt(InterfaceLanguage::zh_tw, ffmpeg_at, dir / "in.mp3", dir / "out.wav").error(), "找不到 FFmpeg");
}

TEST(WavExcerpt, keeps_the_first_minute_at_16_khz_mono_and_reports_ffmpeg_errors) {
  FfmpegLocation ffmpeg_at;
  TempDir dir;
  auto ffmpeg = ffmpeg_at.path().value();
  // One input exceeds the 60-second limit and one stays below it, which shows that the excerpt is
  // cut but never padded to a full minute.
  for (auto [name, seconds] : {std::pair{"long.wav", "70"}, std::pair{"short.mp3", "5"}}) {
    // Stereo at 44100 Hz makes the conversion both resample and mix down; a 16 kHz mono source
    // would pass without either.
    auto made = platform::run_process(
        {ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-ac", "2", "-t",
                  seconds, (dir / name).string()}});
    ASSERT_TRUE(made && made->status.success()) << name;
  }
  std::ofstream(dir / "out_long.wav") << "replaced";
  ASSERT_TRUE(convert_to_wav_excerpt(InterfaceLanguage::zh_tw, ffmpeg_at, dir / "long.wav", dir / "out_long.wav"));
  ASSERT_TRUE(convert_to_wav_excerpt(InterfaceLanguage::zh_tw, ffmpeg_at, dir / "short.mp3", dir / "out_short.wav"));
  auto long_excerpt = probe(dir / "out_long.wav");
  EXPECT_EQ(long_excerpt.codec, "pcm_s16le");
  EXPECT_EQ(long_excerpt.channels, 1);
  EXPECT_EQ(long_excerpt.sample_rate, 16000);
  EXPECT_NEAR(long_excerpt.duration, 60.0, 0.1);
  EXPECT_NEAR(probe(dir / "out_short.wav").duration, 5.0, 0.1);

  auto missing = convert_to_wav_excerpt(InterfaceLanguage::zh_tw, ffmpeg_at, dir / "missing.mp3", dir / "out.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "音訊轉換失敗：" + (dir / "missing.mp3").string() + ": No such file or directory");
}

TEST(FfmpegLocator, prefers_the_copy_beside_the_program_and_then_searches_path) {
  TempDir dir;
  fs::create_directories(dir / "program");
  // A folder called `ffmpeg` sits where the bundled program would be. The search has to pass over
  // it and go on to PATH.
  fs::create_directories(dir / "folder_named" / "ffmpeg");
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "program" / "ffmpeg") << "#!/bin/sh\n";
  fs::create_symlink(testing::test_program_folder() / "ffmpeg", dir / "bin" / "ffmpeg");
  ScopedPath path((dir / "bin").string());
  EXPECT_EQ(find_ffmpeg_from(dir / "program"), dir / "program" / "ffmpeg");
  EXPECT_EQ(find_ffmpeg_from(dir / "folder_named"), dir / "bin" / "ffmpeg");
  EXPECT_EQ(find_ffmpeg_from(std::nullopt), dir / "bin" / "ffmpeg");
  // PATH now names a folder that does not exist, so neither place has a program. This guard is
  // destroyed before `path`, so the PATH values are put back in reverse order.
  ScopedPath empty((dir / "program" / "none").string());
  EXPECT_EQ(find_ffmpeg_from(dir / "folder_named"), std::nullopt);
}

// Missing, it is looked for at every call, and the log says so once until it is found again.
TEST(FfmpegLocator, keeps_what_it_found_and_searches_again_once_it_is_gone) {
  tovrinax::testing::CapturedLog log;
  auto missing_lines = [&] { return log.count("ERROR", "app_lib::audio::ffmpeg", "ffmpeg not found"); };
  auto installed = testing::test_program_folder() / "ffmpeg";
  FfmpegLocation location;
  // `removal` is also the expected total of log lines: one after the first removal, two after the
  // second. Finding the program at the top of the second round is what allows the message again.
  for (std::size_t removal : {1u, 2u}) {
    EXPECT_EQ(location.path(), installed);  // installed (again) while the program runs
    // The guard ends with each round, which puts the program back for the next round and for the
    // check after the loop.
    testing::FfmpegRemoved uninstalled;
    for (int call = 0; call < 3; ++call) EXPECT_EQ(location.path(), std::nullopt);
    EXPECT_EQ(missing_lines(), removal);
  }
  EXPECT_EQ(location.path(), installed);
  TempDir dir;
  fs::create_symlink(installed, dir / "ffmpeg");
  ScopedPath other(dir.path().string());
  EXPECT_EQ(location.path(), installed);  // what was found is kept while it is there
}

TEST(FfmpegConcatList, names_files_beside_the_list_by_bare_name_and_others_as_escaped_file_urls) {
  // The folder combines a leading dash, a quote and a tab. The first list lies in that folder, so
  // none of them appear in it; the second lies elsewhere and has to spell them out.
  std::vector<fs::path> files{"/m/-Bob's\tsync/.checkpoints/audio_chunk_000.mp4", "/m/plain/audio_chunk_001.mp4"};
  auto list = ffmpeg_concat_list(files, "/m/-Bob's\tsync/.checkpoints");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list,
            "file 'audio_chunk_000.mp4'\n"
            "file 'file:/m/plain/audio_chunk_001.mp4'\n");
  auto elsewhere = ffmpeg_concat_list(files, "/other");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(*elsewhere,
            "file 'file:/m/-Bob'\\''s\tsync/.checkpoints/audio_chunk_000.mp4'\n"
            "file 'file:/m/plain/audio_chunk_001.mp4'\n");
}

TEST(FfmpegConcatList, refuses_a_path_with_a_line_break_it_would_have_to_spell_out) {
  // Written into a list, the first folder would end its line early and begin a second `file`
  // entry.
  for (std::string folder : {"/m/a\nfile '/etc/passwd'", "/m/a\rb"}) {
    std::vector<fs::path> files{fs::path(folder) / "audio_chunk_000.mp4"};
    EXPECT_FALSE(ffmpeg_concat_list(files, "/other")) << folder;
    EXPECT_TRUE(ffmpeg_concat_list(files, folder)) << folder;  // bare name: the folder never reaches the list
  }
}

}  // namespace
}  // namespace tovrinax::audio

#include "audio/decode/decoder.hpp"

#include "audio/decode/sample_spool.hpp"
#include "platform/process.hpp"
#include "testing/audio_tools.hpp"
#include "testing/captured_log.hpp"
#include "testing/temp_dir.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <thread>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;

void run_tool(const std::string& program, const std::vector<std::string>& arguments) {
  auto found = platform::find_program_on_path(program);
  ASSERT_TRUE(found) << program << " is not installed";
  auto result = platform::run_process({*found, arguments});
  ASSERT_TRUE(result && result->status.success()) << program << " failed: " << (result ? result->err : "");
}

// One 40 s spoken recording and its copies in every import format, made once for the suite.
class DecoderFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / fmt::format("decoder-test-{}", ::getpid());
    fs::create_directories(folder_);
    run_tool("espeak-ng", {"-v", "en", "-w", (folder_ / "speech.wav").string(),
                           "The budget review starts now. We look at the figures of the last quarter."});
    // Repeatable (-R): sox dithers the conversion to 16 bits with noise of a new seed each run
    // otherwise, and the recording is then another one every run.
    run_tool("sox", {"-R", "-G", (folder_ / "speech.wav").string(), "-r", "16000", "-c", "1", "-b", "16",
                     (folder_ / "talk.wav").string(), "repeat", "9", "pad", "0", "40", "trim", "0", "40"});
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  // The 40 s recording converted by FFmpeg with `options` into `name`.
  static fs::path encoded(const std::string& name, std::vector<std::string> options) {
    fs::path out = folder_ / name;
    if (fs::exists(out)) return out;
    std::vector<std::string> arguments{"-v", "error", "-i", (folder_ / "talk.wav").string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(out.string());
    run_tool("ffmpeg", arguments);
    return out;
  }
  // Three minutes of the recording over faint pink noise, converted with `options` into `name`.
  static fs::path noisy_speech(const std::string& name, std::vector<std::string> options) {
    const fs::path file = folder_ / name;
    std::vector<std::string> arguments{"-v", "error", "-stream_loop", "4", "-i", (folder_ / "talk.wav").string(),
                                       "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.01:seed=3",
                                       "-filter_complex", "[0:a][1:a]amix=inputs=2:duration=first:normalize=0", "-t",
                                       "180"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(file.string());
    run_tool("ffmpeg", arguments);
    return file;
  }
  static fs::path folder_;
};
fs::path DecoderFormats::folder_;

double loudness(std::span<const float> samples) {
  double sum = 0;
  for (float v : samples) sum += static_cast<double>(v) * v;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// A 440 Hz tone of that amplitude at 16 kHz (its phase drifts a little over minutes, so it is not
// compared sample by sample): away from the ends, every 10 ms keeps its loudness and no step
// between neighbours is steeper than the tone's own, at the 60 s seams as well.
void expect_steady_tone(const std::vector<float>& out, double amplitude) {
  const double steepest = 2 * std::numbers::pi * 440.0 / 16000.0 * amplitude;
  double worst_step = 0, quietest = 1, loudest = 0;
  for (std::size_t at = 1600; at + 1760 < out.size(); at += 160) {
    loudest = std::max(loudest, loudness(std::span(out).subspan(at, 160)));
    quietest = std::min(quietest, loudness(std::span(out).subspan(at, 160)));
    for (std::size_t i = at; i < at + 160; ++i) worst_step = std::max(worst_step, std::fabs(double(out[i + 1]) - out[i]));
  }
  EXPECT_LT(worst_step, steepest * 1.02);
  EXPECT_NEAR(quietest, amplitude / std::sqrt(2.0), 0.002);
  EXPECT_NEAR(loudest, amplitude / std::sqrt(2.0), 0.002);
}

TEST_F(DecoderFormats, EveryFormatProbesAndDecodesToFortySecondsOfSpeech) {
  // FFmpeg spreads a mono source over two channels at -3 dB each, so their mean is that much quieter.
  const double stereo = std::sqrt(0.5);
  struct Case {
    std::string name;
    std::vector<std::string> options;
    double gain = 1.0;
  };
  const std::vector<Case> cases{
      {"talk.wav", {}},
      {"talk.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}},
      {"talk.m4a", {"-c:a", "aac", "-b:a", "64k"}},
      {"talk.mp4", {"-c:a", "aac", "-ar", "44100", "-ac", "2"}, stereo},
      {"talk.ogg", {"-c:a", "libvorbis"}},
      {"talk.flac", {"-c:a", "flac", "-ar", "48000"}},
      {"talk.webm", {"-c:a", "libopus", "-b:a", "32k"}},
      {"talk.mkv", {"-c:a", "libvorbis", "-ac", "2"}, stereo},
      {"talk.aac", {"-c:a", "aac", "-f", "adts"}},
      {"adpcm_ms.wav", {"-c:a", "adpcm_ms"}},
      {"adpcm_ima.wav", {"-c:a", "adpcm_ima_wav"}},
      {"u8.wav", {"-c:a", "pcm_u8", "-ar", "8000"}},
      {"s24_stereo.wav", {"-c:a", "pcm_s24le", "-ac", "2", "-ar", "22050"}, stereo},
      {"f64.wav", {"-c:a", "pcm_f64le"}},
      {"alaw.wav", {"-c:a", "pcm_alaw", "-ar", "8000"}},
  };
  const double reference = loudness(testing::read_wav_samples(folder_ / "talk.wav"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = encoded(c.name, c.options);
    auto info = probe_audio_file(InterfaceLanguage::zh_tw, file.string());
    ASSERT_TRUE(info) << info.error();
    EXPECT_NEAR(info->duration_seconds, 40.0, 0.2);
    auto decoded = decode_audio_file(file);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_NEAR(decoded->duration_seconds, 40.0, 0.2);
    const auto& mono = decoded->samples;
    EXPECT_NEAR(static_cast<double>(mono.size()), 640000.0, 3200.0);
    // The speech itself came through at about its loudness, not silence or noise at full scale.
    EXPECT_NEAR(loudness(mono), reference * c.gain, reference * 0.15);
  }
}

// A Matroska file states one length for all its tracks, the longest one's: the 40 s of sound of a
// minute-long video end 20 s before its picture, all there is of it, and it is no file cut short;
// a Matroska recording of sound alone cut in half is one.
// A file named on a Mac comes with its Hangul syllables and accented letters written as their
// letters apart (NFD); the name the import offers as the meeting's title is the one a keyboard
// types, so the title, its search and the exported file names match what the user writes.
TEST_F(DecoderFormats, TheOfferedTitleIsTheFileNameInComposedForm) {
  const fs::path sound = encoded("talk.m4a", {"-c:a", "aac", "-b:a", "64k"});
  const std::vector<std::pair<std::string, std::string>> names{
      {"\u110C\u116E\u1100\u1161\u11AB\u1112\u116C\u110B\u1174 Slack.m4a", "\uC8FC\uAC04\uD68C\uC758 Slack"},
      {"Cafe\u0301 Ro\u0308ster.m4a", "Caf\u00E9 R\u00F6ster"},
      {"\uD300 \uD68C\uC758 1\uC6D4.m4a", "\uD300 \uD68C\uC758 1\uC6D4"},
  };
  for (const auto& [name, title] : names) {
    SCOPED_TRACE(title);
    const fs::path file = folder_ / name;
    fs::copy_file(sound, file, fs::copy_options::overwrite_existing);
    auto info = probe_audio_file(InterfaceLanguage::ko, file.string());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->filename, title);
  }
}

// A name that holds no name before its extension (spaces, or the dots of "..m4a") offers the title
// an imported meeting gets without one, in the interface language; any other name is its own.
TEST_F(DecoderFormats, ANameWithNothingBeforeItsExtensionOffersTheImportedMeetingTitle) {
  const fs::path sound = encoded("talk.m4a", {"-c:a", "aac", "-b:a", "64k"});
  struct Case {
    std::string name;
    InterfaceLanguage language;
    std::string title;
  };
  const std::vector<Case> cases{
      {" .m4a", InterfaceLanguage::ko, "가져온 회의"},
      {"..m4a", InterfaceLanguage::ja, "インポートした会議"},
      {" . .m4a", InterfaceLanguage::fr, "Réunion importée"},
      // The spaces a Japanese or Chinese keyboard types, and the no-break space, are no name either.
      {"\u3000.m4a", InterfaceLanguage::ja, "インポートした会議"},
      {"\u00a0.\u3000.m4a", InterfaceLanguage::en, "Imported meeting"},
      {"!!!.m4a", InterfaceLanguage::ko, "!!!"},
      {"-.m4a", InterfaceLanguage::en, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder_ / c.name;
    fs::copy_file(sound, file, fs::copy_options::overwrite_existing);
    auto info = probe_audio_file(c.language, file.string());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->filename, c.title);
    fs::remove(file);
  }
}

TEST_F(DecoderFormats, AFileWhoseSoundEndsBeforeItsPictureIsNotCutShort) {
  const fs::path video = folder_ / "picture longer.mkv";
  run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=64x64:r=5:d=60", "-i",
                      (folder_ / "talk.wav").string(), "-c:v", "libx264", "-c:a", "libopus", video.string()});
  const fs::path sound = encoded("talk.mka", {"-c:a", "libopus"});
  std::ifstream sound_in(sound, std::ios::binary);
  std::string sound_bytes((std::istreambuf_iterator<char>(sound_in)), {});
  const fs::path cut_sound = folder_ / "truncated.mka";
  std::ofstream(cut_sound, std::ios::binary) << sound_bytes.substr(0, sound_bytes.size() / 2);
  for (const auto& [file, held, cut] : {std::tuple{video, 40.0, false}, std::tuple{cut_sound, 20.0, true}}) {
    SCOPED_TRACE(file.filename().string());
    auto counted = SampleSpool::counting();
    auto decoded = decode_audio_into(file, *counted);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_NEAR(decoded->duration_seconds, held, 1.0);
    EXPECT_EQ(decoded->stated_seconds && falls_short_of_stated(decoded->duration_seconds, *decoded->stated_seconds), cut);
  }
}

TEST_F(DecoderFormats, DamagedFilesGiveWhatTheyHold) {
  fs::path mp3 = encoded("talk.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"});
  std::ifstream in(mp3, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});

  fs::path truncated = folder_ / "truncated.mp3";
  std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  auto half = decode_audio_file(truncated);
  ASSERT_TRUE(half) << half.error();
  EXPECT_NEAR(half->duration_seconds, 20.0, 1.0);
  // Its header still states 40 s; the check before an import says what the file holds. So for a
  // FLAC file cut short, whose stream header states the length it was written with.
  fs::path flac = encoded("talk.flac", {"-c:a", "flac"});
  std::ifstream flac_in(flac, std::ios::binary);
  std::string flac_bytes((std::istreambuf_iterator<char>(flac_in)), {});
  fs::path cut_flac = folder_ / "truncated.flac";
  std::ofstream(cut_flac, std::ios::binary) << flac_bytes.substr(0, flac_bytes.size() / 2);
  // The decode tells the length the header states beside what it read, which only a file cut
  // short falls short of.
  // A WAV file whose data chunk runs past its end, which FFmpeg reads as the bytes there are.
  std::ifstream wav_in(folder_ / "talk.wav", std::ios::binary);
  std::string wav_bytes((std::istreambuf_iterator<char>(wav_in)), {});
  fs::path cut_wav = folder_ / "truncated.wav";
  std::ofstream(cut_wav, std::ios::binary) << wav_bytes.substr(0, wav_bytes.size() / 2);
  for (const auto& [file, cut] : {std::pair{truncated, true}, std::pair{cut_flac, true}, std::pair{cut_wav, true},
                                  std::pair{mp3, false}, std::pair{folder_ / "talk.wav", false}}) {
    SCOPED_TRACE(file.filename().string());
    auto probed = probe_audio_file(InterfaceLanguage::zh_tw, file.string());
    ASSERT_TRUE(probed) << probed.error();
    auto counted = SampleSpool::counting();
    auto decoded = decode_audio_into(file, *counted);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_NEAR(probed->duration_seconds, decoded->duration_seconds, 0.5);
    EXPECT_NEAR(decoded->duration_seconds, cut ? 20.0 : 40.0, 1.0);
    ASSERT_TRUE(decoded->stated_seconds);
    EXPECT_NEAR(*decoded->stated_seconds, 40.0, 0.2);
    EXPECT_EQ(falls_short_of_stated(decoded->duration_seconds, *decoded->stated_seconds), cut);
  }

  // Garbage over a stretch in the middle: the packets around it still decode.
  std::string damaged = bytes;
  for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 4000; ++i) damaged[i] = static_cast<char>(i * 7);
  fs::path corrupt = folder_ / "corrupt.mp3";
  std::ofstream(corrupt, std::ios::binary) << damaged;
  auto most = decode_audio_file(corrupt);
  ASSERT_TRUE(most) << most.error();
  EXPECT_GT(most->duration_seconds, 35.0);
  EXPECT_LT(most->duration_seconds, 40.3);
}

TEST_F(DecoderFormats, DecodingReportsProgressInTenPointSteps) {
  fs::path flac = encoded("talk.flac", {"-c:a", "flac", "-ar", "48000"});
  std::vector<std::pair<std::uint32_t, std::string>> reports;
  auto decoded = decode_audio_file(
      flac, {.decoding = [&](std::uint32_t p, const std::string& m) { reports.emplace_back(p, m); }});
  ASSERT_TRUE(decoded);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.back(), std::make_pair(100u, std::string("Decoding complete")));
  std::uint32_t last = 0;
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_GE(reports[i].first, last + 10);
    EXPECT_LE(reports[i].first, 100u);
    EXPECT_EQ(reports[i].second, fmt::format("Decoding audio: {}%", reports[i].first));
    last = reports[i].first;
  }
}

TEST_F(DecoderFormats, ALongStereoFileIsResampledInChunksWhileItDecodes) {
  // 301 s of a 440 Hz tone at 48 kHz in both channels: past the single-pass limit, so the chunks
  // leave for the resampler while packets still arrive, frame by frame.
  fs::path flac = folder_ / "long_tone.flac";
  run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=301", "-ac",
                      "2", "-c:a", "flac", flac.string()});
  std::vector<std::uint32_t> converting;
  auto decoded = decode_audio_file(
      flac, {.converting = [&](std::uint32_t p, const std::string&) { converting.push_back(p); }});
  fs::remove(flac);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->channels, 2);
  EXPECT_EQ(decoded->sample_rate, 48000u);
  EXPECT_NEAR(decoded->duration_seconds, 301.0, 0.01);
  // The start, then one report per joined chunk (six of 60 s).
  EXPECT_EQ(converting, (std::vector<std::uint32_t>{0, 16, 33, 50, 66, 83, 100}));
  const auto& out = decoded->samples;
  ASSERT_NEAR(static_cast<double>(out.size()), 301.0 * 16000, 4.0);
  // FFmpeg's tone has an amplitude of 1/8, spread at -3 dB over the two channels.
  expect_steady_tone(out, 0.125 * std::sqrt(0.5));
}

TEST_F(DecoderFormats, AFileOfManyChunksKeepsEveryChunkWhole) {
  // 13 minutes of a 440 Hz tone at 44.1 kHz: past the switch to chunks at about five minutes, each
  // further 60 s leaves in the buffer it filled while the next fills a buffer handed back by an
  // earlier chunk. A buffer filled again while its chunk was still being resampled, or an overlap
  // lost on the way, shows as a step or a dip in the tone at a seam.
  fs::path flac = folder_ / "thirteen_minutes.flac";
  run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=780",
                      "-c:a", "flac", flac.string()});
  std::vector<std::uint32_t> converting;
  auto decoded = decode_audio_file(
      flac, {.converting = [&](std::uint32_t p, const std::string&) { converting.push_back(p); }});
  fs::remove(flac);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(converting.size(), 14u);  // the start, then thirteen chunks
  const auto& out = decoded->samples;
  ASSERT_NEAR(static_cast<double>(out.size()), 780.0 * 16000, 4.0);
  expect_steady_tone(out, 0.125);
}

// `samples` as a mono 32-bit float WAV file at `rate`, whose header states their number.
void write_float_wav(const fs::path& path, std::span<const float> samples, std::uint32_t rate) {
  std::ofstream out(path, std::ios::binary);
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  out.write("RIFF", 4), put(36 + data, 4), out.write("WAVEfmt ", 8), put(16, 4), put(3, 2), put(1, 2);
  put(rate, 4), put(rate * 4, 4), put(4, 2), put(32, 2), out.write("data", 4), put(data, 4);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
}

TEST_F(DecoderFormats, AFileStatedPastTheLimitGoesInChunksFromTheStartWithTheSamplesOfTheSwitch) {
  // A file whose header states more than the single-pass limit is resampled in chunks from its first
  // sample; the same samples without a stated length wait and switch to chunks at the limit. Both
  // roads cut the chunks at the same places, so they give the very same samples: just past the limit,
  // a length whose last chunk ends exactly with the file, and one with a short last chunk.
  constexpr std::size_t minute = 60 * 48000, overlap = 4800;
  for (std::size_t count : {single_pass_resample_limit + 1, 5 * minute + overlap, 7 * minute + 12345}) {
    SCOPED_TRACE(count);
    std::vector<float> samples(count);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < count; ++i) {
      noise = noise * 1664525u + 1013904223u;
      samples[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0)) +
                   0.05f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
    }
    const fs::path wav = folder_ / "stated_past_the_limit.wav";
    write_float_wav(wav, samples, 48000);
    auto decoded = decode_audio_file(wav);
    fs::remove(wav);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_NEAR(decoded->duration_seconds, static_cast<double>(count) / 48000.0, 0.01);
    const auto waited = convert_to_16k_mono(samples, 48000, 1);
    ASSERT_EQ(decoded->samples.size(), waited.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < waited.size(); ++i) differing += decoded->samples[i] != waited[i];
    EXPECT_EQ(differing, 0u);
  }
}

TEST_F(DecoderFormats, FilesDecodedInStretchesSideBySideGiveTheSamplesOfOneStream) {
  // Three minutes of speech over faint noise: several stretches of packets, each decoded after the
  // packets before it, and at the borders the same values to the last bit as from one decoder.
  // MPEG-1 at 44.1 kHz (1152 samples a frame, constant bit rate) and MPEG-2 at 22.05 kHz (576
  // samples, variable bit rate, whose frames lean on the bit reservoir the most); AAC, whose frames
  // overlap and whose first one is dropped as the encoder's priming; Opus in Ogg and in WebM, whose
  // decoders drop their first samples and need a while to settle; Vorbis; FLAC and ADPCM, whose
  // stretches need no warm-up; and PCM, which any number of workers decodes in one stream.
  struct Case {
    std::string name;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases{
      {"three_minutes.mp3", {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "96k"}},
      {"three_minutes_vbr.mp3", {"-ar", "22050", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "6"}},
      {"three_minutes.m4a", {"-ar", "44100", "-ac", "2", "-c:a", "aac", "-b:a", "96k", "-aac_pns", "0"}},
      {"three_minutes.aac", {"-ar", "16000", "-ac", "1", "-c:a", "aac", "-aac_pns", "0", "-f", "adts"}},
      {"three_minutes.opus", {"-ar", "48000", "-ac", "2", "-c:a", "libopus", "-b:a", "48k"}},
      {"three_minutes.webm", {"-ac", "1", "-c:a", "libopus", "-b:a", "16k", "-application", "voip"}},
      {"three_minutes.ogg", {"-ar", "44100", "-ac", "2", "-c:a", "libvorbis"}},
      {"three_minutes.flac", {"-ar", "48000", "-ac", "2", "-c:a", "flac"}},
      {"three_minutes.wav", {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s24le"}},
      {"three_minutes_adpcm.wav", {"-ar", "22050", "-ac", "2", "-c:a", "adpcm_ms"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = noisy_speech(c.name, c.options);
    std::vector<std::uint32_t> one_reports, side_reports;
    auto one = decode_audio_file(
        file, {.decoding = [&](std::uint32_t p, const std::string&) { one_reports.push_back(p); }}, DecodeOptions{1});
    auto side = decode_audio_file(
        file, {.decoding = [&](std::uint32_t p, const std::string&) { side_reports.push_back(p); }}, DecodeOptions{4});
    ASSERT_TRUE(one) << one.error();
    ASSERT_TRUE(side) << side.error();
    EXPECT_NEAR(one->duration_seconds, 180.0, 0.2);
    EXPECT_EQ(side->duration_seconds, one->duration_seconds);
    EXPECT_EQ(side->sample_rate, one->sample_rate);
    EXPECT_EQ(side->channels, one->channels);
    ASSERT_EQ(side->samples.size(), one->samples.size());
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < one->samples.size(); ++i)
      if (std::bit_cast<std::uint32_t>(side->samples[i]) != std::bit_cast<std::uint32_t>(one->samples[i]) &&
          differing++ == 0)
        first = i;
    EXPECT_EQ(differing, 0u) << "first at " << first;
    // Progress still climbs in steps of ten points, then "Decoding complete" (a raw AAC stream
    // states no length: there is only the end).
    EXPECT_EQ(side_reports.size() >= 3, c.name != "three_minutes.aac");
    EXPECT_EQ(side_reports.back(), 100u);
    for (std::size_t i = 1; i + 1 < side_reports.size(); ++i) EXPECT_GE(side_reports[i], side_reports[i - 1] + 10);
    fs::remove(file);
  }
}

TEST_F(DecoderFormats, AnAacFileWithSubstitutedNoiseDecodesInStretchesToTheSameLoudness) {
  // FFmpeg's AAC encoder replaces noisy bands by a level that the decoder fills with noise from a
  // generator running from the file's start: a stretch's decoder draws other noise for them, so
  // those values differ from one stream's. Every 10 ms keeps its loudness all the same; a stretch
  // that started without the frame before it would be off by about 12 dB at its first frame.
  const fs::path file = noisy_speech("substituted_noise.m4a", {"-ar", "44100", "-ac", "2", "-c:a", "aac", "-b:a", "96k"});
  auto one = decode_audio_file(file, {}, DecodeOptions{1});
  auto side = decode_audio_file(file, {}, DecodeOptions{4});
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(side) << side.error();
  ASSERT_EQ(side->samples.size(), one->samples.size());
  double worst_db = 0, error = 0, signal = 0;
  for (std::size_t at = 0; at + 160 <= one->samples.size(); at += 160) {
    const auto a = std::span(one->samples).subspan(at, 160), b = std::span(side->samples).subspan(at, 160);
    for (std::size_t i = 0; i < 160; ++i) {
      error += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
      signal += double(a[i]) * a[i];
    }
    worst_db = std::max(worst_db, std::fabs(20 * std::log10((loudness(b) + 1e-9) / (loudness(a) + 1e-9))));
  }
  EXPECT_LT(worst_db, 3.0);
  // The substituted bands are a small part of the sound: the difference is 30 dB below it.
  EXPECT_LT(error, signal * 1e-3);
  fs::remove(file);
}

// The process's peak resident memory in MB since the last reset, and the reset.
double peak_resident_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  return 0;
}
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST_F(DecoderFormats, ALongFileDecodesIntoAFolderWithoutBeingHeldInMemory) {
  // Eighty minutes of 16 kHz sound: 307 MB as samples in memory; decoded into an unnamed file of a
  // folder, the process grows by a part of that that does not grow with the file (the decoder's
  // stretches in flight, one per processor), and the file leaves nothing in the folder.
  const fs::path flac = folder_ / "eighty_minutes.flac";
  run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000:duration=4800", "-ac",
                      "1", "-c:a", "flac", "-y", flac.string()});
  const fs::path spool_folder = folder_ / "spool";
  fs::create_directories(spool_folder);
  reset_peak_resident();
  const double before = peak_resident_mb();
  {
    auto spool = SampleSpool::in_folder(spool_folder);
    ASSERT_TRUE(spool) << spool.error();
    auto decoded = decode_audio_into(flac, **spool);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_NEAR(decoded->duration_seconds, 4800.0, 0.1);
    EXPECT_EQ((*spool)->size(), 4800u * 16000u);
    EXPECT_TRUE((*spool)->complete());
    // Any stretch reads back as decoded: the tone's level, within [-1, 1].
    auto late = (*spool)->read(4000u * 16000u, 16000);
    EXPECT_NEAR(loudness(late), 0.125 / std::sqrt(2.0), 0.01);
    EXPECT_LT(peak_resident_mb() - before, 120.0);
  }
  EXPECT_TRUE(fs::is_empty(spool_folder));
  fs::remove(flac);
}

TEST_F(DecoderFormats, ASpoolTheDiskRefusesEndsTheDecodeWithTheKindTheSystemTells) {
  // The process may write no file past 1 MB: the spool's writes fail with "File too large" (EFBIG)
  // after a quarter of the 40 s recording, as they would on a full disk. The WAV file decodes in
  // one run, the MP3 file in stretches side by side.
  const fs::path spool_folder = folder_ / "refusing-spool";
  fs::create_directories(spool_folder);
  for (const fs::path& sound : {folder_ / "talk.wav", encoded("talk.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"})}) {
    SCOPED_TRACE(sound.filename().string());
    tovrinax::testing::CapturedLog log;
    auto spool = SampleSpool::in_folder(spool_folder);
    ASSERT_TRUE(spool) << spool.error();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto* const previous_signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    DecodeOptions options;
    options.language = InterfaceLanguage::de;
    auto decoded = decode_audio_into(sound, **spool, {}, options);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous_signal);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), failure_text(InterfaceLanguage::de, FailureKind::disk_full));
    EXPECT_FALSE((*spool)->complete());
    EXPECT_EQ(log.count("WARN", "app_lib::audio::decoder", "Failed to keep the decoded audio: File too large"), 1u)
        << log.text();
  }
}

TEST(SampleSpool, ReadsBackScaledAndClampedAsTheConversionsEndSays) {
  for (bool in_folder : {false, true}) {
    SCOPED_TRACE(in_folder ? "in a folder" : "in memory");
    auto folder = fs::temp_directory_path() / fmt::format("spool-test-{}", ::getpid());
    fs::create_directories(folder);
    auto spool = in_folder ? std::move(*SampleSpool::in_folder(folder)) : SampleSpool::in_memory();
    // More than a block of memory and a write buffer of the file, in uneven appends.
    std::vector<float> values(3'000'000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 4000) / 1000.0f - 2.0f;
    for (std::size_t at = 0; at < values.size(); at += 70001)
      spool->append(std::span<const float>(values).subspan(at, std::min<std::size_t>(70001, values.size() - at)));
    // Before the end the values are only clamped, and a reader asking for more waits for the end.
    std::thread end([&] { spool->finish(0.5f); });
    EXPECT_EQ(spool->wait_for(values.size() + 1), values.size());
    end.join();
    EXPECT_TRUE(spool->complete());
    auto read = spool->read(1'048'570, 10);
    for (std::size_t i = 0; i < read.size(); ++i)
      EXPECT_EQ(read[i], std::clamp(values[1'048'570 + i] * 0.5f, -1.0f, 1.0f));
    EXPECT_EQ(spool->read(3999, 1)[0], values[3999] * 0.5f);  // 1.999 scaled, within range
    fs::remove_all(folder);
  }
}

TEST(DecoderProbe, RefusesWithTheCheckThatFailsFirst) {
  fs::path folder = fs::temp_directory_path() / fmt::format("probe-test-{}", ::getpid());
  fs::create_directories(folder);
  std::ofstream(folder / "notes.txt") << "hello";
  std::ofstream(folder / "recording") << "hello";
  std::ofstream(folder / "recording.") << "hello";
  std::ofstream(folder / ".mp3") << "hello";
  std::ofstream(folder / "notes.\xff") << "hello";
  std::ofstream(folder / "notes.{supported}") << "hello";
  std::ofstream(folder / "fake.mp3") << "this is plain text, not audio at all";
  const std::string supported = "mp4, m4a, wav, mp3, flac, ogg, aac, mkv, webm, wma";
  struct Case {
    fs::path path;
    std::string starts_with;
  };
  const std::vector<Case> cases{
      {folder / "missing.txt", fmt::format("找不到「{}」，可能已被移動、重新命名或刪除。", (folder / "missing.txt").string())},
      {folder / "notes.txt", lookup_message(InterfaceLanguage::zh_tw, "audio.unsupportedFormat", {{"extension", "txt"}, {"supported", supported}})},
      // A name without an extension, a name ending in its dot and one whose only dot is its first
      // character name no format: said as such, never as the format ".".
      {folder / "recording", lookup_message(InterfaceLanguage::zh_tw, "audio.noExtension", {{"supported", supported}})},
      {folder / "recording.", lookup_message(InterfaceLanguage::zh_tw, "audio.noExtension", {{"supported", supported}})},
      {folder / ".mp3", lookup_message(InterfaceLanguage::zh_tw, "audio.noExtension", {{"supported", supported}})},
      {folder / "notes.\xff", lookup_message(InterfaceLanguage::zh_tw, "audio.unsupportedFormat", {{"extension", "\uFFFD"}, {"supported", supported}})},
      // An extension that holds the sentence's other placeholder is named as written.
      {folder / "notes.{supported}",
       lookup_message(InterfaceLanguage::zh_tw, "audio.unsupportedFormat", {{"supported", supported}, {"extension", "{supported}"}})},
      // Text named .mp3 is no audio: said as such, never in FFmpeg's English words.
      {folder / "fake.mp3", failure_text(InterfaceLanguage::zh_tw, FailureKind::not_audio)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto info = probe_audio_file(InterfaceLanguage::zh_tw, c.path.string());
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().starts_with(c.starts_with)) << info.error();
  }

  // Sparse files: the size test passes at exactly 20 GiB (then the content is refused) and
  // fails one byte above.
  for (auto [name, size] : {std::pair{"exact.wav", max_import_file_size}, std::pair{"over.wav", max_import_file_size + 1}}) {
    fs::path path = folder / name;
    std::ofstream(path).close();
    fs::resize_file(path, size);
    auto info = probe_audio_file(InterfaceLanguage::de, path.string());
    ASSERT_FALSE(info);
    const auto too_large = lookup_message(InterfaceLanguage::de, "audio.fileTooLarge", {{"size", "20,00"}, {"limit", "20"}});
    if (size > max_import_file_size)
      EXPECT_EQ(info.error(), too_large);
    else
      EXPECT_NE(info.error(), too_large);
  }
  fs::remove_all(folder);
}

// A file with too little sound names its length as the interface language writes numbers.
TEST(DecoderProbe, NamesTheLengthOfTooShortAFileInTheLanguagesNumbers) {
  tovrinax::testing::TempDir folder;
  const fs::path file = folder / "blip.wav";
  {
    // 0.05 s of 16 kHz mono silence.
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = 800 * 2;
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(16000),
        u32(16000 * 2), u16(2), u16(16), out.write("data", 4), u32(bytes);
    const std::vector<char> silence(bytes, 0);
    out.write(silence.data(), bytes);
  }
  for (auto [language, seconds] : {std::pair{InterfaceLanguage::de, "0,050"}, std::pair{InterfaceLanguage::en, "0.050"},
                                   std::pair{InterfaceLanguage::fr, "0,050"}}) {
    auto info = probe_audio_file(language, file.string());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), lookup_message(language, "audio.tooShort", {{"seconds", seconds}}));
  }
}

// The probe and the decode refuse `file` alike, in the same words.
void refused_alike(const fs::path& file, InterfaceLanguage language, const std::string& expected) {
  auto probed = probe_audio_file(language, file.string());
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), expected);
  auto decoded = decode_audio_file(file, {}, {.language = language});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), expected);
}

// A file that holds no sound says so in the user's language, with what to choose instead: a video
// without an audio track at the check before an import and at the decode, a WAV whose data holds
// no sample at the decode.
TEST_F(DecoderFormats, AFileWithoutSoundIsRefusedInTheUsersLanguage) {
  const fs::path video = folder_ / "silent-video.mp4";
  run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=2", "-an", video.string()});
  const fs::path empty = folder_ / "empty.wav";
  {
    std::ofstream out(empty, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4), u32(36), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(16000), u32(16000 * 2),
        u16(2), u16(16), out.write("data", 4), u32(0);
  }
  for (auto language : {InterfaceLanguage::de, InterfaceLanguage::ja}) {
    SCOPED_TRACE(static_cast<int>(language));
    refused_alike(video, language, lookup_message(language, "audio.noAudioTrack"));
    auto nothing = decode_audio_file(empty, {}, {.language = language});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), lookup_message(language, "audio.noSamplesDecoded"));
  }
}

// Sound in a coding this FFmpeg cannot decode, in a QuickTime file renamed .m4a: a track tag
// FFmpeg does not know, and one it knows without a decoder for it (MPEG-H 3D Audio, which no
// FFmpeg decodes). Either is told as sound Mirola cannot read, with the way to a readable copy, never
// as a file without sound nor in FFmpeg's English, which goes to the log; a video without sound
// keeps its own sentence.
TEST_F(DecoderFormats, SoundInACodingFfmpegCannotDecodeIsToldSoInTheUsersLanguage) {
  std::string pcm_mov;
  {
    std::ifstream in(encoded("pcm.mov", {"-c:a", "pcm_s16le"}), std::ios::binary);
    pcm_mov.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto sample_entry = pcm_mov.find("sowt");
  ASSERT_NE(sample_entry, std::string::npos);
  ASSERT_EQ(pcm_mov.find("sowt", sample_entry + 1), std::string::npos);
  auto retagged = [&](const std::string& name, const std::string& tag) {
    std::string bytes = pcm_mov;
    bytes.replace(sample_entry, 4, tag);
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return folder_ / name;
  };
  const fs::path video = folder_ / "no-sound.mp4";
  run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=2", "-an", video.string()});
  const struct {
    fs::path file;
    std::string key;
    std::string logged;  // what FFmpeg calls the track, for the log
  } cases[] = {
      {retagged("unknown-tag.m4a", "zzzz"), "audio.unreadableCoding", "zzzz"},
      {retagged("no-decoder.m4a", "mhm1"), "audio.unreadableCoding", "mpegh_3d_audio"},
      {video, "audio.noAudioTrack", ""},
  };
  for (auto language : {InterfaceLanguage::de, InterfaceLanguage::ja}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file.filename().string());
      const auto expected = c.key == "audio.noAudioTrack"
                                ? lookup_message(language, c.key)
                                : failure_text_with(FailureKind::not_audio, lookup_message(language, c.key));
      tovrinax::testing::CapturedLog log;
      refused_alike(c.file, language, expected);
      if (!c.logged.empty()) {
        EXPECT_GE(log.count("WARN", "app_lib::audio::decoder", c.logged), 1u) << log.text();
      }
    }
  }
}

// An MP4-family file that FFmpeg cannot open: cut before the index a recorder writes as it stops,
// it is told so with where a whole copy is; whole with its index damaged, it is told as damaged,
// never as lacking an index it holds.
TEST_F(DecoderFormats, AnMp4FileThatDoesNotOpenIsToldWhetherItLacksItsIndex) {
  auto bytes_of = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return folder_ / name;
  };
  const std::string index_at_end = bytes_of(encoded("index-at-end.m4a", {"-c:a", "aac"}));
  ASSERT_GT(index_at_end.find("moov"), index_at_end.find("mdat"));
  std::string damaged_index = bytes_of(encoded("index-first.m4a", {"-c:a", "aac", "-movflags", "+faststart"}));
  const auto entries = damaged_index.find("stsd") + 8;  // after the box's version and flags
  ASSERT_LT(entries, damaged_index.find("mdat"));
  damaged_index.replace(entries, 4, "\xff\xff\xff\xff");
  const struct {
    fs::path file;
    std::string key;
  } cases[] = {
      {write("cut.m4a", index_at_end.substr(0, index_at_end.size() / 2)), "audio.mp4IndexMissing"},
      {write("damaged-index.m4a", damaged_index), ""},
  };
  for (auto language : {InterfaceLanguage::en, InterfaceLanguage::ja}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file.filename().string());
      const auto expected = c.key.empty() ? failure_text(language, FailureKind::file_damaged)
                                          : failure_text_with(FailureKind::file_damaged, lookup_message(language, c.key));
      refused_alike(c.file, language, expected);
    }
  }
}

// Recordings joined by copying one file's bytes after another's (as joining tools and `cat` do,
// and as a TV recording switches from stereo to 5.1 at the advertisements): the channels change
// midway, and the part after the change is decoded as well, in one stream and in stretches.
TEST_F(DecoderFormats, AFileWhoseChannelsChangeMidwayKeepsItsLaterPart) {
  struct Case {
    std::string name;
    std::vector<std::string> codec;
  };
  const std::vector<Case> cases{
      {"joined.mp3", {"-c:a", "libmp3lame", "-b:a", "64k", "-f", "mp3"}},
      {"joined.aac", {"-c:a", "aac", "-b:a", "64k", "-f", "adts"}},
  };
  const double reference = loudness(testing::read_wav_samples(folder_ / "talk.wav"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string joined;
    for (auto [part, from, channels] : {std::tuple{"first", "0", "1"}, std::tuple{"second", "20", "2"}}) {
      const fs::path file = folder_ / fmt::format("{}-{}", part, c.name);
      std::vector<std::string> arguments{"-v", "error", "-ss", from, "-t", "20", "-i", (folder_ / "talk.wav").string(),
                                         "-ac", channels};
      arguments.insert(arguments.end(), c.codec.begin(), c.codec.end());
      arguments.push_back(file.string());
      run_tool("ffmpeg", arguments);
      std::ifstream in(file, std::ios::binary);
      joined.append(std::istreambuf_iterator<char>(in), {});
    }
    const fs::path file = folder_ / c.name;
    std::ofstream(file, std::ios::binary) << joined;
    auto probed = probe_audio_file(InterfaceLanguage::en, file.string());
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_NEAR(probed->duration_seconds, 40.0, 0.3);
    for (std::size_t workers : {1u, 4u}) {
      SCOPED_TRACE(workers);
      auto decoded = decode_audio_file(file, {}, DecodeOptions{.workers = workers});
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_NEAR(decoded->duration_seconds, 40.0, 0.3);
      ASSERT_GE(decoded->samples.size(), 630000u);
      // FFmpeg spreads the mono source over both channels at -3 dB each.
      const auto later = std::span<const float>(decoded->samples).subspan(340000, 280000);
      EXPECT_NEAR(loudness(later), reference * std::sqrt(0.5), reference * 0.2);
    }
  }
}

// The same for a rate that changes midway (a 44.1 kHz recording joined to a 48 kHz one): each part
// keeps its own length, so the words after the change stay where they were said, in one stream and
// in stretches (whose decoders were made from the track's facts as reading had changed them).
TEST_F(DecoderFormats, AFileWhoseRateChangesMidwayKeepsEachPartsLength) {
  std::string joined;
  for (auto [part, from, rate] : {std::tuple{"first", "0", "44100"}, std::tuple{"second", "20", "48000"}}) {
    const fs::path file = folder_ / fmt::format("{}-rates.mp3", part);
    run_tool("ffmpeg", {"-v", "error", "-ss", from, "-t", "20", "-i", (folder_ / "talk.wav").string(), "-ar", rate,
                        "-c:a", "libmp3lame", "-b:a", "64k", file.string()});
    std::ifstream in(file, std::ios::binary);
    joined.append(std::istreambuf_iterator<char>(in), {});
  }
  const fs::path file = folder_ / "rates.mp3";
  std::ofstream(file, std::ios::binary) << joined;
  // The loudness of every 100 ms, which follows the words.
  auto envelope = [](std::span<const float> samples) {
    std::vector<double> out;
    for (std::size_t at = 0; at + 1600 <= samples.size(); at += 1600) out.push_back(loudness(samples.subspan(at, 1600)));
    return out;
  };
  const auto original = envelope(testing::read_wav_samples(folder_ / "talk.wav"));
  for (std::size_t workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    auto decoded = decode_audio_file(file, {}, DecodeOptions{.workers = workers});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->sample_rate, 44100u);
    EXPECT_NEAR(decoded->duration_seconds, 40.0, 0.3);
    ASSERT_NEAR(static_cast<double>(decoded->samples.size()), 640000.0, 4800.0);
    // The last ten seconds match the recording best where they were said (within 100 ms, the MP3
    // encoder's delay), not up to two seconds later or earlier.
    const auto heard = envelope(decoded->samples);
    int best_shift = 0;
    double best = std::numeric_limits<double>::max();
    for (int shift = -20; shift <= 20; ++shift) {
      double off = 0;
      for (std::size_t k = 300; k < 375; ++k) off += std::fabs(heard[k + shift] - original[k]);
      if (off < best) best = off, best_shift = shift;
    }
    EXPECT_LE(std::abs(best_shift), 1);
  }
}

TEST_F(DecoderFormats, FfmpegsOwnComplaintsGoToTheLogNotStandardError) {
  // An MP3 with 3,000 bytes in its middle overwritten: FFmpeg skips the damaged frames and says
  // so ("Header missing") through its log.
  fs::path damaged = folder_ / "damaged.mp3";
  {
    std::ifstream in(encoded("whole.mp3", {"-c:a", "libmp3lame"}), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2),
              bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 + 3000), '\x55');
    std::ofstream(damaged, std::ios::binary) << bytes;
  }
  tovrinax::testing::CapturedLog log(/*debug=*/true);
  const fs::path error_file = folder_ / "standard-error.txt";
  std::fflush(stderr);
  const int saved_error = ::dup(2);
  const int error_out = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(error_out, 0);
  ::dup2(error_out, 2);
  auto decoded = decode_audio_file(damaged);
  std::fflush(stderr);
  ::dup2(saved_error, 2);
  ::close(saved_error);
  ::close(error_out);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_GT(decoded->duration_seconds, 38.0);  // all but the damaged second
  EXPECT_EQ(tovrinax::testing::read_file(error_file), "");
  EXPECT_GE(log.count("DEBUG", "app_lib::audio::decoder", "FFmpeg: [mp3"), 1u) << log.text();
}

TEST_F(DecoderFormats, ProbeNamesAndFormats) {
  fs::path wav = folder_ / "talk.wav";
  for (auto [name, stem, format] : {std::tuple{"Talk.MP3", "Talk", "MP3"}, std::tuple{"a.tar.wav", "a.tar", "WAV"}}) {
    fs::path copy = folder_ / name;
    fs::copy_file(wav, copy, fs::copy_options::overwrite_existing);
    auto info = probe_audio_file(InterfaceLanguage::zh_tw, copy.string());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->filename, stem);
    EXPECT_EQ(info->format, format);
    EXPECT_EQ(info->path, copy.string());
    EXPECT_EQ(info->size_bytes, fs::file_size(wav));
  }
}

TEST_F(DecoderFormats, TwoChannelsOfSixteenBitsAreMixedToTheirMeanExactly) {
  // A 16 kHz stereo WAV of chosen pairs, the extremes among them, and a frame count that is not a
  // multiple of four: each mono sample is the mean of its pair at full scale, to the bit.
  const std::int16_t pairs[][2] = {{32767, 32767}, {-32768, -32768}, {32767, -32768}, {1, 0},
                                   {-1, -1},       {12345, -321},    {0, 0},          {-20000, 7}};
  std::vector<std::int16_t> data;
  for (std::size_t f = 0; f < 1001; ++f) data.insert(data.end(), std::begin(pairs[f % 8]), std::end(pairs[f % 8]));
  const fs::path file = folder_ / "pairs.wav";
  {
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(data.size() * 2);
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(16000),
        u32(16000 * 4), u16(4), u16(16), out.write("data", 4), u32(bytes);
    out.write(reinterpret_cast<const char*>(data.data()), bytes);
  }
  for (std::size_t workers : {1u, 4u}) {
    auto decoded = decode_audio_file(file, {}, DecodeOptions{.workers = workers});
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->samples.size(), 1001u);
    for (std::size_t f = 0; f < 1001; ++f) {
      const float left = static_cast<float>(data[2 * f]) / 32768.0f, right = static_cast<float>(data[2 * f + 1]) / 32768.0f;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(decoded->samples[f]), std::bit_cast<std::uint32_t>((left + right) / 2.0f))
          << "frame " << f;
    }
  }
}

TEST_F(DecoderFormats, ASurroundMixKeepsTheSpeechOfItsCentreAndSidesAndEveryUnnamedChannel) {
  // A film's or a screen recorder's 5.1 or 7.1 mix holds its dialogue in the centre channel, which
  // is neither of the first two: the speech is heard at -3 dB, as a fold-down to stereo gives it,
  // at its place in the file. The effects channel is left out and the front pair is its mean.
  // A sound field is heard as its omnidirectional component.
  const double reference = loudness(testing::read_wav_samples(folder_ / "talk.wav"));
  const double centre = std::sqrt(0.5);
  struct Case {
    std::string name;
    std::string pan;
    std::vector<std::string> codec;
    double gain;
  };
  const std::vector<Case> cases{
      {"centre51.m4a", "5.1|FC=c0", {"-c:a", "aac", "-b:a", "256k"}, centre},
      {"centre51.wav", "5.1|FC=c0", {"-c:a", "pcm_s16le"}, centre},
      {"centre51.mkv", "5.1|FC=c0", {"-c:a", "aac", "-b:a", "256k"}, centre},
      {"centre71.flac", "7.1|FC=c0", {"-c:a", "flac"}, centre},
      {"sides51.wav", "5.1(side)|SL=c0|SR=c0", {"-c:a", "pcm_s24le"}, centre},
      {"effects51.wav", "5.1|LFE=c0", {"-c:a", "pcm_s16le"}, 0.0},
      {"front51.ogg", "5.1|FL=c0|FR=c0", {"-c:a", "libvorbis"}, 1.0},
      // A 360° camera's sound field of the first order, the voice behind the camera: the
      // omnidirectional component holds it, and the front-back component holds it inverted.
      {"behind_ambisonic.ogg", "4c|c0=c0|c3=-1*c0", {"-c:a", "libopus", "-mapping_family", "2"}, 1.0},
  };
  // A plain WAV of four channels the file does not name, as a field recorder writes its four
  // microphones, the speech on the third alone: each channel counts a quarter.
  const fs::path unnamed = folder_ / "unnamed4.wav";
  {
    const auto talk = testing::read_wav_samples(folder_ / "talk.wav");
    std::vector<std::int16_t> data(talk.size() * 4, 0);
    for (std::size_t f = 0; f < talk.size(); ++f)
      data[4 * f + 2] = static_cast<std::int16_t>(std::clamp(talk[f] * 32768.0f, -32768.0f, 32767.0f));
    std::ofstream out(unnamed, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(data.size() * 2);
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(4), u32(16000),
        u32(16000 * 8), u16(8), u16(16), out.write("data", 4), u32(bytes);
    out.write(reinterpret_cast<const char*>(data.data()), bytes);
  }
  for (std::size_t workers : {1u, 4u}) {
    auto decoded = decode_audio_file(unnamed, {}, DecodeOptions{.workers = workers});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_NEAR(loudness(decoded->samples), reference * 0.25, reference * 0.04) << "unnamed4.wav, " << workers << " workers";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options{"-af", "pan=" + c.pan, "-ar", "48000"};
    options.insert(options.end(), c.codec.begin(), c.codec.end());
    const fs::path file = encoded(c.name, options);
    for (std::size_t workers : {1u, 4u}) {
      auto decoded = decode_audio_file(file, {}, DecodeOptions{.workers = workers});
      ASSERT_TRUE(decoded) << decoded.error();
      const auto& mono = decoded->samples;
      EXPECT_NEAR(static_cast<double>(mono.size()), 640000.0, 3200.0);
      EXPECT_NEAR(loudness(mono), reference * c.gain, reference * 0.15) << workers << " workers";
    }
  }
}

TEST_F(DecoderFormats, ASoundTrackThatStartsAfterThePictureKeepsItsPlaceOnTheFilesTimeline) {
  // A screen or camera recording whose sound starts 2 s after its picture: a player and a clip
  // cut from the file put the first words 2 s later than the sound's own start, and so do the
  // decoded samples (2 s of silence first) and the probed length. A file of sound alone starts
  // with its sound, wherever its time stamps begin.
  const fs::path talk = folder_ / "talk.wav";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    double lead;
  };
  const std::vector<Case> cases{
      {"late.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-itsoffset", "2", "-i", talk.string(), "-map", "0:v",
                    "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-t", "42"}, 2.0},
      {"late.mkv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-itsoffset", "2", "-i", talk.string(), "-map", "0:v",
                    "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libvorbis", "-t", "42"}, 2.0},
      {"late_sound_alone.webm", {"-itsoffset", "2", "-i", talk.string(), "-c:a", "libopus"}, 0.0},
  };
  const double reference = loudness(testing::read_wav_samples(talk));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder_ / c.name;
    std::vector<std::string> arguments{"-v", "error", "-y"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.push_back(file.string());
    run_tool("ffmpeg", arguments);
    auto info = probe_audio_file(InterfaceLanguage::en, file.string());
    ASSERT_TRUE(info) << info.error();
    EXPECT_NEAR(info->duration_seconds, 40.0 + c.lead, 0.2);
    for (std::size_t workers : {1u, 4u}) {
      auto decoded = decode_audio_file(file, {}, DecodeOptions{.workers = workers});
      ASSERT_TRUE(decoded) << decoded.error();
      const auto& mono = decoded->samples;
      EXPECT_NEAR(decoded->duration_seconds, 40.0 + c.lead, 0.2) << workers << " workers";
      ASSERT_GT(mono.size(), 48000u);
      // The speech begins at once in the spoken recording: silence before the lead, speech after.
      const auto lead = static_cast<std::size_t>(c.lead * 16000);
      if (lead > 0) {
        EXPECT_LT(loudness(std::span(mono).first(lead - 1600)), reference * 0.01) << workers << " workers";
      }
      EXPECT_GT(loudness(std::span(mono).subspan(lead + 1600, 16000)), reference * 0.5) << workers << " workers";
    }
  }
}

TEST(DecoderConversion, ScalesClampsAndCleansBeforeResampling) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Stereo at 16 kHz: the mean of each pair, a peak of 2.0 halves everything, non-finite become 0.
  auto mono = convert_to_16k_mono(std::vector<float>{2.0f, 2.0f, 0.5f, 0.5f, nan, 0.0f, inf, inf, -1.0f, -1.0f}, 16000, 2);
  ASSERT_EQ(mono.size(), 5u);
  EXPECT_FLOAT_EQ(mono[0], 1.0f);
  EXPECT_FLOAT_EQ(mono[1], 0.25f);
  EXPECT_EQ(mono[2], 0.0f);
  EXPECT_EQ(mono[3], 0.0f);
  EXPECT_FLOAT_EQ(mono[4], -0.5f);
  // A peak of exactly 1.0 is left alone.
  EXPECT_EQ(convert_to_16k_mono(std::vector<float>{1.0f, -0.5f}, 16000, 1), (std::vector<float>{1.0f, -0.5f}));
}

TEST(DecoderConversion, LongInputsAreResampledInChunksThatJoinSeamlessly) {
  // A 440 Hz tone of 14,400,001 samples at 48 kHz: six chunks, the last one holding one sample.
  const std::size_t count = single_pass_resample_limit + 1;
  std::vector<float> tone(count);
  for (std::size_t i = 0; i < count; ++i)
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
  std::vector<std::uint32_t> reports;
  auto out = convert_to_16k_mono(tone, 48000, 1, [&](std::uint32_t p, const std::string&) { reports.push_back(p); });
  EXPECT_EQ(reports, (std::vector<std::uint32_t>{16, 33, 50, 66, 83, 100}));
  EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(count) / 3.0, 4.0);
  // Away from the ends, every output sample (the seams at 60 s, 120 s, … included) is the tone.
  double worst = 0;
  for (std::size_t i = 1000; i + 1000 < out.size(); ++i) {
    double expected = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0);
    worst = std::max(worst, std::fabs(out[i] - expected));
  }
  EXPECT_LT(worst, 0.02);
  // A single sample of 2.0 anywhere halves the whole output once, the cross-faded seams included.
  auto loud = tone;
  const std::size_t spike = count / 2 + 12345;
  loud[spike] = 2.0f;
  auto halved = convert_to_16k_mono(loud, 48000, 1);
  ASSERT_EQ(halved.size(), out.size());
  double worst_half = 0;
  for (std::size_t i = 1000; i + 1000 < halved.size(); ++i)
    if (i + 2000 < spike / 3 || i > spike / 3 + 2000) worst_half = std::max(worst_half, std::fabs(halved[i] - out[i] / 2.0));
  EXPECT_LT(worst_half, 1e-5);
  // Exactly at the limit it is one pass: no progress reports.
  reports.clear();
  tone.resize(single_pass_resample_limit);
  convert_to_16k_mono(tone, 48000, 1, [&](std::uint32_t p, const std::string&) { reports.push_back(p); });
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace tovrinax::audio

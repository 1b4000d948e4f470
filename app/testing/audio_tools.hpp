// Helpers of the audio tests: what ffprobe says of a file, FFmpeg taken away for a while, and
// PATH changed for one test.
//
// The test programs run with PATH holding only a folder of their own with links to ffmpeg,
// ffprobe, espeak-ng and sox (audio_tools.cpp), so a test can take FFmpeg away as an uninstall would.
#pragma once

#include "platform/process.hpp"
#include "records/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tovrinax::audio::testing {

struct Probe {
  std::string codec;
  std::string profile;
  int channels = 0;
  int sample_rate = 0;
  double duration = 0;
};

inline Probe probe(const std::filesystem::path& file) {
  auto ffprobe = platform::find_program_on_path("ffprobe");
  if (!ffprobe) ADD_FAILURE() << "ffprobe is not installed";
  auto result = platform::run_process(
      {*ffprobe,
       {"-v", "error", "-show_entries", "stream=codec_name,profile,channels,sample_rate:format=duration", "-of",
        "json", file.string()}});
  if (!result || !result->status.success()) {
    ADD_FAILURE() << "ffprobe failed on " << file << ": " << (result ? result->err : result.error().message);
    return {};
  }
  auto json = parse_json(result->out);
  const auto& stream = json["streams"][0];
  return Probe{stream.value("codec_name", ""), stream.value("profile", ""), stream.value("channels", 0),
               std::stoi(stream.value("sample_rate", "0")), std::stod(json["format"].value("duration", "0"))};
}

// The folder on PATH that holds the test program's links to ffmpeg and ffprobe.
std::filesystem::path test_program_folder();

// Mono 16-bit speech of espeak-ng at `sample_rate`, with `leading_silence` seconds of silence before it.
std::vector<float> spoken(const std::string& text, int sample_rate, double leading_silence);

// FFmpeg is not installed for the life of the object.
class FfmpegRemoved {
 public:
  FfmpegRemoved();
  ~FfmpegRemoved();
  FfmpegRemoved(const FfmpegRemoved&) = delete;
  FfmpegRemoved& operator=(const FfmpegRemoved&) = delete;
};

// Sets PATH for the life of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string old_;
};

// Samples of a mono 16-bit WAV file made by sox or ffmpeg (the data chunk found by its tag).
inline std::vector<float> read_wav_samples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto data = bytes.find("data");
  std::vector<float> samples;
  if (data == std::string::npos) return samples;
  for (std::size_t i = data + 8; i + 1 < bytes.size(); i += 2) {
    auto value = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8));
    samples.push_back(static_cast<float>(value) / 32768.0f);
  }
  return samples;
}

}  // namespace tovrinax::audio::testing

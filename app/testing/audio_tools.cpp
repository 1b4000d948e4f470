/*
 * Gives the audio tests a private PATH folder of links to the installed programs, and builds
 * speech samples with them. The environment fills the folder before the first test and deletes it
 * after the last; the helpers reach it through a shared static path, so they work only between
 * those two points.
 */
#include "testing/audio_tools.hpp"

#include <stdlib.h>

namespace tovrinax::audio::testing {
namespace fs = std::filesystem;
namespace {

fs::path& program_folder() {
  static fs::path folder;
  return folder;
}

// Target of the ffmpeg link, kept because a PATH search would no longer find the program once its
// link is gone.
fs::path& real_ffmpeg() {
  static fs::path path;
  return path;
}

class TestPrograms : public ::testing::Environment {
 public:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char name[] = "/tmp/tovrinax-audio-bin-XXXXXX";
    program_folder() = ::mkdtemp(name);
    // What the tests run, and what the test sound server's launcher needs: nothing else is on PATH,
    // so a test can take FFmpeg away.
    for (const char* program : {"ffmpeg", "ffprobe", "espeak-ng", "sox", "bash", "env", "seq", "sleep", "pulseaudio",
                                "pactl", "pacat", "paplay"}) {
      // The search must come before PATH is replaced below, which leaves only this folder to look
      // in.
      auto real = platform::find_program_on_path(program);
      ASSERT_TRUE(real) << program << " is not installed (scripts/bootstrap installs it)";
      fs::create_symlink(*real, program_folder() / program);
      if (std::string_view(program) == "ffmpeg") real_ffmpeg() = *real;
    }
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("PATH")) old_path_ = old;
    ::setenv("PATH", program_folder().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(program_folder(), ignored);
  }

 private:
  std::string old_path_;
};

// Registered during static initialisation, before the tests run; GoogleTest takes ownership and
// deletes the object.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new TestPrograms);

}  // namespace

fs::path test_program_folder() { return program_folder(); }

std::vector<float> spoken(const std::string& text, int sample_rate, double leading_silence) {
  char name[] = "/tmp/tovrinax-speech-XXXXXX";
  fs::path dir = ::mkdtemp(name);
  auto said = platform::run_process(
      {program_folder() / "espeak-ng", {"-v", "en", "-w", (dir / "raw.wav").string(), text}});
  // A failed program marks the test as failed but does not stop it; without speech.wav the result
  // is an empty vector.
  EXPECT_TRUE(said && said->status.success()) << "espeak-ng failed";
  // Without dither (-D), so the same text gives the same samples every time.
  auto converted = platform::run_process({program_folder() / "sox",
                                          {"-D", "-G", (dir / "raw.wav").string(), "-r", std::to_string(sample_rate), "-c",
                                           "1", "-b", "16", (dir / "speech.wav").string(), "pad",
                                           std::to_string(leading_silence), "0"}});
  EXPECT_TRUE(converted && converted->status.success()) << "sox failed";
  // Samples are read into memory before the folder goes. At 16000 Hz, a leading silence of 0.5
  // puts about 8000 silent samples first.
  auto samples = read_wav_samples(dir / "speech.wav");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return samples;
}

// Removes only the link, so the installed program is untouched.
FfmpegRemoved::FfmpegRemoved() { fs::remove(program_folder() / "ffmpeg"); }

FfmpegRemoved::~FfmpegRemoved() {
  std::error_code ignored;
  // The error_code overload keeps a failed link from throwing out of the destructor.
  fs::create_symlink(real_ffmpeg(), program_folder() / "ffmpeg", ignored);
}

}  // namespace tovrinax::audio::testing

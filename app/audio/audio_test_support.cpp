/*
 * Gives the whole test run a PATH of one temporary folder that holds only links to the real ffmpeg
 * and ffprobe. The environment sets this up before the tests and puts the old PATH back after
 * them. FfmpegRemoved deletes the ffmpeg link for its own lifetime, so a test can do without the
 * program while the installed one stays untouched.
 */
#include "audio/audio_test_support.hpp"

#include <stdlib.h>

namespace tovrinax::audio::testing {
namespace fs = std::filesystem;
namespace {

fs::path& program_folder() {
  static fs::path folder;
  return folder;
}

fs::path& real_ffmpeg() {
  static fs::path path;
  return path;
}

class TestPrograms : public ::testing::Environment {
 public:
  void SetUp() override {
    char name[] = "/tmp/tovrinax-audio-bin-XXXXXX";
    program_folder() = ::mkdtemp(name);
    for (const char* program : {"ffmpeg", "ffprobe"}) {
      // Looked up while PATH is still the old one; after the setenv below, a search would see only
      // this folder.
      auto real = platform::find_program_on_path(program);
      ASSERT_TRUE(real) << program << " is not installed (scripts/bootstrap installs it)";
      fs::create_symlink(*real, program_folder() / program);
      if (std::string_view(program) == "ffmpeg") real_ffmpeg() = *real;
    }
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

// Registered during static initialisation, before the tests start; googletest takes ownership of
// the object.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new TestPrograms);

}  // namespace

fs::path test_program_folder() { return program_folder(); }

FfmpegRemoved::FfmpegRemoved() { fs::remove(program_folder() / "ffmpeg"); }

FfmpegRemoved::~FfmpegRemoved() {
  std::error_code ignored;
  fs::create_symlink(real_ffmpeg(), program_folder() / "ffmpeg", ignored);
}

}  // namespace tovrinax::audio::testing

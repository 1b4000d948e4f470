#include "whisper_engine/whisper_library.hpp"

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;
using namespace tovrinax::whisper;

namespace {

fs::path stand_in(const char* release) { return fs::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / release; }

TEST(WhisperLibrary, TheLibraryBuiltWithTheProgramLoadsAndPassesTheSelfCheck) {
  // The program sets ggml's variables at its start, before the library is opened.
  prepare_whisper_environment();
  EXPECT_STREQ(std::getenv("GGML_NO_BACKTRACE"), "1");
  auto library = open_whisper_library(fs::path(TOVRINAX_WHISPER_CPP_DIR));
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ(library->version, "1.9.1");
  // The defaults read back through our own layout.
  FullParams params = library->api.full_default_params(sampling_beam_search);
  EXPECT_EQ(params.beam_search.beam_size, 5);
  EXPECT_STREQ(params.language, "en");
  ASSERT_NE(library->api.print_system_info, nullptr);
  EXPECT_NE(std::string(library->api.print_system_info()).find("CPU"), std::string::npos);
}

TEST(WhisperLibrary, ReleasesWhoseLayoutsFit) {
  for (const char* version : {"1.9.1", "1.9.2", "1.9.3", "1.9.1-dev", "1.9.3-dev"})
    EXPECT_TRUE(supported_whisper_version(version)) << version;
  for (const char* version : {"1.9.0", "1.9.4", "1.9.10", "1.8.3", "2.0.0", "", "-dev", "1.9.3-rc1", "1.9.3-dev-dev"})
    EXPECT_FALSE(supported_whisper_version(version)) << version;
}

// On the stand-in: the version string is chosen here, and the real library's is fixed at its build.
TEST(WhisperLibrary, ABuildOfTheTagByHandIsAccepted) {
  ScopedEnv version("WHISPER_STAND_IN_VERSION", "1.9.3-dev");
  auto library = open_whisper_library(stand_in("1.9.3"));
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ(library->version, "1.9.3-dev");
}

// On the stand-in: only it can be another release, or claim a version string its layout does not have.
TEST(WhisperLibrary, MissingOrWrongLibrariesGiveTheReason) {
  TempDir empty;
  struct Case {
    const char* name;
    std::optional<fs::path> folder;
    std::optional<std::string> version;
    std::string reason_part;
  };
  const Case cases[] = {
      {"no files", empty.path(), std::nullopt, (empty.path() / "libggml-base.so.0").string() + ": cannot open shared object file"},
      {"newer release", stand_in("1.9.3"), "1.10.0", "unsupported release: whisper.cpp 1.10.0; this program needs 1.9.1 to 1.9.3"},
      {"older release", stand_in("1.8.0"), std::nullopt, "unsupported release: whisper.cpp 1.8.0"},
      {"no version function", stand_in("1.7.6"), std::nullopt, "unsupported release: whisper.cpp older than 1.8.0"},
      // A library that claims the pinned release but has the older layout: caught by the numbers
      // before the language pointer (which would crash) is read.
      {"wrong layout", stand_in("1.8.0"), "1.9.3", "layout check failed: whisper_full_params."},
  };
  for (const Case& c : cases) {
    ScopedEnv version("WHISPER_STAND_IN_VERSION", c.version);
    auto library = open_whisper_library(c.folder);
    ASSERT_FALSE(library) << c.name;
    EXPECT_NE(library.error().find(c.reason_part), std::string::npos) << c.name << ": " << library.error();
  }
}

TEST(WhisperLibrary, AFolderWithoutTheGgmlFilesIsRefused) {
  // All four files come from one folder: ggml files of another build would break the ABI.
  TempDir only_whisper;
  fs::copy_file(fs::path(TOVRINAX_WHISPER_CPP_DIR) / "libwhisper.so.1", only_whisper.path() / "libwhisper.so.1");
  auto library = open_whisper_library(only_whisper.path());
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().find("libggml-base.so.0"), std::string::npos) << library.error();
}

TEST(WhisperLibrary, FolderComesFromTheEnvironmentFirst) {
  ScopedEnv dir("TOVRINAX_WHISPER_DIR", "/opt/whisper");
  EXPECT_EQ(whisper_library_folder(), fs::path("/opt/whisper"));
  ScopedEnv unset("TOVRINAX_WHISPER_DIR", "");
  // The test program's folder holds no libwhisper.so.1: the system library folders.
  EXPECT_EQ(whisper_library_folder(), std::nullopt);
}

}  // namespace

// The C++ test programs' main. Each run of a test program gets a home of its own, removed when it
// ends: HOME and the XDG folders point into it, so nothing a test (or a program it starts, such as
// pactl or a helper) writes lands in the user's folders; the sound server is one that a test
// starts itself (none is at the address given here); and the only nvidia-smi on PATH is the
// stand-in, which knows no card unless a test names one, so no test reads the machine's own
// graphics card.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

class ProcessHome {
 public:
  ProcessHome() {
    std::string pattern = (fs::temp_directory_path() / "tovrinax-test-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    for (auto [name, folder] : {std::pair{"XDG_CONFIG_HOME", ".config"}, {"XDG_CACHE_HOME", ".cache"},
                                {"XDG_DATA_HOME", ".local/share"}, {"XDG_STATE_HOME", ".local/state"},
                                {"XDG_RUNTIME_DIR", "runtime"}})
      ::setenv(name, private_folder(home_ / folder).c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (home_ / "runtime" / "pulse" / "native").string()).c_str(), 1);
    auto bin = private_folder(home_ / "bin");
    std::error_code ignored;
    fs::create_symlink(TOVRINAX_NVIDIA_SMI_STAND_IN, bin / "nvidia-smi", ignored);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  ~ProcessHome() {
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
  }
  ProcessHome(const ProcessHome&) = delete;
  ProcessHome& operator=(const ProcessHome&) = delete;

 private:
  static fs::path private_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
    return folder;
  }

  fs::path home_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ProcessHome home;
  return RUN_ALL_TESTS();
}

#include "platform/os_name.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::platform {
namespace {

TEST(OsName, names_the_distribution_and_its_version) {
  struct Case {
    const char* release;
    const char* name;
  };
  for (const auto& [release, name] : std::vector<Case>{
           {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
            "Debian GNU/Linux 12"},
           {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
           {"NAME='Ubuntu'\r\nVERSION_ID='24.04'\r\n", "Ubuntu 24.04"},
           {"NAME=\"Arch Linux\"\nPRETTY_NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux"},
           {"NAME=\"My \\\"quoted\\\" OS\"\n", "My \"quoted\" OS"},
           {"# NAME=Commented\nID=debian\n", ""},
           {"", ""},
       }) {
    EXPECT_EQ(os_name_from_release(release), name) << release;
  }
}

TEST(OsName, takes_the_first_file_that_names_the_system_else_the_kernel) {
  testing::TempDir dir;
  std::ofstream(dir / "empty") << "ID=unknown\n";
  std::ofstream(dir / "usr") << "NAME=Debian GNU/Linux\nVERSION_ID=12\n";
  EXPECT_EQ(operating_system_name({dir / "missing", dir / "empty", dir / "usr"}), "Debian GNU/Linux 12");
  auto kernel = operating_system_name({dir / "missing"});
  EXPECT_TRUE(kernel.starts_with("Linux ")) << kernel;
  EXPECT_GT(kernel.size(), 6u);
}

}  // namespace
}  // namespace tovrinax::platform

// Test fixture: a disk of the test's own (a tmpfs) mounted on a folder of the test's, for a disk
// that is read-only or full where root writes anywhere else; unmounted when the fixture goes.
// Mounting needs root: `mount_tmpfs` gives nothing otherwise, and the test skips.
#pragma once

#include "platform/process.hpp"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tovrinax::testing {

class ScopedMount {
 public:
  explicit ScopedMount(std::filesystem::path at) : at_(std::move(at)) {}
  ~ScopedMount() { (void)platform::run_program_on_path("umount", {"-l", at_.string()}); }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  // Mounts it again with `options` ("remount,ro" makes it read-only); false when that fails.
  bool remount(const std::string& options) {
    auto run = platform::run_program_on_path("mount", {"-o", options, at_.string()});
    return run && run->status.success();
  }

 private:
  std::filesystem::path at_;
};

// A tmpfs with `options` ("ro,size=100m") on the folder `at`, which exists; nothing without root.
inline std::unique_ptr<ScopedMount> mount_tmpfs(const std::filesystem::path& at, const std::string& options) {
  if (::geteuid() != 0) return nullptr;
  auto run = platform::run_program_on_path("mount", {"-t", "tmpfs", "-o", options, "tmpfs", at.string()});
  if (!run || !run->status.success()) return nullptr;
  return std::make_unique<ScopedMount>(at);
}

}  // namespace tovrinax::testing

// Test fixture: a folder whose own fsync fails while the fixture lives, as on a disk that goes away
// between a rename and the sync of its folder; the files in it sync as before. The test program
// links the failing disk of tests/failing_sync, which reads its settings at every sync.
#pragma once

#include "testing/scoped_env.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace tovrinax::testing {

class FailingFolderSync {
 public:
  explicit FailingFolderSync(const std::filesystem::path& folder)
      : folder_("FAILING_SYNC_FOLDER", std::filesystem::weakly_canonical(folder).string()),
        itself_("FAILING_SYNC_FOLDER_ITSELF", "1") {}

  // Whether the sync of `folder` now fails: a test program built without the failing disk would
  // otherwise pass without showing anything.
  static bool fails(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool failed = ::fsync(fd) != 0;
    ::close(fd);
    return failed;
  }

 private:
  ScopedEnv folder_;
  ScopedEnv itself_;
};

}  // namespace tovrinax::testing

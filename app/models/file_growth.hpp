// Whether a model file that does not pass its check is still arriving: a copy into a models folder
// writes its file for minutes, and until it ends the file is cut short. Such a file is "being
// copied", not damaged: it was written to within the settling time, or its size or time changed
// since the last look at it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace tovrinax::models {

// How long a file must rest before it is judged: a copy writes to its file at least that often.
inline constexpr std::chrono::seconds copy_settling_time{10};

class FileGrowth {
 public:
  explicit FileGrowth(std::chrono::seconds settling = copy_settling_time) : settling_(settling) {}

  // Looks at `path` now and answers whether it still grows; the look is kept for the next one.
  bool growing(const std::filesystem::path& path);
  // `path` as this program has just written it whole (a download set aside by its checks): it does
  // not grow until its size or time changes.
  void written_here(const std::filesystem::path& path);
  // 0: every file is judged as it is (a test's files are written just before they are looked at).
  void set_settling(std::chrono::seconds settling);

 private:
  struct Look {
    std::uint64_t size = 0;
    std::filesystem::file_time_type written;
    std::optional<std::chrono::steady_clock::time_point> changed;  // when a look last saw it change
    bool ours = false;  // as this program wrote it, unchanged since
  };
  std::chrono::seconds settling_;
  std::mutex mutex_;
  std::map<std::filesystem::path, Look> looks_;
};

}  // namespace tovrinax::models

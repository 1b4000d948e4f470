/*
 * Tells a file still being copied from one at rest by comparing each look with the previous one,
 * kept per path. The mutex guards that map and the settling time; file system calls run before it
 * is taken.
 */
#include "models/file_growth.hpp"

namespace tovrinax::models {
namespace fs = std::filesystem;

void FileGrowth::set_settling(std::chrono::seconds settling) {
  std::lock_guard lock(mutex_);
  settling_ = settling;
}

bool FileGrowth::growing(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (error) return false;
  auto written = fs::last_write_time(path, error);
  if (error) return false;
  auto age = fs::file_time_type::clock::now() - written;
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // A time ahead of the clock (another computer's, a restored copy) says nothing of a copy now.
  bool recent = age < settling_ && age > -settling_;
  auto [look, first] = looks_.try_emplace(path, Look{size, written, std::nullopt});
  // Replacing the whole entry also clears ours, so a file written here counts as foreign once it
  // changes.
  if (!first && (look->second.size != size || look->second.written != written)) look->second = {size, written, now};
  if (look->second.ours) return false;
  // With 10 s settling, a change seen at second 5 counts until second 15.
  bool changed = look->second.changed && now - *look->second.changed < settling_;
  return recent || changed;
}

void FileGrowth::written_here(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (error) return;
  auto written = fs::last_write_time(path, error);
  if (error) return;
  std::lock_guard lock(mutex_);
  looks_[path] = Look{size, written, std::nullopt, true};
}

}  // namespace tovrinax::models

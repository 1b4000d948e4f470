// The folder one import of a package reads the package into (import_staging.cpp), and the words for
// a folder or file of the import that cannot be made, written or read.
#pragma once

#include "platform/unique_fd.hpp"
#include "text/ui_language.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovrinax::packages::import_staging {

constexpr std::string_view log_target = "app_lib::qvpkg";

// A folder or file of the import in the recordings folder could not be made, written or read: the
// import's "disk|" failure, told as the kind the system's error number gives (a full disk, a
// read-only one, a folder gone, ...) in the interface language; the system's own words go to the log.
std::string disk_failure(InterfaceLanguage language, std::string_view what, const std::filesystem::path& where, int error);

// The folder beside the recordings that one import reads the package into; removed with all it
// holds when the import ends, however it ends (with the recordings folder too when the import made
// that one and left nothing in it). Another program may share the recordings folder (a release
// candidate beside the release, a second data folder) and start while this import runs: the import
// keeps the folder's lock file locked until it ends, and a start removes only the staging folders
// whose lock no running import holds (`remove_left_import_staging`). The folder is made under a name
// ending in ".new" and takes its own name only once it is locked; one that still has that name once
// its lock is free (or without a lock at all) was left by a kill, and a start removes it too.
class Staging {
 public:
  static constexpr std::string_view staging_prefix = ".qvpkg-import-";
  static constexpr std::string_view lock_name = ".lock";
  static constexpr std::string_view unfinished_suffix = ".new";
  static constexpr std::size_t uuid_length = 36;

  static std::expected<Staging, std::string> make(InterfaceLanguage language, const std::filesystem::path& recordings);
  Staging(Staging&& other) noexcept;
  ~Staging();
  std::filesystem::path file(std::size_t number, std::string_view kind) const;

  // Whether `name` is a staging folder's, of this version (locked) or an earlier one (no lock),
  // or one still being made (".new": its lock may not be there yet).
  static bool is_staging_name(std::string_view name);

 private:
  Staging() = default;
  std::filesystem::path recordings_;
  std::filesystem::path folder_;
  platform::UniqueFd lock_;  // closed, and so unlocked, after the folder is gone
  bool made_recordings_ = false;
};

}  // namespace tovrinax::packages::import_staging

// Test fixture: the process logger writing into a temporary folder for the fixture's lifetime.
#pragma once

#include "core/log.hpp"
#include "testing/temp_dir.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace tovrinax::testing {

class CapturedLog {
 public:
  explicit CapturedLog(bool debug = false, std::optional<log::PlaceRate> rate = log::PlaceRate{}) {
    log::uninstall_logger_for_tests();
    log::install_logger(log::build_logger(debug, dir_.path(), rate).value());
  }
  ~CapturedLog() { log::uninstall_logger_for_tests(); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  const std::filesystem::path& folder() const { return dir_.path(); }
  std::string text() const { return read_file(dir_.path() / std::string(log::log_file_name)); }

  // Lines of `level` and `target` whose text contains `needle`.
  std::size_t count(std::string_view level, std::string_view target, std::string_view needle) const {
    std::istringstream lines(text());
    std::string tag = "[" + std::string(level) + "][" + std::string(target) + "]";
    std::size_t found = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find(tag) != std::string::npos && line.find(needle) != std::string::npos) ++found;
    return found;
  }

 private:
  TempDir dir_;
};

}  // namespace tovrinax::testing

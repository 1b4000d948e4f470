// Fixtures shared by the database tests: a temporary folder and a captured log.
#pragma once

#include "core/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tovrinax::database::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tovrinax-db-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Installs a process logger writing into a temporary folder for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    auto built = log::build_logger(false, folder_.path());
    EXPECT_TRUE(built.has_value());
    log::uninstall_logger_for_tests();
    EXPECT_TRUE(log::install_logger(std::move(*built)));
  }
  ~LogCapture() { log::uninstall_logger_for_tests(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    std::ifstream in(folder_.path() / std::string(log::log_file_name));
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Lines whose message part (after "] ") contains `needle`, with their level and target checked.
  std::size_t count(std::string_view level, std::string_view needle) const {
    std::istringstream lines(text());
    std::size_t found = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(fmt::format("[{}][app_lib::database::manager]", level)) != std::string::npos &&
          line.find(needle) != std::string::npos) {
        ++found;
      }
    }
    return found;
  }

 private:
  TempDir folder_;
};

}  // namespace tovrinax::database::testing

// Fixtures shared by the database tests: the common temporary folder and a captured log that
// counts the database manager's lines.
#pragma once

#include "core/log.hpp"
#include "testing/captured_log.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tovrinax::database::testing {

using tovrinax::testing::TempDir;

// The captured log, counting the database manager's own lines.
class LogCapture : public tovrinax::testing::CapturedLog {
 public:
  std::size_t count(std::string_view level, std::string_view needle) const {
    return CapturedLog::count(level, "app_lib::database::manager", needle);
  }
};

}  // namespace tovrinax::database::testing

// Test support: what an independent reader (python3, pandoc, pdftotext) prints of a file the
// program wrote, run through the shell; the test fails when the reader cannot run or fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tovrinax::testing {

// The standard output of `command`; its standard error is dropped.
inline std::string run_reader(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

}  // namespace tovrinax::testing

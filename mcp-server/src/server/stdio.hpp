// The line transport of tovrinax-mcp: one JSON-RPC message a line on standard input, one reply a
// line on standard output, each reply written and flushed before the next line is read.
#pragma once

#include <filesystem>

namespace tovrinax::mcp {

struct StdioStreams {
  int input = 0;
  int output = 1;
  int errors = 2;
};

// Serves until the end of the input or the first I/O error (reported on the error stream), each
// message in the interface language the desktop program has saved beside the database.
void serve_stdio(const std::filesystem::path& database_path, StdioStreams streams = {});

}  // namespace tovrinax::mcp

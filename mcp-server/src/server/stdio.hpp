// The line transport of tovrinax-mcp: one JSON-RPC message a line on standard input, one reply a
// line on standard output, each reply written and flushed before the next line is read.
#pragma once

#include <filesystem>

namespace tovrinax::mcp {

struct StdioStreams {
  int input = 0;
  int output = 1;
  int errors = 2;
  // Readable when the server is to end now (a signal asked it to): the request being handled stops
  // at its next step unanswered, and no further line is read. Never read from here.
  int stop = -1;
};

// Serves until the end of the input, the first I/O error (reported on the error stream) or the
// stop, each message in the interface language the desktop program has saved beside the database;
// then closes the database, taking away the files beside it that its reading made.
void serve_stdio(const std::filesystem::path& database_path, StdioStreams streams = {});

}  // namespace tovrinax::mcp

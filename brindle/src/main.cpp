// brindle: the built-in language model's helper. Started by the desktop program with no arguments,
// it serves the line protocol on standard input and output (protocol.hpp) with llama.cpp, and
// ends after a shutdown line, at the end of its input, or after LLAMA_IDLE_TIMEOUT seconds
// without a request.
#include "engine.hpp"
#include "server.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int, char** argv) {
  brindle::spin_briefly(argv);
  // Standard output carries protocol lines only: keep a duplicate of it for them and point
  // descriptor 1 at standard error, so that anything a library prints cannot land between two
  // protocol lines.
  std::fflush(stdout);
  int output = ::dup(STDOUT_FILENO);
  if (output < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("brindle: standard output");
    return 1;
  }
  // The desktop program may close its end first: a write then fails instead of ending the helper.
  std::signal(SIGPIPE, SIG_IGN);

  brindle::ServeOptions options{.idle_limit = brindle::parse_idle_limit(std::getenv("LLAMA_IDLE_TIMEOUT"))};
  int status = brindle::serve(STDIN_FILENO, output, options);
  // The input's reader thread may still wait in a read; nothing of this process needs tearing down.
  std::fflush(stderr);
  std::_Exit(status);
}

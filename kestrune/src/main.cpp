// kestrune: the speech helper. Without arguments it serves JSON lines on standard input and
// output; `kestrune cli ...` runs one job by hand.
#include "cli.hpp"
#include "library_search.hpp"
#include "protocol.hpp"
#include "server.hpp"
#include "sherpa_api.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::filesystem::path> program_folder() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !program.has_parent_path()) return std::nullopt;
  return program.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrune;
  prepare_library_search(program_folder(), std::getenv("TOVRINAX_GPU_RUNTIME"), stderr);

  if (argc > 1 && std::string(argv[1]) == "cli") {
    return run_cli(std::vector<std::string>(argv + 2, argv + argc));
  }

  // Standard output carries protocol lines only: keep a duplicate of it for them and point
  // descriptor 1 at standard error, so that anything a native library prints cannot land between
  // two protocol lines.
  std::fflush(stdout);
  int kept = ::dup(STDOUT_FILENO);
  if (kept >= 0) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
  } else {
    kept = STDOUT_FILENO;
  }
  // The desktop program may close its end while lines are still being written: a write then
  // fails instead of ending the helper.
  std::signal(SIGPIPE, SIG_IGN);
  auto output = std::make_shared<SharedOutput>(kept);

  const SherpaApi& api = sherpa_or_exit();
  std::fprintf(stderr, "kestrune %s starting (sherpa-onnx %s)\n", HELPER_VERSION, api.GetVersionStr());
  std::fflush(stderr);

  std::ios::sync_with_stdio(false);
  static char input_buffer[8192];
  std::cin.rdbuf()->pubsetbuf(input_buffer, sizeof input_buffer);
  serve(std::cin, output);
  return 0;
}

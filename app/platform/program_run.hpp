// One run of an outside program to its end (the Ollama command-line fallback, nvidia-smi): found
// through the search path, started without a shell from an argument vector, its standard output
// and standard error collected in full.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tovrinax::platform {

struct ProgramOutput {
  int exit_code = 0;  // -1 when a signal ended it
  std::string standard_output;
  std::string standard_error;
};

// Fails with the system's text when the program cannot be started. Blocking; no time limit.
std::expected<ProgramOutput, std::string> run_program_to_end(const std::string& program,
                                                             const std::vector<std::string>& arguments);

}  // namespace tovrinax::platform

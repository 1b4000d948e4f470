// `kestrune cli asr|diarize|embed [options]`: one piece of work run by hand from a console, with
// the same job functions as the server, printing results instead of protocol lines.
#pragma once

#include <string>
#include <vector>

namespace kestrune {

// Returns the exit status: 0 done, 1 the work failed, 2 the arguments were not usable.
int run_cli(const std::vector<std::string>& args);

}  // namespace kestrune

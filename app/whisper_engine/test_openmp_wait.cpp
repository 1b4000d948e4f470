// The test program's OpenMP threads (those of the whisper.cpp library built with the program) wait
// for work asleep instead of spinning. When tests run side by side on a busy machine, spinning
// threads take the processors from the ones doing the work, and a scripted model's run then takes
// many seconds instead of a fraction of one. libgomp reads the variable once, when the library is
// first opened, so it is set before any test starts; a value set from outside is kept.
#include <stdlib.h>

namespace {

const bool openmp_waits_asleep = [] {
  ::setenv("OMP_WAIT_POLICY", "passive", 0);
  return true;
}();

}  // namespace

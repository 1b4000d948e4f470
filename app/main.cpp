#include "assembly.hpp"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  int status = tovrinax::run(argc, argv);
  // Detached tasks may still hold worker threads; the exit work is done, so end here without
  // waiting for them.
  std::fflush(nullptr);
  _exit(status);
}

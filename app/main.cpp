#include "assembly.hpp"

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

int main(int argc, char** argv) {
  // glibc gives each thread that allocates its own arena and keeps what is freed in it; two arenas
  // are enough for a program whose threads mostly wait, and let freed memory go back.
  mallopt(M_ARENA_MAX, 2);
  int status = tovrinax::run(argc, argv);
  // Detached tasks may still hold worker threads; the exit work is done, so end here without
  // waiting for them.
  std::fflush(nullptr);
  _exit(status);
}

#include "assembly.hpp"
#include "whisper_engine/whisper_library.hpp"

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

int main(int argc, char** argv) {
  // glibc gives each thread that allocates its own arena and keeps what is freed in it; two arenas
  // are enough for a program whose threads mostly wait, and let freed memory go back.
  mallopt(M_ARENA_MAX, 2);
  // A block of 256 KB or more is mapped on its own and goes back to the system when it is freed.
  // Left to itself glibc raises that bound to the largest block freed so far (up to 32 MB), so after
  // the first minute of a long import its buffers of several megabytes stayed in the arenas.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // The environment is set while this is the only thread: a change later on, with other threads
  // reading it, can crash them.
  tovrinax::whisper::prepare_whisper_environment();
#ifdef TOVRINAX_PROGRAM_IDENTIFIER
  // The release-candidate variant: the same program under an identifier of its own.
  int status = tovrinax::run(argc, argv, TOVRINAX_PROGRAM_IDENTIFIER);
#else
  int status = tovrinax::run(argc, argv);
#endif
  // Detached tasks may still hold worker threads; the exit work is done, so end here without
  // waiting for them.
  std::fflush(nullptr);
  _exit(status);
}

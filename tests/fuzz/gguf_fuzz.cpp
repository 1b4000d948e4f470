// libFuzzer target: the GGUF header reader and the check of a file's tensor table over arbitrary
// bytes, from memory and through its buffered file reader (an in-memory file), must never crash,
// read out of bounds or run away.
#include "summary/summary_engine/gguf_reader.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

int memory_file() {
  static int fd = ::memfd_create("gguf-fuzz", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto from_memory = tovrinax::read_gguf_metadata_bytes(bytes);

  int fd = memory_file();
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  auto from_file = tovrinax::read_gguf_metadata("/proc/self/fd/" + std::to_string(fd));
  // Both readers see the same bytes, so they must agree.
  if (from_memory.has_value() != from_file.has_value()) __builtin_trap();
  if (from_memory && (from_memory->architecture != from_file->architecture ||
                      from_memory->block_count != from_file->block_count))
    __builtin_trap();

  auto checked = tovrinax::check_gguf_bytes(bytes);
  auto checked_file = tovrinax::check_gguf_file("/proc/self/fd/" + std::to_string(fd));
  if (checked.damage.has_value() != checked_file.damage.has_value()) __builtin_trap();
  if (checked.damage && (checked.damage->problem != checked_file.damage->problem ||
                         checked.damage->described_size != checked_file.damage->described_size))
    __builtin_trap();
  // A file whose table describes no more than it holds is never called cut.
  if (checked.damage && checked.damage->problem == tovrinax::models::ModelFileProblem::cut &&
      checked.damage->described_size != 0 && checked.damage->described_size <= size)
    __builtin_trap();
  // The header alone reads the same whether or not the table is checked after it.
  if (from_memory.has_value() && !checked.metadata.has_value()) __builtin_trap();
  return 0;
}

#include "platform/program_library.hpp"

#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <filesystem>

namespace tovrinax::platform {

std::expected<void*, std::string> program_library_symbol(const char* library_name, const char* symbol) {
  if (void* linked = ::dlsym(RTLD_DEFAULT, symbol)) return linked;
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot find the program's folder: " + error.message());
  auto library = program.parent_path() / library_name;
  // Never closed: GTK cannot be unloaded from a process, and neither can GLib's type system that
  // Pango registers its types with.
  auto handle = open_shared_library(library.c_str());
  if (!handle) return std::unexpected("cannot load " + std::string(library_name) + ": " + handle.error());
  void* entry = shared_library_symbol(*handle, symbol);
  if (!entry) return std::unexpected(std::string(library_name) + " does not match this program");
  return entry;
}

}  // namespace tovrinax::platform

#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace tovrinax::platform {

std::expected<void*, std::string> open_shared_library(const char* name) {
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    return std::unexpected(std::string(why ? why : "unknown reason"));
  }
  return library;
}

void* shared_library_symbol(void* library, const char* symbol) { return ::dlsym(library, symbol); }

std::string missing_function_text(std::string_view label, const char* name) {
  return std::string(label) + " has no function " + name;
}

}  // namespace tovrinax::platform

// Files dragged onto a window arrive as addresses; only local files become paths. Built into the
// program and into the desktop library alike. GLib is mapped at the first drop rather than linked
// into the program, which maps it only with its windows: the desktop library has it already.
#include "platform/desktop/windows.hpp"

#include <dlfcn.h>
#include <glib.h>

namespace tovrinax::platform {
namespace {

struct GlibFunctions {
  decltype(&g_filename_from_uri) filename_from_uri = nullptr;
  decltype(&g_free) free = nullptr;
};

const GlibFunctions& glib() {
  static const GlibFunctions loaded = [] {
    GlibFunctions f;
    // Stays mapped for the life of the process.
    if (void* handle = ::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL)) {
      f.filename_from_uri = reinterpret_cast<decltype(f.filename_from_uri)>(::dlsym(handle, "g_filename_from_uri"));
      f.free = reinterpret_cast<decltype(f.free)>(::dlsym(handle, "g_free"));
    }
    return f;
  }();
  return loaded;
}

}  // namespace

std::vector<std::string> dropped_file_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  const GlibFunctions& g = glib();
  if (!g.filename_from_uri || !g.free) return paths;
  for (const auto& uri : uris) {
    gchar* path = g.filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) continue;
    paths.emplace_back(path);
    g.free(path);
  }
  return paths;
}

}  // namespace tovrinax::platform

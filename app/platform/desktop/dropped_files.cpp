// Files dragged onto a window arrive as addresses; only local files become paths. Built into the
// program and into the desktop library alike.
#include "platform/desktop/windows.hpp"

#include <glib.h>

namespace tovrinax::platform {

std::vector<std::string> dropped_file_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

}  // namespace tovrinax::platform

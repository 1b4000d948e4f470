/*
 * Compares two paths as they are written: empty and "." components are dropped, ".." stays a
 * component, and the disk is not consulted.
 */
#include "model_host/builtin_models.hpp"

#include <vector>

namespace tovrinax::model_host {

namespace fs = std::filesystem;

bool same_model_path(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path)
      if (!part.empty() && part != ".") out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace tovrinax::model_host

#include "library_search.hpp"

#include "sherpa_api.hpp"

#include <dlfcn.h>

#include <mutex>

namespace kestrune {
namespace {

std::vector<std::filesystem::path> search_folders;
std::optional<std::filesystem::path> chosen_runtime_dir;
std::mutex runtime_dir_mutex;

// Loads a library by full path with global symbols, so that later loads which import it by its
// name bind to this copy instead of searching for another.
bool preload(const std::filesystem::path& path) {
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr;
}

}  // namespace

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

void prepare_library_search(const std::optional<std::filesystem::path>& program_dir, const char* gpu_pack,
                            std::FILE* err) {
  if (!program_dir || program_dir->empty()) return;
  search_folders.push_back(*program_dir);

  if (gpu_pack && *gpu_pack) {
    std::filesystem::path pack(gpu_pack);
    if (is_file(pack / cuda_provider_library_name) && preload(pack / onnxruntime_library_name)) {
      search_folders.push_back(pack);
      set_runtime_dir(pack);
      return;
    }
    std::fprintf(err, "kestrune: GPU component pack at %s not usable; using the CPU\n", gpu_pack);
    std::fflush(err);
  }

  // A CUDA provider beside the program takes its CUDA libraries from the folder above it.
  if (is_file(*program_dir / cuda_provider_library_name) && program_dir->has_parent_path()) {
    auto parent = program_dir->parent_path();
    if (is_file(parent / cuda_runtime_marker_name)) {
      search_folders.push_back(parent);
      preload(parent / cuda_runtime_marker_name);
    }
  }

  preload(*program_dir / onnxruntime_library_name);  // a failure shows when sherpa-onnx loads
  set_runtime_dir(*program_dir);
}

const std::vector<std::filesystem::path>& library_search_folders() { return search_folders; }

std::optional<std::filesystem::path> runtime_dir() {
  std::lock_guard lock(runtime_dir_mutex);
  return chosen_runtime_dir;
}

void set_runtime_dir(const std::filesystem::path& folder) {
  std::lock_guard lock(runtime_dir_mutex);
  if (!chosen_runtime_dir) chosen_runtime_dir = folder;
}

}  // namespace kestrune

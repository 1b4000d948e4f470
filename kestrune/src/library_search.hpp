// Where the speech libraries come from. The helper runs the ONNX Runtime beside the program, or
// the one of a GPU component pack named by TOVRINAX_GPU_RUNTIME when that pack is usable; the
// runtime is loaded before sherpa-onnx so the library's import binds to that copy.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

namespace kestrune {

inline constexpr const char* cuda_provider_library_name = "libonnxruntime_providers_cuda.so";
inline constexpr const char* cuda_runtime_marker_name = "libcublasLt.so.13";

// Settles the library search before any speech library is touched: the folders to look in, the
// ONNX Runtime to load, and runtime_dir. `program_dir` unknown: nothing is set up. `gpu_pack` is
// the value of TOVRINAX_GPU_RUNTIME (null or empty: none). Messages go to `err`.
void prepare_library_search(const std::optional<std::filesystem::path>& program_dir, const char* gpu_pack,
                            std::FILE* err);

// The folders searched for the sherpa-onnx library, in order.
const std::vector<std::filesystem::path>& library_search_folders();

// The folder ONNX Runtime was loaded from (the GPU pack or the program folder); set at most once.
std::optional<std::filesystem::path> runtime_dir();
void set_runtime_dir(const std::filesystem::path& folder);

// A file (links followed; a folder of that name does not count).
bool is_file(const std::filesystem::path& path);

}  // namespace kestrune

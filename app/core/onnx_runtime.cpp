#include "core/onnx_runtime.hpp"

#include "core/log.hpp"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace tovrinax {
namespace {

// The runtime's C entry points, declared by their place in its append-only function table, so no
// header of the runtime is needed. Version 13 of the table is served by every runtime we load.
struct OrtStatus;
struct OrtEnv;
struct OrtApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};
constexpr std::uint32_t api_version = 13;
constexpr std::size_t slot_get_error_message = 2;
constexpr std::size_t slot_create_env = 3;
constexpr std::size_t slot_release_status = 93;
constexpr int logging_level_warning = 2;

using GetErrorMessageFn = const char* (*)(const OrtStatus*);
using CreateEnvFn = OrtStatus* (*)(int, const char*, OrtEnv**);
using ReleaseStatusFn = void (*)(OrtStatus*);

template <class Fn>
Fn slot(const void* api, std::size_t index) {
  return reinterpret_cast<Fn>(static_cast<void* const*>(api)[index]);
}

std::mutex error_mutex;
std::optional<std::string> startup_error;

std::mutex load_mutex;
std::optional<OnnxRuntime> loaded;
OrtEnv* environment = nullptr;  // process-wide; lives until the process ends

std::expected<OnnxRuntime, std::string> load(const std::filesystem::path& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : "the library could not be loaded");
  }
  auto get_api_base = reinterpret_cast<const OrtApiBase* (*)()>(::dlsym(handle, "OrtGetApiBase"));
  if (!get_api_base) return std::unexpected("the library has no OrtGetApiBase entry point");
  const OrtApiBase* base = get_api_base();
  if (!base || !base->GetApi || !base->GetVersionString)
    return std::unexpected("the library's OrtGetApiBase answered no entry table");
  const void* api = base->GetApi(api_version);
  if (!api) return std::unexpected("the library does not serve API version 13");
  OrtStatus* status = slot<CreateEnvFn>(api, slot_create_env)(logging_level_warning, "default", &environment);
  if (status) {
    std::string message = slot<GetErrorMessageFn>(api, slot_get_error_message)(status);
    slot<ReleaseStatusFn>(api, slot_release_status)(status);
    environment = nullptr;
    return std::unexpected(message);
  }
  const char* version = base->GetVersionString();
  return OnnxRuntime{library, version ? version : ""};
}

}  // namespace

void record_onnx_runtime_error(const std::string& text) {
  LOG_ERROR("app_lib", "{}", text);
  std::lock_guard lock(error_mutex);
  if (!startup_error) startup_error = text;
}

std::optional<std::string> onnx_runtime_error() {
  std::lock_guard lock(error_mutex);
  return startup_error;
}

std::filesystem::path onnx_runtime_library_path(const std::filesystem::path& program_dir) {
  if (const char* override_path = std::getenv("ORT_DYLIB_PATH"); override_path && *override_path)
    return override_path;
  return program_dir / "libonnxruntime.so";
}

std::expected<OnnxRuntime, std::string> initialize_onnx_runtime(const std::filesystem::path& library) {
  std::lock_guard lock(load_mutex);
  if (loaded) return *loaded;
  try {
    auto result = load(library);
    if (result) loaded = *result;
    return result;
  } catch (const std::exception& error) {
    return std::unexpected(std::string("ONNX Runtime initialization panicked: ") + error.what());
  } catch (...) {
    return std::unexpected(std::string("ONNX Runtime initialization panicked: unknown panic"));
  }
}

}  // namespace tovrinax

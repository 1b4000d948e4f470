#include "core/onnx_runtime.hpp"

#include "core/log.hpp"
#include "core/ort_api.hpp"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace tovrinax {
namespace {

using namespace ort;

std::mutex error_mutex;
std::optional<std::string> startup_error;

std::mutex loader_mutex;
std::function<void()> pending_loader;  // cleared once it ran

std::mutex load_mutex;
std::optional<OnnxRuntime> loaded;
OrtEnv* environment = nullptr;  // process-wide; lives until the process ends
std::optional<Api> loaded_api;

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
  const void* table = base->GetApi(api_version);
  if (!table) return std::unexpected("the library does not serve API version 13");
  auto api = Api::from_table(table);
  OrtStatus* status = api.CreateEnv(logging_level_warning, "default", &environment);
  if (status) {
    std::string message = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    environment = nullptr;
    return std::unexpected(message);
  }
  loaded_api = api;
  const char* version = base->GetVersionString();
  return OnnxRuntime{library, version ? version : ""};
}

}  // namespace

void set_onnx_runtime_loader(std::function<void()> loader) {
  std::lock_guard lock(loader_mutex);
  pending_loader = std::move(loader);
}

void ensure_onnx_runtime_loaded() {
  std::lock_guard lock(loader_mutex);
  if (!pending_loader) return;
  auto loader = std::move(pending_loader);
  pending_loader = nullptr;
  loader();
}

void record_onnx_runtime_error(const std::string& text) {
  LOG_ERROR("app_lib", "{}", text);
  std::lock_guard lock(error_mutex);
  if (!startup_error) startup_error = text;
}

std::optional<std::string> onnx_runtime_error() {
  ensure_onnx_runtime_loaded();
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

std::optional<OnnxRuntimeSession> onnx_runtime_session() {
  ensure_onnx_runtime_loaded();
  std::lock_guard lock(load_mutex);
  if (!loaded_api || !environment) return std::nullopt;
  return OnnxRuntimeSession{*loaded_api, environment};
}

}  // namespace tovrinax

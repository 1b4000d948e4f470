/*
 * Loads ONNX Runtime at most once with success and keeps its function table and environment for
 * the whole process. plan_onnx_runtime_load only sets a flag; the first call that asks for the
 * error or the session runs the load while holding loader_mutex, so other callers wait for its
 * result. That load takes load_mutex and error_mutex on its way, one after the other and never
 * together, so callers must not hold either when they trigger it.
 */
#include "core/onnx_runtime.hpp"

#include "core/log.hpp"
#include "core/ort_api.hpp"
#include "platform/paths.hpp"
#include "platform/shared_library.hpp"
#include "records/caught.hpp"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace tovrinax {
namespace {

using namespace ort;

std::mutex error_mutex;
std::optional<std::string> startup_error;

std::mutex loader_mutex;
bool load_pending = false;  // asked for and not run yet

std::mutex load_mutex;
std::optional<OnnxRuntime> loaded;
OrtEnv* environment = nullptr;  // process-wide; lives until the process ends
std::optional<Api> loaded_api;

std::expected<OnnxRuntime, std::string> load(const std::filesystem::path& library) {
  auto handle = TRY(platform::open_shared_library(library.c_str()));
  auto get_api_base =
      reinterpret_cast<const OrtApiBase* (*)()>(platform::shared_library_symbol(handle, "OrtGetApiBase"));
  if (!get_api_base) return std::unexpected("the library has no OrtGetApiBase entry point");
  const OrtApiBase* base = get_api_base();
  if (!base || !base->GetApi || !base->GetVersionString)
    return std::unexpected("the library's OrtGetApiBase answered no entry table");
  const void* table = base->GetApi(api_version);
  if (!table) return std::unexpected("the library does not serve API version 13");
  auto api = Api::from_table(table);
  // A null status means success. On failure the status owns the message text, so the text is
  // copied into a string before ReleaseStatus frees it.
  OrtStatus* status = api.CreateEnv(logging_level_warning, "default", &environment);
  if (status) {
    std::string message = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    environment = nullptr;
    return std::unexpected(message);
  }
  // Set only once the environment exists, so a filled loaded_api goes with a usable environment.
  loaded_api = api;
  const char* version = base->GetVersionString();
  return OnnxRuntime{library, version ? version : ""};
}

// A failure is kept: recording starts refuse with it, everything else goes on.
void load_from_program_folder() {
  auto program = platform::current_exe();
  if (program.empty()) {
    record_onnx_runtime_error("Failed to resolve bundled ONNX Runtime resource: the program's own path cannot be read");
    return;
  }
  auto library = onnx_runtime_library_path(program.parent_path());
  auto runtime = initialize_onnx_runtime(library);
  if (!runtime) {
    record_onnx_runtime_error(
        fmt::format("Failed to initialize bundled ONNX Runtime from {}: {}", library.string(), runtime.error()));
    return;
  }
  LOG_INFO("app_lib", "Initialized bundled ONNX Runtime from {}", library.string());
  LOG_INFO("app_lib", "ONNX Runtime version {}", runtime->version);
}

// The asked-for load, once; a caller that needs the runtime waits for it.
void ensure_onnx_runtime_loaded() {
  std::lock_guard lock(loader_mutex);
  // The flag is cleared before the load runs, so a failed load is not tried again on the next
  // query; it takes another plan_onnx_runtime_load to repeat it.
  if (!std::exchange(load_pending, false)) return;
  load_from_program_folder();
}

}  // namespace

void plan_onnx_runtime_load() {
  std::lock_guard lock(loader_mutex);
  load_pending = true;
}

void record_onnx_runtime_error(const std::string& text) {
  LOG_ERROR("app_lib", "{}", text);
  std::lock_guard lock(error_mutex);
  if (!startup_error) startup_error = text;
}

std::optional<std::string> onnx_runtime_error() {
  // Must come before error_mutex is taken: a failing load records its error under that same mutex,
  // and locking it twice on one thread would deadlock.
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
  // After a success the path is no longer looked at, so asking for a different library still
  // answers the first one. A failure leaves this empty, and a later call may try again.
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
  // Runs before load_mutex is locked, because initialize_onnx_runtime locks it during the load.
  ensure_onnx_runtime_loaded();
  std::lock_guard lock(load_mutex);
  if (!loaded_api || !environment) return std::nullopt;
  return OnnxRuntimeSession{*loaded_api, environment};
}

}  // namespace tovrinax

// ONNX Runtime, loaded at run time from the program folder (or `ORT_DYLIB_PATH`). The start-up
// asks for its load, which runs once, when something first needs the runtime (a recording start
// checks it first of all). A failure is kept so every recording start can refuse with the reason.
//
// The library is loaded once per process and its environment lives until the process ends, so
// this stays process-wide rather than in an App's state; this file is its one owner.
#pragma once

#include "core/ort_api.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrinax {

// The program's start asks for the load from the program folder (or `ORT_DYLIB_PATH`); it runs at
// most once, at the first onnx_runtime_error() or onnx_runtime_session(), and those wait for it.
// Unasked (a test that loads a library of its own with initialize_onnx_runtime) nothing is loaded.
void plan_onnx_runtime_load();

// Logs `text` as an error and keeps it when no earlier text is kept; later texts are only logged.
void record_onnx_runtime_error(const std::string& text);

// The kept start-up failure, or nothing when ONNX Runtime is ready.
std::optional<std::string> onnx_runtime_error();

// `ORT_DYLIB_PATH` when it is set and not empty, else "libonnxruntime.so" in `program_dir`.
std::filesystem::path onnx_runtime_library_path(const std::filesystem::path& program_dir);

struct OnnxRuntime {
  std::filesystem::path library;
  std::string version;
};

// Loads the library at `library` (the first successful load is kept for the whole process; a
// later call answers it again) and creates the process-wide environment named "default".
// The error is the loader's or the runtime's own message.
std::expected<OnnxRuntime, std::string> initialize_onnx_runtime(const std::filesystem::path& library);

// The loaded runtime's functions and its process-wide environment; none until a load succeeded.
struct OnnxRuntimeSession {
  ort::Api api;
  ort::OrtEnv* environment;
};
std::optional<OnnxRuntimeSession> onnx_runtime_session();

}  // namespace tovrinax

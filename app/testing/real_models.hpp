// The real model files of the test-model step (scripts/test-models), which leaves them in the build
// folder's "test-models" beside the test programs. A test that needs one skips when the step has
// not fetched it:
//
//   auto tiny = testing::real_model("whisper-tiny");
//   if (!tiny) GTEST_SKIP() << tiny.error();
//
// The files are shared by every test: copy them into the test's own folder before changing them.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace tovrinax::testing {

// The folder, found upwards from the test program; none outside a build folder.
inline std::filesystem::path real_models_folder() {
  std::error_code error;
  auto here = std::filesystem::read_symlink("/proc/self/exe", error);
  for (auto folder = here.parent_path(); !error && folder.has_relative_path(); folder = folder.parent_path())
    if (std::filesystem::exists(folder / "CMakeCache.txt", error)) return folder / "test-models";
  return {};
}

// The file of `name` (as models.json names it: "whisper-tiny", "smollm2-135m-instruct",
// "voice-john", ...), or why there is none.
inline std::expected<std::filesystem::path, std::string> real_model(std::string_view name) {
  auto folder = real_models_folder();
  std::ifstream in(folder / "models.json");
  auto index = nlohmann::json::parse(in, nullptr, false);
  std::string missing = "needs the real model " + std::string(name) + " (scripts/test-models has not fetched it)";
  if (index.is_discarded() || !index.contains("models") || !index["models"].contains(name)) return std::unexpected(missing);
  const auto& entry = index["models"][std::string(name)];
  if (!entry.contains("file") || !entry["file"].is_string()) return std::unexpected(missing);
  auto file = folder / entry["file"].get<std::string>();
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::unexpected(missing);
  return file;
}

}  // namespace tovrinax::testing

// Test support: a supervisor on a runtime of its own whose helper program is the real kestrune or
// the stand-in helper (tests/kestrune_stand_in), with the stand-in's behaviour chosen per test.
#pragma once

#include "core/runtime.hpp"
#include "sherpa_engine/catalog.hpp"
#include "sherpa_engine/sherpa_engine.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace tovrinax::sherpa::testing {

using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

// Every file of the catalogue entry under `root`, of its listed size (sparse: nothing written).
inline void install_placeholder_model(const std::filesystem::path& root, const AsrCatalogEntry& entry) {
  for (const auto& file : entry.files) {
    std::filesystem::path path = root / std::string(entry.folder) / std::string(file.name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).close();
    std::filesystem::resize_file(path, file.size);
  }
}

inline std::size_t line_count(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

class HelperFixture : public ::testing::Test {
 protected:
  // `hello` is the stand-in's KESTRUNE_STAND_IN_HELLO; the real helper when `real` is set.
  void use_stand_in(std::string hello = "ok", std::optional<std::string> crash_after = std::nullopt) {
    helper_env_.emplace(helper_path_variable, std::string(KESTRUNE_STAND_IN));
    hello_env_.emplace("KESTRUNE_STAND_IN_HELLO", std::move(hello));
    crash_env_.emplace("KESTRUNE_STAND_IN_CRASH_AFTER", std::move(crash_after));
  }
  void use_real_helper() {
    helper_env_.emplace(helper_path_variable, std::string(KESTRUNE_BINARY));
    debug_env_.emplace("KESTRUNE_DEBUG", "1");
  }
  std::shared_ptr<SherpaManager> manager(SupervisorTimings timings = {}) {
    return SherpaManager::create(runtime_, std::make_shared<InterfaceLanguageSetting>(), timings);
  }
  // Helper processes started so far (the stand-in notes each start).
  std::size_t starts() const { return line_count(starts_file_); }

  TempDir dir_;
  std::filesystem::path starts_file_ = dir_ / "starts";
  ScopedEnv starts_env_{"KESTRUNE_STAND_IN_STARTS", starts_file_.string()};
  std::optional<ScopedEnv> helper_env_, hello_env_, crash_env_, debug_env_;
  Runtime runtime_{RuntimeOptions{4, 4}};
};

}  // namespace tovrinax::sherpa::testing

// Test fixture for the built-in model manager: a models folder, a private home with no external
// model folders, the loopback stand-in playing the model hub, and a catalogue file that adds the
// 3 MiB model "test:3m" served there and pins its digest. The model is a whole GGUF header (of no
// tensors) followed by a pattern, so a copy placed by hand passes the check of its header.
#pragma once

#include "builtin_catalogue/catalogue_file.hpp"
#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "records/json.hpp"
#include "summary/summary_engine/model_sources.hpp"
#include "testing/captured_log.hpp"
#include "testing/gguf_writer.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::testing {

inline constexpr std::string_view test_model_id = "test:3m";
inline constexpr std::string_view test_model_path =
    "/test/test-GGUF/resolve/0123456789abcdef0123456789abcdef01234567/test-3m.gguf";
inline constexpr std::size_t test_model_bytes = 3 * 1048576;

class ModelDownloadFixture : public ::testing::Test {
 protected:
  ModelDownloadFixture()
      : home_env_("HOME", home_.path().string()),
        ollama_env_("OLLAMA_MODELS", std::nullopt),
        catalogue_env_(model_catalogue_variable, (config_ / "catalogue.json").string()),
        content_(stand_in::file_content(test_model_bytes, GgufWriter().string("general.architecture", "gemma3").bytes())) {
    server_.point_clients_here();
    mode_->set(true);
    pin(stand_in::sha256_hex(content_));
    serve();
  }

  static std::string url() { return "https://huggingface.co" + std::string(test_model_path); }
  // The file a download of "test:3m" fills.
  std::filesystem::path target() const { return models_.path() / "test-GGUF" / "test-3m.gguf"; }
  // Where that download grows until it passed its checks.
  std::filesystem::path partial() const { return models_.path() / "test-GGUF" / "test-3m.gguf.part"; }

  // Rewrites the catalogue file with "test:3m" pinned to `digest`.
  void pin(const std::string& digest) { list(url(), digest); }
  // Rewrites the catalogue file with "test:3m" downloaded from `address`, pinned to `digest` when
  // one is given (else checked against what the hub publishes).
  void list(const std::string& address, std::optional<std::string> digest) {
    Json catalogue{{"pins", Json::object()},
                   {"models", Json::array({Json{{"id", "test:3m"}, {"display_name", "Test"}, {"gguf_file", "test-3m.gguf"},
                                                {"size_mb", 3}, {"prompt_family", "gemma4"}, {"url", address}}})}};
    if (digest) catalogue["pins"][address] = *digest;
    std::ofstream(config_ / "catalogue.json", std::ios::trunc) << write_json(catalogue);
  }
  // Serves the file at `path` (the pinned revision's address by default); answers the commit the
  // hub names for it.
  std::string serve(stand_in::ServedFile file = {}, const std::string& path = std::string(test_model_path)) {
    if (file.content.empty()) file.content = content_;
    return server_.serve_file(path, std::move(file)).value();
  }
  // The GETs of the model file's bytes, at the pinned revision or at `path`.
  std::vector<stand_in::LoggedRequest> downloads(const std::string& path = std::string(test_model_path)) const {
    std::vector<stand_in::LoggedRequest> found;
    for (const auto& request : server_.requests())
      if (request.method == "GET" && request.path == path) found.push_back(request);
    return found;
  }

  CapturedLog log_;
  // The downloads' network switch, online; a fixture with an App makes it the App's.
  net::NetModeHandle mode_ = std::make_shared<net::NetModeChannel>();
  TempDir home_, config_, models_;
  ScopedEnv home_env_, ollama_env_, catalogue_env_;
  stand_in::ProviderStandIn server_;
  std::string content_;
};

}  // namespace tovrinax::testing

#include "gpu_runtime/manifest.hpp"

#include "core/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace tovrinax::gpu_runtime {
namespace {

constexpr std::string_view manifest_log = "app_lib::gpu_runtime";

std::mutex manifest_mutex;
std::shared_ptr<const PackManifest> current_manifest;

}  // namespace

PackManifest parse_pack_manifest(std::string_view text) {
  return PackManifest{read_json<Requirements>(text), std::string(text)};
}

std::shared_ptr<const PackManifest> pack_manifest() {
  std::lock_guard lock(manifest_mutex);
  if (!current_manifest) {
    try {
      current_manifest = std::make_shared<const PackManifest>(parse_pack_manifest(builtin_manifest_text()));
    } catch (const RecordError& error) {
      std::fprintf(stderr, "the built-in speed-up pack manifest does not parse: %s\n", error.what());
      std::abort();
    }
  }
  return current_manifest;
}

void use_pack_manifest(PackManifest manifest) {
  std::lock_guard lock(manifest_mutex);
  current_manifest = std::make_shared<const PackManifest>(std::move(manifest));
}

void load_release_candidate_manifest(bool release_candidate) {
  const char* path = std::getenv("TOVRINAX_GPU_PACK_MANIFEST");
  if (!release_candidate || !path || !*path) return;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    LOG_WARN(manifest_log, "The speed-up pack manifest {} cannot be read; the built-in one stays", path);
    return;
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  try {
    use_pack_manifest(parse_pack_manifest(text));
    LOG_INFO(manifest_log, "Speed-up pack manifest from {}", path);
  } catch (const RecordError& error) {
    LOG_WARN(manifest_log, "The speed-up pack manifest {} does not parse ({}); the built-in one stays", path, error.what());
  }
}

}  // namespace tovrinax::gpu_runtime

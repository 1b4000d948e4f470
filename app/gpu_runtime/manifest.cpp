/*
 * Chooses the manifest that work on a pack follows, and turns manifest text into checked records.
 * A manifest placed on the GpuPackState wins; otherwise the one shared built-in manifest is handed
 * out. Both the built-in text and a release candidate's file go through parse_pack_manifest, so
 * the same name checks apply to them.
 */
#include "gpu_runtime/manifest.hpp"

#include "gpu_state/gpu_state.hpp"
#include "records/whole_file.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace tovrinax::gpu_runtime {
namespace {

// The text compiled into the program, read once: it never changes while the program runs.
const std::shared_ptr<const PackManifest>& builtin_manifest() {
  static const std::shared_ptr<const PackManifest> parsed = [] {
    try {
      return std::make_shared<const PackManifest>(parse_pack_manifest(builtin_manifest_text()));
    } catch (const RecordError& error) {
      std::fprintf(stderr, "the built-in speed-up pack manifest does not parse: %s\n", error.what());
      std::abort();
    }
  }();
  return parsed;
}

}  // namespace

PackManifest parse_pack_manifest(std::string_view text) {
  auto requirements = read_json<Requirements>(text);
  // Names are joined to the pack folder: a name with a folder in it could point anywhere.
  for (const auto& file : requirements.files)
    if (file.name.empty() || file.name == "." || file.name == ".." || file.name.find_first_of("/\\") != std::string::npos)
      throw RecordError(fmt::format("invalid pack file name \"{}\"", file.name));
  // The id gets the same checks as a file name, because apply_staged_pack builds a folder name
  // from it.
  if (requirements.id.empty() || requirements.id.find_first_of("/\\") != std::string::npos || requirements.id == "." || requirements.id == "..")
    throw RecordError(fmt::format("invalid pack id \"{}\"", requirements.id));
  // The text is copied, so the result does not depend on the caller's buffer.
  return PackManifest{std::move(requirements), std::string(text)};
}

std::shared_ptr<const PackManifest> pack_manifest(const GpuPackState& pack) {
  if (auto placed = pack.placed_manifest()) return placed;
  return builtin_manifest();
}

void use_pack_manifest(GpuPackState& pack, PackManifest manifest) {
  pack.place_manifest(std::make_shared<const PackManifest>(std::move(manifest)));
}

std::optional<std::string> load_release_candidate_manifest(GpuPackState& pack, bool release_candidate) {
  const char* path = std::getenv("TOVRINAX_GPU_PACK_MANIFEST");
  // An unset and an empty variable are treated alike: nothing is read and there is no message.
  if (!release_candidate || !path || !*path) return std::nullopt;
  auto text = read_file(path);
  if (!text) return fmt::format("The speed-up pack manifest {} cannot be read; the built-in one stays", path);
  try {
    // Parsing finishes before anything is placed, so a RecordError leaves the pack's current
    // manifest untouched.
    use_pack_manifest(pack, parse_pack_manifest(*text));
    return fmt::format("Speed-up pack manifest from {}", path);
  } catch (const RecordError& error) {
    return fmt::format("The speed-up pack manifest {} does not parse ({}); the built-in one stays", path, error.what());
  }
}

}  // namespace tovrinax::gpu_runtime

// The speed-up pack's manifest: the pack's id and archive, and the files it holds with their exact
// sizes and SHA-256 digests. The program carries one, compiled in from "gpu-runtime.json"; nothing
// on disk replaces it, except the manifest file a release candidate is pointed at for its tests.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class GpuPackState;
}

namespace tovrinax::gpu_runtime {

struct PackFile {
  std::string name;  // the file's name in the pack folder, no folders
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 hexadecimal digits, compared without regard to letter case
};

struct Requirements {
  std::string id;
  std::uint32_t revision = 0;
  Json components;  // version labels of what the pack holds, informational
  std::string zip_name;
  std::string download_url;
  std::uint64_t total_bytes = 0;
  std::vector<PackFile> files;
};

constexpr auto record_layout(std::type_identity<PackFile>) {
  return record<PackFile>("PackFile", field<&PackFile::name>("name"), field<&PackFile::bytes>("bytes"),
                          field<&PackFile::sha256>("sha256"));
}

constexpr auto record_layout(std::type_identity<Requirements>) {
  return record<Requirements>(
      "Requirements", field<&Requirements::id>("id"), field<&Requirements::revision>("revision"),
      field<&Requirements::components>("components").defaulted(), field<&Requirements::zip_name>("zip_name"),
      field<&Requirements::download_url>("download_url").defaulted(),
      field<&Requirements::total_bytes>("total_bytes"), field<&Requirements::files>("files"));
}

// A manifest and the text it was read from (written into every installed pack folder).
struct PackManifest {
  Requirements requirements;
  std::string text;
};

// Reads manifest text; anything after the JSON value other than white space, a missing key or a
// value of the wrong kind throws RecordError.
PackManifest parse_pack_manifest(std::string_view text);

// The manifest text the program was built with.
std::string_view builtin_manifest_text();

// The manifest every operation on `pack` uses: the built-in one, read on first use (a built-in
// text that does not parse is a build defect and ends the program), unless `use_pack_manifest`
// replaced it for this pack. Callers keep the handle for the length of one operation.
std::shared_ptr<const PackManifest> pack_manifest(const GpuPackState& pack);

// Replaces the manifest of `pack` for as long as it lives: a release candidate's test manifest at
// start, and tests.
void use_pack_manifest(GpuPackState& pack, PackManifest manifest);

// In a release candidate, the manifest file named by TOVRINAX_GPU_PACK_MANIFEST replaces the
// built-in one of `pack`; with a file that cannot be read or parsed the built-in one stays. Other builds
// ignore the variable. Answers what happened, for the log (which may not be open yet), or none.
std::optional<std::string> load_release_candidate_manifest(GpuPackState& pack, bool release_candidate);

}  // namespace tovrinax::gpu_runtime

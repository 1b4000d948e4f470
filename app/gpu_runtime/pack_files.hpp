// Checking an installed speed-up pack against its manifest, and placing a pack from its ZIP
// archive. Three checks of rising cost: every file there with its size (metadata only); the record
// ".verified.json" of the last full check still matching the files' sizes and modification times;
// the SHA-256 of every file. An install extracts the manifest's files into the staging folder,
// checking size and digest while it writes, and then moves the staging folder into place.
//
// Install errors are one text, a code, "|" and a detail: "no_root|", "disk|...", "open_failed|...",
// "bad_zip|...", "hash_mismatch|<file>", "missing_files|<files>", "nothing_pending|".
// Everything here blocks on the disk.
#pragma once

#include "core/event_names.hpp"
#include "gpu_runtime/manifest.hpp"
#include "gpu_runtime/pack_state.hpp"
#include "gpu_state/gpu_state.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrinax::gpu_runtime {

// The payload of "gpu-runtime-progress": phase "install" or "download", bytes done and expected.
struct PackProgress {
  std::string phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
constexpr auto record_layout(std::type_identity<PackProgress>) {
  return record<PackProgress>("PackProgress", field<&PackProgress::phase>("phase"), field<&PackProgress::done>("done"),
                              field<&PackProgress::total>("total"));
}
using ProgressSink = std::function<void(const PackProgress&)>;

// The manifest files missing from `pack_dir` or of another size, in manifest order.
std::vector<std::string> find_unready_pack_files(const std::filesystem::path& pack_dir, const Requirements& manifest);

// File name -> (size, modification time in whole seconds since 1970); none when a file has none.
using Fingerprints = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;
std::optional<Fingerprints> pack_file_fingerprints(const std::filesystem::path& dir, const Requirements& manifest);
// Writes ".verified.json" for the files as they are now; errors are ignored.
void write_verified_cache(const std::filesystem::path& dir, const Requirements& manifest);
bool verified_cache_matches(const std::filesystem::path& dir, const Requirements& manifest);

// The full check of the installed pack: sets the health (ready, broken or missing), the bad files
// and whether the pack may be handed out (`pack.ready`), and records a good pack in ".verified.json".
PackHealth verify_pack_files(GpuPackState& pack);
// The same on a thread of its own, "gpu-runtime-verify", which keeps `pack` alive; returns at once
// (`GpuPackState::wait_for_pack_checks` waits for it).
void start_pack_verify_thread(std::shared_ptr<GpuPackState> pack);

// Extracts and checks the archive into the staging folder and places it (steps of an install
// before its status); reports "install" progress at least every 8 MiB of pack files and at the end.
std::expected<InstallOutcome, std::string> place_pack_from_zip(GpuPackState& pack, const std::filesystem::path& archive,
                                                               const ProgressSink& progress);
// Moves a complete staging folder into place, setting the old pack folder aside first; when the
// old one cannot be moved, leaves everything as it is for the next start.
std::expected<InstallOutcome, std::string> apply_staged_pack(const std::filesystem::path& root,
                                                             const Requirements& manifest);

// Lower-case hexadecimal SHA-256 of a file read in 1 MiB pieces; none when it cannot be read.
std::optional<std::string> pack_file_sha256(const std::filesystem::path& file);
// Digests compared as the manifest writes them: same length, letters in any case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace tovrinax::gpu_runtime

namespace tovrinax {
template <> struct EventPayload<"gpu-runtime-progress"> : Carries<gpu_runtime::PackProgress> {};
}  // namespace tovrinax

// The speed-up pack in a running program: its start-up (once for the App's GpuPackState, which
// every reader of the pack passes through), the status record the pages read, and the two ways the
// GPU builds of the helper programs reach the pack folder.
#pragma once

#include "gpu_runtime/pack_files.hpp"
#include "gpu_runtime/pack_state.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::gpu_runtime {

struct GpuRuntimeStatus {
  std::string id;
  PackHealth health = PackHealth::Missing;
  std::optional<std::string> pack_dir;
  std::vector<std::string> bad_files;
  bool nvidia = false;
  bool whisper_gpu = false;
  std::uint64_t size_mb = 0;
  std::string download_url;
  bool download_requested = false;
  std::vector<std::string> other_packs;
  bool restart_recommended = false;
  bool busy = false;
};
constexpr auto record_layout(std::type_identity<GpuRuntimeStatus>) {
  using S = GpuRuntimeStatus;
  return record<S>("PackStatus", field<&S::id>("id"), field<&S::health>("health"), field<&S::pack_dir>("pack_dir"),
                   field<&S::bad_files>("bad_files"), field<&S::nvidia>("nvidia"),
                   field<&S::whisper_gpu>("whisper_gpu"), field<&S::size_mb>("size_mb"),
                   field<&S::download_url>("download_url"), field<&S::download_requested>("download_requested"),
                   field<&S::other_packs>("other_packs"), field<&S::restart_recommended>("restart_recommended"),
                   field<&S::busy>("busy"));
}

// Finishes an install that waited for a restart, removes set-aside folders, and decides the first
// health from the quick and the cached checks; starts the full check on its own thread when the
// record of the last one no longer matches. The start-up of the App's GpuPackState, run through
// `pack.ensure_started()` only (tests call it directly); `pack` is held by a shared pointer.
void pack_startup(GpuPackState& pack);

GpuRuntimeStatus build_gpu_runtime_status(GpuPackState& pack);

// Installs the archive (progress as "install" events) and answers the fresh status. The caller
// holds the busy mark.
std::expected<GpuRuntimeStatus, std::string> install_pack_from_zip(GpuPackState& pack,
                                                                   const std::filesystem::path& archive,
                                                                   const ProgressSink& progress);

// The files that made a ready pack unusable (it is then withdrawn, health "broken"); none when the
// pack is fine or was not ready. Sizes only.
std::optional<std::vector<std::string>> recheck_ready_pack(GpuPackState& pack);
// The pack folder while the pack is ready and the GPU verdict says the GPU may be used.
std::optional<std::filesystem::path> usable_gpu_pack_dir(GpuPackState& pack);

}  // namespace tovrinax::gpu_runtime

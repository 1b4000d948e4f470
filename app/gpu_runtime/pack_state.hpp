// The speed-up pack's folders in the runtime root and its health the pages read, kept in the App's
// GpuPackState with whether the pack may be handed out.
//
// In the runtime root (`GpuPackState::runtime_root`): the pack folder named after the manifest's id, the
// staging folder "<id>.partial" an install extracts into (complete once it holds ".complete"), an
// earlier pack folder set aside as "<id>.old-<pid>" while a new one moves in, the partial download
// "<id>.zip.download", the markers "download-requested" and "download-url.txt", and packs of
// earlier versions, whose folder names begin with "gpu-runtime-".
#pragma once

#include "gpu_runtime/manifest.hpp"
#include "gpu_state/gpu_state.hpp"
#include "records/record.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::gpu_runtime {

// `NotNeeded`, `Verifying`, ... as log lines write them.
std::string_view health_log_name(PackHealth health);

PackStateSnapshot read_pack_state(GpuPackState& pack);
// Replaces the health and the bad files together; the other values stay.
void set_gpu_pack_phase(GpuPackState& pack, PackHealth health, std::vector<std::string> bad_files);
// Claims (true) or releases (false) the one download or install that may run at a time. A claim
// while one runs answers false and changes nothing; a release always succeeds.
bool try_set_pack_busy(GpuPackState& pack, bool flag);
// How a staged pack was placed: moved in, or left staged because the old folder could not be moved
// aside (it moves in at the next start).
enum class InstallOutcome { Installed, PendingRestart };
std::string_view outcome_log_name(InstallOutcome outcome);
// After an install in this run: the health it leaves (ready, or pending restart, and `pack.ready`
// with it), the restart advice, and the download request it answered deleted.
void finish_pack_install(GpuPackState& pack, InstallOutcome outcome);

// The root of everything above, created with its parents: "no_root|" without one,
// "disk|<root>: <error>" when it cannot be created.
std::expected<std::filesystem::path, std::string> create_pack_runtime_root(const GpuPackState& pack);
std::filesystem::path pack_folder(const std::filesystem::path& root, const Requirements& manifest);
std::filesystem::path staging_folder(const std::filesystem::path& root, const Requirements& manifest);
std::filesystem::path partial_download(const std::filesystem::path& root, const Requirements& manifest);

// TOVRINAX_GPU_RUNTIME_URL (trimmed), else the trimmed text of "download-url.txt" in the root, else
// the manifest's address; may be empty.
std::string resolve_pack_download_url(const GpuPackState& pack);
// https:// anywhere, or plain http:// to 127.0.0.1 or localhost only; letter case of the scheme and
// host does not matter.
bool is_allowed_download_url(std::string_view address);

// The folders of earlier packs in `root`, sorted by name.
std::vector<std::string> list_old_pack_folders(const std::filesystem::path& root, const Requirements& manifest);
// Deletes them; one that cannot be deleted is logged and stays.
void remove_old_pack_folders(const std::filesystem::path& root, const Requirements& manifest);
// Deletes the set-aside folders an earlier run left ("<id>.old-*"), quietly.
void remove_leftover_old_folders(const std::filesystem::path& root, const Requirements& manifest);
// The older layout kept the GPU libraries beside the program: "libcublas.so.13" in the program's
// folder, or "kestrune/libonnxruntime_providers_cuda.so" under it.
bool legacy_gpu_files_present();
bool legacy_gpu_files_present_in(const std::filesystem::path& program_folder);

}  // namespace tovrinax::gpu_runtime

/*
 * Keeps the pack's shared health record current and answers questions about the runtime root: how
 * its folders are named, which address to download from, which folders earlier packs left. The
 * record is read and written through with_pack_phase, while the folder helpers keep no state and
 * derive paths from the root and the manifest's id. File system calls here report through an error
 * code, so a failure becomes an empty answer, an error text or a log line, or is ignored, and does
 * not throw. finish_pack_install leaves the busy mark alone, so whoever claimed it with
 * try_set_pack_busy must release it.
 */
#include "gpu_runtime/pack_state.hpp"

#include "core/log.hpp"
#include "gpu_state/gpu_state.hpp"
#include "platform/paths.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/whole_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace fs = std::filesystem;

namespace tovrinax::gpu_runtime {
namespace {

constexpr std::string_view pack_state_log = "app_lib::gpu_runtime";

}  // namespace

std::string_view health_log_name(PackHealth health) {
  switch (health) {
    case PackHealth::NotNeeded: return "NotNeeded";
    case PackHealth::Verifying: return "Verifying";
    case PackHealth::Ready: return "Ready";
    case PackHealth::Missing: return "Missing";
    case PackHealth::Broken: return "Broken";
    case PackHealth::Legacy: return "Legacy";
    case PackHealth::PendingRestart: return "PendingRestart";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new health lacks its case.
  return "Missing";
}

std::string_view outcome_log_name(InstallOutcome outcome) {
  return outcome == InstallOutcome::Installed ? "Installed" : "PendingRestart";
}

PackStateSnapshot read_pack_state(GpuPackState& pack) {
  // Copies the whole record in one call, so health, bad files and flags belong to the same moment.
  return pack.with_pack_phase([](const PackStateSnapshot& state) { return state; });
}

void set_gpu_pack_phase(GpuPackState& pack, PackHealth health, std::vector<std::string> bad_files) {
  pack.with_pack_phase([&](PackStateSnapshot& state) {
    state.health = health;
    state.bad_files = std::move(bad_files);
  });
}

bool try_set_pack_busy(GpuPackState& pack, bool flag) {
  return pack.with_pack_phase([flag](PackStateSnapshot& state) {
    // Test and set share one with_pack_phase call; as two calls, a second claim could slip in
    // between.
    if (flag && state.busy) return false;
    state.busy = flag;
    return true;
  });
}

void finish_pack_install(GpuPackState& pack, InstallOutcome outcome) {
  const auto& root = pack.runtime_root();
  if (!root) return;
  pack.with_pack_phase([&](PackStateSnapshot& state) {
    // The old folder is still in place here, so `ready` and the bad files keep their values; the
    // restart advice and the deleted request apply to both outcomes.
    if (outcome == InstallOutcome::PendingRestart) {
      state.health = PackHealth::PendingRestart;
    } else {
      pack.ready = true;
      state.health = PackHealth::Ready;
      state.bad_files.clear();
    }
    state.restart_recommended = true;
    std::error_code ignored;
    fs::remove(*root / "download-requested", ignored);
  });
}

std::expected<fs::path, std::string> create_pack_runtime_root(const GpuPackState& pack) {
  const auto& root = pack.runtime_root();
  if (!root) return std::unexpected(std::string("no_root|"));
  std::error_code error;
  // Reports no error when the folder already exists, so repeated calls are fine.
  fs::create_directories(*root, error);
  if (error) return std::unexpected("disk|" + root->string() + ": " + error.message());
  return *root;
}

fs::path pack_folder(const fs::path& root, const Requirements& manifest) { return root / manifest.id; }
fs::path staging_folder(const fs::path& root, const Requirements& manifest) { return root / (manifest.id + ".partial"); }
fs::path partial_download(const fs::path& root, const Requirements& manifest) {
  return root / (manifest.id + ".zip.download");
}

std::string resolve_pack_download_url(const GpuPackState& pack) {
  // A source counts only if its trimmed text is non-empty, valid UTF-8. A variable holding just
  // spaces therefore falls through to the file, and a blank file to the manifest.
  if (const char* variable = std::getenv("TOVRINAX_GPU_RUNTIME_URL")) {
    auto trimmed = trim_whitespace(variable);
    if (!trimmed.empty() && valid_utf8(trimmed)) return std::string(trimmed);
  }
  if (const auto& root = pack.runtime_root()) {
    if (auto text = read_file(*root / "download-url.txt")) {
      auto trimmed = trim_whitespace(*text);
      if (!trimmed.empty() && valid_utf8(trimmed)) return std::string(trimmed);
    }
  }
  return pack_manifest(pack)->requirements.download_url;
}

bool is_allowed_download_url(std::string_view address) {
  if (address.size() < 8) return false;
  auto lower = ascii_lowercase(address);
  if (lower.starts_with("https://")) return true;
  for (std::string_view host : {"http://127.0.0.1", "http://localhost"}) {
    if (!lower.starts_with(host)) continue;
    if (lower.size() == host.size()) return true;
    char next = lower[host.size()];
    return next == ':' || next == '/' || next == '?' || next == '#';
  }
  return false;
}

std::vector<std::string> list_old_pack_folders(const fs::path& root, const Requirements& manifest) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return names;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    if (!it->is_directory(kind_error) || kind_error) continue;
    auto name = it->path().filename().string();
    if (!valid_utf8(name)) continue;
    // With the id "gpu-runtime-3", "gpu-runtime-2" is listed but "gpu-runtime-3" and
    // "gpu-runtime-2.partial" are not. remove_old_pack_folders deletes whatever passes here, so
    // loosening this test also widens the deletion.
    if (name.size() >= 12 && name.starts_with("gpu-runtime-") && name != manifest.id && !name.ends_with(".partial"))
      names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void remove_old_pack_folders(const fs::path& root, const Requirements& manifest) {
  for (const auto& name : list_old_pack_folders(root, manifest)) {
    std::error_code error;
    fs::remove_all(root / name, error);
    if (error)
      LOG_WARN(pack_state_log, "無法刪除舊的 GPU 元件包 {}：{}", name, error.message());
    else
      LOG_INFO(pack_state_log, "已刪除舊的 GPU 元件包 {}", name);
  }
}

void remove_leftover_old_folders(const fs::path& root, const Requirements& manifest) {
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return;
  const std::string prefix = manifest.id + ".old-";
  // Gathered first and deleted after the walk, because it is unspecified whether a directory
  // iterator notices entries removed meanwhile.
  std::vector<fs::path> leftovers;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().filename().string().starts_with(prefix)) leftovers.push_back(it->path());
  }
  for (const auto& leftover : leftovers) {
    std::error_code ignored;
    fs::remove_all(leftover, ignored);
  }
}

bool legacy_gpu_files_present_in(const fs::path& program_folder) {
  std::error_code error;
  // Either file alone is enough; a path that is missing or cannot be examined counts as absent.
  return fs::is_regular_file(program_folder / "libcublas.so.13", error) ||
         fs::is_regular_file(program_folder / "kestrune" / "libonnxruntime_providers_cuda.so", error);
}

bool legacy_gpu_files_present() {
  auto program = platform::current_exe();
  if (program.empty() || !program.has_parent_path()) return false;
  return legacy_gpu_files_present_in(program.parent_path());
}

}  // namespace tovrinax::gpu_runtime

#include "gpu_runtime/register.hpp"

#include "core/app.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "gpu_runtime/commands.hpp"
#include "gpu_runtime/manifest.hpp"
#include "gpu_runtime/status.hpp"
#include "gpu_state/gpu_state.hpp"

namespace tovrinax::gpu_runtime {

void register_gpu_runtime(App& app) {
  register_gpu_runtime_commands(app.commands());
  // The App's pack, with its once-only start-up: every verdict and every reader of the pack waits
  // for that first. Before anything can ask for a verdict: the release candidate's manifest and
  // runtime root are those the pack's start-up looks at.
  bool release_candidate = is_release_candidate(app.config());
  auto pack = std::make_shared<GpuPackState>(product_runtime_root(release_candidate), pack_startup);
  auto manifest_note = load_release_candidate_manifest(*pack, release_candidate);
  if (!app.state().manage(pack))
    LOG_ERROR("app_lib::gpu_runtime", "The speed-up pack's state was made before its room registered; it is never looked at");
  // The pack's start-up reads its folder (half a millisecond), in the background: the first answer
  // does not wait for it, while every reader of the pack still does.
  app.on_start(StartStage::before_database, [manifest_note, pack](App& app) {
    app.runtime().spawn_blocking([manifest_note, pack] {
      if (manifest_note) LOG_INFO("app_lib::gpu_runtime", "{}", *manifest_note);
      auto status = build_gpu_runtime_status(*pack);
      LOG_INFO("app_lib", "GPU 元件包 {}：{}；Whisper GPU = {}", status.id, health_log_name(status.health),
               status.whisper_gpu);
    });
  });
}

}  // namespace tovrinax::gpu_runtime

#include "summary/templates.hpp"

#include "core/log.hpp"

#include <mutex>
#include <shared_mutex>

namespace tovrinax::summary {
namespace {
std::shared_mutex mutex;
std::optional<std::filesystem::path> folder_slot;
}  // namespace

void set_templates_dir(const std::filesystem::path& folder) {
  LOG_INFO("app_lib::summary::templates::loader", "Bundled templates directory set to: {}", folder.string());
  std::unique_lock lock(mutex);
  folder_slot = folder;
}

std::optional<std::filesystem::path> templates_dir() {
  std::shared_lock lock(mutex);
  return folder_slot;
}

}  // namespace tovrinax::summary

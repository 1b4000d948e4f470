/*
 * Keeps one folder path in the App's state behind a reader-writer lock: the setter creates the
 * holder on first use and overwrites any earlier path, while the getter creates nothing and
 * returns a copy taken under the shared lock.
 */
#include "summary/templates.hpp"

#include "core/app.hpp"
#include "core/log.hpp"

#include <mutex>
#include <shared_mutex>

namespace tovrinax::summary {
namespace {

struct BundledTemplates {
  std::shared_mutex mutex;
  std::optional<std::filesystem::path> folder;
};

}  // namespace

void set_templates_dir(App& app, const std::filesystem::path& folder) {
  LOG_INFO("app_lib::summary::templates::loader", "Bundled templates directory set to: {}", folder.string());
  auto bundled = app.state().get_or_make<BundledTemplates>();
  std::unique_lock lock(bundled->mutex);
  bundled->folder = folder;
}

std::optional<std::filesystem::path> templates_dir(App& app) {
  auto bundled = app.state().try_get<BundledTemplates>();
  if (!bundled) return std::nullopt;
  std::shared_lock lock(bundled->mutex);
  return bundled->folder;
}

}  // namespace tovrinax::summary

#include "net/offline.hpp"

#include "net/net_mode.hpp"

#include <mutex>
#include <shared_mutex>

namespace tovrinax::net {
namespace {
std::shared_mutex check_mutex;
OfflineCheck installed;
}  // namespace

void set_offline_check(OfflineCheck check) {
  std::unique_lock lock(check_mutex);
  installed = std::move(check);
}

std::optional<std::string> offline_error_text() {
  {
    std::shared_lock lock(check_mutex);
    if (installed) return installed();
  }
  if (is_online()) return std::nullopt;
  return net_offline_text();
}

}  // namespace tovrinax::net

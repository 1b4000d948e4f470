#include "net/net_mode.hpp"

#include <mutex>
#include <shared_mutex>

namespace tovrinax::net {
namespace {
std::shared_mutex mutex;
bool online = false;
}  // namespace

bool is_online() {
  std::shared_lock lock(mutex);
  return online;
}

void set_online(bool value) {
  std::unique_lock lock(mutex);
  online = value;
}

}  // namespace tovrinax::net

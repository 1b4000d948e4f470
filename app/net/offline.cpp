/*
 * Reads the network switch first and builds the refusal text only when offline.
 */
#include "net/offline.hpp"

#include "net/net_mode.hpp"

namespace tovrinax::net {

std::optional<std::string> offline_error_text(App& app) {
  if (is_network_online(app)) return std::nullopt;
  return net_offline_text(app);
}

}  // namespace tovrinax::net

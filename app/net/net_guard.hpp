// The navigation guard ("net-guard"): every address a window tries to open is checked here, so
// the windows stay inside the program and its loopback services.
#pragma once

#include <string>
#include <string_view>

namespace tovrinax {

// The hosts on the loopback domain that stand for the program itself: commands, local files and
// its own pages.
inline constexpr std::string_view command_host = "ipc.localhost";
inline constexpr std::string_view local_file_host = "asset.localhost";
inline constexpr std::string_view page_host = "tovrinax.localhost";

// The program's own page scheme ("tovrinax://app/...").
inline constexpr std::string_view own_page_scheme = "tovrinax";

// True when a window may open `url`: the program's own page scheme, "asset", "about", "data" and
// "blob"; "file" without a host other than "localhost"; "http"/"https" to a loopback address,
// "localhost" or one of the program's three hosts.
bool is_allowed_navigation(std::string_view url);

struct NetGuardPlugin {
  std::string name;
  // Answers is_allowed_navigation and logs the warning for a refused address.
  bool check(std::string_view url) const;
};

NetGuardPlugin build_net_guard_plugin();

}  // namespace tovrinax

// The compiled-in configuration of the desktop program: identity, the window created at start,
// the content security policy and the capabilities that say which framework facilities the pages
// of each window may call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {

struct MainWindowConfig {
  std::string label;
  std::string page;
  std::string title;
  double width;
  double height;
};

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;  // permission sets, e.g. "core:event:default", "store:default"
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string program_name;
  MainWindowConfig main_window;
  std::string content_security_policy;
  std::vector<Capability> capabilities;
  std::vector<std::string> bundled_helpers;
};

// The configuration this program was built with (the identifier ends in ".rc" in release-candidate
// builds), named `identifier` instead of the build's own when one is given: the release-candidate
// variant of the program passes its own.
AppConfig build_app_config(std::string_view identifier = {});

// The framework plug-in commands ("plugin:NAME|command") that a permission set grants.
std::vector<std::string_view> permission_commands(std::string_view permission);

// True when the identifier ends in the three bytes ".rc" (exact, case-sensitive).
bool identifier_is_release_candidate(std::string_view identifier);

// True for a release candidate's configuration: its identifier ends in ".rc".
bool is_release_candidate(const AppConfig& config);

}  // namespace tovrinax

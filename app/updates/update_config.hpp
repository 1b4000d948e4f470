// Where the update check and the install look for releases, which key must have signed them, and
// whether the check the pages ask for at start-up may run: the file "update_config.json" in the
// data folder, the effective record the updater reads, and the validation of a record the pages
// send.
#pragma once

#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
}

namespace tovrinax::updates {

inline constexpr std::string_view update_config_file_name = "update_config.json";
inline constexpr std::string_view updates_log_target = "app_lib::updates";

// The built-in release manifest address and signing key, and the upstream key never accepted.
std::string_view default_update_endpoint();
std::string_view default_update_pubkey();
std::string_view refused_upstream_pubkey();

struct UpdateConfig {
  std::string endpoint;
  std::string pubkey;  // the base64 text of a minisign .pub file
  bool check_on_startup = false;
  bool startup_check_off = false;
};

constexpr auto record_layout(std::type_identity<UpdateConfig>) {
  using C = UpdateConfig;
  return record<C>("UpdateConfig", field<&C::endpoint>("endpoint").defaulted(), field<&C::pubkey>("pubkey").defaulted(),
                   field<&C::check_on_startup>("checkOnStartup").defaulted(),
                   field<&C::startup_check_off>("startupCheckOff").defaulted());
}

// The stored record from `folder`; the default record without a folder or a readable file.
UpdateConfig load_update_config(const std::optional<std::filesystem::path>& folder);
UpdateConfig load_update_config(const App& app);

// The record the updater uses: always the built-in endpoint (a release candidate may name another
// in TOVRINAX_UPDATE_ENDPOINT); in ordinary builds also the built-in key and a start-up check that
// follows `startupCheckOff`; a key equal to the upstream key is emptied.
UpdateConfig effective_update_config(UpdateConfig stored, bool release_candidate);

// The cleaned record (trimmed endpoint, key without white space), or the text for the user.
std::expected<UpdateConfig, std::string> validate_update_config(InterfaceLanguage language, const UpdateConfig& given);

std::expected<void, std::string> save_update_config(const std::filesystem::path& folder, const UpdateConfig& config);
std::expected<void, std::string> save_update_config(const App& app, const UpdateConfig& config);

// Both the endpoint and the key are non-empty after trimming.
bool is_configured(const UpdateConfig& effective);

}  // namespace tovrinax::updates

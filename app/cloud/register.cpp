#include "cloud/register.hpp"

#include "cloud/account.hpp"
#include "cloud/sharing.hpp"
#include "cloud/sign_in.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "records/record.hpp"

#include <fmt/format.h>

namespace tovrinax::cloud {
namespace {

constexpr std::string_view sign_out_target = "app_lib::cloud::auth";

[[noreturn]] void fail(CloudError error) { throw CommandError(std::string(cloud_error_key(error))); }

std::filesystem::path data_folder_of(CommandContext& context) {
  auto folder = context.app().data_dir();
  if (!folder) fail(CloudError::storage);
  return *folder;
}

// The desktop's handler for web addresses (xdg-open, found on PATH), waited for: a failure to
// start it or an exit status other than 0 means the browser did not open. Its output goes to the
// null device, so a browser it starts holds none of our pipes; a handler still busy after 10 s
// waits for the browser it started, which counts as opened. Run without a window too: the
// sign-in cannot finish anywhere but in a browser. The address is an argument, never shell text.
std::expected<void, std::string> open_in_browser(const std::string& url) {
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(10);
  auto run = platform::run_program_on_path("sh", {"-c", "exec xdg-open \"$1\" >/dev/null 2>&1", "xdg-open", url},
                                           options);
  if (!run) {
    if (run.error().kind == platform::RunFailure::timed_out) return {};
    return std::unexpected(run.error().message);
  }
  if (!run->status.success()) return std::unexpected(run->status.to_string());
  return {};
}

// The sign-out request: the sign-in server forgets the refresh token. Failures are only logged.
void tell_server_about_sign_out(const net::NetModeHandle& mode, const SavedAccount& account) {
  net::HttpClientOptions options;
  options.timeout = std::chrono::seconds(10);
  options.connect_timeout = std::chrono::seconds(15);
  options.no_redirects = true;
  auto clients = net::build_http_client_pair(mode, options);
  if (!clients) return;
  bool told = false;
  if (net::read_net_mode(mode)) {
    auto request = net::prepare_post(*clients, fmt::format("{}/protocol/openid-connect/logout", account.issuer));
    request.header("Content-Type", "application/x-www-form-urlencoded")
        .body(encode_form({{"client_id", std::string(client_id)}, {"refresh_token", account.refresh_token}}));
    auto response = net::send_http_request(std::move(request));
    told = response && response->success();
  }
  if (!told) LOG_WARN(sign_out_target, "The sign-in server could not be told about the sign-out");
}

// The signed-in account as the pages know it.
struct OnlineAccount {
  std::string email;
};

constexpr auto record_layout(std::type_identity<OnlineAccount>) {
  return record<OnlineAccount>("OnlineAccount", field<&OnlineAccount::email>("email"));
}

// The account, if any, and whether the user agreed to the online summary in its current wording;
// `keyring_locked` while the keyring that keeps the account stays locked (no account can be read).
struct CloudStatus {
  std::optional<OnlineAccount> account;
  bool consented = false;
  std::string consent_version;
  bool keyring_locked = false;
};

constexpr auto record_layout(std::type_identity<CloudStatus>) {
  return record<CloudStatus>("CloudStatus", field<&CloudStatus::account>("account"),
                             field<&CloudStatus::consented>("consented"),
                             field<&CloudStatus::consent_version>("consent_version"),
                             field<&CloudStatus::keyring_locked>("keyring_locked"));
}

// `unlock`: the user opened the account or asked to unlock it, so a locked keyring shows its
// unlock prompt again after a dismissed one; the pages' own polling never does.
CloudStatus status_of(CommandContext& context, bool unlock) {
  auto folder = data_folder_of(context);
  auto secrets = context.state<platform::Credentials>("credentials");
  if (unlock) secrets->store().allow_unlock_prompt();
  CloudStatus status{{}, load_cloud_consent(folder), std::string(consent_version), false};
  auto saved = load_saved_account(*secrets, is_release_candidate(context.app().config()),
                                  platform::UnlockPrompt::unless_declined);
  if (!saved)
    status.keyring_locked = true;
  else if (*saved)
    status.account = OnlineAccount{(*saved)->email};
  return status;
}

void sign_out(CommandContext& context) {
  if (auto folder = context.app().data_dir()) remove_cloud_consent(*folder);
  cancel_pending_sign_in(*context.app().state().get_or_make<PendingSignIn>());
  auto issuer = resolve_cloud_endpoints(is_release_candidate(context.app().config())).issuer;
  auto secrets = context.state<platform::Credentials>("credentials");
  std::optional<SavedAccount> account;
  {
    auto& cache = *context.app().state().get_or_make<AccessTokenCache>();
    auto lock = cache.lock();
    if (auto stored = secrets->read_chunked_secret(account_secret_name); stored && *stored)
      account = load_saved_account_for_issuer(**stored, issuer);
    secrets->delete_chunked_secret(account_secret_name);
    cache.entry().reset();
  }
  if (account) tell_server_about_sign_out(net::net_mode(context.app()), *account);
}

}  // namespace

void register_cloud(App& app) {
  auto& table = app.commands();
  table.add("cloud_login", RunMode::task, [](CommandContext& context) {
    auto secrets = context.state<platform::Credentials>("credentials");
    // Signing in is asking for the account: a keyring the user left locked may ask again.
    secrets->store().allow_unlock_prompt();
    SignInServices services;
    services.secrets = secrets.get();
    services.net_mode = net::net_mode(context.app());
    services.pending = context.app().state().get_or_make<PendingSignIn>();
    services.access_token = context.app().state().get_or_make<AccessTokenCache>();
    services.key_sets = context.app().state().get_or_make<KeptKeySets>();
    services.open_browser = open_in_browser;
    services.release_candidate = is_release_candidate(context.app().config());
    services.language = context.app().state().get_or_make<InterfaceLanguageSetting>();
    services.signed_in = [app = context.app().weak_from_this()] {
      if (auto live = app.lock()) trigger_share_sync(*live);
    };
    auto email = sign_in_with_browser(services);
    if (!email) fail(email.error());
    return OnlineAccount{*email};
  });
  table.add("cloud_cancel_login", RunMode::task, [](CommandContext& context) {
    cancel_pending_sign_in(*context.app().state().get_or_make<PendingSignIn>());
  });
  table.add("cloud_status", RunMode::task, [](CommandContext& context, Arg<"unlock", std::optional<bool>> unlock) {
    return status_of(context, unlock->value_or(false));
  });
  table.add("cloud_logout", RunMode::task, [](CommandContext& context) { sign_out(context); });
  table.add("cloud_accept_consent", RunMode::task, [](CommandContext& context, Arg<"version", std::string> version) {
    auto folder = data_folder_of(context);
    if (auto accepted = accept_cloud_consent(folder, *version, std::chrono::system_clock::now()); !accepted)
      fail(accepted.error());
  });
  register_share_commands(app);
}

}  // namespace tovrinax::cloud

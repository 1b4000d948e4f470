/*
 * Settles, keeps and moves the folder that holds the model files, and picks the place of a single
 * file in it. At start-up `init_models_root` takes the stored folder if it passes
 * `check_models_folder`, else the default, and puts it into the App's `ModelsRoot`, from which
 * readers get copies. A later `move_to` replaces the root and then calls the listeners. The root
 * and the listeners have a mutex each, and neither is held while a listener runs.
 */
#include "models/models_path.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "models/model_hub.hpp"
#include "platform/store.hpp"
#include "records/text_basics.hpp"
#include "platform/paths.hpp"
#include "text/messages.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <vector>

namespace tovrinax::models {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view models_path_log = "app_lib::models_path";

}  // namespace

// Answers a copy taken under the shared lock, so the caller's path stays valid when another thread
// moves the root.
std::optional<fs::path> ModelsRoot::current() const {
  std::shared_lock lock(root_mutex_);
  return root_;
}

// Tells no listener; start-up settles the root through here, and `move_to` is the call that
// announces a change.
void ModelsRoot::set(fs::path root) {
  std::unique_lock lock(root_mutex_);
  root_ = std::move(root);
}

void ModelsRoot::move_to(const fs::path& root) {
  set(root);
  std::vector<ModelsRootListener> copies;
  {
    std::lock_guard lock(listeners_mutex_);
    // The map is ordered by id, so listeners hear a move in the order they were added. They are
    // copied so that they run without the lock and may add or remove listeners themselves; one
    // removed during a move can still be called from the copy.
    for (const auto& [id, listener] : listeners_) copies.push_back(listener);
  }
  for (const auto& listener : copies) listener(root);
}

std::uint64_t ModelsRoot::add_listener(ModelsRootListener listener) {
  std::lock_guard lock(listeners_mutex_);
  // Ids start at 1 and are not handed out again after a removal, so an old id cannot remove a
  // newer listener.
  auto id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ModelsRoot::remove_listener(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

std::shared_ptr<ModelsRoot> models_root(App& app) { return app.state().get_or_make<ModelsRoot>(); }

std::optional<fs::path> current_models_root(App& app) { return models_root(app)->current(); }

void set_current_models_root(App& app, fs::path root) { models_root(app)->set(std::move(root)); }

std::expected<fs::path, std::string> default_models_root(App& app) {
  auto data = app.data_dir();
  if (!data) return std::unexpected(fmt::format("Failed to get app data dir: {}", data.error()));
  return *data / "models";
}

std::expected<void, std::string> check_models_folder(InterfaceLanguage language, const fs::path& folder) {
  if (!folder.is_absolute()) return std::unexpected(lookup_message(language, "folder.enterFullPath"));
  std::error_code error;
  // With an error code given, `is_directory` does not throw: a missing path, a plain file and a
  // path that cannot be examined all end here as "missing".
  if (!fs::is_directory(folder, error)) return std::unexpected(lookup_message(language, "folder.missing", {{"path", folder.string()}}));
  // The process id keeps the probes of two running programs apart.
  auto probe = folder / fmt::format(".tovrinax-write-test-{}", ::getpid());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && ::write(fd, "ok", 2) == 2;
  // Saved at once, because `close` and `remove` below may overwrite `errno` before the message is
  // made.
  int write_error = errno;
  if (fd >= 0) ::close(fd);
  if (!written) {
    // Only a probe this call opened is removed. When the open failed because a folder has that
    // name, `remove` would delete that folder if it were empty.
    if (fd >= 0) fs::remove(probe, error);
    return std::unexpected(lookup_message(
        language, "folder.notWritable", {{"error", std::error_code(write_error, std::generic_category()).message()}, {"path", folder.string()}}));
  }
  fs::remove(probe, error);
  return {};
}

void init_models_root(App& app) {
  auto fallback = default_models_root(app);
  if (!fallback) {
    LOG_ERROR(models_path_log, "{}", fallback.error());
    return;
  }
  // The default stands unless a usable setting replaces it below; trouble with the store is logged
  // but does not stop the start.
  fs::path chosen = *fallback;
  auto stores = app.stores();
  std::shared_ptr<platform::SettingsStore> store;
  if (stores) {
    auto opened = (*stores)->open(std::string(preferences_store));
    if (opened) store = *opened;
    else LOG_WARN(models_path_log, "Failed to open preferences store: {}", opened.error());
  } else {
    LOG_WARN(models_path_log, "Failed to open preferences store: {}", stores.error());
  }
  if (store) {
    auto value = store->get(std::string(models_root_key));
    // A value of another type, such as the number 42, is passed over without a log line.
    if (value && value->is_string()) {
      auto text = trim_whitespace(value->get_ref<const std::string&>());
      if (!text.empty()) {
        fs::path configured(text);
        // The stored setting is left as it is when its folder fails the check, so the folder is
        // used again at a later start once it is back.
        if (auto usable = check_models_folder(interface_language(app), configured)) chosen = configured;
        else LOG_WARN(models_path_log, "Configured models folder unusable ({}); using default", usable.error());
      }
    }
  }
  // A configured folder has just been found to exist, so in practice this creates the default. If
  // that fails, the function returns before setting a root and none is in force.
  if (!platform::exists_following_links(chosen)) {
    std::error_code error;
    fs::create_directories(chosen, error);
    if (error) {
      LOG_ERROR(models_path_log, "Failed to create models directory: {}", error.message());
      return;
    }
  }
  LOG_INFO(models_path_log, "Models root: {}", chosen.string());
  set_current_models_root(app, chosen);
}

std::optional<std::string> huggingface_repo_path(std::string_view url) {
  std::string_view rest;
  if (url.starts_with(hub_https_prefix)) rest = url.substr(hub_https_prefix.size());
  else if (url.starts_with(hub_http_prefix)) rest = url.substr(hub_http_prefix.size());
  else return std::nullopt;
  auto owner_end = rest.find('/');
  // Catches an owner with nothing after it ("owner") and an empty owner ("/name/x").
  if (owner_end == std::string_view::npos || owner_end == 0) return std::nullopt;
  auto name = rest.substr(owner_end + 1);
  // Without a further slash `find` answers `npos`, and `substr` then keeps the whole rest:
  // "owner/name" gives "name", just as "owner/name/resolve/main/file.bin" does.
  name = name.substr(0, name.find('/'));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

fs::path resolve_model_file_path(const fs::path& root, const std::optional<std::string>& repository,
                                 const std::optional<std::string>& category, const std::string& file) {
  fs::path first = repository ? root / *repository / file : root / file;
  if (platform::exists_following_links(first)) return first;
  // Without a category this looks for the file directly in the root, so a file lying there is
  // found even when a repository is given.
  fs::path second = category ? root / *category / file : root / file;
  if (platform::exists_following_links(second)) return second;
  return first;
}

}  // namespace tovrinax::models

#include "platform/store.hpp"

#include "platform/paths.hpp"
#include "records/caught.hpp"

#include <chrono>

namespace tovrinax::platform {
namespace fs = std::filesystem;

SettingsStore::SettingsStore(fs::path file, Warn warn)
    : warn_(std::move(warn)), file_(std::move(file)), values_(Json::object()) {}

void SettingsStore::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  values_ = Json::object();
  std::error_code ec;
  auto status = fs::symlink_status(file_, ec);
  if (ec || status.type() == fs::file_type::not_found) return;  // no file yet: an empty store
  if (status.type() != fs::file_type::regular) {
    // Never rename or replace what is not a plain file (a folder, a link): the store stays empty
    // and every write is refused.
    broken_ = "settings file " + file_.string() + " is not a regular file";
    return;
  }
  auto content = read_whole_file(file_);
  if (!content) {
    broken_ = "cannot read settings file " + file_.string();
    return;
  }
  std::string cause = "not an object";
  try {
    auto parsed = Json::parse(*content);
    if (parsed.is_object()) {
      values_ = std::move(parsed);
      return;
    }
  } catch (const std::exception& error) {
    cause = error.what();
  }
  // Keep the unreadable file for the user instead of overwriting it with the next change.
  auto aside = file_;
  aside += ".corrupt-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  fs::rename(file_, aside, ec);
  if (ec) {
    broken_ = "settings file " + file_.string() + " is not a JSON object and cannot be moved aside: " + ec.message();
    return;
  }
  if (warn_)
    warn_("Settings file " + file_.string() + " is not a JSON object (" + cause + "); moved aside to " + aside.string());
}

std::expected<void, std::string> SettingsStore::save_locked() {
  if (broken_) return std::unexpected(*broken_);
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  auto written = write_file_atomic_errno(file_, values_.dump(2));
  if (!stands_in_place(written)) return std::unexpected(std::move(written.error().text));
  // Whole under its name, the settings are saved: only the name may not outlive a power cut.
  if (!written && warn_) warn_(written.error().text + "; the settings are kept");
  return {};
}

std::optional<Json> SettingsStore::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  load_locked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::expected<void, std::string> SettingsStore::change_locked(const std::function<void(Json&)>& change) {
  auto previous = values_;
  change(values_);
  auto saved = save_locked();
  if (!saved) values_ = std::move(previous);  // memory never holds what the file does not
  return saved;
}

std::expected<void, std::string> SettingsStore::set(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  load_locked();
  return change_locked([&](Json& values) { values[key] = std::move(value); });
}

std::expected<bool, std::string> SettingsStore::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  load_locked();
  if (!values_.contains(key)) return false;
  TRY(change_locked([&](Json& values) { values.erase(key); }));
  return true;
}

bool SettingsStore::has(const std::string& key) {
  std::lock_guard lock(mutex_);
  load_locked();
  return values_.contains(key);
}

std::vector<std::string> SettingsStore::keys() {
  std::lock_guard lock(mutex_);
  load_locked();
  std::vector<std::string> names;
  for (const auto& [key, _] : values_.items()) names.push_back(key);
  return names;
}

Json SettingsStore::entries() {
  std::lock_guard lock(mutex_);
  load_locked();
  auto list = Json::array();
  for (const auto& [key, value] : values_.items()) list.push_back(Json::array({key, value}));
  return list;
}

std::expected<void, std::string> SettingsStore::clear() {
  std::lock_guard lock(mutex_);
  load_locked();
  return change_locked([](Json& values) { values = Json::object(); });
}

std::expected<void, std::string> SettingsStore::reload() {
  std::lock_guard lock(mutex_);
  loaded_ = false;
  broken_.reset();
  load_locked();
  return {};
}

std::expected<std::shared_ptr<SettingsStore>, std::string> StoreRegistry::open(const std::string& name) {
  // Store files are JSON files directly in the folder; anything else there (the database, the
  // logs, the recording lock) is not for the store to touch.
  if (!name.ends_with(".json") || name.size() == 5 || name.starts_with('.') || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return std::unexpected("invalid store path `" + name + "`: a plain file name ending in .json is expected");
  std::lock_guard lock(mutex_);
  auto& store = stores_[name];
  if (!store) store = std::make_shared<SettingsStore>(folder_ / name, warn_);
  return store;
}

}  // namespace tovrinax::platform

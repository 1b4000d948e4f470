// The key-value settings store that pages and back end share: one JSON object per file in the
// data folder, one in-process instance per file, every change written at once and atomically.
#pragma once

#include "records/json.hpp"

#include <expected>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::platform {

class SettingsStore {
 public:
  using Warn = std::function<void(const std::string&)>;
  // `warn` hears about a damaged file that was moved aside.
  explicit SettingsStore(std::filesystem::path file, Warn warn = {});

  const std::filesystem::path& file() const { return file_; }
  std::optional<Json> get(const std::string& key);
  std::expected<void, std::string> set(const std::string& key, Json value);
  std::expected<bool, std::string> erase(const std::string& key);
  bool has(const std::string& key);
  std::vector<std::string> keys();
  Json entries();  // [[key, value], ...] in file order
  std::expected<void, std::string> clear();
  // Reads the file again, dropping what is held in memory.
  std::expected<void, std::string> reload();

 private:
  void load_locked();
  std::expected<void, std::string> save_locked();
  // Applies `change` and writes the file; on a failed write the change is undone.
  std::expected<void, std::string> change_locked(const std::function<void(Json&)>& change);

  Warn warn_;
  std::mutex mutex_;
  std::filesystem::path file_;
  Json values_;
  bool loaded_ = false;
  std::optional<std::string> broken_;  // why the file cannot be used; writes are refused
};

class StoreRegistry {
 public:
  explicit StoreRegistry(std::filesystem::path folder, SettingsStore::Warn warn = {})
      : folder_(std::move(folder)), warn_(std::move(warn)) {}
  // `name` is a plain "*.json" file name inside the store folder; anything else is refused.
  std::expected<std::shared_ptr<SettingsStore>, std::string> open(const std::string& name);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  SettingsStore::Warn warn_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SettingsStore>> stores_;
};

}  // namespace tovrinax::platform

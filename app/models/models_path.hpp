// The models root: the one folder under which the program keeps every model file it downloads
// (whisper models, the speech helper's and speaker analysis's models, the built-in language
// models), and the rule that places a model file in it. The user may move the root from the
// settings page; the choice is the key "models_root" of "preferences.json".
#pragma once

#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
}

namespace tovrinax::models {

inline constexpr std::string_view preferences_store = "preferences.json";
inline constexpr std::string_view models_root_key = "models_root";
// The second place a built-in language model's file may lie, beside its repository folder.
inline constexpr std::string_view summary_category = "summary";

// Code that keeps model files of its own (the whisper engine) hears when the user moves the root,
// after the new root is in force and before the built-in model manager is re-created. Listeners
// run on the caller's thread and must not block for long.
using ModelsRootListener = std::function<void(const std::filesystem::path& new_root)>;

// The App's models root, and who hears it move.
class ModelsRoot {
 public:
  static constexpr std::string_view state_name = "ModelsRoot";
  // None when start-up could not settle one and the user has not chosen since.
  std::optional<std::filesystem::path> current() const;
  void set(std::filesystem::path root);
  // Puts `root` in force, then tells every listener.
  void move_to(const std::filesystem::path& root);
  std::uint64_t add_listener(ModelsRootListener listener);
  void remove_listener(std::uint64_t id);

 private:
  mutable std::shared_mutex root_mutex_;
  std::optional<std::filesystem::path> root_;
  std::mutex listeners_mutex_;
  std::uint64_t next_listener_ = 1;
  std::map<std::uint64_t, ModelsRootListener> listeners_;
};
// The App's root, registered on first use (none settled).
std::shared_ptr<ModelsRoot> models_root(App& app);

// Reads the stored choice once at start-up and fixes the App's root: the stored folder when it
// passes `check_models_folder`, else the default (created when missing). Logs why it fell back.
void init_models_root(App& app);

// The App's current root (see ModelsRoot::current).
std::optional<std::filesystem::path> current_models_root(App& app);
void set_current_models_root(App& app, std::filesystem::path root);

// The data folder's "models"; fails with "Failed to get app data dir: {}".
std::expected<std::filesystem::path, std::string> default_models_root(App& app);

// Whether a folder can be the models root: absolute, an existing folder, writable (a probe file is
// written and removed). The error texts are the ones the settings page shows.
std::expected<void, std::string> check_models_folder(InterfaceLanguage language, const std::filesystem::path& folder);

// The repository name of a hub download address ("https://huggingface.co/<owner>/<name>/..."),
// or none for any other address.
std::optional<std::string> huggingface_repo_path(std::string_view url);

// Where a model file is or should be: root/repository/file when that exists, else
// root/category/file when that exists, else root/repository/file (or root/file without a
// repository). Only asks the file system whether paths exist.
std::filesystem::path resolve_model_file_path(const std::filesystem::path& root,
                                              const std::optional<std::string>& repository,
                                              const std::optional<std::string>& category, const std::string& file);

}  // namespace tovrinax::models

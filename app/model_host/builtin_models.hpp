// Where the file of a built-in language model lies. The built-in model catalogue (names, file
// names, download addresses, sizes, the models root and model files found in outside folders)
// belongs to the catalogue module, which installs its lookups here once at start; until then, and
// in a program without it, every name is unknown.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::model_host {

// The facts of one catalogue entry that model scheduling reads.
struct BuiltinModelFacts {
  std::string name;
  std::string file_name;     // a file name, or an absolute path
  std::string download_url;  // empty for a model found in an outside folder
  std::uint64_t size_mb = 0;
  std::uint32_t context_size = 0;
  double kv_cost_mb_per_1k = 0;  // MiB of attention cache per 1,024 tokens at 16-bit precision
};

struct BuiltinCatalogue {
  // The catalogue entry of a name, or of a model found in an outside folder.
  std::function<std::optional<BuiltinModelFacts>(std::string_view name)> find_builtin_model;
  // The models root the user chose; none when unset.
  std::function<std::optional<std::filesystem::path>()> current_models_root;
  // The repository part of a download address on the model-hosting service.
  std::function<std::optional<std::string>(std::string_view download_url)> huggingface_repo_path;
  // root/repository/file when it exists, else root/category/file when that exists, else the first.
  std::function<std::filesystem::path(const std::filesystem::path& root, const std::optional<std::string>& repository,
                                      std::string_view category, std::string_view file_name)>
      resolve_model_file_path;
  // A model file of that name (ASCII case ignored) and about that size in an outside folder.
  std::function<std::optional<std::filesystem::path>(std::string_view file_name, std::uint64_t size_mb)>
      match_external_model_file;
};

// Replaces the lookups; the catalogue module calls it once at start (tests too).
void install_builtin_catalogue(BuiltinCatalogue catalogue);

std::optional<BuiltinModelFacts> find_builtin_model(std::string_view name);

// "Unknown model: {}"
std::string unknown_model_error(std::string_view name);

// The file of `entry` under `models_root`: its absolute file name as it stands, else the file in
// the folder of its download repository or in the "summary" category folder.
std::filesystem::path builtin_model_file_path(const std::filesystem::path& models_root, const BuiltinModelFacts& entry);

// The model's file under the models root (the chosen one, else `base_folder`/"models"), or a
// matching file from an outside folder when it is not there; the expected path when neither
// exists. Fails only for a name the catalogue does not know.
std::expected<std::filesystem::path, std::string> resolve_builtin_model_path(const std::filesystem::path& base_folder,
                                                                             std::string_view name);

// Component by component: "a//b/./c" and "a/b/c" are the same path; letter case counts.
bool same_model_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tovrinax::model_host

#include "model_host/builtin_models.hpp"

#include <fmt/format.h>

#include <mutex>

namespace tovrinax::model_host {
namespace {

namespace fs = std::filesystem;

std::mutex catalogue_mutex;
BuiltinCatalogue installed;

BuiltinCatalogue catalogue() {
  std::lock_guard lock(catalogue_mutex);
  return installed;
}

}  // namespace

void install_builtin_catalogue(BuiltinCatalogue catalogue) {
  std::lock_guard lock(catalogue_mutex);
  installed = std::move(catalogue);
}

std::optional<BuiltinModelFacts> find_builtin_model(std::string_view name) {
  auto lookups = catalogue();
  if (!lookups.find_builtin_model) return std::nullopt;
  return lookups.find_builtin_model(name);
}

std::string unknown_model_error(std::string_view name) { return fmt::format("Unknown model: {}", name); }

fs::path builtin_model_file_path(const fs::path& models_root, const BuiltinModelFacts& entry) {
  fs::path file(entry.file_name);
  if (file.is_absolute()) return file;
  auto lookups = catalogue();
  if (!lookups.resolve_model_file_path) return models_root / "summary" / file;
  std::optional<std::string> repository;
  if (lookups.huggingface_repo_path) repository = lookups.huggingface_repo_path(entry.download_url);
  return lookups.resolve_model_file_path(models_root, repository, "summary", entry.file_name);
}

std::expected<fs::path, std::string> resolve_builtin_model_path(const fs::path& base_folder, std::string_view name) {
  auto entry = find_builtin_model(name);
  if (!entry) return std::unexpected(unknown_model_error(name));
  auto lookups = catalogue();
  std::optional<fs::path> chosen_root;
  if (lookups.current_models_root) chosen_root = lookups.current_models_root();
  fs::path path = builtin_model_file_path(chosen_root ? *chosen_root : base_folder / "models", *entry);
  std::error_code error;
  if (fs::exists(path, error)) return path;
  if (!entry->download_url.empty() && lookups.match_external_model_file)
    if (auto outside = lookups.match_external_model_file(entry->file_name, entry->size_mb)) return *outside;
  return path;
}

bool same_model_path(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path)
      if (!part.empty() && part != ".") out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace tovrinax::model_host

#include "summary/summary_engine/model_lookup.hpp"

#include "summary/summary_engine/external_models.hpp"

#include "models/models_path.hpp"
#include "summary/summary_engine/client.hpp"

#include <fmt/format.h>

namespace tovrinax {

namespace fs = std::filesystem;

std::optional<BuiltinModelEntry> find_builtin_model(std::string_view id) {
  for (auto& row : builtin_model_catalogue())
    if (row.id == id) return std::move(row);
  return find_external_model_by_id(id);
}

std::string unknown_model_error(std::string_view id) { return fmt::format("Unknown model: {}", id); }

fs::path builtin_model_file_path(const fs::path& models_root, const BuiltinModelEntry& entry) {
  fs::path file(entry.gguf_file);
  if (file.is_absolute()) return file;
  return models::resolve_model_file_path(models_root, models::huggingface_repo_path(entry.url), "summary",
                                         entry.gguf_file);
}

std::expected<fs::path, std::string> resolve_builtin_model_path(const fs::path& base_folder, std::string_view id) {
  auto entry = find_builtin_model(id);
  if (!entry) return std::unexpected(unknown_model_error(id));
  auto chosen_root = models::current_models_root();
  fs::path path = builtin_model_file_path(chosen_root ? *chosen_root : base_folder / "models", *entry);
  std::error_code error;
  if (fs::exists(path, error)) return path;
  if (!entry->url.empty())
    if (auto outside = match_external_model_file(entry->gguf_file, entry->size_mb)) return outside->path;
  return path;
}

void follow_models_root_moves() {
  static const auto listening = models::add_models_root_listener([](const fs::path&) { reset_builtin_model_cache(); });
  (void)listening;
}

}  // namespace tovrinax

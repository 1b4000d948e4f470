#include "summary/summary_engine/model_lookup.hpp"

#include "summary/summary_engine/external_models.hpp"

#include "model_host/builtin_models.hpp"
#include "models/models_path.hpp"
#include "summary/summary_engine/client.hpp"

#include <fmt/format.h>

namespace tovrinax {

std::optional<BuiltinModelEntry> find_builtin_model(std::string_view id) {
  for (auto& row : builtin_model_catalogue())
    if (row.id == id) return std::move(row);
  return find_external_model_by_id(id);
}

std::string unknown_model_error(std::string_view id) { return fmt::format("Unknown model: {}", id); }

void install_builtin_model_lookups() {
  model_host::install_builtin_catalogue({
      .find_builtin_model = [](std::string_view name) -> std::optional<model_host::BuiltinModelFacts> {
        auto entry = find_builtin_model(name);
        if (!entry) return std::nullopt;
        return model_host::BuiltinModelFacts{entry->id, entry->gguf_file, entry->url, entry->size_mb, entry->context_size,
                                             entry->kv_cache_mb_per_1k};
      },
      .current_models_root = [] { return models::current_models_root(); },
      .huggingface_repo_path = [](std::string_view url) { return models::huggingface_repo_path(url); },
      .resolve_model_file_path =
          [](const std::filesystem::path& root, const std::optional<std::string>& repository, std::string_view category,
             std::string_view file_name) {
            return models::resolve_model_file_path(root, repository, std::string(category), std::string(file_name));
          },
      .match_external_model_file = [](std::string_view file_name, std::uint64_t size_mb) -> std::optional<std::filesystem::path> {
        auto found = match_external_model_file(file_name, size_mb);
        if (!found) return std::nullopt;
        return found->path;
      },
  });
  static const auto listening = models::add_models_root_listener([](const std::filesystem::path&) { reset_builtin_model_cache(); });
  (void)listening;
}

}  // namespace tovrinax

#include "summary/summary_engine/model_lookup.hpp"

#include "summary/summary_engine/external_models.hpp"

#include <fmt/format.h>

namespace tovrinax {

std::optional<BuiltinModelEntry> find_builtin_model(std::string_view id) {
  for (auto& row : builtin_model_catalogue())
    if (row.id == id) return std::move(row);
  return find_external_model_by_id(id);
}

std::string unknown_model_error(std::string_view id) { return fmt::format("Unknown model: {}", id); }

}  // namespace tovrinax

#include "summary/summary_engine/builtin_model_commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "summary/summary_engine/model_recommendation.hpp"

#include <cstdlib>

namespace tovrinax {
namespace {

constexpr std::string_view target = "app_lib::builtin_ai";

}  // namespace

void register_builtin_model_commands(CommandTable& table) {
  // Proposed by the first run; never touches the model manager.
  table.add("builtin_ai_get_recommended_model", RunMode::task, [](CommandContext& ctx) -> Json {
    if (auto forced = summary_model_override(std::getenv("TOVRINAX_SUMMARY_MODEL"), is_release_candidate()))
      return *forced;
    auto model = ctx.app().runtime().run_blocking([] { return recommend_builtin_model(); });
    LOG_INFO(target, "Recommended summary model: {}", model);
    return model;
  });
}

}  // namespace tovrinax

#include "summary/llm_options.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "summary/settings_json.hpp"

#include <algorithm>

namespace tovrinax::summary {

namespace fs = std::filesystem;

LlmOptions default_llm_options() {
  LlmOptions options;
  options.defaultsVersion = current_llm_defaults_version;
  return options;
}

LlmOptions load_llm_options(const fs::path& folder) {
  auto text = read_settings_file(folder / std::string(llm_options_file));
  if (!text) return default_llm_options();
  LlmOptions options;
  try {
    options = read_json<LlmOptions>(*text);
  } catch (const RecordError&) {
    return default_llm_options();
  }
  // Version 2 turned the two costly live-assistant switches off for files that had both on.
  if (options.defaultsVersion < current_llm_defaults_version && options.liveRiskAllowThinking &&
      options.liveLookupAllowThinking) {
    options.liveRiskAllowThinking = false;
    options.liveLookupAllowThinking = false;
  }
  options.defaultsVersion = std::max(options.defaultsVersion, current_llm_defaults_version);
  return options;
}

std::expected<void, std::string> save_llm_options(const fs::path& folder, const LlmOptions& options) {
  return write_settings_json(folder / std::string(llm_options_file), to_json_value(options));
}

void register_llm_options_commands(CommandTable& table) {
  table.add("llm_options_get", RunMode::task, [](CommandContext& ctx) {
    auto folder = ctx.app().data_dir();
    if (!folder) throw CommandError(folder.error());
    return ctx.app().runtime().run_blocking([&] { return load_llm_options(*folder); });
  });
  // The options as saved.
  table.add("llm_options_set", RunMode::task, [](CommandContext& ctx, Arg<"options", LlmOptions> given) {
    const auto& options = *given;
    auto folder = ctx.app().data_dir();
    if (!folder) throw CommandError(folder.error());
    auto saved = ctx.app().runtime().run_blocking([&] { return save_llm_options(*folder, options); });
    if (!saved) throw CommandError(saved.error());
    return options;
  });
}

}  // namespace tovrinax::summary

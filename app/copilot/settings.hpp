// The live assistant's settings file "live_copilot.json": loading with defaults and the migration
// of older defaults, the cleaning every record goes through, and saving.
#pragma once

#include "records/copilot_settings.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::copilot {

inline constexpr std::string_view copilot_settings_file = "live_copilot.json";

// "openrouter", "openai", "claude" or "groq", in any case and with blanks around.
bool is_online_provider(std::string_view name);
CopilotSettings default_copilot_settings();
CopilotSettings normalize_copilot_settings(CopilotSettings settings);
// Older defaults (notes every 120 s, suggestions every 60 s with every kind on) move to the new ones.
CopilotSettings migrate_copilot_settings(CopilotSettings settings);
CopilotSettings load_copilot_settings(const std::filesystem::path& config_dir);
std::expected<void, std::string> save_copilot_settings(const std::filesystem::path& config_dir,
                                                       const CopilotSettings& settings);

}  // namespace tovrinax::copilot

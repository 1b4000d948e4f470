/*
 * Loads and saves the swap's settings; loading replaces what it cannot use, while saving hands its
 * error to the caller.
 */
#include "llm_swap/swap_settings.hpp"

#include "summary/settings_json.hpp"

#include <algorithm>

namespace tovrinax::llm_swap {

LlmSwapSettings load_llm_swap_settings(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return {};
  auto text = summary::read_settings_file(*folder / std::string(llm_swap_file));
  if (!text) return {};
  LlmSwapSettings settings;
  try {
    settings = read_json<LlmSwapSettings>(*text);
  } catch (const RecordError&) {
    // One unreadable value gives up the whole file, including the fields that were fine.
    return {};
  }
  // A stored 0 becomes 1 and 500 becomes 120.
  settings.keepAliveMin = std::clamp<std::uint32_t>(settings.keepAliveMin, 1, 120);
  return settings;
}

std::expected<void, std::string> save_llm_swap_settings(const std::filesystem::path& folder, const LlmSwapSettings& settings) {
  return summary::write_settings_json(folder / std::string(llm_swap_file), to_json_value(settings));
}

}  // namespace tovrinax::llm_swap

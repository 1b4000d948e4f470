/*
 * Loads the assistant's settings from one JSON file in the config folder and saves them there. A
 * load goes from text to parsed JSON to a record, then through the migration and last through the
 * cleaning. A missing file, JSON that is no object or a RecordError gives the cleaned defaults
 * instead of an error. A save writes the record as it is passed in, without cleaning it.
 */
#include "copilot/settings.hpp"

#include "core/kept_file.hpp"
#include "meeting_search/unicode_text.hpp"
#include "platform/paths.hpp"
#include "records/whole_file.hpp"

#include <algorithm>

namespace tovrinax::copilot {

bool is_online_provider(std::string_view name) {
  auto chars = meeting_search::decode_utf8(name);
  auto lower = meeting_search::lowercase(meeting_search::encode_utf8(meeting_search::trim_white_space(chars)));
  return lower == "openrouter" || lower == "openai" || lower == "claude" || lower == "groq";
}

CopilotSettings default_copilot_settings() {
  CopilotSettings settings;
  settings.defaults_version = 2;
  return settings;
}

CopilotSettings normalize_copilot_settings(CopilotSettings settings) {
  settings.notes_interval_sec = std::clamp<std::uint32_t>(settings.notes_interval_sec, 30, 900);
  settings.suggest_interval_sec = std::clamp<std::uint32_t>(settings.suggest_interval_sec, 20, 600);
  settings.max_concurrent = std::clamp<std::uint32_t>(settings.max_concurrent, 1, 4);
  auto chars = meeting_search::decode_utf8(settings.provider);
  settings.provider = meeting_search::lowercase(meeting_search::encode_utf8(meeting_search::trim_white_space(chars)));
  // The name is already trimmed and in lower case. " OpenAI " without `online_ack` becomes
  // "openai", then "summary", and then loses its model, so the model step must stay behind both
  // provider rewrites.
  if (is_online_provider(settings.provider) && !settings.online_ack) settings.provider = "summary";
  if (settings.provider.empty() || settings.provider == "builtin-ai") settings.provider = "summary";
  if (settings.provider == "summary") settings.model.clear();
  return settings;
}

CopilotSettings migrate_copilot_settings(CopilotSettings settings) {
  if (settings.defaults_version > 1) return settings;
  // Exactly 120 is taken as the untouched old default; a chosen 90 stays.
  if (settings.notes_interval_sec == 120) settings.notes_interval_sec = 300;
  bool all_kinds = settings.follow_up && settings.risk && settings.lookup && settings.actions;
  if (settings.suggest_interval_sec == 60) {
    // The kinds are switched off only when the interval was still 60 and all four were on; any
    // other mix is kept as a choice.
    if (all_kinds) settings.follow_up = settings.risk = settings.lookup = settings.actions = false;
    settings.suggest_interval_sec = 180;
  }
  // Once this stamp is saved, a later choice of 120 or 60 survives, because version 2 returns at
  // the top.
  settings.defaults_version = 2;
  return settings;
}

CopilotSettings load_copilot_settings(const std::filesystem::path& config_dir) {
  auto text = read_file(config_dir / copilot_settings_file);
  if (!text) return normalize_copilot_settings(default_copilot_settings());
  try {
    auto parsed = parse_json(*text);
    if (!parsed.is_object()) return normalize_copilot_settings(default_copilot_settings());
    return normalize_copilot_settings(migrate_copilot_settings(read_value<CopilotSettings>(parsed)));
  } catch (const RecordError&) {
    return normalize_copilot_settings(default_copilot_settings());
  }
}

std::expected<void, std::string> save_copilot_settings(const std::filesystem::path& config_dir,
                                                       const CopilotSettings& settings) {
  std::error_code error;
  std::filesystem::create_directories(config_dir, error);
  if (error) return std::unexpected(error.message());
  return write_file_kept(config_dir / copilot_settings_file, config_dir / ".live_copilot.json.tmp",
                         write_json_pretty(to_json_value(settings)));
}

}  // namespace tovrinax::copilot

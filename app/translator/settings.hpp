// The live translation settings: the record, its file "translator.json" in the configuration
// folder, how it is read (objects or arrays, strict types), upgraded, clamped and written.
#pragma once

#include "records/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::translator {

struct CaptionBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CaptionBounds&) const = default;
};

struct TranslatorSettings {
  bool enabled = false;
  std::string target = "auto";
  std::string provider = "summary";
  std::string model;
  std::uint32_t font_size = 26;
  float opacity = 0.75f;
  bool show_original = true;
  bool auto_show = true;
  std::optional<CaptionBounds> bounds;
  std::uint32_t defaults_rev = 1;
  bool operator==(const TranslatorSettings&) const = default;
};

inline constexpr std::string_view translator_settings_file = "translator.json";

// A JSON object (unknown keys skipped, a listed key twice is an error) or an array in field order;
// missing fields take the defaults, except a missing "defaultsRev", which is 0.
std::expected<TranslatorSettings, std::string> read_translator_settings(const Json& value);
std::expected<TranslatorSettings, std::string> read_translator_settings_text(std::string_view text);
Json translator_settings_to_json(const TranslatorSettings& settings);
Json bounds_to_json(const std::optional<CaptionBounds>& bounds);
// The file's text: one key per line, two spaces of indentation.
std::string translator_settings_text(const TranslatorSettings& settings);

// fontSize into 12 to 72; opacity into 0 to 1, and 0.75 when it is not a finite number.
TranslatorSettings clamp_translator_settings(TranslatorSettings settings);

// The settings a start begins with: the file's record when it reads (else the defaults), a record
// of revision 0 upgraded ("zh-TW" becomes "auto"), clamped, on the summary provider with an
// automatically chosen model. The file is not written.
TranslatorSettings load_translator_settings(const std::optional<std::filesystem::path>& config_dir);

}  // namespace tovrinax::translator

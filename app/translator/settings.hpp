// The live translation settings: the record, its file "translator.json" in the configuration
// folder, how it is read (objects or arrays, strict types), upgraded, clamped and written.
#pragma once

#include "core/event_names.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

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
constexpr auto record_layout(std::type_identity<CaptionBounds>) {
  using B = CaptionBounds;
  return record<B>("CaptionBounds", field<&B::x>("x"), field<&B::y>("y"), field<&B::width>("width"),
                   field<&B::height>("height"));
}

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
// The written form; reading goes through `read_translator_settings` (below).
constexpr auto record_layout(std::type_identity<TranslatorSettings>) {
  using S = TranslatorSettings;
  return record<S>("TranslatorSettings", field<&S::enabled>("enabled"), field<&S::target>("target"),
                   field<&S::provider>("provider"), field<&S::model>("model"), field<&S::font_size>("fontSize"),
                   field<&S::opacity>("opacity"), field<&S::show_original>("showOriginal"),
                   field<&S::auto_show>("autoShow"), field<&S::bounds>("bounds"),
                   field<&S::defaults_rev>("defaultsRev"));
}

inline constexpr std::string_view translator_settings_file = "translator.json";

// A JSON object (unknown keys skipped, a listed key twice is an error) or an array in field order;
// missing fields take the defaults, except a missing "defaultsRev", which is 0.
std::expected<TranslatorSettings, std::string> read_translator_settings(const Json& value);
std::expected<TranslatorSettings, std::string> read_translator_settings_text(std::string_view text);
}  // namespace tovrinax::translator

namespace tovrinax {
template <>
struct JsonKind<translator::TranslatorSettings>
    : ReaderRecordKind<translator::TranslatorSettings, translator::read_translator_settings> {};
// Sent to every window when the settings change.
template <> struct EventPayload<"translator-settings-changed"> : Carries<translator::TranslatorSettings> {};
}  // namespace tovrinax

namespace tovrinax::translator {
// The file's text: one key per line, two spaces of indentation.
std::string translator_settings_text(const TranslatorSettings& settings);

// fontSize into 12 to 72; opacity into 0 to 1, and 0.75 when it is not a finite number.
TranslatorSettings clamp_translator_settings(TranslatorSettings settings);

// The settings a start begins with: the file's record when it reads (else the defaults), a record
// of revision 0 upgraded ("zh-TW" becomes "auto"), clamped, on the summary provider with an
// automatically chosen model. The file is not written.
TranslatorSettings load_translator_settings(const std::optional<std::filesystem::path>& config_dir);

}  // namespace tovrinax::translator

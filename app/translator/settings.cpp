/*
 * Reads translator settings from JSON strictly, then repairs and clamps them for use.
 * load_translator_settings passes the file's text to the duplicate check, which hands the parsed
 * value to the field table; one bad field rejects the whole text, and the defaults are used
 * instead. Upgrading old settings, clamping and the fixed provider come after that, so they apply
 * to defaults too.
 */
#include "translator/settings.hpp"

#include "platform/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>

namespace tovrinax::translator {
namespace {

using Reader = void (*)(TranslatorSettings&, const Json&);

// Ends a reader at any depth; read_translator_settings catches the exception and returns its text
// as the error. Being [[noreturn]], it lets the readers end without a return value.
[[noreturn]] void wrong(std::string_view key) { throw std::runtime_error(fmt::format("invalid type for {}", key)); }

// Nothing is converted: 1, "true" and null are errors here.
bool read_bool(const Json& value, std::string_view key) {
  if (!value.is_boolean()) wrong(key);
  return value.get<bool>();
}
std::string read_string(const Json& value, std::string_view key) {
  if (!value.is_string()) wrong(key);
  return value.get<std::string>();
}
std::uint32_t read_u32(const Json& value, std::string_view key) {
  // A non-negative number may be held as unsigned or signed, depending on how the JSON value was
  // made, so both forms are taken. 4294967295 passes, while 4294967296, -1 and 12.0 fall through
  // to the error.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  } else if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  }
  wrong(key);
}
std::int32_t read_i32(const Json& value, std::string_view key) {
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(n);
  }
  wrong(key);
}

std::optional<CaptionBounds> read_bounds(const Json& value) {
  if (value.is_null()) return std::nullopt;
  CaptionBounds bounds;
  // The array form goes by position: [10, 20, 800, 120] is x 10, y 20, width 800, height 120.
  if (value.is_array()) {
    if (value.size() != 4) wrong("bounds");
    return CaptionBounds{read_i32(value[0], "x"), read_i32(value[1], "y"), read_u32(value[2], "width"),
                         read_u32(value[3], "height")};
  }
  if (!value.is_object()) wrong("bounds");
  // Checked first because operator[] on a const object must not be given a missing key. Further
  // keys are ignored.
  for (const char* key : {"x", "y", "width", "height"})
    if (!value.contains(key)) wrong("bounds");
  bounds.x = read_i32(value["x"], "x");
  bounds.y = read_i32(value["y"], "y");
  bounds.width = read_u32(value["width"], "width");
  bounds.height = read_u32(value["height"], "height");
  return bounds;
}

struct Field {
  std::string_view key;
  Reader read;
};

// The order is part of the format: the array form of the settings is read by position, so moving
// or inserting an entry changes what existing arrays mean. Only "bounds" accepts null.
const Field fields[] = {
    {"enabled", [](TranslatorSettings& s, const Json& v) { s.enabled = read_bool(v, "enabled"); }},
    {"target", [](TranslatorSettings& s, const Json& v) { s.target = read_string(v, "target"); }},
    {"provider", [](TranslatorSettings& s, const Json& v) { s.provider = read_string(v, "provider"); }},
    {"model", [](TranslatorSettings& s, const Json& v) { s.model = read_string(v, "model"); }},
    {"fontSize", [](TranslatorSettings& s, const Json& v) { s.font_size = read_u32(v, "fontSize"); }},
    {"opacity",
     [](TranslatorSettings& s, const Json& v) {
       if (!v.is_number()) wrong("opacity");
       double d = v.get<double>();
       // Converting a double beyond float's range is undefined, so it becomes infinity first,
       // which clamp_translator_settings turns into 0.75. This also holds for -1e300, since the
       // sign is dropped.
       s.opacity = std::abs(d) > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity()
                                                                   : static_cast<float>(d);
     }},
    {"showOriginal", [](TranslatorSettings& s, const Json& v) { s.show_original = read_bool(v, "showOriginal"); }},
    {"autoShow", [](TranslatorSettings& s, const Json& v) { s.auto_show = read_bool(v, "autoShow"); }},
    {"bounds", [](TranslatorSettings& s, const Json& v) { s.bounds = read_bounds(v); }},
    {"defaultsRev", [](TranslatorSettings& s, const Json& v) { s.defaults_rev = read_u32(v, "defaultsRev"); }},
};

}  // namespace

std::expected<TranslatorSettings, std::string> read_translator_settings(const Json& value) {
  TranslatorSettings settings;
  // Settings without "defaultsRev" must count as revision 0, whatever the struct's default is, for
  // load_translator_settings to upgrade them.
  settings.defaults_rev = 0;
  try {
    if (value.is_array()) {
      if (value.size() > std::size(fields)) return std::unexpected("too many fields for TranslatorSettings");
      // A shorter array leaves the remaining fields at their defaults.
      for (std::size_t i = 0; i < value.size(); ++i) fields[i].read(settings, value[i]);
      return settings;
    }
    if (!value.is_object()) return std::unexpected("TranslatorSettings must be an object");
    // Unknown keys are skipped and missing ones keep their defaults.
    for (const auto& [key, item] : value.items())
      for (const auto& field : fields)
        if (field.key == key) field.read(settings, item);
    return settings;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<TranslatorSettings, std::string> read_translator_settings_text(std::string_view text) {
  // Duplicate keys: the parser's callback sees every key of the top object.
  bool duplicate = false;
  std::set<std::string> seen;
  Json value;
  try {
    value = Json::parse(text, [&](int level, Json::parse_event_t event, Json& parsed) {
      // Must be caught while parsing, as the finished object holds each key once. Level 1 leaves
      // out keys nested in "bounds". A second "enabled" is an error, a second unknown key is not.
      if (event == Json::parse_event_t::key && level == 1) {
        auto key = parsed.get<std::string>();
        if (!seen.insert(key).second)
          for (const auto& field : fields)
            if (field.key == key) duplicate = true;
      }
      return true;
    });
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (duplicate) return std::unexpected("duplicate field in TranslatorSettings");
  return read_translator_settings(value);
}

std::string translator_settings_text(const TranslatorSettings& settings) { return to_json_value(settings).dump(2); }

TranslatorSettings clamp_translator_settings(TranslatorSettings settings) {
  settings.font_size = std::clamp<std::uint32_t>(settings.font_size, 12, 72);
  // Has to come before the clamp, which would let NaN through and turn infinity into 1.0.
  if (!std::isfinite(settings.opacity)) settings.opacity = 0.75f;
  settings.opacity = std::clamp(settings.opacity, 0.0f, 1.0f);
  return settings;
}

TranslatorSettings load_translator_settings(const std::optional<std::filesystem::path>& config_dir) {
  TranslatorSettings settings;
  if (config_dir) {
    // No folder, an unreadable file and a rejected text all end the same way, with the defaults
    // and no report.
    if (auto text = platform::read_whole_file(*config_dir / translator_settings_file))
      if (auto read = read_translator_settings_text(*text)) settings = *read;
  }
  // Revision 0 with "zh-TW" becomes "auto". Setting the revision to 1 lets a "zh-TW" saved
  // together with it stay as chosen.
  if (settings.defaults_rev == 0) {
    if (settings.target == "zh-TW") settings.target = "auto";
    settings.defaults_rev = 1;
  }
  settings = clamp_translator_settings(settings);
  // Replaces whatever provider and model the file named, so these two fields are validated but
  // have no effect here.
  settings.provider = "summary";
  settings.model.clear();
  return settings;
}

}  // namespace tovrinax::translator

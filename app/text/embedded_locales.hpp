// The dictionary sources built into the program: zh-TW, en, zh-CN and fr, as the web UI has them.
#pragma once

#include <span>
#include <string_view>

namespace tovrinax {

struct EmbeddedLocale {
  std::string_view language;  // "zh-TW", "en", "zh-CN", "fr"
  std::string_view source;
};

std::span<const EmbeddedLocale> embedded_locale_sources();

}  // namespace tovrinax

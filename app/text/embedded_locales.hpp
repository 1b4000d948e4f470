// The dictionary sources built into the program: the ten interface languages, as the web UI has them.
#pragma once

#include <span>
#include <string_view>

namespace tovrinax {

struct EmbeddedLocale {
  std::string_view language;  // the page code: "zh-TW", "en", "zh-CN", "fr", "es", "pt-BR", ...
  std::string_view source;
};

std::span<const EmbeddedLocale> embedded_locale_sources();

}  // namespace tovrinax

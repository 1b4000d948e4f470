#include "text/numbers.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

namespace tovrinax {

std::string written_number(InterfaceLanguage language, std::int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  auto locale = icu::Locale::forLanguageTag(std::string(interface_language_code(language)), status);
  std::string out;
  if (U_SUCCESS(status)) {
    auto formatted = icu::number::NumberFormatter::withLocale(locale).formatInt(value, status);
    if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(out);
  }
  // Without the language's data the figure is still right, only not grouped.
  return U_SUCCESS(status) ? out : std::to_string(value);
}

}  // namespace tovrinax

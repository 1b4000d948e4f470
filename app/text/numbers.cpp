#include "text/numbers.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>

namespace tovrinax {
namespace {

// The figure as ICU writes it for the language; `plain` when the language's data is missing, as
// the figure is still right then, only not grouped.
std::string written_with(InterfaceLanguage language,
                         const std::function<icu::number::FormattedNumber(const icu::number::LocalizedNumberFormatter&, UErrorCode&)>& format,
                         std::string plain) {
  UErrorCode status = U_ZERO_ERROR;
  auto locale = icu::Locale::forLanguageTag(std::string(interface_language_code(language)), status);
  std::string out;
  if (U_SUCCESS(status)) {
    auto formatted = format(icu::number::NumberFormatter::withLocale(locale), status);
    if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(out);
  }
  return U_SUCCESS(status) ? out : plain;
}

}  // namespace

std::string written_signed_number(InterfaceLanguage language, std::int64_t value) {
  return written_with(language, [&](const auto& formatter, UErrorCode& status) { return formatter.formatInt(value, status); },
                      std::to_string(value));
}

// ICU takes a signed 64-bit whole number; a larger one is given as its decimal digits.
std::string written_unsigned_number(InterfaceLanguage language, std::uint64_t value) {
  const std::string digits = std::to_string(value);
  return written_with(language, [&](const auto& formatter, UErrorCode& status) { return formatter.formatDecimal(digits, status); },
                      digits);
}

std::string written_recording_time(double seconds) {
  const auto whole = std::isfinite(seconds) && seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  if (whole < 3600) return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
  return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

}  // namespace tovrinax

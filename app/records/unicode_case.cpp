#include "records/unicode_case.hpp"

#include <unicode/ustring.h>

#include <vector>

namespace tovrinax {

std::string lowercase_unicode(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(text.size() + 1);
  int32_t wide_length = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  std::vector<UChar> lowered(wide_length * 3 + 1);
  int32_t lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                                        wide_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string result(static_cast<std::size_t>(lowered_length) * 3, '\0');
  int32_t result_length = 0;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &result_length, lowered.data(), lowered_length,
              &status);
  if (U_FAILURE(status)) return std::string(text);
  result.resize(static_cast<std::size_t>(result_length));
  return result;
}

}  // namespace tovrinax

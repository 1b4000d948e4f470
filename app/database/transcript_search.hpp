// Helpers of the transcript search: a query widened into its Chinese character variants, and the
// short context shown around a hit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {

// Simplified to Traditional Chinese; the interface-language module provides the real one.
using TraditionalConverter = std::function<std::string(std::string_view)>;

// The query, its Traditional form, then the variants of 台/臺, 裡/裏 and 通过/通過/透過; each text
// once, the query first.
std::vector<std::string> expand_chinese_variants(std::string_view query, const TraditionalConverter& to_traditional);

// Up to 60 characters either side of the first term found (terms tried in order, letter case
// ignored by full Unicode lower-casing), with "..." where text was cut; the first 200 characters
// when no term occurs. Counts characters, not bytes.
std::string build_transcript_context(std::string_view text, const std::vector<std::string>& terms);

}  // namespace tovrinax::database

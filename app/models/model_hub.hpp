// The model hub that the program downloads its model files from.
#pragma once

#include <string_view>

namespace tovrinax::models {

// Download addresses begin with one of these; only the HTTPS form has pinned digests.
inline constexpr std::string_view hub_https_prefix = "https://huggingface.co/";
inline constexpr std::string_view hub_http_prefix = "http://huggingface.co/";

}  // namespace tovrinax::models

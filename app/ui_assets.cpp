#include "ui_assets.hpp"

#include <brotli/decode.h>

namespace tovrinax {

std::optional<ServedAsset> find_ui_asset(std::string_view path) {
  for (const auto& asset : embedded_ui_assets()) {
    if (path != asset.path) continue;
    std::string body(asset.raw_size, '\0');
    std::size_t size = body.size();
    if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(body.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.raw_size)
      return std::nullopt;
    return ServedAsset{asset.mime, std::move(body)};
  }
  return std::nullopt;
}

}  // namespace tovrinax

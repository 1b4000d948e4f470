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

std::optional<ServedAsset> find_page_asset(std::string_view path) {
  if (path.empty() || path == "/") return find_ui_asset("/index.html");
  if (auto asset = find_ui_asset(path)) return asset;
  auto name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name.find('.') != std::string_view::npos) return std::nullopt;
  return find_ui_asset(std::string(path) + ".html");
}

}  // namespace tovrinax

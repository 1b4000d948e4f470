#include "ui_assets.hpp"

#include <brotli/decode.h>

namespace tovrinax {

namespace {

std::optional<ServedAsset> unpack(std::string_view path) {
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

}  // namespace

std::optional<ServedAsset> find_ui_asset(std::string_view path) {
  if (auto exact = unpack(path)) return exact;
  // A missing script, style sheet or image stays missing; only page addresses are routes.
  if (path.substr(path.rfind('/') + 1).find('.') != std::string_view::npos) return std::nullopt;
  std::string route(path);
  while (route.size() > 1 && route.back() == '/') route.pop_back();
  if (auto page = unpack(route + ".html")) return page;
  if (auto page = unpack(route + "/index.html")) return page;
  auto missing = unpack("/404.html");
  if (missing) missing->status = 404;
  return missing;
}

}  // namespace tovrinax

/*
 * Looks up embedded, Brotli-compressed UI files by exact path, and maps page addresses onto them
 * by trying candidate names in order.
 */
#include "ui_assets.hpp"

#include <brotli/decode.h>

namespace tovrinax {

std::optional<ServedAsset> find_ui_asset(std::string_view path, bool packed_taken) {
  for (const auto& asset : embedded_ui_assets()) {
    if (path != asset.path) continue;
    std::string_view packed(reinterpret_cast<const char*>(asset.data), asset.size);
    if (packed_taken) return ServedAsset{asset.mime, {}, 200, packed};
    std::string body(asset.raw_size, '\0');
    // Passed in as the buffer's capacity and returned as the decoded length, so a stream longer or
    // shorter than raw_size yields nullopt, just like an unknown path.
    std::size_t size = body.size();
    if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(body.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.raw_size)
      return std::nullopt;
    return ServedAsset{asset.mime, std::move(body), 200, packed};
  }
  return std::nullopt;
}

std::optional<ServedAsset> find_page_asset(std::string_view path, bool packed_taken) {
  if (path.empty() || path == "/") return find_ui_asset("/index.html", packed_taken);
  if (auto asset = find_ui_asset(path, packed_taken)) return asset;
  // A missing script, style sheet or image stays missing; only page addresses are routes.
  auto name = path.substr(path.rfind('/') + 1);
  // With no slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is checked.
  if (name.find('.') != std::string_view::npos) return std::nullopt;
  std::string route(path);
  while (route.size() > 1 && route.back() == '/') route.pop_back();
  // For example, "/docs/" becomes "/docs", then tries "/docs.html" before "/docs/index.html".
  if (auto page = find_ui_asset(route + ".html", packed_taken)) return page;
  if (auto page = find_ui_asset(route + "/index.html", packed_taken)) return page;
  auto missing = find_ui_asset("/404.html", packed_taken);
  // The lookup set 200, so it is overwritten here.
  if (missing) missing->status = 404;
  return missing;
}

}  // namespace tovrinax

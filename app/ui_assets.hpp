// The web UI's files, built into the program compressed and unpacked when served.
#pragma once

#include "core/http_bridge.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrinax {

struct EmbeddedAsset {
  const char* path;  // with a leading "/"
  const char* mime;
  const unsigned char* data;  // brotli-compressed
  std::size_t size;
  std::size_t raw_size;
};

std::span<const EmbeddedAsset> embedded_ui_assets();

// Unpacks one file; nothing when the path is not part of the UI.
std::optional<ServedAsset> find_ui_asset(std::string_view path);

// A file or a page of the UI: "/" is "/index.html", and a page route without an extension
// ("/settings", "/recbar") is its ".html" file; any other page address is the not-found page
// "/404.html" with status 404. A missing file with an extension gives nothing.
std::optional<ServedAsset> find_page_asset(std::string_view path);

}  // namespace tovrinax

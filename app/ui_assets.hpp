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

// Unpacks one file. A page address without an extension is served from its route's page file
// ("/meetings" → "/meetings.html"), and an unknown one from "/404.html" with status 404; any other
// path that is not part of the UI gives nothing.
std::optional<ServedAsset> find_ui_asset(std::string_view path);

}  // namespace tovrinax

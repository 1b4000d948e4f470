// The web UI's files, built into the program compressed: served so to a client that takes brotli,
// unpacked for any other.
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

// One file; nothing when the path is not part of the UI. It is unpacked, unless `packed_taken`
// (the client takes brotli): then it comes as the program carries it, in `brotli` alone, and its
// `body` stays empty: a browser's page load unpacks nothing here.
std::optional<ServedAsset> find_ui_asset(std::string_view path, bool packed_taken = false);

// A file or a page of the UI: "/" is "/index.html", and a page route without an extension
// ("/settings", "/recbar") is its ".html" file; any other page address is the not-found page
// "/404.html" with status 404. A missing file with an extension gives nothing. `packed_taken` as
// for find_ui_asset.
std::optional<ServedAsset> find_page_asset(std::string_view path, bool packed_taken = false);

}  // namespace tovrinax

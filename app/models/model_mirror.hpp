// The one routine through which every model download of the program starts its transfer.
#pragma once

#include "net/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string_view>

namespace tovrinax::models {

// Sends one GET for `url` on the caller's client pair, with "Range: bytes=<resume_from>-" when
// `resume_from` is above 0, and hands back the answer whatever its status (a server that ignores
// the range answers 200 with the whole file; callers tell the two apart by 206). The request asks
// for the file as it is stored ("Accept-Encoding: identity"), so byte offsets and the announced
// length count the file's own bytes. Fails only as the HTTP layer does: offline for a remote
// host while the switch is off, or the transfer's start failing. `cancel` abandons the request;
// without the answer's headers within `answer_within` it fails with `HttpFailure::wait`. Blocking.
std::expected<net::NetResponse, net::NetError> download_with_mirror(
    const net::HttpClientPair& clients, std::string_view url, std::uint64_t resume_from, std::stop_token cancel = {},
    std::optional<std::chrono::milliseconds> answer_within = std::nullopt);

}  // namespace tovrinax::models

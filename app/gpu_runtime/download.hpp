// Downloading the speed-up pack: its ZIP archive streamed into "<id>.zip.download" in the runtime
// root, continued from where an interrupted attempt stopped when the server honours the range, and
// then installed. One download or install runs at a time (the busy mark).
//
// Besides the install's errors, a download fails with "busy|", "no_url|" (an address that is
// neither https nor plain http to this computer), "no_root|", "disk|..." and "http|<status>", each
// of the last two with the kind of failure before it ("serverError:404|http|404"), and with the
// network's failure text (the request or the body failed, the switch went offline, or the server
// sent nothing for the idle limit; the partial file stays for the next attempt). Blocking.
#pragma once

#include "gpu_runtime/status.hpp"
#include "net/net_mode.hpp"

#include <chrono>
#include <expected>
#include <string>

namespace tovrinax::gpu_runtime {

struct PackDownloadLimits {
  std::chrono::milliseconds connect{20'000};
  // A server that stops sending after it answered would otherwise hold the download, and the busy
  // mark with it, for good.
  std::chrono::milliseconds idle{30'000};
};

// "download" progress at least every 4 MiB and once at the end, then the install's own; the
// network's failures are worded in `language`.
std::expected<GpuRuntimeStatus, std::string> download_gpu_pack(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                                GpuPackState& pack,
                                                                const ProgressSink& progress,
                                                                const PackDownloadLimits& limits = {});

}  // namespace tovrinax::gpu_runtime

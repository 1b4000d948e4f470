#include "gpu_runtime/download.hpp"

#include "core/log.hpp"
#include "net/http_client.hpp"
#include "records/caught.hpp"
#include "text/failure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace tovrinax::gpu_runtime {
namespace {

constexpr std::string_view download_log = "app_lib::gpu_runtime";
constexpr std::uint64_t download_event_step = 4ull * 1024 * 1024;

// Releases the busy mark however the download ends.
struct BusyMark {
  GpuPackState& pack;
  ~BusyMark() { try_set_pack_busy(pack, false); }
};

std::string errno_text(int error) { return std::strerror(error); }

std::string seconds_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  return ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
}

// Steps after the busy mark was claimed; every failure is the answer's error text.
std::expected<GpuRuntimeStatus, std::string> fetch_and_install(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                               GpuPackState& pack,
                                                               const ProgressSink& progress,
                                                               const PackDownloadLimits& limits) {
  auto address = resolve_pack_download_url(pack);
  if (!is_allowed_download_url(address)) return std::unexpected(std::string("no_url|"));
  auto root = TRY(create_pack_runtime_root(pack));
  std::error_code error;
  auto manifest = pack_manifest(pack);
  const auto& requirements = manifest->requirements;
  auto partial = partial_download(root, requirements);

  auto clients = net::build_http_client_pair(mode, {.connect_timeout = limits.connect});
  if (!clients) return std::unexpected(net::logged_net_failure(language, download_log, "The pack download did not start", clients.error()));
  std::uint64_t offset = 0;
  if (auto size = fs::file_size(partial, error); !error) offset = size;

  auto request = net::prepare_get(*clients, address);
  request.header("Accept-Encoding", "identity");
  if (offset > 0) request.header("Range", fmt::format("bytes={}-", offset));
  // Also a server that takes the connection and never answers is given up.
  request.answer_within(limits.idle);
  auto response = net::send_http_request(std::move(request));
  if (!response) return std::unexpected(net::logged_net_failure(language, download_log, "The pack download did not start", response.error()));

  int status = response->status();
  if (status == 416) {
    fs::remove(partial, error);
    return std::unexpected(fmt::format("http|{}", status));
  }
  if (!response->success()) return std::unexpected(fmt::format("http|{}", status));
  bool continuing = status == 206 && offset > 0;
  std::uint64_t announced = response->content_length().value_or(0);
  std::uint64_t total = announced == 0 ? 0 : announced + (continuing ? offset : 0);

  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (continuing ? O_APPEND : O_TRUNC);
  int fd = ::open(partial.c_str(), flags, 0600);
  if (fd < 0) return std::unexpected("disk|" + errno_text(errno));
  std::uint64_t done = continuing ? offset : 0;
  std::uint64_t last_sent = 0;
  for (;;) {
    auto piece = net::read_body_chunk(*response, limits.idle);
    if (!piece) {
      ::close(fd);
      if (piece.error().failure == net::HttpFailure::wait) {
        LOG_WARN(download_log, "The pack download stalled: no data arrived for {}", seconds_text(limits.idle));
        return std::unexpected(failure_text(language, FailureKind::connection_lost));
      }
      return std::unexpected(net::logged_net_failure(language, download_log, "The pack download broke off", piece.error()));
    }
    if (!*piece) break;
    const std::string& bytes = **piece;
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      auto written = ::write(fd, at, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        int write_error = written < 0 ? errno : EIO;
        ::close(fd);
        fs::remove(partial, error);
        return std::unexpected("disk|" + errno_text(write_error));
      }
      at += written;
      left -= static_cast<std::size_t>(written);
    }
    done += bytes.size();
    if (done - last_sent >= download_event_step) {
      last_sent = done;
      if (progress) progress({"download", done, total});
    }
  }
  if (::fdatasync(fd) != 0) {
    int sync_error = errno;
    ::close(fd);
    return std::unexpected(errno_text(sync_error));
  }
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  if (progress) progress({"download", done, std::max(total, done)});

  auto installed = install_pack_from_zip(pack, partial, progress);
  fs::remove(partial, error);
  if (!installed) return installed;
  if (installed->health == PackHealth::Ready && !installed->other_packs.empty()) {
    remove_old_pack_folders(root, requirements);
    return build_gpu_runtime_status(pack);
  }
  return installed;
}

}  // namespace

std::expected<GpuRuntimeStatus, std::string> download_gpu_pack(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                                GpuPackState& pack,
                                                                const ProgressSink& progress,
                                                                const PackDownloadLimits& limits) {
  if (!try_set_pack_busy(pack, true)) return std::unexpected(std::string("busy|"));
  BusyMark release{pack};
  std::expected<GpuRuntimeStatus, std::string> result = std::unexpected(std::string());
  try {
    result = fetch_and_install(language, mode, pack, progress, limits);
  } catch (const std::exception& failure) {
    result = std::unexpected(std::string(failure.what()));
  }
  if (!result) LOG_WARN(download_log, "Graphics pack download failed: {}", result.error());
  try_set_pack_busy(pack, false);
  // The answer is read by the page as it stands: it describes the pack after this download.
  if (result) result->busy = read_pack_state(pack).busy;
  return result;
}

}  // namespace tovrinax::gpu_runtime

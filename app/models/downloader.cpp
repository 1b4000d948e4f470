#include "models/downloader.hpp"

#include "core/log.hpp"
#include "models/model_mirror.hpp"
#include "platform/free_space.hpp"
#include "platform/paths.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace tovrinax::models {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t write_buffer_size = 8 * 1024 * 1024;
constexpr double mib = 1048576.0;

DownloadFailure file_failure(DownloadFault fault, int error) {
  // Opening creates the file: a missing entry is a folder missing on the way.
  bool opening = fault == DownloadFault::not_opened || fault == DownloadFault::not_appended;
  FailureKind kind = opening ? folder_failure_of_errno(error) : failure_of_errno(error);
  return {kind, fault, std::strerror(error), 0, error};
}

DownloadFailure net_failure(DownloadFault fault, const net::NetError& error) {
  if (error.kind == net::NetErrorKind::cancelled) return {FailureKind::unexpected, DownloadFault::cancelled, "cancelled"};
  if (error.kind == net::NetErrorKind::http && error.failure == net::HttpFailure::wait)
    return {FailureKind::connection_lost, DownloadFault::idle, net::debug_net_error(error)};
  return {error.told, fault, net::debug_net_error(error)};
}

DownloadFailure refused(int status) { return {FailureKind::server_error, DownloadFault::refused, net::status_text(status), status}; }

// The model's own name of a partial file "<name>.part".
std::string display_name(const fs::path& file) {
  std::string name = file.filename().string();
  if (name.size() > 5 && name.ends_with(".part")) name.resize(name.size() - 5);
  return name;
}

// The partial file behind a write buffer: the one place where a model download opens its file for
// writing. Errors are the system's error numbers.
class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { close(); }

  std::optional<int> open(const fs::path& path, bool append) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd_ < 0) return errno;
    buffer_.reserve(write_buffer_size);
    return std::nullopt;
  }
  std::optional<int> write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > write_buffer_size)
      if (auto failed = flush()) return failed;
    if (bytes.size() >= write_buffer_size) return write_all(bytes);
    buffer_.append(bytes);
    return std::nullopt;
  }
  std::optional<int> flush() {
    auto failed = write_all(buffer_);
    buffer_.clear();
    return failed;
  }
  // What was written is on the disk (flushed first).
  std::optional<int> sync() {
    if (::fdatasync(fd_) != 0) return errno;
    return std::nullopt;
  }
  // Closes the file; the error of a close that lost data, once it was synced.
  std::optional<int> close() {
    if (fd_ < 0) return std::nullopt;
    int closed = ::close(fd_);
    fd_ = -1;
    return closed == 0 ? std::nullopt : std::optional(errno);
  }

 private:
  std::optional<int> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return errno;
      if (wrote == 0) return EIO;  // a write that takes nothing would loop for good
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return std::nullopt;
  }
  int fd_ = -1;
  std::string buffer_;
};

// Removes the file and the record of its address: the next attempt starts from nothing.
void discard(const FileDownload& download) {
  platform::remove_file_quietly(download.file);
  forget_partial_download(download.file);
}

// The bytes of an earlier attempt that this one goes on from.
std::uint64_t kept_bytes(const FileDownload& download) {
  if (download.resume != ResumeRule::continue_kept) return 0;
  std::error_code error;
  auto bytes = fs::file_size(download.file, error);
  if (error || bytes == 0) return 0;
  const std::string& listed = download.listed_url.empty() ? download.plan.fetch_url : download.listed_url;
  if (partial_download_continues(download.file, listed, download.plan)) return bytes;
  LOG_INFO(download.log_target, "The partial file {} is not from the address asked now; starting over", download.file.string());
  return 0;
}

// An answer whose body is the file, with where the file goes on from.
struct Answer {
  net::NetResponse response;
  std::uint64_t done = 0;   // the bytes already in the file that the body goes on from
  std::uint64_t total = 0;  // the whole file as announced; 0 when not
};

std::expected<Answer, DownloadFailure> ask(const net::HttpClientPair& clients, const FileDownload& download, std::uint64_t kept) {
  const auto& log = download.log_target;
  if (kept > 0) LOG_INFO(log, "Resuming download from byte {} ({:.1f} MB)", kept, static_cast<double>(kept) / mib);
  auto response = download_with_mirror(clients, download.plan.fetch_url, kept, download.cancel, download.idle);
  if (!response) return std::unexpected(net_failure(DownloadFault::not_sent, response.error()));
  int status = response->status();
  if (status == 416 && kept > 0) {
    // The kept bytes reach the file's end or past it: the next attempt starts over.
    LOG_WARN(log, "The server refused to continue {} from byte {}; the partial file is removed", download.file.string(), kept);
    discard(download);
  }
  if (!response->success()) return std::unexpected(refused(status));

  bool continuing = status == 206 && kept > 0;
  std::uint64_t length = response->content_length().value_or(0);
  if (continuing) LOG_INFO(log, "Server supports resume, {} MB remaining", length >> 20);
  else if (kept > 0) LOG_WARN(log, "Server doesn't support resume, starting fresh download");
  Answer answer{std::move(*response), continuing ? kept : 0, 0};
  if (length > 0) answer.total = length + answer.done;

  // Packed bytes would be written as they came and fail every check after gigabytes.
  if (auto encoding = answer.response.header("content-encoding"); encoding && ascii_lowercase(*encoding) != "identity") {
    discard(download);
    return std::unexpected(DownloadFailure{
        FailureKind::file_damaged, DownloadFault::encoded,
        fmt::format("The server sent the file encoded as \"{}\" although the plain file was asked for", encoding->substr(0, 40))});
  }
  if (download.most_bytes && answer.total > *download.most_bytes) {
    discard(download);
    return std::unexpected(DownloadFailure{FailureKind::file_damaged, DownloadFault::oversized,
                                           fmt::format("{} bytes announced", answer.total)});
  }
  // A file that cannot fit is refused before a byte is written, not gigabytes into the download.
  if (answer.total > answer.done) {
    std::uint64_t still = answer.total - answer.done;
    if (auto space = platform::free_bytes(download.file.parent_path()); space && *space < still)
      return std::unexpected(DownloadFailure{FailureKind::disk_full, DownloadFault::no_space,
                                             fmt::format("Not enough free space for {}: {} MB needed, {} MB free",
                                                         display_name(download.file), still >> 20, *space >> 20)});
  }
  return answer;
}

// Streams the body into the file; what arrived stays in it when the body breaks off.
std::expected<std::uint64_t, DownloadFailure> stream(Answer& answer, PartialFile& file, const FileDownload& download) {
  std::uint64_t done = answer.done;
  auto report = [&] {
    if (download.progress) download.progress({done, answer.total});
  };
  auto keep = [&](DownloadFailure failure) -> std::unexpected<DownloadFailure> {
    (void)file.flush();  // its own failure leaves less kept, nothing worse
    file.close();
    return std::unexpected(std::move(failure));
  };
  report();
  for (;;) {
    auto piece = net::read_body_chunk(answer.response, download.idle);
    if (!piece) return keep(net_failure(DownloadFault::broke_off, piece.error()));
    if (download.cancel.stop_requested()) return keep({FailureKind::unexpected, DownloadFault::cancelled, "cancelled"});
    if (!*piece) return done;
    const std::string& bytes = **piece;
    if (download.most_bytes && done + bytes.size() > *download.most_bytes) {
      file.close();
      discard(download);
      return std::unexpected(DownloadFailure{FailureKind::file_damaged, DownloadFault::oversized,
                                             fmt::format("more than {} bytes sent", *download.most_bytes)});
    }
    if (auto error = file.write(bytes)) {
      file.close();
      return std::unexpected(file_failure(DownloadFault::not_written, *error));
    }
    done += bytes.size();
    report();
  }
}

// The finished file against the caller's look and the plan; a file that fails is removed.
std::expected<void, DownloadFailure> check(const FileDownload& download) {
  if (download.inspect) {
    if (auto refused = download.inspect(download.file)) {
      discard(download);
      refused->fault = DownloadFault::rejected;
      return std::unexpected(std::move(*refused));
    }
  }
  if (download.plan.digest.empty()) return {};
  auto checked = verify_model_download(download.file, download.plan);
  if (checked) return {};
  const std::string& error = checked.error();
  auto bar = error.find('|');
  std::string detail = bar == std::string::npos ? error : error.substr(bar + 1);
  if (error.starts_with("hash_mismatch|")) {
    forget_partial_download(download.file);  // the file itself went with the check
    return std::unexpected(DownloadFailure{FailureKind::digest_mismatch, DownloadFault::mismatch, std::move(detail)});
  }
  return std::unexpected(DownloadFailure{FailureKind::unexpected, DownloadFault::unreadable, std::move(detail)});
}

// What a failure's log line says happened.
std::string_view what_failed(DownloadFault fault) {
  switch (fault) {
    case DownloadFault::not_sent: return "did not start";
    case DownloadFault::refused: return "was refused";
    case DownloadFault::encoded:
    case DownloadFault::oversized: return "was stopped and removed";
    case DownloadFault::no_space: return "has no room";
    case DownloadFault::not_opened:
    case DownloadFault::not_appended:
    case DownloadFault::not_written:
    case DownloadFault::not_synced: return "could not be written";
    case DownloadFault::broke_off: return "broke off";
    case DownloadFault::idle: return "stalled";
    case DownloadFault::cancelled: return "was cancelled";
    case DownloadFault::rejected: return "was refused by its check";
    case DownloadFault::mismatch: return "does not match its digest";
    case DownloadFault::unreadable: return "could not be read back";
  }
  return "failed";
}

std::expected<Downloaded, DownloadFailure> fetch(const net::HttpClientPair& clients, const FileDownload& download) {
  if (download.cancel.stop_requested()) return std::unexpected(DownloadFailure{FailureKind::unexpected, DownloadFault::cancelled, "cancelled"});
  std::uint64_t kept = kept_bytes(download);
  if (download.resume == ResumeRule::continue_kept) remember_partial_download(download.file, download.plan);
  auto answer = TRY(ask(clients, download, kept));

  PartialFile file;
  if (auto error = file.open(download.file, answer.done > 0))
    return std::unexpected(file_failure(answer.done > 0 ? DownloadFault::not_appended : DownloadFault::not_opened, *error));
  auto bytes = TRY(stream(answer, file, download));
  if (auto error = file.flush()) {
    file.close();
    return std::unexpected(file_failure(DownloadFault::not_written, *error));
  }
  if (auto error = file.sync()) {
    file.close();
    return std::unexpected(file_failure(DownloadFault::not_synced, *error));
  }
  if (auto error = file.close()) return std::unexpected(file_failure(DownloadFault::not_synced, *error));
  if (download.cancel.stop_requested()) return std::unexpected(DownloadFailure{FailureKind::unexpected, DownloadFault::cancelled, "cancelled"});
  TRY(check(download));
  // Complete: nothing is left to continue, whatever becomes of the file.
  forget_partial_download(download.file);
  return Downloaded{bytes, answer.total, answer.done};
}

}  // namespace

std::expected<Downloaded, DownloadFailure> download_model_file(const net::HttpClientPair& clients, const FileDownload& download) {
  auto done = fetch(clients, download);
  if (done) return done;
  const auto& failure = done.error();
  std::string detail = failure.fault == DownloadFault::idle && download.idle
                           ? fmt::format("no data arrived for {} ms", download.idle->count())
                           : failure.detail;
  if (failure.fault == DownloadFault::cancelled)
    LOG_INFO(download.log_target, "The download of {} was cancelled", download.file.string());
  else
    LOG_WARN(download.log_target, "The download of {} {}: {}", download.file.string(), what_failed(failure.fault), detail);
  return done;
}

std::string download_failure_text(InterfaceLanguage language, const DownloadFailure& failure) {
  switch (failure.fault) {
    case DownloadFault::mismatch: return told_download_failure(failure, "hash_mismatch|" + failure.detail);
    case DownloadFault::refused:
      return told_download_failure(failure, failure_text(language, FailureKind::server_error, {{"status", std::to_string(failure.status)}}));
    default: return told_download_failure(failure, failure_text(language, failure.kind));
  }
}

std::string told_download_failure(const DownloadFailure& failure, std::string_view text) {
  switch (failure.fault) {
    case DownloadFault::refused: return told_download_failure(failure.kind, text, std::to_string(failure.status));
    case DownloadFault::oversized: return told_download_failure(failure.kind, text, oversized_figures);
    default: return told_download_failure(failure.kind, text);
  }
}

std::string told_download_failure(FailureKind kind, std::string_view text, std::string_view figures) {
  if (auto read = read_failure_text(text); read && read->kind == kind)
    return failure_text_with(kind, read->sentence, figures.empty() ? read->detail : figures);
  return failure_text_with(kind, text, figures);
}

}  // namespace tovrinax::models

// The one road by which a model file comes from the network onto the disk: the built-in language
// models, the whisper models, the speech helper's and the speaker models, and the speed-up pack.
//
//   auto plan = plan_model_download(clients, {.url = url});       // the address and its digest
//   auto done = download_model_file(clients, {.plan = *plan, .file = partial_download_path(target),
//                                            .resume = ResumeRule::start_over});
//   if (!done) ... done.error().kind                                // what the user is told
//
// The file grows under its partial name; the caller puts it in the model's place once its own
// checks passed (`install_checked_download`). Each room keeps the behaviour its download always
// had by what it asks for here: whether the bytes an earlier attempt left are continued, how long
// the server may stay silent, the most the file may be, when a cancel ends it. What went wrong
// comes back as a kind the pages read (a full disk, a broken connection, a server's status) with
// the words of the library or the system beneath for the log.
#pragma once

#include "core/failure.hpp"
#include "models/download_plan.hpp"
#include "net/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrinax::models {

// What becomes of the bytes an earlier attempt left in the partial file.
enum class ResumeRule {
  start_over,     // they are written over from the first byte
  continue_kept,  // they are continued by a range request when they came from the same address (its
                  // record, "<file>.source"); a transfer that breaks off leaves what arrived for the next
};

// How far a download has come: the bytes in the file (an earlier attempt's included) and the whole
// file's size as the server announced it (the kept bytes included); 0 when it announced none.
struct DownloadCount {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// Where a download stopped short of its file.
enum class DownloadFault {
  not_sent,     // the request failed (offline, no connection, cancelled while it was sent)
  refused,      // the server answered with an error status; a refused range removed the kept bytes
  encoded,      // the server sent the file packed although the plain file was asked for; removed
  oversized,    // the server announced or sent more than the file may be; removed
  no_space,     // the disk cannot hold what is still to come
  not_opened,   // the partial file could not be created (or emptied) for writing
  not_appended, // the kept bytes' file could not be opened to go on with it
  not_written,  // a write into it failed
  broke_off,    // the body broke off (the connection, the network switch)
  idle,         // nothing arrived for the idle limit
  cancelled,    // the caller's cancel
  not_synced,   // the file could not be completed on the disk after its last byte
  rejected,     // the caller's own look at the finished file refused it
  mismatch,     // its size or digest is not the published one; removed
  unreadable,   // it could not be read back for its check
};

struct DownloadFailure {
  FailureKind kind = FailureKind::unexpected;  // what the user is told
  DownloadFault fault = DownloadFault::not_sent;
  // The words of the library or the system beneath (for the log and the texts a room words its
  // failures with); the file's name of a mismatch.
  std::string detail;
  int status = 0;        // refused: the server's status
  int error_number = 0;  // not_opened, not_appended, not_written, not_synced: the system's error number
};

struct FileDownload {
  ModelDownloadPlan plan;          // the address, and the digest and size the file is checked against
                                   // (an empty digest: no check here)
  std::filesystem::path file;      // the partial file the bytes go into
  ResumeRule resume = ResumeRule::start_over;
  // The catalogue's own address, for `continue_kept`: bytes kept without a record of their address
  // came from there. Empty: the plan's address.
  std::string listed_url;
  // Nothing arriving for this long ends the download, also before the answer's headers.
  std::optional<std::chrono::milliseconds> idle;
  std::optional<std::uint64_t> most_bytes;  // the most the file may be
  std::stop_token cancel;                   // ends the download at once, also while the server is silent
  // Called once the file is open (with the bytes kept) and after each piece written.
  std::function<void(const DownloadCount&)> progress;
  // The caller's own look at the finished file, before its digest is read; a failure removes it.
  std::function<std::optional<DownloadFailure>(const std::filesystem::path&)> inspect;
  std::string_view log_target = "app_lib::models::downloader";
};

struct Downloaded {
  std::uint64_t bytes = 0;           // the file's size
  std::uint64_t announced = 0;       // the whole file's size as the server announced it; 0 when it did not
  std::uint64_t continued_from = 0;  // the bytes an earlier attempt left that were continued
};

// Fetches `download.plan.fetch_url` into `download.file`, then checks it against the plan. The file
// is flushed to the disk before it is checked; a cancel seen after the last byte still ends the
// download. A file that failed its check, or was refused for its size or packing, is removed (with
// the record of its address); any other failure leaves what arrived in the file. A failure is
// logged under `download.log_target` with the words beneath it. Blocking.
std::expected<Downloaded, DownloadFailure> download_model_file(const net::HttpClientPair& clients,
                                                              const FileDownload& download);

// The failure as a download tells it where its room gives it no words of its own, as it travels
// (`told_download_failure`): the kind's sentence in `language` (a server's status in it),
// "hash_mismatch|<file name>" for a mismatch. (A cancel is no failure the user is told of: its room
// words it.)
std::string download_failure_text(InterfaceLanguage language, const DownloadFailure& failure);

// `text`, the words a room answers a failed download with, as it travels to the pages: with the
// failure's kind before it, and the figures the pages read beside the kind ("serverError:404|…",
// "fileDamaged:oversized|…"). A text that already names the kind keeps its sentence.
std::string told_download_failure(const DownloadFailure& failure, std::string_view text);
// The same for a failure of `kind` that came from no transfer, with the figures `figures`.
std::string told_download_failure(FailureKind kind, std::string_view text, std::string_view figures = {});

// The figures of a file whose server sent more than it may be: the pages say it apart from the
// other damaged files (as `no_checksum_figures` a refused file from the others not offered).
inline constexpr std::string_view oversized_figures = "oversized";

}  // namespace tovrinax::models

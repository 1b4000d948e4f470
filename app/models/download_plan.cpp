/*
 * Decides which address a model download fetches and which digest and size the arrived file must
 * have, then checks the file, installs it and tells whether a partial one may be continued.
 * Planning combines a pin, where there is one, with what the hub answers to a HEAD; the plan it
 * returns carries the address and the digest into the later steps. The order is plan, fetch into
 * the partial path, verify, install: the install hashes nothing itself. What must outlast a run
 * sits on disk, in a ".source" record beside the partial file.
 */
#include "models/download_plan.hpp"

#include "core/log.hpp"
#include "models/downloader.hpp"
#include "models/file_check.hpp"
#include "models/model_hashes.hpp"
#include "models/model_hub.hpp"
#include "platform/paths.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "net/http_client.hpp"
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace tovrinax::models {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view download_plan_log = "app_lib::models::download_plan";

// The parts of a hub file address: prefix, "OWNER/REPO/resolve/", revision, "/FILE".
struct HubFileAddress {
  std::string_view repository;  // "OWNER/REPO"
  std::string_view revision;
  std::string_view file;  // the rest after the revision's slash, query included
};

// Cuts the address at its first four slashes after the prefix. "o/r/resolve/main/model.gguf" is
// cut at 1, 3, 11 and 16, giving "o/r", "main" and "model.gguf". The parts are views into `url`
// and must not outlive it.
std::optional<HubFileAddress> parse_hub_file_address(std::string_view url) {
  if (!url.starts_with(hub_https_prefix)) return std::nullopt;
  std::string_view rest = url.substr(hub_https_prefix.size());
  std::size_t cuts[4];
  std::size_t from = 0;
  for (auto& cut : cuts) {
    cut = rest.find('/', from);
    // A missing slash or an empty part, as in "o//resolve", makes it no hub file address.
    if (cut == std::string_view::npos || cut == from) return std::nullopt;
    from = cut + 1;
  }
  // Further slashes stay in the file part, so a file in a subfolder keeps its path; an address
  // that ends at the revision's slash names no file.
  if (rest.substr(cuts[1] + 1, cuts[2] - cuts[1] - 1) != "resolve" || from >= rest.size()) return std::nullopt;
  return HubFileAddress{rest.substr(0, cuts[1]), rest.substr(cuts[2] + 1, cuts[3] - cuts[2] - 1), rest.substr(from)};
}

bool is_lower_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// The hub names a file of its large-file storage by X-Linked-Etag and X-Linked-Size on its redirect
// to the storage. A hub (or a mirror of it) that answers the file itself names it by ETag and
// Content-Length, which then describe the file and not a redirect; the hub's own clients read
// both forms. A plain git file's ETag is no SHA-256 (40 digits) and stays unpublished.
std::optional<std::string> file_header(const net::NetResponse& answer, std::string_view linked,
                                       std::string_view plain) {
  if (auto header = answer.header(linked)) return header;
  if (answer.status() >= 200 && answer.status() < 300) return answer.header(plain);
  return std::nullopt;
}

// The SHA-256: 64 hexadecimal digits in double quotes (a weak "W/" form too); empty when there is
// none. (Plain texts rather than optional ones: GCC 12 warns falsely about optional strings
// returned through several inlined calls.)
std::string published_sha256(const net::NetResponse& answer) {
  auto header = file_header(answer, "x-linked-etag", "etag");
  if (!header) return {};
  std::string_view value = *header;
  // The weak mark is taken off before the text is lower-cased, because it is matched as a capital
  // W. The quotes are optional below: a bare 64-digit value passes too.
  if (value.starts_with("W/")) value.remove_prefix(2);
  std::string text = ascii_lowercase(trimmed(value));
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return is_lower_hex(text, 64) ? text : std::string();
}

std::optional<std::uint64_t> published_size(const net::NetResponse& answer) {
  auto header = file_header(answer, "x-linked-size", "content-length");
  if (!header) return std::nullopt;
  std::string text = trimmed(*header);
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the sum below cannot overflow. A longer number counts as no size.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t size = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return size;
}

// The 40-digit commit the revision names; empty when there is none.
std::string published_commit(const net::NetResponse& answer) {
  auto header = answer.header("x-repo-commit");
  if (!header) return {};
  std::string text = ascii_lowercase(trimmed(*header));
  return is_lower_hex(text, 40) ? text : std::string();
}

// `why` goes to the log alone; the caller gets the translated text.
ModelDownloadPlanError refusal(InterfaceLanguage language, std::string_view url, std::string_view why) {
  LOG_WARN(download_plan_log, "Not downloading {}: {}", url, why);
  return {ModelDownloadFailure::refused, model_download_refusal(language), {}, 0};
}

fs::path source_record(const fs::path& partial) {
  fs::path record = partial;
  // Appended, not put in place of the extension: "model.gguf.part" is recorded in
  // "model.gguf.part.source".
  record += ".source";
  return record;
}

std::string file_display_name(const fs::path& path) {
  std::string name = path.filename().string();
  // The length test leaves a file named just ".part" its name, rather than an empty one.
  if (name.size() > 5 && name.ends_with(".part")) name.resize(name.size() - 5);
  return name;
}

}  // namespace

std::string model_download_refusal(InterfaceLanguage language) {
  return failure_text_with(FailureKind::not_offered, lookup_message(language, "models.noChecksum"), no_checksum_figures);
}

std::string model_download_plan_failure(InterfaceLanguage language, const ModelDownloadPlanError& error,
                                       std::string_view file) {
  switch (error.kind) {
    // A refusal was logged when it was made, and its text is already in the language of the query.
    case ModelDownloadFailure::refused: return error.text;
    case ModelDownloadFailure::network:
      return net::logged_net_failure(language, download_plan_log, fmt::format("The download of {} did not start", file), error.network);
    case ModelDownloadFailure::status: break;
  }
  return told_download_failure(
      FailureKind::server_error,
      net::logged_status_failure(language, download_plan_log, fmt::format("The download of {} was refused", file), error.status),
      std::to_string(error.status));
}

// True is no promise for a hub file: planning still refuses it when the hub publishes no SHA-256
// and there is no pin.
bool model_download_offered(std::string_view url) {
  return pinned_model_digest(url).has_value() || parse_hub_file_address(url).has_value();
}

std::expected<ModelDownloadPlan, ModelDownloadPlanError> plan_model_download(const net::HttpClientPair& clients,
                                                                             const ModelDownloadQuery& query) {
  std::optional<std::string> pin = query.pinned_digest;
  // The caller's own digest goes before the program's pins, which are looked up only in its
  // absence.
  if (!pin) pin = pinned_model_digest(query.url);
  if (pin) *pin = ascii_lowercase(*pin);
  auto hub = parse_hub_file_address(query.url);
  // Off the hub there is no one to ask, so the pin alone decides, without a request and without a
  // size.
  if (!hub) {
    if (pin) return ModelDownloadPlan{std::string(query.url), *pin, std::nullopt};
    return std::unexpected(refusal(query.language, query.url, "not on the model hub and no digest is pinned"));
  }

  // The linked digest and size stand on the hub's redirect; following it would replace that answer
  // with the storage's.
  auto request = net::prepare_request(clients, "HEAD", query.url).no_redirects();
  if (query.cancel.stop_possible()) request.cancel_with(query.cancel);
  auto answer = net::send_http_request(std::move(request));
  if (!answer) {
    LOG_WARN(download_plan_log, "Could not ask the model hub about {}: {}", query.url, net::debug_net_error(answer.error()));
    return std::unexpected(ModelDownloadPlanError{ModelDownloadFailure::network, {}, answer.error(), 0});
  }
  // A 3xx counts as success here, since the redirect is the expected answer for a large file.
  if (answer->status() < 200 || answer->status() > 399) {
    LOG_WARN(download_plan_log, "The model hub answered {} for {}", answer->status(), query.url);
    return std::unexpected(ModelDownloadPlanError{ModelDownloadFailure::status, {}, {}, answer->status()});
  }

  ModelDownloadPlan plan;
  plan.fetch_url = std::string(query.url);
  // Without a usable commit the catalogue's address stays, and the bytes then follow whatever its
  // revision names.
  if (auto commit = published_commit(*answer); !commit.empty())
    plan.fetch_url = std::string(hub_https_prefix) + std::string(hub->repository) + "/resolve/" + commit + "/" +
                     std::string(hub->file);
  auto sha256 = published_sha256(*answer);
  // A size is believed only beside a published SHA-256, even when a pin gives the digest: a pinned
  // plain file is planned without a size.
  if (!sha256.empty()) plan.size = published_size(*answer);
  // The pin replaces the digest but not the size, so with a pin of 40 digits and a published size
  // of 5000 the file must match both.
  if (pin) {
    plan.digest = *pin;
  } else if (!sha256.empty()) {
    plan.digest = sha256;
  } else {
    return std::unexpected(refusal(query.language, query.url, "the model hub publishes no SHA-256 for it"));
  }
  return plan;
}

std::expected<void, std::string> verify_model_download(const fs::path& path, const ModelDownloadPlan& plan) {
  auto matched = compare_model_file(path, plan.digest, plan.size, file_display_name(path));
  // Only a mismatch condemns the file. A read error ("disk|…") says nothing about its bytes, so
  // the file stays.
  if (matched || !matched.error().starts_with("hash_mismatch|")) return matched;
  std::error_code error;
  fs::remove(path, error);
  // The caller still gets the mismatch when the removal fails, so a leftover file is not reported
  // as good.
  if (error) LOG_WARN(download_plan_log, "could not remove a download with the wrong checksum: {}", error.message());
  return matched;
}

fs::path partial_download_path(const fs::path& target) {
  fs::path partial = target;
  partial += ".part";
  return partial;
}

// Expects a partial file that verify_model_download has passed; the digest recorded at the end is
// taken from the plan, not computed here.
std::expected<void, std::string> install_checked_download(const fs::path& partial, const fs::path& target,
                                                          const ModelDownloadPlan& plan) {
  // The old record goes first: a crash between the two steps must not leave it vouching for the
  // new file.
  forget_file_check(target);
  auto placed = platform::place_written_file(partial, target);
  // `placed` can hold an error while the file does stand in its place. That is logged below and
  // counts as installed; only a file that is not in place fails the call.
  if (!platform::stands_in_place(placed)) {
    const int error = placed.error().error;
    return std::unexpected(told_download_failure(failure_of_errno(error), "disk|" + std::string(std::strerror(error))));
  }
  if (!placed) LOG_WARN(download_plan_log, "{}; the download is kept", placed.error().text);
  // The source record goes only after the move, so that a failed placement leaves the partial file
  // continuable.
  forget_partial_download(partial);
  record_file_check(target, plan.digest);
  return {};
}

bool partial_download_continues(const fs::path& partial, std::string_view catalogue_url, const ModelDownloadPlan& plan) {
  auto source = platform::read_whole_file(source_record(partial));
  // No readable record: the bytes count as the catalogue's, which fit only a plan that fetches
  // that very address and not one moved to a commit.
  if (!source) return plan.fetch_url == catalogue_url;
  // With a record the catalogue's address no longer matters. The comparison is byte for byte, so
  // the record must hold the address without a line break.
  return *source == plan.fetch_url;
}

void remember_partial_download(const fs::path& partial, const ModelDownloadPlan& plan) {
  // Truncating replaces the address of an earlier attempt; appending would leave two and match
  // neither.
  std::ofstream out(source_record(partial), std::ios::binary | std::ios::trunc);
  out << plan.fetch_url;
  // Closed before the test, so that a write failing only at the flush is noticed too.
  out.close();
  if (!out) LOG_WARN(download_plan_log, "Could not note where {} comes from", partial.string());
}

void forget_partial_download(const fs::path& partial) {
  std::error_code error;
  // A record that is not there is no error, so this may be called twice; other errors are dropped.
  fs::remove(source_record(partial), error);
}

bool is_unfinished_download(const fs::path& file) {
  std::error_code error;
  // Goes by the record alone and does not look at `file` itself; an error while looking counts as
  // no.
  return fs::is_regular_file(source_record(file), error);
}

}  // namespace tovrinax::models

// What a model download fetches and what the file must be once it has arrived: the one answer for
// every model download of the program (the built-in language models and the translation model, the
// whisper models, the speech helper's models, the speaker models).
//
//   auto plan = plan_model_download(clients, {.url = row.url});
//   if (!plan) ...                      // refused (the text says why), the network, the hub's status
//   ... GET plan->fetch_url into the file ...
//   if (auto checked = verify_model_download(path, *plan); !checked) ... checked.error()
//
// A pinned digest decides where one exists. A file on the model hub without one is checked against
// the SHA-256 and the size the hub publishes for it, asked with a HEAD of its address that does not
// follow the redirect to the storage, and is taken from the commit the hub names, so that a resumed
// download stays on the same bytes even when the repository moves on meanwhile. A file whose digest
// cannot be known is refused: it could never be checked.
#pragma once

#include "net/http_client.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrinax::models {

// The figures beside the kind of a refusal's text, "notOffered:noChecksum|<reason in the interface
// language>": the pages know by them that no checksum could check the file, and by the kind that
// trying again cannot help.
inline constexpr std::string_view no_checksum_figures = "noChecksum";

struct ModelDownloadQuery {
  std::string_view url;  // the catalogue's download address
  // A digest the caller's own catalogue carries for the file; absent: the program's pins for `url`.
  std::optional<std::string> pinned_digest;
  std::stop_token cancel;  // abandons the question to the hub
  InterfaceLanguage language = InterfaceLanguage::zh_tw;  // of the refusal's text
};

struct ModelDownloadPlan {
  std::string fetch_url;  // the address to fetch: the hub's commit in place of the revision, else `url`
  std::string digest;     // lower-case hexadecimal: 64 digits for a SHA-256, 40 for a SHA-1 (a pin)
  std::optional<std::uint64_t> size;  // the size the hub publishes for the file
};

enum class ModelDownloadFailure {
  refused,  // no digest can be known; `text` is the refusal
  network,  // the HEAD failed: offline, no connection, cancelled; `network` says how
  status,   // the hub answered the HEAD with `status` (neither 2xx nor 3xx)
};

struct ModelDownloadPlanError {
  ModelDownloadFailure kind = ModelDownloadFailure::refused;
  std::string text;
  net::NetError network;
  int status = 0;
};

// The text of a refusal: "notOffered:noChecksum|" and the reason in `language`.
std::string model_download_refusal(InterfaceLanguage language);

// What a download answers when its plan failed, in `language`: the refusal as it is, the network's
// failure, or the hub's status ("serverError:<status>|…"; the name of the model file, `file`, goes
// to the log).
std::string model_download_plan_failure(InterfaceLanguage language, const ModelDownloadPlanError& error,
                                       std::string_view file);

// Whether the program offers the file at `url` for download at all, asking no one: a pinned
// address, or a file on the model hub (whether the hub publishes its digest is learnt when it is
// downloaded).
bool model_download_offered(std::string_view url);

// What to fetch and what to check for `query.url`. A pinned file off the hub, or one that is not a
// hub file address, is fetched as it is with its pin; a hub file address
// ("https://huggingface.co/OWNER/REPO/resolve/REVISION/FILE") is asked about first, also when it is
// pinned (the pin then decides the digest, and the size the hub publishes must match too).
// Blocking: one HEAD on the caller's clients at most.
std::expected<ModelDownloadPlan, ModelDownloadPlanError> plan_model_download(const net::HttpClientPair& clients,
                                                                             const ModelDownloadQuery& query);

// Checks a downloaded file against its plan: the size first, when one is published, then the
// digest (SHA-1 for 40 digits, SHA-256 for 64). Errors:
//   "disk|<I/O error>"          the file cannot be read;
//   "hash_mismatch|<file name>" the size or the digest differs; the file has been removed.
// The name is the model file's: a partial file "<name>.part" is reported as <name>.
// Blocking (hashing a file of several gigabytes takes a while).
std::expected<void, std::string> verify_model_download(const std::filesystem::path& path, const ModelDownloadPlan& plan);

// The file a download of `target` grows in: "<target>.part" beside it. The model's own name is
// taken only by a file that passed its checks.
std::filesystem::path partial_download_path(const std::filesystem::path& target);

// Puts a checked partial file in its model's place and records the check beside it (so the next
// look at the file need not read it again). Error: "<kind>|disk|<I/O error>", the kind the system's
// error tells.
std::expected<void, std::string> install_checked_download(const std::filesystem::path& partial,
                                                          const std::filesystem::path& target,
                                                          const ModelDownloadPlan& plan);

// A partial file that a later download continues remembers, in "<file>.source" beside it, the
// address its bytes came from. A continuation is made only from that same address; a partial file
// from another commit starts over rather than mixing the bytes of two. A partial file without a
// record came from the catalogue's address itself (as every download did before the hub's commits
// were followed).
bool partial_download_continues(const std::filesystem::path& partial, std::string_view catalogue_url,
                                const ModelDownloadPlan& plan);
// Records the plan's address for `partial`; a record that cannot be written is logged.
void remember_partial_download(const std::filesystem::path& partial, const ModelDownloadPlan& plan);
// Removes the record, once the file is complete or gone.
void forget_partial_download(const std::filesystem::path& partial);
// Whether `file` is a download still to be continued: its record is beside it.
bool is_unfinished_download(const std::filesystem::path& file);

}  // namespace tovrinax::models

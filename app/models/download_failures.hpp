// The last failure of each model file's download, kept by the back end until the next attempt,
// so that a page reloaded or opened in another window still says why a file is missing and offers
// what helps. Files are named as the pages' download queue names them: "speech:tiny",
// "summary:gemma4:e2b", "translation:hymt2:1.8b". A failure is kept as the text the download
// failed with ("<code>|<sentence>" where it has a kind) and listed as a command answers it: its
// sentence, and the kind and its figures beside it.
#pragma once

#include "records/record.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::models {

struct DownloadFailures {
  static constexpr std::string_view state_name = "DownloadFailures";
  std::mutex mutex;
  std::map<std::string, std::string> failures;  // file -> the text its last download failed with
};

struct KeptFailure {
  std::string key;
  std::string error;                  // the sentence, or the whole text of a failure without a kind
  std::optional<std::string> kind;    // the kind's code ("connectionLost", "serverError", …)
  std::optional<std::string> detail;  // the figures the kind carries (a server's status, …)
};
constexpr auto record_layout(std::type_identity<KeptFailure>) {
  return record<KeptFailure>("KeptDownloadFailure", field<&KeptFailure::key>("key"), field<&KeptFailure::error>("error"),
                             field<&KeptFailure::kind>("kind"), field<&KeptFailure::detail>("detail"));
}

// The queue's name of a built-in language model: the translation model's own, the others a summary's.
std::string builtin_model_download_key(std::string_view id);

void note_download_failure(App& app, const std::string& key, std::string text);
// A new attempt, or a file that arrived: its last failure is no longer told.
void note_download_attempt(App& app, const std::string& key);
std::vector<KeptFailure> kept_download_failures(App& app);

}  // namespace tovrinax::models

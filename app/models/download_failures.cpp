/*
 * Keeps one failure text per download key in a map shared through the app's state, under its
 * mutex: a failure overwrites the entry, an attempt erases it, and the listing splits the stored
 * text into sentence, kind and detail.
 */
#include "models/download_failures.hpp"

#include "builtin_catalogue/builtin_catalogue.hpp"
#include "core/app.hpp"
#include "records/failure_kind.hpp"

namespace tovrinax::models {

std::string builtin_model_download_key(std::string_view id) {
  // The prefix goes by this one comparison: an id that is not the translation model's, even an
  // unknown one, becomes "summary:".
  return std::string(id == translation_model_id ? "translation:" : "summary:") + std::string(id);
}

void note_download_failure(App& app, const std::string& key, std::string text) {
  auto kept = app.state().get_or_make<DownloadFailures>();
  std::lock_guard lock(kept->mutex);
  kept->failures[key] = std::move(text);
}

void note_download_attempt(App& app, const std::string& key) {
  auto kept = app.state().get_or_make<DownloadFailures>();
  std::lock_guard lock(kept->mutex);
  kept->failures.erase(key);
}

std::vector<KeptFailure> kept_download_failures(App& app) {
  auto kept = app.state().get_or_make<DownloadFailures>();
  std::lock_guard lock(kept->mutex);
  std::vector<KeptFailure> list;
  for (const auto& [key, error] : kept->failures) {
    auto said = said_failure(error);
    list.push_back({key, std::move(said.sentence), std::move(said.kind), std::move(said.detail)});
  }
  return list;
}

}  // namespace tovrinax::models

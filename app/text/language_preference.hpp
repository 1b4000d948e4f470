// The transcription language the user chose in the pages ("auto", "auto-translate" or a language
// code). Kept in memory only, in the App: the pages hold their own copy and send it at every start.
#pragma once

#include "records/unicode_case.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {

class App;

// The languages the user's meetings are spoken in, as the first run and the settings chose them
// (the main language, then the further ones), for choices that look past the one language a
// recording is set to, such as the language a summary's translation is offered in. Kept in memory
// only, like the preference: the pages send it at every start and whenever it changes; empty
// until then. At most `max_meeting_languages` codes, each a language tag of letters, digits and
// "-" (at most 16 characters); anything else is left out.
inline constexpr std::size_t max_meeting_languages = 6;

// The App's copy of both choices (its state object), shared with the work that reads them later.
class LanguagePreference {
 public:
  // "auto-translate" until the pages have sent a choice.
  std::string language() const;
  std::vector<std::string> meeting_languages() const;
  // How the library's search folds letter case for this user: by Turkish rules (I and ı, İ and i)
  // when the main language of the user's meetings is Turkish or Azerbaijani (the transcription
  // language chosen in the pages, while the pages have sent no meeting languages), else neutrally.
  CaseRules search_case_rules() const;

  // Stores the text exactly as received.
  void set_language(std::string language);
  void set_meeting_languages(const std::vector<std::string>& languages);

 private:
  mutable std::mutex mutex_;
  std::string language_ = "auto-translate";
  std::vector<std::string> meeting_languages_;
};

std::shared_ptr<LanguagePreference> language_preference_of(App& app);

std::optional<std::string> get_language_preference(App& app);
// When the language is Taiwan Chinese, the Traditional Chinese converter is prepared on the blocking
// pool, so its first use does not wait for its dictionaries.
void set_language_preference(App& app, std::string language);
std::vector<std::string> get_meeting_languages(App& app);
void set_meeting_languages(App& app, const std::vector<std::string>& languages);
CaseRules search_case_rules(App& app);

}  // namespace tovrinax

/*
 * Holds the two language choices in the App's state and answers questions about them. The free
 * functions at the end fetch the shared LanguagePreference object from the App and forward to it.
 * Its one mutex guards both fields, and readers get copies, so nothing refers to guarded data
 * after the lock is released.
 */
#include "text/language_preference.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "text/chinese.hpp"

#include <cctype>
#include <string_view>

namespace tovrinax {
namespace {

// Counts bytes, so 16 characters pass and 17 fail; "zh-TW" passes, while "zh_TW" fails on its
// underscore.
bool is_language_tag(std::string_view code) {
  if (code.empty() || code.size() > 16) return false;
  // The cast matters: std::isalnum is undefined for a negative char, which a non-ASCII byte can
  // be.
  for (char c : code)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

}  // namespace

std::string LanguagePreference::language() const {
  std::lock_guard lock(mutex_);
  return language_;
}

std::vector<std::string> LanguagePreference::meeting_languages() const {
  std::lock_guard lock(mutex_);
  return meeting_languages_;
}

CaseRules LanguagePreference::search_case_rules() const {
  std::string main;
  {
    // Locks directly because the mutex is not recursive: calling language() while holding it would
    // deadlock.
    std::lock_guard lock(mutex_);
    main = meeting_languages_.empty() ? language_ : meeting_languages_.front();
  }
  // The added "-" makes "tr-TR" match "tr" but keeps out longer codes that merely begin with the
  // same letters.
  const auto turkic = [&](std::string_view code) { return main == code || main.starts_with(std::string(code) + "-"); };
  return turkic("tr") || turkic("az") ? CaseRules::turkish : CaseRules::neutral;
}

void LanguagePreference::set_language(std::string language) {
  std::lock_guard lock(mutex_);
  LOG_INFO("app_lib", "Setting language preference to: {}", language);
  language_ = std::move(language);
}

void LanguagePreference::set_meeting_languages(const std::vector<std::string>& languages) {
  std::vector<std::string> kept;
  // The limit counts kept codes, so a refused one uses up no place; duplicates stay.
  for (const auto& code : languages)
    if (kept.size() < max_meeting_languages && is_language_tag(code)) kept.push_back(code);
  std::lock_guard lock(mutex_);
  meeting_languages_ = std::move(kept);
}

std::shared_ptr<LanguagePreference> language_preference_of(App& app) {
  return app.state().get_or_make<LanguagePreference>();
}

std::optional<std::string> get_language_preference(App& app) { return language_preference_of(app)->language(); }

void set_language_preference(App& app, std::string language) {
  // Must be worked out before the next line moves the string away.
  bool taiwan = is_zh_tw_language(language);
  language_preference_of(app)->set_language(std::move(language));
  if (taiwan) app.runtime().spawn_blocking([] { prepare_traditional_chinese_converter(); });
}

std::vector<std::string> get_meeting_languages(App& app) { return language_preference_of(app)->meeting_languages(); }

void set_meeting_languages(App& app, const std::vector<std::string>& languages) {
  language_preference_of(app)->set_meeting_languages(languages);
}

CaseRules search_case_rules(App& app) { return language_preference_of(app)->search_case_rules(); }

}  // namespace tovrinax

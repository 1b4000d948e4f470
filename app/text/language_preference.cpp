#include "text/language_preference.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "text/chinese.hpp"

#include <cctype>
#include <mutex>
#include <string_view>

namespace tovrinax {
namespace {
std::mutex preference_mutex;
std::string& preference() {
  static std::string value = "auto-translate";
  return value;
}
std::vector<std::string>& meeting_languages() {
  static std::vector<std::string> value;
  return value;
}

bool is_language_tag(std::string_view code) {
  if (code.empty() || code.size() > 16) return false;
  for (char c : code)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}
}  // namespace

std::optional<std::string> get_language_preference() {
  std::lock_guard lock(preference_mutex);
  return preference();
}

void set_language_preference(App& app, std::string language) {
  bool taiwan = false;
  {
    std::lock_guard lock(preference_mutex);
    LOG_INFO("app_lib", "Setting language preference to: {}", language);
    taiwan = is_zh_tw_language(language);
    preference() = std::move(language);
  }
  if (taiwan) app.runtime().spawn_blocking([] { prepare_traditional_chinese_converter(); });
}

std::vector<std::string> get_meeting_languages() {
  std::lock_guard lock(preference_mutex);
  return meeting_languages();
}

void set_meeting_languages(const std::vector<std::string>& languages) {
  std::vector<std::string> kept;
  for (const auto& code : languages)
    if (kept.size() < max_meeting_languages && is_language_tag(code)) kept.push_back(code);
  std::lock_guard lock(preference_mutex);
  meeting_languages() = std::move(kept);
}

CaseRules search_case_rules() {
  std::string main;
  {
    std::lock_guard lock(preference_mutex);
    main = meeting_languages().empty() ? preference() : meeting_languages().front();
  }
  const auto turkic = [&](std::string_view code) { return main == code || main.starts_with(std::string(code) + "-"); };
  return turkic("tr") || turkic("az") ? CaseRules::turkish : CaseRules::neutral;
}

}  // namespace tovrinax

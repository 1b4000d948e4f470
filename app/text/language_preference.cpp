#include "text/language_preference.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "text/chinese.hpp"

#include <mutex>

namespace tovrinax {
namespace {
std::mutex preference_mutex;
std::string& preference() {
  static std::string value = "auto-translate";
  return value;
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

}  // namespace tovrinax

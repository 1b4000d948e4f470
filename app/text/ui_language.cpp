/*
 * Turns language tags into interface languages and keeps the chosen one in the App's state and on
 * disk. Tags from the pages, the saved file and the system's locale pass through the same prefix
 * matching, so they end as one of the ten languages. Start-up reads the saved code or else the
 * locale; a later change updates the state first, then the file, the tray and the window title.
 */
#include "text/ui_language.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/kept_file.hpp"
#include "core/or_fail.hpp"
#include "platform/paths.hpp"
#include "platform/desktop/windows.hpp"
#include "records/text_basics.hpp"
#include "text/language_tag.hpp"
#include "text/settings_file.hpp"

#include <atomic>
#include <cstdlib>
#include <iterator>

namespace tovrinax {
namespace {

// Indexed by the enum's value, so the order must follow InterfaceLanguage: value 3 gives "zh-CN".
// The dictionary lookup also compares these codes with those of the embedded locales.
constexpr std::string_view interface_codes[interface_language_count] = {"zh-TW", "en", "fr", "zh-CN", "es",
                                                                        "pt-BR", "ja",  "de", "ko",    "hi"};

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes)
    if (text.starts_with(prefix)) return true;
  return false;
}

void request_tray_refresh(App& app) {
  // Both checks are needed: the state may hold no TrayRefresh, and calling an empty std::function
  // throws.
  auto tray = app.state().try_get<TrayRefresh>();
  if (tray && tray->refresh_tray_menu) tray->refresh_tray_menu();
}

}  // namespace

std::string_view interface_language_code(InterfaceLanguage language) {
  auto index = static_cast<std::size_t>(language);
  return interface_codes[index < interface_language_count ? index : 0];
}

InterfaceLanguage normalize_interface_language(std::string_view tag) {
  std::string text = fold_language_tag(tag);
  // Chinese needs more than its first two letters. A folded tag of "zh-sg" gives zh_cn, while "zh"
  // or "zh-hk" matches none of the three prefixes and gives zh_tw.
  if (text.starts_with("zh"))
    return starts_with_any(text, {"zh-cn", "zh-hans", "zh-sg"}) ? InterfaceLanguage::zh_cn : InterfaceLanguage::zh_tw;
  static constexpr std::pair<std::string_view, InterfaceLanguage> prefixes[] = {
      {"fr", InterfaceLanguage::fr}, {"es", InterfaceLanguage::es}, {"pt", InterfaceLanguage::pt_br},
      {"ja", InterfaceLanguage::ja}, {"de", InterfaceLanguage::de}, {"ko", InterfaceLanguage::ko},
      {"hi", InterfaceLanguage::hi}};
  for (const auto& [prefix, language] : prefixes)
    if (text.starts_with(prefix)) return language;
  return InterfaceLanguage::en;
}

UiLanguage catalogue_language(InterfaceLanguage language) {
  switch (language) {
    case InterfaceLanguage::zh_tw:
      return UiLanguage::zh_tw;
    case InterfaceLanguage::fr:
      return UiLanguage::fr;
    case InterfaceLanguage::zh_cn:
      return UiLanguage::zh_cn;
    default:
      break;
  }
  // Reached by the languages without a case above: `es` (4) is in range and gives English, while a
  // stray value such as 12 gives Traditional Chinese.
  return static_cast<std::size_t>(language) < interface_language_count ? UiLanguage::en : UiLanguage::zh_tw;
}

InterfaceLanguage to_interface_language(UiLanguage language) {
  auto value = static_cast<std::uint8_t>(language);
  return value <= static_cast<std::uint8_t>(UiLanguage::zh_cn) ? static_cast<InterfaceLanguage>(value) : InterfaceLanguage::zh_tw;
}

UiLanguage normalize_ui_language(std::string_view tag) { return catalogue_language(normalize_interface_language(tag)); }

bool is_chinese(UiLanguage language) { return language == UiLanguage::zh_tw || language == UiLanguage::zh_cn; }

std::string_view main_window_title(UiLanguage language) {
  return is_chinese(language) ? "Mirola AI Assistant 澄岫" : "Mirola AI Assistant";
}

InterfaceLanguage system_interface_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset. With LC_ALL empty and LANG set to "fr_FR.UTF-8", the
    // search goes on to LANG; the first variable with a value decides, even if its language is not
    // among the ten.
    if (!value || !*value) continue;
    std::string_view tag(value);
    // The prefix with its dot catches forms such as "C.UTF-8".
    if (tag == "C" || tag == "POSIX" || tag.starts_with("C.")) return InterfaceLanguage::en;
    return normalize_interface_language(tag);
  }
  return InterfaceLanguage::en;
}

InterfaceLanguage InterfaceLanguageSetting::get() const {
  // Relaxed order is enough because the byte stands alone: no other data is published through it.
  std::uint8_t value = value_.load(std::memory_order_relaxed);
  return value < interface_language_count ? static_cast<InterfaceLanguage>(value) : InterfaceLanguage::zh_tw;
}

void InterfaceLanguageSetting::set(InterfaceLanguage language) {
  value_.store(static_cast<std::uint8_t>(language), std::memory_order_relaxed);
}

InterfaceLanguage interface_language(const App& app) {
  auto setting = app.state().try_get<InterfaceLanguageSetting>();
  // A read creates no state object; a temporary setting supplies the default instead.
  return setting ? setting->get() : InterfaceLanguageSetting().get();
}

UiLanguage catalogue_language(const App& app) { return catalogue_language(interface_language(app)); }

void set_interface_language(App& app, InterfaceLanguage language) {
  app.state().get_or_make<InterfaceLanguageSetting>()->set(language);
}

InterfaceLanguage read_ui_language(const std::filesystem::path& config_dir) {
  auto code = text_files::read_language_file(config_dir / ui_language_file_name);
  return code ? normalize_interface_language(*code) : system_interface_language();
}

void load_ui_language(App& app) {
  // Without a data folder nothing is set, not even the system's language.
  if (auto dir = app.data_dir()) set_interface_language(app, read_ui_language(*dir));
}

void apply_ui_language(App& app, std::string_view language) {
  InterfaceLanguage chosen = normalize_interface_language(language);
  // Must be read before the new value is set, or the comparison below would find no change and the
  // tray would keep its old menu.
  InterfaceLanguage previous = interface_language(app);
  set_interface_language(app, chosen);
  // The language stays changed in memory even when it cannot be saved; the next start then
  // uses what was saved before.
  if (auto dir = app.data_dir())
    text_files::write_language_file(*dir / ui_language_file_name, interface_language_code(chosen));
  // Comes after the new value is set, so a menu rebuilt here can already read it. The title below
  // is set even when the language did not change.
  if (chosen != previous) request_tray_refresh(app);
  if (auto main = app.windows().get_window("main"))
    (void)main->set_title(std::string(main_window_title(catalogue_language(chosen))));
}

std::optional<std::string> store_ui_language_choice(const std::filesystem::path& config_dir,
                                                    const std::optional<std::string>& choice) {
  const auto file = config_dir / ui_language_choice_file_name;
  if (choice) {
    if (*choice == "system") {
      std::error_code ignored;
      // The error_code overload reports failure without throwing, and a file that does not exist
      // is no error. If the removal fails, the read below still answers the old choice.
      std::filesystem::remove(file, ignored);
    } else {
      std::error_code error;
      std::filesystem::create_directories(config_dir, error);
      if (error) throw CommandError(error.message());
      or_fail(write_file_kept(file, *choice));
    }
  }
  // Reading the file back makes the answer what is really stored. Surrounding spaces are dropped
  // from the answer only, and a file holding nothing but whitespace counts as no choice.
  auto content = platform::read_whole_file(file);
  if (!content) return std::nullopt;
  auto trimmed = trim_whitespace(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tovrinax

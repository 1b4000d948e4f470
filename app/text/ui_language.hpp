// The back end's interface language: the App's value that decides the language of the texts the
// back end writes itself (messages, tray, window title), kept in step with the pages through
// `ui_language_set` and saved in "ui_language.json".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;

// The byte values are stored and compared as such; any other value reads as zh_tw.
enum class UiLanguage : std::uint8_t { zh_tw = 0, en = 1, fr = 2, zh_cn = 3 };

// The ten interface languages of the pages. The first four share UiLanguage's values. The back
// end's own texts (the message catalogue) and the names the pages' dictionaries hold (the tray,
// dialog titles) follow all ten; a few texts with tables of their own that take a UiLanguage
// exist in its four only, and read English in the six others.
enum class InterfaceLanguage : std::uint8_t { zh_tw = 0, en = 1, fr = 2, zh_cn = 3, es = 4, pt_br = 5, ja = 6, de = 7, ko = 8, hi = 9 };
inline constexpr std::size_t interface_language_count = 10;

inline constexpr std::string_view ui_language_file_name = "ui_language.json";
inline constexpr std::string_view ui_language_choice_file_name = "ui_language_choice.txt";

// A language tag of the pages (or any tag) to one of the four back-end languages; the six other
// interface languages of the pages, and tags of languages the program has no texts for, read as
// English. Chinese without a Simplified region or script reads as Traditional.
UiLanguage normalize_ui_language(std::string_view tag);

// "zh-TW", "en", "fr", "zh-CN", "es", "pt-BR", "ja", "de", "ko" or "hi": the pages' codes.
std::string_view interface_language_code(InterfaceLanguage language);
// A tag to one of the ten interface languages by its first letters; English when none fits.
InterfaceLanguage normalize_interface_language(std::string_view tag);
// The four-language value for an interface language (English for the six others), for the texts
// kept in tables of their own in four languages; and back, a value beyond the four reading as
// Traditional Chinese.
UiLanguage catalogue_language(InterfaceLanguage language);
InterfaceLanguage to_interface_language(UiLanguage language);
bool is_chinese(UiLanguage language);

// The App's interface language, a state object of this room. Read without a lock from any thread:
// a reader sees the old or the new value. An App that never loaded one reads Traditional Chinese.
class InterfaceLanguageSetting {
 public:
  static constexpr std::string_view state_name = "InterfaceLanguageSetting";
  InterfaceLanguage get() const;
  void set(InterfaceLanguage language);

 private:
  std::atomic<std::uint8_t> value_{0};
};

// The language of the App's own texts, and the four-language value for the texts kept in tables of
// their own (English for the six others).
InterfaceLanguage interface_language(const App& app);
UiLanguage catalogue_language(const App& app);
void set_interface_language(App& app, InterfaceLanguage language);

// "Mirola AI Assistant 澄岫" for the Chinese languages, "Mirola AI Assistant" otherwise.
std::string_view main_window_title(UiLanguage language);

// The interface language the system's locale asks for (LC_ALL, LC_MESSAGES, LANG in that
// order, "C" and "POSIX" read as English).
InterfaceLanguage system_interface_language();

// Start-up: adopts the saved language; a missing or damaged file leaves the system's language,
// silently. `read_ui_language` is what a folder's file asks for.
void load_ui_language(App& app);
InterfaceLanguage read_ui_language(const std::filesystem::path& config_dir);

// How the tray, a room above this one, rebuilds its menu: start-up places one in the App's state and
// `ui_language_set` asks for it when the language changed. Without one there is no tray to rebuild.
struct TrayRefresh {
  std::function<void()> refresh_tray_menu;
};

// The command `ui_language_set`: sets, saves the interface language's code (file errors
// ignored), refreshes the tray on a change and retitles the main window.
void apply_ui_language(App& app, std::string_view language);

// The command `ui_language_choice`: "system" deletes the stored choice, another text is stored
// as given, null only reads; answers what is stored afterwards. Throws CommandError with the
// system's text when the folder or file cannot be written.
std::optional<std::string> store_ui_language_choice(const std::filesystem::path& config_dir,
                                                    const std::optional<std::string>& choice);

}  // namespace tovrinax

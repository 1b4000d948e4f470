#include "text/ui_language.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "platform/paths.hpp"
#include "platform/windows.hpp"
#include "records/text_basics.hpp"
#include "text/settings_file.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

namespace tovrinax {
namespace {

// Written and read as a single byte without a lock: a reader sees the old or the new value.
std::atomic<std::uint8_t> current_language{0};

std::mutex tray_refresh_mutex;
std::function<void()> tray_refresh;

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes)
    if (text.starts_with(prefix)) return true;
  return false;
}

void request_tray_refresh() {
  std::function<void()> request;
  {
    std::lock_guard lock(tray_refresh_mutex);
    request = tray_refresh;
  }
  if (request) request();
}

}  // namespace

std::string_view ui_language_code(UiLanguage language) {
  switch (language) {
    case UiLanguage::en:
      return "en";
    case UiLanguage::fr:
      return "fr";
    case UiLanguage::zh_cn:
      return "zh-CN";
    case UiLanguage::zh_tw:
      break;
  }
  return "zh-TW";
}

UiLanguage normalize_ui_language(std::string_view tag) {
  std::string text = ascii_lowercase(trim_whitespace(tag));
  for (char& c : text)
    if (c == '_') c = '-';
  if (text.size() < 2) return UiLanguage::zh_tw;
  // The back end has no texts of its own for these and speaks English in them.
  if (starts_with_any(text, {"en", "es", "pt", "ja", "de", "ko", "hi"})) return UiLanguage::en;
  if (text.starts_with("fr")) return UiLanguage::fr;
  if (starts_with_any(text, {"zh-cn", "zh-hans", "zh-sg"})) return UiLanguage::zh_cn;
  return UiLanguage::zh_tw;
}

UiLanguage current_ui_language() {
  std::uint8_t value = current_language.load(std::memory_order_relaxed);
  return value <= 3 ? static_cast<UiLanguage>(value) : UiLanguage::zh_tw;
}

void set_current_ui_language(UiLanguage language) {
  current_language.store(static_cast<std::uint8_t>(language), std::memory_order_relaxed);
}

std::string_view main_window_title(UiLanguage language) {
  return language == UiLanguage::zh_tw || language == UiLanguage::zh_cn ? "Mirola AI Assistant 澄岫"
                                                                         : "Mirola AI Assistant";
}

void load_ui_language_from(const std::filesystem::path& config_dir) {
  if (auto code = text_files::read_language_file(config_dir / ui_language_file_name))
    set_current_ui_language(normalize_ui_language(*code));
}

void load_ui_language(const App& app) {
  if (auto dir = app.data_dir()) load_ui_language_from(*dir);
}

void set_tray_refresh_request(std::function<void()> request) {
  std::lock_guard lock(tray_refresh_mutex);
  tray_refresh = std::move(request);
}

void apply_ui_language(App& app, std::string_view language) {
  UiLanguage chosen = normalize_ui_language(language);
  UiLanguage previous = current_ui_language();
  set_current_ui_language(chosen);
  // The language stays changed in memory even when it cannot be saved; the next start then
  // uses what was saved before.
  if (auto dir = app.data_dir())
    text_files::write_language_file(*dir / ui_language_file_name, ui_language_code(chosen));
  if (chosen != previous) request_tray_refresh();
  if (auto main = app.windows().get_window("main")) (void)main->set_title(std::string(main_window_title(chosen)));
}

std::optional<std::string> store_ui_language_choice(const std::filesystem::path& config_dir,
                                                    const std::optional<std::string>& choice) {
  const auto file = config_dir / ui_language_choice_file_name;
  if (choice) {
    if (*choice == "system") {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    } else {
      std::error_code error;
      std::filesystem::create_directories(config_dir, error);
      if (error) throw CommandError(error.message());
      if (auto written = platform::write_file_atomic(file, *choice); !written) throw CommandError(written.error());
    }
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content(std::istreambuf_iterator<char>(in), {});
  auto trimmed = trim_whitespace(content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tovrinax

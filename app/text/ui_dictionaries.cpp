/*
 * Answers interface text lookups from maps parsed out of the embedded locale sources. A lookup
 * turns the language into a slot index, fills that slot once by running the language's source
 * through the line parser, and then searches the map. `ui_text` chains two such lookups, so an
 * English map is built only when English is asked for or another language lacks a key.
 */
#include "text/ui_dictionaries.hpp"

#include "records/json.hpp"
#include "records/text_basics.hpp"
#include "text/embedded_locales.hpp"

#include <array>
#include <mutex>

namespace tovrinax {
namespace {

std::string_view source_of(InterfaceLanguage language) {
  std::string_view code = interface_language_code(language);
  for (const auto& locale : embedded_locale_sources())
    if (locale.language == code) return locale.source;
  return {};
}

}  // namespace

UiDictionary parse_locale_source(std::string_view source) {
  UiDictionary dictionary;
  std::size_t from = 0;
  // `from` moves past `end` on each pass, so the loop ends even without a final newline: for the
  // source "a", `end` is 1 and `from` becomes 2, beyond the size.
  while (from <= source.size()) {
    auto end = source.find('\n', from);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = trim_whitespace(source.substr(from, end - from));
    from = end + 1;
    if (!line.starts_with('\'')) continue;
    line.remove_prefix(1);
    auto cut = line.find("': ");
    if (cut == std::string_view::npos) continue;
    std::string_view value = line.substr(cut + 3);
    while (value.ends_with(',')) value.remove_suffix(1);
    try {
      Json parsed = parse_json(value);
      if (!parsed.is_string()) continue;
      dictionary.insert_or_assign(std::string(line.substr(0, cut)), parsed.get<std::string>());
    } catch (const RecordError&) {
      // Single quotes, a trailing comment, a value continued on the next line: not an entry.
    }
  }
  return dictionary;
}

std::optional<std::string> lookup_ui_text(InterfaceLanguage language, std::string_view key) {
  static std::array<std::once_flag, interface_language_count> built;
  static std::array<UiDictionary, interface_language_count> dictionaries;
  auto index = static_cast<std::size_t>(language);
  if (index >= dictionaries.size()) index = 0;
  // The flag makes concurrent first callers wait for one build. Afterwards the map is only read,
  // so the search below needs no lock.
  std::call_once(built[index],
                 [&] { dictionaries[index] = parse_locale_source(source_of(static_cast<InterfaceLanguage>(index))); });
  const auto& dictionary = dictionaries[index];
  auto found = dictionary.find(std::string(key));
  if (found == dictionary.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> lookup_ui_text(UiLanguage language, std::string_view key) {
  auto value = static_cast<std::uint8_t>(language);
  return lookup_ui_text(static_cast<InterfaceLanguage>(value <= 3 ? value : 0), key);
}

std::string ui_text(InterfaceLanguage language, std::string_view key) {
  if (auto text = lookup_ui_text(language, key)) return *text;
  if (auto text = lookup_ui_text(InterfaceLanguage::en, key)) return *text;
  return std::string(key);
}

}  // namespace tovrinax

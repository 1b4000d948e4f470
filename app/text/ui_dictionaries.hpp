// The interface dictionaries as the back end reads them: the web UI's dictionary sources of the
// ten interface languages, built in, each parsed into a key-to-text map on first use. The tray,
// dialog titles, names and the speaker labels take their texts from them so that they match the
// pages' wording in every interface language.
#pragma once

#include "text/ui_language.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tovrinax {

using UiDictionary = std::unordered_map<std::string, std::string>;

// Reads one entry a line: the key in single quotes, ": ", a JSON string and trailing commas.
// Lines of any other form are skipped; a later entry replaces an earlier one of the same key.
UiDictionary parse_locale_source(std::string_view source);

// The text of `key` in the language's dictionary, with no fallback to another language.
std::optional<std::string> lookup_ui_text(InterfaceLanguage language, std::string_view key);
std::optional<std::string> lookup_ui_text(UiLanguage language, std::string_view key);

// The text of `key` in the language, else in English, else the key itself.
std::string ui_text(InterfaceLanguage language, std::string_view key);

}  // namespace tovrinax

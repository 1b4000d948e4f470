// The message catalogue's tables, for the lookup and the checks that walk them. They are made at
// build time from catalogue/CODE.json, one file per language (README.md gives their rules).
#pragma once

#include "text/ui_language.hpp"

#include <span>
#include <string_view>

namespace tovrinax {

struct MessageEntry {
  std::string_view key;
  std::string_view zh_tw;
  std::string_view en;
  const char* fr;     // null (a fault the language check refuses): French shows the English text
  const char* zh_cn;  // null: Simplified Chinese shows the Traditional text converted
};

std::span<const MessageEntry> message_catalogue();

// One entry's text in one of the six interface languages the entries hold no field for.
struct MessageTranslation {
  std::string_view key;
  std::string_view text;
};

// The catalogue in Spanish, Brazilian Portuguese, Japanese, German, Korean or Hindi, one text a
// key, in the entries' key order; empty for the four languages the entries hold. A key a
// language lacks shows its English text.
std::span<const MessageTranslation> message_translations(InterfaceLanguage language);

}  // namespace tovrinax

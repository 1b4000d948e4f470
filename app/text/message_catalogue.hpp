// The message catalogue's table, for the lookup and the checks that walk it.
#pragma once

#include "text/ui_language.hpp"

#include <span>
#include <string_view>

namespace tovrinax {

struct MessageEntry {
  std::string_view key;
  std::string_view zh_tw;
  std::string_view en;
  const char* fr;     // null: French shows the English text
  const char* zh_cn;  // null: Simplified Chinese shows the Traditional text converted
};

std::span<const MessageEntry> message_catalogue();

// One entry's text in one of the six interface languages the entries hold no field for.
struct MessageTranslation {
  std::string_view key;
  std::string_view text;
};

// The catalogue in Spanish, Brazilian Portuguese, Japanese, German, Korean or Hindi, one text a
// key, each kept in its own file (message_catalogue_CODE.cpp); empty for the four languages the
// entries hold. A key a language lacks shows its English text.
std::span<const MessageTranslation> message_translations(InterfaceLanguage language);
std::span<const MessageTranslation> spanish_messages();
std::span<const MessageTranslation> brazilian_portuguese_messages();
std::span<const MessageTranslation> japanese_messages();
std::span<const MessageTranslation> german_messages();
std::span<const MessageTranslation> korean_messages();
std::span<const MessageTranslation> hindi_messages();

}  // namespace tovrinax

/*
 * Chooses the translation table for an interface language, and gives an empty span for the four
 * languages whose texts sit in the catalogue entries.
 */
#include "text/message_catalogue.hpp"

namespace tovrinax {

std::span<const MessageTranslation> message_translations(InterfaceLanguage language) {
  switch (language) {
    case InterfaceLanguage::es:
      return spanish_messages();
    case InterfaceLanguage::pt_br:
      return brazilian_portuguese_messages();
    case InterfaceLanguage::ja:
      return japanese_messages();
    case InterfaceLanguage::de:
      return german_messages();
    case InterfaceLanguage::ko:
      return korean_messages();
    case InterfaceLanguage::hi:
      return hindi_messages();
    // Listed without a default, so compilers that check switches can warn about a new language.
    case InterfaceLanguage::zh_tw:
    case InterfaceLanguage::en:
    case InterfaceLanguage::fr:
    case InterfaceLanguage::zh_cn:
      break;
  }
  return {};
}

}  // namespace tovrinax

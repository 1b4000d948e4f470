#include "text/messages.hpp"

#include "text/chinese.hpp"
#include "text/message_catalogue.hpp"
#include "text/replace_all.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace tovrinax {
namespace {

struct Indexed {
  std::unordered_map<std::string_view, std::size_t> by_key;
  // The converted Simplified text of each entry without its own, made on first use.
  std::unique_ptr<std::once_flag[]> converted_once;
  std::unique_ptr<std::string[]> converted;
};

Indexed& indexed() {
  static Indexed* table = [] {
    auto* made = new Indexed;
    auto catalogue = message_catalogue();
    for (std::size_t k = 0; k < catalogue.size(); ++k) made->by_key.emplace(catalogue[k].key, k);
    made->converted_once = std::make_unique<std::once_flag[]>(catalogue.size());
    made->converted = std::make_unique<std::string[]>(catalogue.size());
    return made;
  }();
  return *table;
}

std::string_view simplified_text(std::size_t index) {
  const auto& entry = message_catalogue()[index];
  if (entry.zh_cn) return entry.zh_cn;
  auto& table = indexed();
  std::call_once(table.converted_once[index], [&] { table.converted[index] = convert_to_simplified_chinese(entry.zh_tw); });
  return table.converted[index];
}

std::string_view text_for(std::size_t index, UiLanguage language) {
  const auto& entry = message_catalogue()[index];
  switch (language) {
    case UiLanguage::en:
      return entry.en;
    case UiLanguage::fr:
      return entry.fr ? std::string_view(entry.fr) : entry.en;
    case UiLanguage::zh_cn:
      return simplified_text(index);
    case UiLanguage::zh_tw:
      break;
  }
  return entry.zh_tw;
}

}  // namespace

std::string fill_message_placeholders(std::string_view text, const MessagePlaceholders& placeholders) {
  std::string result(text);
  for (const auto& [name, value] : placeholders) result = replace_all(result, "{" + name + "}", value);
  return result;
}

std::string lookup_message(UiLanguage language, std::string_view key, const MessagePlaceholders& placeholders) {
  const auto& by_key = indexed().by_key;
  auto found = by_key.find(key);
  if (found == by_key.end()) return std::string(key);
  return fill_message_placeholders(text_for(found->second, language), placeholders);
}

std::string lookup_message_current_language(std::string_view key, const MessagePlaceholders& placeholders) {
  return lookup_message(current_ui_language(), key, placeholders);
}

std::string message_text(std::string_view key) { return lookup_message_current_language(key); }

std::vector<std::string_view> message_keys() {
  std::vector<std::string_view> keys;
  for (const auto& entry : message_catalogue()) keys.push_back(entry.key);
  return keys;
}

}  // namespace tovrinax

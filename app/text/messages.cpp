#include "text/messages.hpp"

#include "text/chinese.hpp"
#include "text/failure.hpp"
#include "text/message_catalogue.hpp"
#include "text/numbers.hpp"
#include "records/json.hpp"
#include "text/replace_all.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tovrinax {
namespace {

constexpr InterfaceLanguage translated_languages[] = {InterfaceLanguage::es, InterfaceLanguage::pt_br, InterfaceLanguage::ja,
                                                      InterfaceLanguage::de, InterfaceLanguage::ko, InterfaceLanguage::hi};

struct Indexed {
  std::unordered_map<std::string_view, std::size_t> by_key;
  // For each interface language beyond the entries' four, each entry's text there (empty: none).
  std::vector<std::string_view> translated[interface_language_count];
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
    for (auto language : translated_languages) {
      auto& texts = made->translated[static_cast<std::size_t>(language)];
      texts.resize(catalogue.size());
      for (const auto& translation : message_translations(language))
        if (auto found = made->by_key.find(translation.key); found != made->by_key.end()) texts[found->second] = translation.text;
    }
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

std::string_view text_for(std::size_t index, InterfaceLanguage language) {
  const auto& entry = message_catalogue()[index];
  switch (language) {
    case InterfaceLanguage::en:
      return entry.en;
    case InterfaceLanguage::fr:
      return entry.fr ? std::string_view(entry.fr) : entry.en;
    case InterfaceLanguage::zh_cn:
      return simplified_text(index);
    case InterfaceLanguage::zh_tw:
      return entry.zh_tw;
    case InterfaceLanguage::es:
    case InterfaceLanguage::pt_br:
    case InterfaceLanguage::ja:
    case InterfaceLanguage::de:
    case InterfaceLanguage::ko:
    case InterfaceLanguage::hi:
      break;
  }
  auto translated = indexed().translated[static_cast<std::size_t>(language)][index];
  return translated.empty() ? entry.en : translated;
}

// French, Brazilian Portuguese and Hindi say 0 in the singular too.
bool zero_is_singular(InterfaceLanguage language) {
  return language == InterfaceLanguage::fr || language == InterfaceLanguage::pt_br || language == InterfaceLanguage::hi;
}

// The form of a text with plural forms that the value "n" asks for: the singular for 1, and for 0
// in the languages that say so; the plural for any other count or a value that is no count, and the text
// whole when it has no forms or no "n" is given.
std::string_view plural_form(std::string_view text, InterfaceLanguage language, const MessagePlaceholders& placeholders,
                             const MessagePlaceholders& texts) {
  auto bar = text.find('|');
  if (bar == std::string_view::npos) return text;
  auto is_count = [](const auto& pair) { return pair.first == "n"; };
  auto given = std::find_if(placeholders.begin(), placeholders.end(), is_count);
  auto in_texts = std::find_if(texts.begin(), texts.end(), is_count);
  if (given == placeholders.end() && in_texts == texts.end()) return text;
  long long count = -1;
  const auto& value = given != placeholders.end() ? given->second : in_texts->second;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  const bool whole = error == std::errc() && end == value.data() + value.size();
  const bool singular = whole && (count == 1 || (count == 0 && zero_is_singular(language)));
  return singular ? text.substr(0, bar) : text.substr(bar + 1);
}

}  // namespace

std::string fill_message_placeholders(std::string_view text, const MessagePlaceholders& placeholders) {
  std::string result(text);
  for (const auto& [name, value] : placeholders) result = replace_all(result, "{" + name + "}", value);
  return result;
}

std::string lookup_message(UiLanguage language, std::string_view key, const MessagePlaceholders& placeholders,
                           const MessagePlaceholders& texts) {
  return lookup_message(to_interface_language(language), key, placeholders, texts);
}

std::string lookup_message(InterfaceLanguage language, std::string_view key, const MessagePlaceholders& placeholders,
                           const MessagePlaceholders& texts) {
  const auto& by_key = indexed().by_key;
  auto found = by_key.find(key);
  if (found == by_key.end()) return std::string(key);
  const auto form = plural_form(text_for(found->second, language), language, placeholders, texts);
  return replace_placeholders_at_once(fill_message_placeholders(form, placeholders), texts);
}

std::string app_text(const App& app, std::string_view key, const MessagePlaceholders& placeholders,
                     const MessagePlaceholders& texts) {
  return lookup_message(interface_language(app), key, placeholders, texts);
}

namespace {

constexpr std::string_view stored_marker = "messages";

std::string render_part(InterfaceLanguage language, const Json& part);

// A value kept in a stored message: a stored message of its own reads in the same language; a
// failure as it travels ("refused|…") gives its sentence without its code, said again in this
// language when it is its kind's own sentence in any language; any other value stays as it is.
std::string worded_value(InterfaceLanguage language, const std::string& value) {
  auto failure = read_failure_text(value);
  if (!failure) return render_stored_message(language, value);
  if (failure->detail.empty())
    for (std::size_t i = 0; i < interface_language_count; ++i)
      if (failure_sentence(static_cast<InterfaceLanguage>(i), failure->kind) == failure->sentence)
        return failure_sentence(language, failure->kind);
  return std::string(failure->sentence);
}

Json pairs_json(const MessagePlaceholders& values) {
  Json out = Json::array();
  for (const auto& [name, value] : values) out.push_back(Json::array({name, value}));
  return out;
}

// The pairs of a stored part's field ("values", "texts"), each value worded in `language`.
MessagePlaceholders worded_pairs(InterfaceLanguage language, const Json& part, std::string_view field) {
  MessagePlaceholders values;
  if (auto found = part.find(field); found != part.end() && found->is_array())
    for (const auto& pair : *found)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
        values.emplace_back(pair[0].get<std::string>(), worded_value(language, pair[1].get<std::string>()));
  return values;
}

std::string render_part(InterfaceLanguage language, const Json& part) {
  if (!part.is_object() || !part.contains("key") || !part["key"].is_string()) return {};
  MessagePlaceholders values;
  if (auto found = part.find("counts"); found != part.end() && found->is_array())
    for (const auto& pair : *found)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_number_unsigned())
        values.emplace_back(pair[0].get<std::string>(), written_number(language, pair[1].get<std::uint64_t>()));
  for (auto& pair : worded_pairs(language, part, "values")) values.push_back(std::move(pair));
  auto texts = worded_pairs(language, part, "texts");
  if (auto found = part.find("lists"); found != part.end() && found->is_array())
    for (const auto& pair : *found) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_array()) continue;
      std::vector<std::string> items;
      for (const auto& item : pair[1])
        if (item.is_string()) items.push_back(item.get<std::string>());
      texts.emplace_back(pair[0].get<std::string>(), join_list(language, items));
    }
  return lookup_message(language, part["key"].get<std::string>(), values, texts);
}

}  // namespace

std::string stored_message(const std::vector<MessagePart>& parts) {
  Json list = Json::array();
  for (const auto& part : parts) {
    Json entry = {{"key", part.key}};
    if (!part.counts.empty()) {
      Json counts = Json::array();
      for (const auto& [name, count] : part.counts) counts.push_back(Json::array({name, count}));
      entry["counts"] = std::move(counts);
    }
    if (!part.values.empty()) entry["values"] = pairs_json(part.values);
    if (!part.texts.empty()) entry["texts"] = pairs_json(part.texts);
    if (!part.lists.empty()) {
      Json lists = Json::array();
      for (const auto& [name, items] : part.lists) lists.push_back(Json::array({name, items}));
      entry["lists"] = std::move(lists);
    }
    list.push_back(std::move(entry));
  }
  return write_json(Json{{std::string(stored_marker), std::move(list)}});
}

std::string render_stored_message(UiLanguage language, std::string_view stored) {
  return render_stored_message(to_interface_language(language), stored);
}

std::string render_stored_message(InterfaceLanguage language, std::string_view stored) {
  if (!stored.starts_with("{\"messages\":")) return std::string(stored);
  Json parsed;
  try {
    parsed = parse_json(stored);
  } catch (const RecordError&) {
    return std::string(stored);
  }
  auto found = parsed.find(stored_marker);
  if (found == parsed.end() || !found->is_array()) return std::string(stored);
  std::string out;
  for (const auto& part : *found) {
    auto text = render_part(language, part);
    if (text.empty()) continue;
    if (!out.empty()) out += part_separator(language);
    out += text;
  }
  return out;
}

std::string list_separator(InterfaceLanguage language) { return lookup_message(language, "text.listSeparator"); }
std::string part_separator(InterfaceLanguage language) { return lookup_message(language, "text.partSeparator"); }

std::string with_detail(InterfaceLanguage language, std::string_view text, std::string_view detail) {
  return lookup_message(language, "text.detail", {}, {{"text", std::string(text)}, {"detail", std::string(detail)}});
}

std::string decimal_text(InterfaceLanguage language, double value, int digits) {
  return replace_all(fmt::format("{:.{}f}", value, std::max(digits, 0)), ".", lookup_message(language, "text.decimalSeparator"));
}

std::string join_list(UiLanguage language, const std::vector<std::string>& items) {
  return join_list(to_interface_language(language), items);
}

std::string join_list(InterfaceLanguage language, const std::vector<std::string>& items) {
  std::string out;
  const std::string separator = items.size() > 1 ? lookup_message(language, "text.listSeparator") : std::string();
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) out += separator;
    out += items[k];
  }
  return out;
}

namespace {

// A catalogue text cut at its placeholders: literal pieces and the names between them.
struct FormPiece {
  bool placeholder;
  std::string_view text;  // the literal, or the name
};

std::vector<FormPiece> form_pieces(std::string_view form) {
  std::vector<FormPiece> pieces;
  std::size_t at = 0;
  while (at < form.size()) {
    auto open = form.find('{', at);
    auto close = open == std::string_view::npos ? open : form.find('}', open);
    if (close == std::string_view::npos) {
      pieces.push_back({false, form.substr(at)});
      break;
    }
    if (open > at) pieces.push_back({false, form.substr(at, open - at)});
    pieces.push_back({true, form.substr(open + 1, close - open - 1)});
    at = close + 1;
  }
  return pieces;
}

// How much of a form is words of its own: a form that is mostly its values ("{text} ({detail})")
// would take any text for one of its own.
std::size_t own_letters(const std::vector<FormPiece>& pieces) {
  std::size_t count = 0;
  for (const auto& piece : pieces)
    if (!piece.placeholder)
      for (unsigned char c : piece.text)
        if (c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++count;
  return count;
}

// The values that make the pieces from `k` on read `text`; a value is never empty, and a name met
// twice takes the same value.
bool read_values(const std::vector<FormPiece>& pieces, std::size_t k, std::string_view text, MessagePlaceholders& values) {
  if (k == pieces.size()) return text.empty();
  const auto& piece = pieces[k];
  if (!piece.placeholder) return text.starts_with(piece.text) && read_values(pieces, k + 1, text.substr(piece.text.size()), values);
  const std::string name(piece.text);
  for (const auto& [known, value] : values)
    if (known == name) return text.starts_with(value) && read_values(pieces, k + 1, text.substr(value.size()), values);
  auto take = [&](std::size_t length) {
    values.emplace_back(name, std::string(text.substr(0, length)));
    if (read_values(pieces, k + 1, text.substr(length), values)) return true;
    values.pop_back();
    return false;
  };
  if (k + 1 == pieces.size()) return !text.empty() && take(text.size());
  // The value ends where the next words of the form begin.
  if (const auto& next = pieces[k + 1]; !next.placeholder) {
    for (auto at = text.find(next.text, 1); at != std::string_view::npos; at = text.find(next.text, at + 1))
      if (take(at)) return true;
    return false;
  }
  for (std::size_t length = 1; length <= text.size(); ++length)
    if (take(length)) return true;
  return false;
}

// The kind whose own sentence `text` is in `language` (one without values); nothing for another text.
std::optional<FailureKind> kind_of_sentence(InterfaceLanguage language, std::string_view text) {
  for (int k = 0; k <= static_cast<int>(FailureKind::unexpected); ++k) {
    const auto kind = static_cast<FailureKind>(k);
    if (failure_sentence(language, kind) == text) return kind;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> stored_form_of(InterfaceLanguage language, std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto catalogue = message_catalogue();
  for (const auto& entry : catalogue) {
    auto worded = lookup_message(language, entry.key);
    if (worded == text && worded.find('{') == std::string::npos) return stored_message({{.key = std::string(entry.key)}});
  }
  // A text with values: the form with the most words of its own that reads it, each value kept
  // the same way in its turn (a value may be a catalogue text itself).
  std::optional<MessagePart> best;
  std::size_t best_letters = 0;
  for (std::size_t index = 0; index < catalogue.size(); ++index) {
    const std::string_view whole = text_for(index, language);
    if (whole.find('{') == std::string_view::npos) continue;
    for (std::size_t start = 0; start <= whole.size();) {
      const auto bar = std::min(whole.find('|', start), whole.size());
      const auto pieces = form_pieces(whole.substr(start, bar - start));
      const auto letters = own_letters(pieces);
      MessagePlaceholders values;
      if (letters >= 3 && letters > best_letters && read_values(pieces, 0, text, values)) {
        // Each value is read from the text as it stands, so none is filled into another.
        best = MessagePart{.key = std::string(catalogue[index].key), .texts = std::move(values)};
        best_letters = letters;
      }
      start = bar + 1;
    }
  }
  if (!best) return std::nullopt;
  for (auto& [name, value] : best->texts) {
    if (auto kept = stored_form_of(language, value)) {
      value = std::move(*kept);
    } else if (auto kind = kind_of_sentence(language, value)) {
      // Kept with its kind, so the sentence is said again in the language it is shown in.
      value = failure_text(language, *kind);
    }
  }
  return stored_message({std::move(*best)});
}

std::vector<std::string_view> message_keys() {
  std::vector<std::string_view> keys;
  for (const auto& entry : message_catalogue()) keys.push_back(entry.key);
  return keys;
}

}  // namespace tovrinax

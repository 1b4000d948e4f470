/*
 * Turns speaker keys into labels in the interface language. speaker_display_name prefers the name
 * a speaker was given, then the label localize_speaker_label derives from the key's form. Speakers
 * left with the same generic label are numbered among themselves.
 */
#include "talk_stats/speaker_names.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "text/replace_all.hpp"
#include "text/ui_dictionaries.hpp"

#include <algorithm>
#include <limits>

namespace tovrinax::talk_stats {
namespace {

// False for empty text, so "system:" gets the generic label and not one with an empty number.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string label_text(InterfaceLanguage language, std::string_view key) { return lookup_ui_text(language, key).value_or(""); }

bool named(const std::optional<std::string>& name) { return name && !meeting_search::is_blank(*name); }

}  // namespace

std::string numbered_speaker_label(InterfaceLanguage language, std::string_view number) {
  return replace_all(label_text(language, "speakerLib.x1"), "{n}", number);
}

std::string localize_speaker_label(InterfaceLanguage language, std::string_view key, const std::optional<std::string>& my_name) {
  if (key.size() > 8 && key.starts_with("Speaker ") && all_digits(key.substr(8)))
    return numbered_speaker_label(language, key.substr(8));
  // These keys count from 0, so "speaker_0" becomes number 1. The largest value is excluded
  // because adding 1 would wrap to 0.
  if (key.size() > 8 && equal_ignoring_ascii_case(key.substr(0, 8), "speaker_") && all_digits(key.substr(8))) {
    auto number = parse_unsigned(key.substr(8));
    if (number && *number < std::numeric_limits<std::uint64_t>::max())
      return numbered_speaker_label(language, std::to_string(*number + 1));
  }
  // The number is used as it stands, whatever precedes the colon: "system:3" and "mic:3" both give
  // 3.
  if (auto colon = key.find(':'); colon != std::string_view::npos) {
    auto rest = key.substr(colon + 1);
    return all_digits(rest) ? numbered_speaker_label(language, rest) : label_text(language, "speakerLib.x4");
  }
  if (key == "system") return label_text(language, "speakerLib.x3");
  if (key == "mic") return named(my_name) ? std::string(trim_whitespace(*my_name)) : label_text(language, "speakerLib.x2");
  return label_text(language, "speakerLib.x4");
}

std::string speaker_display_name(InterfaceLanguage language, std::string_view key, const std::vector<SpeakerName>& speakers,
                                 const std::optional<std::string>& my_name) {
  auto own = std::find_if(speakers.begin(), speakers.end(), [&](const SpeakerName& s) { return s.first == key; });
  if (own != speakers.end() && named(own->second)) return std::string(trim_whitespace(*own->second));
  auto label = localize_speaker_label(language, key, my_name);
  // "unknown" fits none of the key forms, so this yields the generic label to compare with.
  auto generic = localize_speaker_label(language, "unknown", std::nullopt);
  if (label != generic) return label;
  std::vector<std::string> plain;
  for (const auto& [other, name] : speakers)
    if (!named(name) && localize_speaker_label(language, other, my_name) == generic) plain.push_back(other);
  // Sorting makes the numbers independent of the list's order: unnamed "b" and "a" become 2 and 1.
  std::sort(plain.begin(), plain.end());
  plain.erase(std::unique(plain.begin(), plain.end()), plain.end());
  auto at = std::find(plain.begin(), plain.end(), key);
  // A lone generic speaker, or a key not in the list, stays unnumbered.
  if (plain.size() < 2 || at == plain.end()) return label;
  return numbered_speaker_label(language, std::to_string(at - plain.begin() + 1));
}

}  // namespace tovrinax::talk_stats

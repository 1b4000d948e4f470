/*
 * Checks the labels given to speaker keys, first for a key alone and then for a key within a
 * meeting's speaker list. A table drives the first test through localize_speaker_label, while the
 * second calls speaker_display_name against one shared list. Both compare whole strings, so a
 * changed translation or numbering rule shows up here.
 */
#include "talk_stats/speaker_names.hpp"

#include <gtest/gtest.h>

namespace tovrinax::talk_stats {
namespace {

TEST(SpeakerLabels, DefaultLabelOfEachKeyForm) {
  struct Case {
    InterfaceLanguage language;
    std::string key;
    std::optional<std::string> my_name;
    std::string label;
  };
  // Number forms differ: "Speaker 03" stays as written, while "speaker_4" counts from zero and
  // becomes "Speaker 5". Digits after a colon are kept whatever the prefix, and a number too large
  // to read falls back to the generic word.
  const std::vector<Case> cases = {
      {InterfaceLanguage::en, "Speaker 03", std::nullopt, "Speaker 03"},
      {InterfaceLanguage::en, "speaker_4", std::nullopt, "Speaker 5"},
      {InterfaceLanguage::en, "SPEAKER_04", std::nullopt, "Speaker 5"},
      {InterfaceLanguage::en, "SPEAKER_99999999999999999999", std::nullopt, "Speaker"},
      {InterfaceLanguage::en, "Speaker ", std::nullopt, "Speaker"},
      {InterfaceLanguage::en, "Speaker 1a", std::nullopt, "Speaker"},
      {InterfaceLanguage::en, "mic", std::string("  Dana "), "Dana"},
      {InterfaceLanguage::en, "mic", std::string("  "), "Me"},
      {InterfaceLanguage::zh_tw, "mic", std::nullopt, "我"},
      {InterfaceLanguage::zh_tw, "system", std::nullopt, "對方"},
      {InterfaceLanguage::en, "System", std::nullopt, "Speaker"},
      {InterfaceLanguage::en, "mic:", std::nullopt, "Speaker"},
      {InterfaceLanguage::en, "mic:unknown", std::nullopt, "Speaker"},
      {InterfaceLanguage::en, "x:12", std::nullopt, "Speaker 12"},
      {InterfaceLanguage::fr, "system:2", std::nullopt, "Locuteur 2"},
      {InterfaceLanguage::de, "system:2", std::nullopt, "Sprecher 2"},
      {InterfaceLanguage::ja, "system", std::nullopt, "相手"},
      {InterfaceLanguage::hi, "mic", std::nullopt, "मैं"},
  };
  // The key is added to the failure message because all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(localize_speaker_label(c.language, c.key, c.my_name), c.label) << c.key;
}

TEST(SpeakerLabels, DisplayNamePrefersTheGivenNameAndNumbersGenericSpeakers) {
  // The blank name on "unknown" counts as no name, so two speakers here are generic.
  std::vector<SpeakerName> speakers = {{"unknown:a", std::nullopt}, {"unknown", std::string("  ")}, {"mic", std::nullopt},
                                       {"system:1", std::string(" Bea ")}};
  EXPECT_EQ(speaker_display_name(InterfaceLanguage::en, "system:1", speakers, std::nullopt), "Bea");
  // Numbers do not follow list order: "unknown" stands second yet gets 1, and "unknown:a" gets 2.
  // Speakers with a label of their own use up no number.
  EXPECT_EQ(speaker_display_name(InterfaceLanguage::en, "unknown", speakers, std::nullopt), "Speaker 1");
  EXPECT_EQ(speaker_display_name(InterfaceLanguage::en, "unknown:a", speakers, std::nullopt), "Speaker 2");
  EXPECT_EQ(speaker_display_name(InterfaceLanguage::en, "mic", speakers, std::nullopt), "Me");
  // A single generic speaker, or a key missing from the list, keeps the generic word.
  EXPECT_EQ(speaker_display_name(InterfaceLanguage::en, "unknown", {{"unknown", std::nullopt}}, std::nullopt), "Speaker");
  EXPECT_EQ(speaker_display_name(InterfaceLanguage::en, "other", speakers, std::nullopt), "Speaker");
}

}  // namespace
}  // namespace tovrinax::talk_stats

/*
 * Checks the dictionary parser on a handmade source and on the built-in ones, then the lookups
 * with and without fallback. The lookup tests expect real wording from the built-in dictionaries,
 * so changing one of those texts there means changing it here.
 */
#include "text/ui_dictionaries.hpp"

#include "text/embedded_locales.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

TEST(LocaleSource, reads_one_double_quoted_entry_a_line) {
  const auto dictionary = parse_locale_source(
      "// comment\n"
      "const messages: Record<string, string> = {\n"
      "  'tray.quit': \"Quitter\",\r\n"
      "  'tray.open': 'Ouvrir',\n"
      "  'many.commas': \"kept\",,,\n"
      "  'with.comment': \"x\", // note\n"
      "  'escaped': \"\\u00e9 \\\"q\\\"\",\n"
      "  'number': 3,\n"
      "  'cut': here': \"y\",\n"
      "  'twice': \"first\",\n"
      "  'twice': \"second\",\n"
      "  'continued': \"a\n"
      "  b\",\n"
      "};\n"
      "export default messages;\n");
  // Five keys are absent: 'tray.open' and 'number' have no JSON string as value, 'with.comment'
  // has text after it, 'continued' does not close on its line, and 'cut' ends at its first "': ",
  // leaving a value that starts with `here`.
  const UiDictionary expected = {
      {"tray.quit", "Quitter"}, {"many.commas", "kept"}, {"escaped", "é \"q\""}, {"twice", "second"}};
  EXPECT_EQ(dictionary, expected);
}

TEST(LocaleSource, the_built_in_sources_read_whole) {
  // Every entry line of the ten built-in dictionaries is readable, and they hold the same keys.
  std::optional<std::size_t> reference;
  for (const auto& locale : embedded_locale_sources()) {
    std::size_t entry_lines = 0;
    for (std::size_t from = 0, end; from < locale.source.size(); from = end + 1) {
      end = locale.source.find('\n', from);
      if (end == std::string_view::npos) end = locale.source.size();
      // Counts entries from the raw text, without the parser. A skipped line or a repeated key
      // would leave the map smaller than this count.
      if (locale.source.substr(from, end - from).starts_with("  '")) ++entry_lines;
    }
    const auto dictionary = parse_locale_source(locale.source);
    EXPECT_EQ(dictionary.size(), entry_lines) << locale.language;
    EXPECT_GT(dictionary.size(), 80u) << locale.language;
    // The first locale sets the size that the others must equal.
    if (!reference) reference = dictionary.size();
    EXPECT_EQ(dictionary.size(), *reference) << locale.language;
  }
  EXPECT_EQ(embedded_locale_sources().size(), interface_language_count);
}

TEST(UiDictionaries, looks_up_a_language_without_falling_back) {
  EXPECT_EQ(lookup_ui_text(UiLanguage::fr, "tray.quit"), "Quitter");
  EXPECT_EQ(lookup_ui_text(UiLanguage::zh_cn, "tray.quit"), "结束");
  EXPECT_EQ(lookup_ui_text(UiLanguage::en, "tray.quit"), "Quit");
  EXPECT_EQ(lookup_ui_text(UiLanguage::zh_tw, "speakerLib.x1"), "說話者 {n}");
  EXPECT_EQ(lookup_ui_text(UiLanguage::fr, "speakerLib.x3"), "Autres");
  // English lacks the key too, and the lookup answers nothing instead of the key.
  EXPECT_EQ(lookup_ui_text(UiLanguage::en, "no.suchKey"), std::nullopt);
  EXPECT_EQ(lookup_ui_text(InterfaceLanguage::de, "tray.quit"), "Beenden");
  EXPECT_EQ(lookup_ui_text(InterfaceLanguage::ja, "speakerLib.x2"), "自分");
}

TEST(UiDictionaries, a_text_falls_back_to_english_then_to_the_key) {
  EXPECT_EQ(ui_text(InterfaceLanguage::de, "tray.quit"), "Beenden");
  // Misses in German, then in English, so the key comes back.
  EXPECT_EQ(ui_text(InterfaceLanguage::de, "no.suchKey"), "no.suchKey");
}

}  // namespace
}  // namespace tovrinax

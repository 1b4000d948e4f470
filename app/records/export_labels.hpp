// The fixed labels of exported documents in the ten interface languages. The table's key is the
// Traditional Chinese label, which is also the text in that language.
#pragma once

#include <string>
#include <string_view>

namespace tovrinax {

// In the order of the interface languages' values.
enum class ExportLanguage { traditional_chinese, english, french, simplified_chinese, spanish, portuguese, japanese, german, korean, hindi };

// The label for `key` in `language`; a key missing from the table is used unchanged.
std::string_view export_label(std::string_view key, ExportLanguage language);

struct TranslatedExportLabel {
  std::string label;  // "[" + label + "] "
  std::string line;   // "title (detail)", or "title（detail）" in Chinese and Japanese
};

TranslatedExportLabel translate_export_label(std::string_view key, std::string_view title, std::string_view detail,
                                             ExportLanguage language);

}  // namespace tovrinax

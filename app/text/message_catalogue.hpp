// The message catalogue's table, for the lookup and the checks that walk it.
#pragma once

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

}  // namespace tovrinax

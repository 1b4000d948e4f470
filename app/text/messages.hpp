// The back end's message catalogue: the texts it shows the user itself (errors of commands,
// notifications, status lines), by dotted key and interface language. Compiled in; no state.
#pragma once

#include "text/ui_language.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax {

using MessagePlaceholders = std::vector<std::pair<std::string, std::string>>;

// The text of `key` in `language` with its placeholders filled. French without its own text
// shows English, Simplified Chinese without its own text shows the Traditional text converted to
// Simplified (the values filled in stay as given), and an unknown key comes back as itself,
// unfilled.
std::string lookup_message(UiLanguage language, std::string_view key, const MessagePlaceholders& placeholders = {});

// Replaces every "{name}" of each pair in list order; the result of one pair is the input of the next.
std::string fill_message_placeholders(std::string_view text, const MessagePlaceholders& placeholders);

// The same in the current interface language.
std::string lookup_message_current_language(std::string_view key, const MessagePlaceholders& placeholders = {});
std::string message_text(std::string_view key);

// Every key of the catalogue, for checks that walk it.
std::vector<std::string_view> message_keys();

}  // namespace tovrinax

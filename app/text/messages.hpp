// The back end's message catalogue: the texts it shows the user itself (errors of commands,
// notifications, status lines), by dotted key and interface language. Compiled in; no state.
#pragma once

#include "text/ui_language.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax {

using MessagePlaceholders = std::vector<std::pair<std::string, std::string>>;

// The text of `key` in `language` with its placeholders filled; a text with plural forms
// ("{n} minute|{n} minutes") gives the form the value "n" asks for. A language without its own
// text shows English, except Simplified Chinese, which shows the Traditional text converted to
// Simplified (the values filled in stay as given); an unknown key comes back as itself, unfilled.
// `texts` are values that others wrote, for a sentence that holds two of them (a meeting's title
// and a file's name, a folder and a model's file name): they are filled after `placeholders`, all
// in one pass, so that none is read for the placeholders of another.
std::string lookup_message(InterfaceLanguage language, std::string_view key, const MessagePlaceholders& placeholders = {},
                           const MessagePlaceholders& texts = {});
std::string lookup_message(UiLanguage language, std::string_view key, const MessagePlaceholders& placeholders = {},
                           const MessagePlaceholders& texts = {});

// Replaces every "{name}" of each pair in list order; the result of one pair is the input of the next.
// So a text the user wrote (a title, a name, a folder) goes last: a later pair would fill the
// placeholders written in it ("Plan {error}" read "Plan" and the failure). Where two such texts
// meet in one sentence, they go in the lookup's `texts`.
std::string fill_message_placeholders(std::string_view text, const MessagePlaceholders& placeholders);

// The text of `key` in the App's interface language.
std::string app_text(const App& app, std::string_view key, const MessagePlaceholders& placeholders = {},
                     const MessagePlaceholders& texts = {});

// A text the program keeps (in the database, in memory) and shows later: its parts by key and
// values, so it reads in the language in force when it is shown, not the one it was made in.
// A list value is joined with the language's list separator, the parts with its part separator.
// The lists and `texts` are filled as the lookup fills its `texts`; `counts` are written as the
// language of the moment writes numbers, and filled first.
struct MessagePart {
  std::string key;
  MessagePlaceholders values;
  std::vector<std::pair<std::string, std::vector<std::string>>> lists;
  MessagePlaceholders texts;
  std::vector<std::pair<std::string, std::uint64_t>> counts;
};
std::string stored_message(const std::vector<MessagePart>& parts);
// The stored text in a given language (the App's for a page; a model's prompt is written in one
// language whatever the page's); a text that is no stored message (one written by a model, or by
// an older version) comes back as it is.
std::string render_stored_message(UiLanguage language, std::string_view stored);
std::string render_stored_message(InterfaceLanguage language, std::string_view stored);
// The stored form of `text` when it is one catalogue text as `language` words it, for a text that
// reaches its keeper already worded: its key, and the values its placeholders were filled with
// (each kept the same way, so a catalogue text among them reads in the new language too); nothing
// for any other text. A text that several forms read is taken for the one with most words of its own.
std::optional<std::string> stored_form_of(InterfaceLanguage language, std::string_view text);

// The language's punctuation for texts the program puts together: "、" or ", " between the
// items of a list, "；" or "; " between clauses, "：" or ": " after a label, and a detail in
// full-width or ASCII parentheses.
std::string list_separator(InterfaceLanguage language);
std::string part_separator(InterfaceLanguage language);
std::string with_detail(InterfaceLanguage language, std::string_view text, std::string_view detail);
// A number with `digits` decimals, rounded, written with the language's decimal separator: "0.400"
// in English, "0,400" in German.
std::string decimal_text(InterfaceLanguage language, double value, int digits);
std::string join_list(UiLanguage language, const std::vector<std::string>& items);
std::string join_list(InterfaceLanguage language, const std::vector<std::string>& items);

// Every key of the catalogue, for checks that walk it.
std::vector<std::string_view> message_keys();

}  // namespace tovrinax

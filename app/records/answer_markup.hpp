// The markup a language model's answer may carry that is never an answer's own: the turn markers
// of a chat template ("<|im_end|>", "<start_of_turn>", "[INST]" …), which a model writes when it
// is prompted in a format not its own or goes on into another turn, and the tags a prompt wraps its
// parts in ("<transcript_chunks>"), which a small model writes back in place of an answer.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tovrinax {

// A marker's name is short and has no blank in it ("a <| b |> c" is no marker), so a marker spans
// at most a name between "<｜" and "｜>".
inline constexpr std::size_t longest_marker_name = 64;
inline constexpr std::size_t longest_template_marker = longest_marker_name + 2 * std::string_view("<｜").size();

// Whether `text` holds a chat template's turn marker, and where the first one begins (npos where
// none does).
bool holds_template_marker(std::string_view text);
std::size_t first_template_marker(std::string_view text);

// Whether `text` holds an opening or closing tag ("<name>", "</name>") of one of `names`; with no
// names, of any name (letters, digits, "_" and "-", a letter first).
bool holds_markup_tag(std::string_view text, std::span<const std::string_view> names = {});

// `text` without its blocks from `open` to `close` ("<think>" … "</think>", a model's reasoning
// before its answer); an unclosed block takes the rest of the text with it.
void drop_tagged_blocks(std::string& text, std::string_view open, std::string_view close);

}  // namespace tovrinax

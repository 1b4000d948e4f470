// The markup a language model's answer may carry that is never an answer's own: the turn markers
// of a chat template ("<|im_end|>", "<start_of_turn>", "[INST]" …), which a model writes when it
// is prompted in a format not its own or goes on into another turn, and the tags a prompt wraps its
// parts in ("<transcript_chunks>"), which a small model writes back in place of an answer.
#pragma once

#include <span>
#include <string_view>

namespace tovrinax {

// Whether `text` holds a chat template's turn marker.
bool holds_template_marker(std::string_view text);

// Whether `text` holds an opening or closing tag ("<name>", "</name>") of one of `names`; with no
// names, of any name (letters, digits, "_" and "-", a letter first).
bool holds_markup_tag(std::string_view text, std::span<const std::string_view> names = {});

}  // namespace tovrinax

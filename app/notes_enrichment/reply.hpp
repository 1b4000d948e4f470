// The question about one note line and the reading of its answer: the note, the transcript
// excerpt in "[mm:ss]" lines, and at most three supplement lines back.
#pragma once

#include "copilot/notes.hpp"
#include "copilot/text.hpp"
#include "notes_enrichment/record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::notes_enrichment {

extern const std::string_view enrichment_system_prompt_zh;
extern const std::string_view enrichment_system_prompt_en;

std::string build_enrichment_prompt(std::string_view note_text, const std::optional<double>& time,
                                    const std::vector<CopilotLine>& excerpt);
// `excerpt_end`: where the excerpt the model read ends; a time after it (and a second's grace) is
// one the model made up, and the line keeps its text without it.
std::vector<NoteItem> read_enrichment_reply(std::string_view answer, std::string_view note_text,
                                            std::optional<double> excerpt_end = std::nullopt);

// The note lines' time marks and placeholders read as the live assistant reads them.
using copilot::is_empty_note_item;
using copilot::parse_clock_time;
using copilot::split_note_time_prefix;
using copilot::truncate_with_ellipsis;

}  // namespace tovrinax::notes_enrichment

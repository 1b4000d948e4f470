// The question about one note line and the reading of its answer: the note, the transcript
// excerpt in "[mm:ss]" lines, and at most three supplement lines back.
#pragma once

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
std::vector<NoteItem> read_enrichment_reply(std::string_view answer, std::string_view note_text);

// Seconds of "90", "05:30" or "[1:02:03]"; none for anything else.
std::optional<double> parse_clock_time(std::string_view text);
// A leading time mark ("[03:12] …", "（1:02:03）- …", "03:12 …") split from the rest.
std::pair<std::optional<double>, std::string> split_note_time_prefix(std::string_view line);
// Only a placeholder for "nothing" ("（無）", "none", "-", …).
bool is_empty_note_item(std::string_view text);
// The first `count` characters and "…" when the text is longer.
std::string truncate_with_ellipsis(std::string_view text, std::size_t count);

}  // namespace tovrinax::notes_enrichment

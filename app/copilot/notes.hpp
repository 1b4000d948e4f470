// The live notes in their four sections: which transcript lines one update covers, how a model's
// Markdown reply is read (several heading and list styles), when a reply is refused so that the
// previous notes survive, and the notes written back as Markdown.
#pragma once

#include "copilot/records.hpp"
#include "copilot/text.hpp"
#include "text/ui_language.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::copilot {

struct NotesWindow {
  std::vector<TranscriptLine> lines;
  bool more = false;
};
// The next notes batch: from the first line ending after coveredUntil + 0.01 s, at most 6000
// characters of text (the first line always).
NotesWindow select_notes_window(const std::vector<TranscriptLine>& lines, double covered_until);

std::pair<std::optional<double>, std::string> split_note_time_prefix(std::string_view line);
bool is_empty_note_item(std::string_view text);
std::optional<LiveNotes> parse_live_notes(std::string_view reply);
// The model's reply as the next notes, or its refusal in `language`.
std::expected<LiveNotes, std::string> apply_copilot_notes_reply(InterfaceLanguage language, const LiveNotes& previous,
                                                                std::string_view reply, double covered_until,
                                                                const std::string& updated_at);
std::string render_live_notes_markdown(const LiveNotes& notes);

}  // namespace tovrinax::copilot

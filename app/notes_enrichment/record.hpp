// The enrichment of the user's own note lines as it is kept: one record per meeting with an item
// per non-blank line (the model's supplement lines under it), the fingerprint of the lines it was
// made from, the overall status of its items and its Markdown. Also the text pieces every prompt
// with transcript lines shares: the clock text and the "[mm:ss] 我方：" lines.
#pragma once

#include "copilot/text.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::notes_enrichment {

// One line of the user's own notes: its text and, when typed while recording, the recording time.
struct MyNote {
  std::string text;
  std::optional<double> time_sec;
};

// A timed line: a supplement line of the model, with the recording time it named.
struct NoteItem {
  std::string text;
  std::optional<double> t;
};
constexpr auto record_layout(std::type_identity<NoteItem>) {
  return record<NoteItem>("EnrichNoteItem", field<&NoteItem::text>("text"), field<&NoteItem::t>("t"));
}

struct EnrichItem {
  std::string text;
  std::optional<double> time_sec;
  bool heading = false;
  std::vector<NoteItem> additions;
  std::string status;  // "pending", "ok", "failed", "skipped"
};
constexpr auto record_layout(std::type_identity<EnrichItem>) {
  using E = EnrichItem;
  return record<E>("EnrichItem", field<&E::text>("text"), field<&E::time_sec>("timeSec"), field<&E::heading>("heading"),
                   field<&E::additions>("additions"), field<&E::status>("status"));
}

struct EnrichData {
  std::uint32_t version = 1;
  std::string notes_fingerprint;
  std::vector<EnrichItem> items;
  std::optional<std::string> model;
};

Json serialize_enrich_data(const EnrichData& data);
// None when the JSON is not a record of this shape.
std::optional<EnrichData> read_enrich_data(std::string_view json_text);

// Items for the lines in order: blank lines give none, "#" lines are skipped headings, a line
// answered before ("ok" in `earlier`, same text and time to the nearest second) keeps its answer.
std::vector<EnrichItem> build_enrichment_items(const std::vector<MyNote>& notes, const std::optional<EnrichData>& earlier);
// "running", "partial", "failed" or "completed", from the items that are not headings.
std::string overall_enrichment_status(const std::vector<EnrichItem>& items);
// 64-bit FNV-1a of the non-blank lines with their times, as 16 lower-case hex digits.
std::string notes_fingerprint(const std::vector<MyNote>& notes);
// The section's name as the page gives it in `language`.
std::string enrichment_heading(InterfaceLanguage language);

// The enriched notes as stored and exported, in `language`: the section's heading as the page
// names it, each note line with its time, and the AI's lines under it marked "（AI）" in Chinese and
// Japanese, "(AI) " in the other languages.
std::string render_enrichment_markdown(const std::vector<EnrichItem>& items, InterfaceLanguage language);

using copilot::clock_text;

// One transcript line as the prompt builders hold it.
struct CopilotLine {
  std::string text;
  std::optional<std::string> speaker;
  std::int64_t seq = 0;
  double start = 0;
  double end = 0;
};

// "[mm:ss] text" per non-blank line; "我方：" / "對方：" before the text of microphone and system
// lines when the lines mix more than one kind of speaker.
std::string format_transcript_lines(const std::vector<CopilotLine>& lines);
std::string remove_whitespace(std::string_view text);

}  // namespace tovrinax::notes_enrichment

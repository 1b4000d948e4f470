/*
 * Builds, stores and renders the enrichment record of a meeting's note lines. Items come from the
 * current notes with earlier answers carried over, their statuses fold into one overall status,
 * and they go out as Markdown or, within the record, to JSON and back. The fingerprint is computed
 * from the notes alone, not from the items. Helpers for transcript lines and whitespace stand
 * beside this. The functions share no state and work on their arguments.
 */
#include "notes_enrichment/record.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/record.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"
#include "text/ui_dictionaries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

namespace tovrinax::notes_enrichment {
namespace {

std::optional<double> read_time(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}


// (text, has a time, the time to the nearest second with halves away from zero, a non-number as 0)
using ReuseKey = std::tuple<std::string, bool, long long>;

// Times of 11.6 and 12.4 both give 12 and match; 12.5 gives 13. The clamp keeps llround within the
// range of long long, and has_value in the key tells a line without a time from one at 0.
ReuseKey reuse_key(std::string_view text, const std::optional<double>& time) {
  long long rounded = 0;
  if (time && std::isfinite(*time)) rounded = std::llround(std::clamp(*time, -9.0e18, 9.0e18));
  return {std::string(text), time.has_value(), rounded};
}

}  // namespace

// read_enrich_data looks these keys up by the same names, so a renamed key must change in both.
Json serialize_enrich_data(const EnrichData& data) {
  Json out = Json::object();
  out["version"] = data.version;
  out["notesFingerprint"] = data.notes_fingerprint;
  out["items"] = to_json_value(data.items);
  out["model"] = data.model ? Json(*data.model) : Json(nullptr);
  return out;
}

// One item without text or status, or one supplement line without text, refuses the whole record,
// not just that entry. A missing or wrongly typed model, time or additions list counts as absent.
std::optional<EnrichData> read_enrich_data(std::string_view json_text) {
  Json value;
  try {
    value = parse_json(json_text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  auto version = value.find("version");
  auto fingerprint = value.find("notesFingerprint");
  auto items = value.find("items");
  if (version == value.end() || !version->is_number_unsigned() || fingerprint == value.end() || !fingerprint->is_string() ||
      items == value.end() || !items->is_array())
    return std::nullopt;
  EnrichData data;
  data.version = version->get<std::uint32_t>();
  data.notes_fingerprint = fingerprint->get<std::string>();
  if (auto model = value.find("model"); model != value.end() && model->is_string()) data.model = model->get<std::string>();
  for (const auto& entry : *items) {
    if (!entry.is_object() || !entry.contains("text") || !entry["text"].is_string() || !entry.contains("status") ||
        !entry["status"].is_string())
      return std::nullopt;
    EnrichItem item;
    item.text = entry["text"].get<std::string>();
    item.time_sec = read_time(entry, "timeSec");
    item.heading = entry.value("heading", false);
    item.status = entry["status"].get<std::string>();
    if (auto additions = entry.find("additions"); additions != entry.end() && additions->is_array()) {
      for (const auto& addition : *additions) {
        if (!addition.is_object() || !addition.contains("text") || !addition["text"].is_string()) return std::nullopt;
        item.additions.push_back({addition["text"].get<std::string>(), read_time(addition, "t")});
      }
    }
    data.items.push_back(std::move(item));
  }
  return data;
}

std::vector<EnrichItem> build_enrichment_items(const std::vector<MyNote>& notes, const std::optional<EnrichData>& earlier) {
  // The map points into earlier, which outlives it. When two answered items share a key, the later
  // one wins.
  std::map<ReuseKey, const EnrichItem*> answered;
  if (earlier)
    for (const auto& item : earlier->items)
      if (item.status == "ok") answered[reuse_key(item.text, item.time_sec)] = &item;

  std::vector<EnrichItem> items;
  for (const auto& note : notes) {
    std::string text(trim_whitespace(note.text));
    if (text.empty()) continue;
    // A space after the # isn't needed: "#budget" is a heading too.
    if (text.front() == '#') {
      items.push_back({text, note.time_sec, true, {}, "skipped"});
      continue;
    }
    if (auto found = answered.find(reuse_key(text, note.time_sec)); found != answered.end()) {
      const EnrichItem& before = *found->second;
      items.push_back({before.text, before.time_sec, false, before.additions, "ok"});
      continue;
    }
    items.push_back({text, note.time_sec, false, {}, "pending"});
  }
  return items;
}

// The order of the tests settles mixed cases: ok, failed and pending give "running", ok and failed
// give "partial", failed alone gives "failed". No items, or headings alone, give "completed".
std::string overall_enrichment_status(const std::vector<EnrichItem>& items) {
  bool any = false, pending = false, failed = false, ok = false;
  for (const auto& item : items) {
    if (item.heading) continue;
    any = true;
    pending = pending || item.status == "pending";
    failed = failed || item.status == "failed";
    ok = ok || item.status == "ok";
  }
  if (!any) return "completed";
  if (pending) return "running";
  if (failed) return ok ? "partial" : "failed";
  return "completed";
}

std::string notes_fingerprint(const std::vector<MyNote>& notes) {
  std::string text;
  for (const auto& note : notes) {
    auto trimmed = trim_whitespace(note.text);
    if (trimmed.empty()) continue;
    text.append(trimmed);
    // The separators mark where text, time and line end, so that neighbouring pieces don't run
    // together in the hash. With one decimal, times of 12.31 and 12.34 hash alike.
    text.push_back('\x1f');
    if (note.time_sec) text.append(fmt::format("{:.1f}", *note.time_sec));
    text.push_back('\n');
  }
  // The xor comes before the multiplication, which wraps at 64 bits. Without any non-blank line
  // the loop doesn't run and the result is "cbf29ce484222325".
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : trim_whitespace(text)) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

std::string enrichment_heading(InterfaceLanguage language) {
  return lookup_ui_text(language, "enrich.s3").value_or("My notes + AI details");
}

std::string render_enrichment_markdown(const std::vector<EnrichItem>& items, InterfaceLanguage language) {
  std::string out = "## " + enrichment_heading(language) + "\n";
  for (const auto& item : items) {
    if (item.heading) {
      // All leading # signs go, so "# Plan" and "## Plan" both come out as "### Plan", one level
      // below the section.
      std::string_view text = item.text;
      while (!text.empty() && text.front() == '#') text.remove_prefix(1);
      out.append("\n### ").append(trim_whitespace(text)).append("\n");
      continue;
    }
    std::string_view text = trim_whitespace(item.text);
    // A note typed as "- send draft" would otherwise get two bullets.
    if (text.starts_with("- ")) text.remove_prefix(2);
    if (item.time_sec) out.append("- [").append(clock_text(*item.time_sec)).append("] ");
    else out.append("- ");
    out.append(text).append("\n");
    for (const auto& addition : item.additions) {
      std::string line;
      if (addition.t) line.append("[").append(clock_text(*addition.t)).append("] ");
      line.append(addition.text);
      out.append("  - ").append(lookup_message(language, "notes.aiLine", {{"text", line}})).append("\n");
    }
  }
  // Decoded first because Unicode white space can take several bytes, as U+3000 does in UTF-8. The
  // returned text ends without a line break.
  auto decoded = meeting_search::decode_utf8(out);
  while (!decoded.empty() && meeting_search::is_white_space(decoded.back())) decoded.pop_back();
  return meeting_search::encode_utf8(decoded);
}

std::string format_transcript_lines(const std::vector<CopilotLine>& lines) {
  auto label = [](const CopilotLine& line) -> std::string_view {
    if (!line.speaker) return {};
    if (line.speaker->starts_with("mic")) return "我方";
    if (line.speaker->starts_with("system")) return "對方";
    return {};
  };
  std::set<std::string_view> kinds;
  // Lines without a known speaker count as a kind of their own, through the empty label.
  // Microphone lines mixed with such lines are therefore labelled, while microphone lines alone
  // are not.
  for (const auto& line : lines) kinds.insert(label(line));
  std::string out;
  for (const auto& line : lines) {
    auto text = trim_whitespace(line.text);
    if (text.empty()) continue;
    out.append("[").append(clock_text(line.start)).append("] ");
    if (kinds.size() > 1 && !label(line).empty()) out.append(label(line)).append("：");
    out.append(text).append("\n");
  }
  return out;
}

std::string remove_whitespace(std::string_view text) {
  std::u32string kept;
  // Works on code points so that a character of several bytes is tested whole.
  for (char32_t c : meeting_search::decode_utf8(text))
    if (!meeting_search::is_white_space(c)) kept.push_back(c);
  return meeting_search::encode_utf8(kept);
}

}  // namespace tovrinax::notes_enrichment

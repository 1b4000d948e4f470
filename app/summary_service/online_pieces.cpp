#include "summary_service/online_pieces.hpp"

#include "core/log.hpp"
#include "net/url.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"

#include <cmath>
#include <mutex>
#include <set>

namespace tovrinax::summary {
constexpr std::string_view online_pieces_log = "app_lib::summary::online_pieces";

namespace {

bool finite(const std::optional<double>& value) { return value && std::isfinite(*value); }

}  // namespace

bool SummaryInFlight::claim(const std::string& meeting_id) {
  std::lock_guard guard(mutex_);
  return meetings_.insert(meeting_id).second;
}

void SummaryInFlight::release(const std::string& meeting_id) {
  std::lock_guard guard(mutex_);
  meetings_.erase(meeting_id);
}

std::unique_ptr<SummaryInFlightClaim> claim_summary_in_flight(std::shared_ptr<SummaryInFlight> runs,
                                                              const std::string& meeting_id) {
  if (!runs->claim(meeting_id)) return nullptr;
  return std::make_unique<SummaryInFlightClaim>(std::move(runs), meeting_id);
}

std::pair<std::vector<OnlineSummarySegment>, std::vector<SpeakerTag>> tag_online_summary_speakers(
    const std::vector<database::TranscriptRow>& rows) {
  std::vector<const database::TranscriptRow*> kept;
  for (const auto& row : rows) {
    if (!trim_whitespace(row.transcript).empty()) kept.push_back(&row);
  }
  std::vector<SpeakerTag> table;
  for (const auto* row : kept) {
    if (!row->speaker || row->speaker->empty()) continue;
    bool known = false;
    for (const auto& entry : table) known = known || entry.speaker == *row->speaker;
    if (!known) table.push_back({"SPK" + std::to_string(table.size() + 1), *row->speaker});
  }
  if (table.size() < 2) table.clear();
  std::vector<OnlineSummarySegment> segments;
  double cursor = 0;
  for (const auto* row : kept) {
    double start = finite(row->audio_start_time) ? *row->audio_start_time : cursor;
    start = std::max(start, 0.0);
    double end = finite(row->audio_end_time) ? *row->audio_end_time
                 : finite(row->duration)     ? start + *row->duration
                                             : start;
    if (end < start) end = start;
    cursor = end;
    std::string speaker;
    if (!table.empty() && row->speaker) {
      for (const auto& entry : table) {
        if (entry.speaker == *row->speaker) speaker = entry.tag;
      }
    }
    segments.push_back({std::string(trim_whitespace(row->transcript)), speaker, start, end});
  }
  return {std::move(segments), std::move(table)};
}

std::optional<std::string> build_online_summary_instructions(const std::optional<Template>& t,
                                                             std::string_view custom_prompt) {
  std::string text;
  if (auto trimmed = trim_whitespace(custom_prompt); !trimmed.empty()) {
    text += trimmed;
    text += "\n\n";
  }
  if (t) {
    if (t->prompt) {
      text += trim_whitespace(*t->prompt);
    } else {
      for (const auto& s : t->sections) text += "## " + s.title + "\n" + s.instruction + "\n";
      if (t->rules) text += trim_whitespace(*t->rules);
    }
  }
  std::string out(first_utf8_chars(trim_whitespace(text), 4000));
  if (out.empty()) return std::nullopt;
  return out;
}

std::string resolve_summary_language_code(const std::optional<std::string>& chosen,
                                          const std::optional<std::string>& detected, InterfaceLanguage interface) {
  if (chosen && !trim_whitespace(*chosen).empty()) return ascii_lowercase(trim_whitespace(*chosen));
  std::string code;
  if (detected) {
    code = *detected;
  } else {
    switch (interface) {
      case InterfaceLanguage::traditional_chinese: code = "zh-tw"; break;
      case InterfaceLanguage::english: code = "en"; break;
      case InterfaceLanguage::french: code = "fr"; break;
      case InterfaceLanguage::simplified_chinese: code = "zh-cn"; break;
    }
  }
  if (code == "zh" && interface == InterfaceLanguage::traditional_chinese) return "zh-tw";
  return code;
}

std::string build_online_summary_segments(const std::vector<OnlineSummarySegment>& segments,
                                          const std::vector<SpeakerTag>& speakers,
                                          const std::map<std::string, std::string>& display_names) {
  std::map<std::string, std::string> names;  // tag -> display name
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    std::string name = "Speaker " + std::to_string(i + 1);
    if (auto it = display_names.find(speakers[i].speaker); it != display_names.end()) {
      if (auto trimmed = trim_whitespace(it->second); !trimmed.empty()) name = std::string(trimmed);
    }
    names[speakers[i].tag] = name;
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += "\n";
    auto it = speakers.empty() ? names.end() : names.find(segments[i].speaker);
    if (it != names.end()) out += it->second + ": ";
    out += segments[i].text;
  }
  return out;
}

std::string parse_online_summary_error_code(std::uint16_t status, std::string_view body) {
  static const std::map<std::string, std::string, std::less<>> codes = {
      {"too_short", "cloud.tooshort"},          {"summary_paused", "cloud.paused"},
      {"terms_required", "cloud.terms"},        {"summary_refused", "cloud.refused"},
      {"account_suspended", "cloud.suspended"}, {"email_not_verified", "cloud.unverified"}};
  try {
    auto parsed = Json::parse(body);
    if (parsed.is_object()) {
      auto error = parsed.find("error");
      if (error != parsed.end() && error->is_string()) {
        if (auto it = codes.find(error->get_ref<const std::string&>()); it != codes.end()) return it->second;
      }
    }
  } catch (const std::exception& error) {
    LOG_DEBUG(online_pieces_log, "The online service's error answer (status {}) is not JSON: {}", status, error.what());
  }
  if (status == 410) return "cloud.deleted";
  if (status == 426) return "cloud.update";
  return "cloud.server";
}

std::optional<std::string> accept_service_url(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url || url->scheme != "https" || url->host.empty() || url->port) return std::nullopt;
  std::string domain(online_service_domain);
  if (url->host != domain && !url->host.ends_with("." + domain)) return std::nullopt;
  // No user name or password in the authority.
  auto authority = text.substr(text.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  return url->serialized;
}

}  // namespace tovrinax::summary

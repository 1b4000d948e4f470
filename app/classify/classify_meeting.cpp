/*
 * Works out a proposal for one meeting: its type and the project it belongs to. gather_input
 * collects title, people, text, length and start; classify_meeting then tries a title rule, next
 * the scores drawn from each project's other meetings and glossary, and asks the model only when
 * the scores do not decide. A step that settles the project returns at once. The proposal is
 * handed back to the caller, and this code stores nothing.
 */
#include "classify/classify_meeting.hpp"

#include "assistant/llm.hpp"
#include "classify/calendar_rules.hpp"
#include "classify/rules.hpp"
#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "glossary/store.hpp"
#include "meeting_search/index.hpp"
#include "meeting_search/unicode_text.hpp"
#include "projects/project_store.hpp"
#include "records/caught.hpp"
#include "records/local_time.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "text/output_language.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>

namespace tovrinax::classify {
namespace {

constexpr std::string_view classify_meeting_log = "app_lib::classify";
// Limits the transcript part only; the summary is put before it at full length.
constexpr std::size_t transcript_head_chars = 6000;

struct ClassifyInput {
  std::string title;
  std::vector<std::string> attendees;
  std::string content;
  double minutes = 0;
  std::size_t speakers = 0;
  // Empty when the creation time cannot be read; the time slot then scores zero.
  std::optional<database::UtcTime> start;
};

// RFC 3339, else "%Y-%m-%d %H:%M:%S%.f" as UTC.
std::optional<database::UtcTime> read_created_at(std::string_view text) {
  if (auto zoned = database::parse_rfc3339(text)) return zoned;
  // Nineteen characters is the length of "2024-03-15 09:30:00", and the blank at index 10 sits
  // between date and time.
  if (text.size() >= 19 && text[10] == ' ') return database::parse_time_stamp(text);
  return std::nullopt;
}

std::expected<ClassifyInput, std::string> gather_input(InterfaceLanguage language, database::ConnectionPool& pool,
                                                       std::string_view meeting_id) {
  auto read = TRY(store_call(language, [&]() -> std::optional<ClassifyInput> {
    auto connection = pool.acquire();
    auto meeting = connection->query("SELECT title, CAST(created_at AS TEXT) FROM meetings WHERE id = ?", meeting_id);
    // An empty optional means no such meeting and becomes an error below; a store failure has
    // already left through TRY.
    if (!meeting.step()) return std::nullopt;
    ClassifyInput input;
    input.title = meeting.get<std::string>(0);
    auto created_at = meeting.get<std::optional<std::string>>(1).value_or("");

    auto segments = connection->query(
        "SELECT transcript, audio_start_time, audio_end_time, speaker FROM transcripts WHERE meeting_id = ? ORDER BY "
        "audio_start_time, rowid",
        meeting_id);
    double longest = 0;
    std::set<std::string> speakers;
    std::string head;
    while (segments.step()) {
      auto start = segments.get<std::optional<double>>(1);
      auto end = segments.get<std::optional<double>>(2);
      // The latest end seen, not the last row's: segments are ordered by start and may overlap. A
      // segment without an end counts by its start.
      if (auto at = end ? end : start) longest = std::max(longest, *at);
      if (auto speaker = segments.get<std::optional<std::string>>(3)) speakers.insert(*speaker);
      if (!head.empty()) head += '\n';
      head += segments.get<std::optional<std::string>>(0).value_or("");
    }
    input.minutes = longest / 60;
    // Distinct labels in the transcript; segments without a label add none.
    input.speakers = speakers.size();

    auto names = connection->query(
        "SELECT display_name FROM speakers WHERE meeting_id = ? AND display_name IS NOT NULL AND TRIM(display_name) <> ''",
        meeting_id);
    while (names.step()) input.attendees.emplace_back(trim_whitespace(names.get<std::string>(0)));

    input.content = meeting_search::first_chars(head, transcript_head_chars);
    // The creation time is taken as the end of the recording: created at 10:30:00 with a last
    // segment ending at 5400 seconds gives a start of 09:00:00.
    if (auto created = read_created_at(created_at))
      input.start = *created - std::chrono::seconds(static_cast<std::int64_t>(longest));
    return input;
  }));
  if (!read) return std::unexpected(lookup_message(language, "meeting.notFound"));
  auto input = std::move(*read);
  auto summary = TRY(load_finished_summary_text(pool, meeting_id));
  auto content = fmt::format("{}\n{}", trim_whitespace(summary.value_or("")), input.content);
  input.content = std::string(trim_whitespace(content));
  for (auto& attendee : linked_event_attendees(pool, meeting_id)) {
    // Names from the speakers come first. Attendees are compared with the growing list, so a name
    // listed twice in the event is added once. Only ASCII letters are matched across case.
    bool known = std::ranges::any_of(input.attendees,
                                     [&](const auto& name) { return equal_ignoring_ascii_case(name, attendee); });
    if (!known) input.attendees.push_back(std::move(attendee));
  }
  return input;
}

double time_slot_share(const std::optional<database::UtcTime>& start, const std::vector<database::UtcTime>& others) {
  // Also keeps the division below from dividing by zero.
  if (!start || others.empty()) return 0;
  const LocalZone zone;
  auto mine = zone.local_time(*start);
  std::size_t same = 0;
  for (auto time : others) {
    auto theirs = zone.local_time(time);
    // Same weekday and whole hours less than two apart: 10:30 matches 11:45 but not 12:05. Three
    // such of four give 0.75. Hours do not wrap at midnight, since the weekday changes there.
    if (theirs.tm_wday == mine.tm_wday && std::abs(theirs.tm_hour - mine.tm_hour) < 2) ++same;
  }
  return static_cast<double>(same) / static_cast<double>(others.size());
}

std::string project_hint(database::ConnectionPool& pool, const std::string& project_id) {
  // A project whose versions cannot be read gives no hint; the failure's text is not used.
  auto versions = projects::list_current_project_versions(InterfaceLanguage::en, pool, project_id);
  if (!versions || versions->empty()) return "";
  std::vector<std::string> texts;
  // Takes up to three items of the last version in the list, which are joined into one line.
  for (const auto& item : versions->back().items) {
    if (texts.size() == 3) break;
    texts.emplace_back(trim_whitespace(item.text));
  }
  return fmt::format("{}", fmt::join(texts, "；"));
}

// Fills the project part from a scored candidate and leaves the meeting type as it was.
void propose(ClassifyProposal& proposal, const ProjectSuggestion& candidate, std::string confidence) {
  proposal.project_id = candidate.project_id;
  proposal.project_name = candidate.project_name;
  proposal.confidence = std::move(confidence);
  proposal.source = "auto";
  proposal.reason = candidate.reason;
}

}  // namespace

std::expected<std::string, std::string> load_meeting_content(InterfaceLanguage language,
                                                             database::ConnectionPool& pool,
                                                             std::string_view meeting_id) {
  // The same text that classification weighs, without a second way to build it.
  auto input = TRY(gather_input(language, pool, meeting_id));
  return std::move(input.content);
}

// An error means a failed store read or a missing meeting. A proposal without a project is a
// normal result, and trouble with the model falls back to the first candidate the scores offer.
// With use_model false the model is left out.
std::expected<ClassifyProposal, std::string> classify_meeting(const ClassifyContext& context,
                                                              database::ConnectionPool& pool,
                                                              std::string_view meeting_id, bool use_model) {
  const auto language = context.services.language;
  auto gathered = TRY(gather_input(language, pool, meeting_id));
  const auto& input = gathered;

  ClassifyProposal proposal{.meeting_id = std::string(meeting_id), .title = input.title};
  // Keywords decide the type first; the model is asked for it only when they find none.
  if (auto type = match_meeting_type_keywords(input.title, input.speakers, input.minutes)) {
    proposal.meeting_type = type->type_id;
    proposal.type_source = type->source;
  }

  auto listed = TRY(projects::list_projects_with_meetings(language, pool));
  std::map<std::string, std::string> names;
  for (const auto& entry : listed) names[entry.project.id] = entry.project.name;
  auto name_of = [&](const std::string& id) -> std::optional<std::string> {
    if (auto found = names.find(id); found != names.end()) return found->second;
    return std::nullopt;
  };

  // Projects the user refused for this meeting through classify_reject. They are kept out of the
  // rule and the scores, and so out of what the model is offered.
  auto refused = TRY(store_call(language, [&] {
    auto connection = pool.acquire();
    auto rows = connection->query("SELECT project_id FROM classification_feedback WHERE meeting_id = ?", meeting_id);
    std::set<std::string> ids;
    while (rows.step()) ids.insert(rows.get<std::string>(0));
    return ids;
  }));

  auto rules = TRY(list_calendar_title_rules(pool));
  // Only the first matching rule is looked at. If its project was refused, no later rule is tried
  // and the scores decide.
  if (auto rule = match_calendar_title_rule(input.title, rules); rule && !refused.contains(rule->project_id)) {
    proposal.project_id = rule->project_id;
    proposal.project_name = name_of(rule->project_id);
    proposal.confidence = "high";
    proposal.source = "rule";
    proposal.reason = stored_message({{.key = "classify.reason.titleRule", .values = {{"pattern", rule->pattern}}}});
    return proposal;
  }

  // Evidence from each project's other meetings.
  std::map<std::string, std::string> project_of_meeting;
  // The meeting itself is left out, or its own words and speakers would speak for the project it
  // is already in.
  for (const auto& entry : listed)
    for (const auto& id : entry.meeting_ids)
      if (id != meeting_id) project_of_meeting[id] = entry.project.id;

  auto gathered_rows = TRY(store_call(language, [&] {
    auto connection = pool.acquire();
    std::map<std::string, std::set<std::string>> people;
    auto rows = connection->query(
        "SELECT pm.project_id, s.display_name FROM project_meetings pm JOIN speakers s ON s.meeting_id = pm.meeting_id\n"
        "         WHERE s.display_name IS NOT NULL AND TRIM(s.display_name) <> '' AND pm.meeting_id <> ?",
        meeting_id);
    // Stored in lower case; attendees are lowered the same way before the lookup, so the two must
    // change together.
    while (rows.step())
      people[rows.get<std::string>(0)].insert(meeting_search::lowercase(trim_whitespace(rows.get<std::string>(1))));
    std::map<std::string, database::UtcTime> created;
    auto times = connection->query("SELECT id, CAST(created_at AS TEXT) FROM meetings");
    while (times.step()) {
      // A meeting without a readable time is missing here and does not count in the time slot.
      if (auto time = read_created_at(times.get<std::optional<std::string>>(1).value_or("")))
        created[times.get<std::string>(0)] = *time;
    }
    return std::pair(std::move(people), std::move(created));
  }));
  const auto& [people, created] = gathered_rows;

  std::map<std::string, double> similarity;
  // Searched only with text to look for and other filed meetings to look in.
  if (!trim_whitespace(input.content).empty() && !project_of_meeting.empty()) {
    meeting_search::SearchFilters filters;
    for (const auto& [id, project] : project_of_meeting) filters.meeting_ids.push_back(id);
    // Thirty hits for all projects together, so a project with weak hits may get none.
    filters.limit = 30;
    auto hits = meeting_search::search_meeting_chunks(pool, keep_printable_chars(input.content), filters);
    if (hits) {
      // Scores add up by project: 0.6, 0.3 and -0.1 give 0.9, since a negative hit counts as zero.
      // A failed search leaves the similarity unset.
      for (const auto& hit : *hits)
        if (auto found = project_of_meeting.find(hit.meeting_id); found != project_of_meeting.end())
          similarity[found->second] += std::max(hit.score, 0.0);
    }
  }

  std::vector<ProjectCandidate> evidence;
  auto glossary_text = fmt::format("{}\n{}", input.title, input.content);
  for (const auto& entry : listed) {
    const auto& id = entry.project.id;
    if (refused.contains(id)) continue;
    ProjectCandidate candidate{.project_id = id, .project_name = entry.project.name};
    if (auto found = people.find(id); found != people.end()) {
      for (const auto& attendee : input.attendees)
        if (found->second.contains(meeting_search::lowercase(attendee))) candidate.matched_attendees.push_back(attendee);
    }
    std::vector<GlossaryEntry> glossary;
    // A glossary that cannot be read counts as empty; the other evidence still stands.
    if (auto terms = glossary::list_glossary_terms(pool, id))
      for (const auto& term : *terms) glossary.push_back({term.term, term.misheard});
    auto hits = count_glossary_term_hits(glossary_text, glossary);
    // Counted before the terms are moved away on the next line.
    candidate.distinct_terms = hits.terms.size();
    candidate.matched_terms = std::move(hits.terms);
    candidate.term_occurrences = hits.occurrences;
    std::vector<database::UtcTime> others;
    for (const auto& other : entry.meeting_ids) {
      if (other == meeting_id) continue;
      if (auto time = created.find(other); time != created.end()) others.push_back(time->second);
    }
    candidate.time_slot_score = time_slot_share(input.start, others);
    if (auto found = similarity.find(id); found != similarity.end()) candidate.content_similarity = found->second;
    candidate.attendee_count = input.attendees.size();
    evidence.push_back(std::move(candidate));
  }

  auto ranked = rank_candidates(evidence);
  auto decision = decide_from_scores(ranked);
  LOG_INFO(classify_meeting_log, "classify: top scores {}", top_scores_for_log(ranked));
  if (decision.kind == ScoreDecision::Kind::decided) {
    propose(proposal, decision.offered.front(), "high");
    return proposal;
  }
  if (decision.kind == ScoreDecision::Kind::nothing) return proposal;

  const auto& offered = decision.offered;
  // Takes the first offered candidate at medium confidence, so a model that is missing, fails or
  // answers unreadably still leaves a proposal.
  auto fallback = [&] {
    propose(proposal, offered.front(), "medium");
    return proposal;
  };
  if (!use_model) return fallback();
  auto llm = meeting_search::resolve_llm_target(pool, {.config_dir = context.data_dir, .services = context.services});
  if (!llm) return fallback();

  std::vector<PromptCandidate> candidates;
  std::vector<std::string> offered_ids;
  for (const auto& candidate : offered) {
    candidates.push_back({candidate.project_id, candidate.project_name, project_hint(pool, candidate.project_id)});
    // Handed to parse_classify_reply as the ids that were offered.
    offered_ids.push_back(candidate.project_id);
  }
  std::vector<TypeOption> types;
  if (!proposal.meeting_type) {
    auto read = store_call(language, [&] {
      auto connection = pool.acquire();
      auto rows = connection->query("SELECT id, name FROM meeting_types ORDER BY position, id");
      std::vector<TypeOption> all;
      while (rows.step()) all.push_back({rows.get<std::string>(0), rows.get<std::string>(1)});
      return all;
    });
    // A failed read leaves the list empty, and the request goes on without types.
    if (read) types = std::move(*read);
  }
  std::vector<std::string> type_ids;
  for (const auto& type : types) type_ids.push_back(type.id);

  auto user = build_classify_prompt({.title = input.title,
                                     .attendees = input.attendees,
                                     .content = input.content,
                                     .candidates = candidates,
                                     .types = types});
  auto system = pick_prompt_for_output_language(context.output_language, classify_system_prompt_zh,
                                                classify_system_prompt_en);
  auto answer = meeting_search::ask_llm_with_timeout(
      std::chrono::seconds(180), *llm,
      {.system = system, .user = user, .max_tokens = 400, .task = meeting_search::AssistantTask::Classify});
  if (!answer) {
    // Only the length of the error is logged, not its text.
    LOG_WARN(classify_meeting_log, "classify: LLM request failed ({} chars of error)", utf8_char_count(answer.error()));
    return fallback();
  }
  if (answer->empty()) return fallback();
  auto reply = parse_classify_reply(*answer, offered_ids, type_ids);
  if (!reply) return fallback();

  if (reply->meeting_type && !proposal.meeting_type) {
    proposal.meeting_type = reply->meeting_type;
    proposal.type_source = "llm";
  }
  // A low-confidence answer, or one without a project, leaves the proposal without a project: the
  // model's doubt outweighs the scores, and there is no fallback here.
  if (reply->project_id && reply->confidence != "low") {
    proposal.project_id = reply->project_id;
    proposal.project_name = name_of(*reply->project_id);
    // Whatever is not high becomes medium.
    proposal.confidence = reply->confidence == "high" ? "high" : "medium";
    proposal.source = "llm";
    if (!reply->reason.empty()) {
      proposal.reason = stored_message({{.key = "classify.reason.model", .values = {{"reason", reply->reason}}}});
    } else {
      // Without a reason from the model, the one the scores gave for the same project is used.
      auto found = std::ranges::find(offered, *reply->project_id, &ProjectSuggestion::project_id);
      proposal.reason = found != offered.end() ? found->reason : "";
    }
  }
  return proposal;
}

}  // namespace tovrinax::classify

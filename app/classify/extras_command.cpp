// The extra proposals of the batch review for meetings the batch left without a project: those
// too short or nearly silent to keep, and groups that could become new projects, by shared tag or
// title word first and then by the assistant model. Proposes only; writes nothing.
#include "classify/command_support.hpp"
#include "classify/grouping.hpp"

#include "assistant/llm.hpp"
#include "cleanup/cleanup_check.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/sqlite/pool.hpp"
#include "records/caught.hpp"
#include "records/utf8.hpp"
#include "text/output_language.hpp"

#include <algorithm>

namespace tovrinax::classify {
namespace {

// Meetings listed in one request to the model. With 90 left over, the requests hold 40, 40 and 10,
// and a model group never spans two of them.
constexpr std::size_t model_chunk = 40;

struct Candidate {
  std::string id;
  std::string title;
};

// A meeting the cleanup rule finds too short or silent.
struct ShortMeeting {
  std::string meeting_id;
  std::string title;
  double seconds = 0;
  std::string reason;
};

// Names the fields as the caller sees them in JSON. The std::type_identity argument carries no
// data and only selects the overload for this type.
constexpr auto record_layout(std::type_identity<ShortMeeting>) {
  using S = ShortMeeting;
  return record<S>("ShortMeeting", field<&S::meeting_id>("meetingId"), field<&S::title>("title"),
                   field<&S::seconds>("seconds"), field<&S::reason>("reason"));
}

// Meetings that seem to belong together; reason "tag", "title" or "llm".
struct MeetingGroup {
  std::string name;
  std::vector<std::string> meeting_ids;
  std::string reason;
};

constexpr auto record_layout(std::type_identity<MeetingGroup>) {
  using G = MeetingGroup;
  return record<G>("MeetingGroup", field<&G::name>("name"), field<&G::meeting_ids>("meetingIds"),
                   field<&G::reason>("reason"));
}

// Both lists may be empty. `llm_unavailable` means that no model could be resolved, not that a
// request failed.
struct BatchExtras {
  std::vector<ShortMeeting> short_meetings;
  std::vector<MeetingGroup> groups;
  bool llm_unavailable = false;
};

// The outside names differ from the C++ ones here: `short` is a keyword in C++, so the field
// cannot carry its JSON name.
constexpr auto record_layout(std::type_identity<BatchExtras>) {
  using B = BatchExtras;
  return record<B>("ClassifyBatchExtras", field<&B::short_meetings>("short"), field<&B::groups>("groups"),
                   field<&B::llm_unavailable>("llmUnavailable"));
}

// Sorts the given meetings in three steps, each working on what the one before left over: too
// short, grouped by tag or title word, grouped by the model.
BatchExtras classify_batch_extras(CommandContext& ctx, Arg<"meetingIds", std::vector<std::string>> given_ids,
                                  Arg<"shortMinutes", std::optional<std::uint32_t>> short_minutes,
                                  Arg<"useLlm", std::optional<bool>> given_use_llm) {
  const auto& ids = *given_ids;
  auto minutes = short_minutes->value_or(5);
  auto use_llm = given_use_llm->value_or(true);
  auto pool = require_pool(ctx);
  // The rule is made from the argument, with `enabled` set here, so it does not depend on a stored
  // cleanup setting. Minutes are held to 1 to 60: 0 becomes 1, 90 becomes 60, and a missing value
  // is 5.
  CleanupSettings rule{.min_minutes = std::clamp<std::uint32_t>(minutes, 1, 60), .trash_days = 30, .enabled = true};
  auto context = classify_context(ctx.app());

  // The work captures the locals above by reference, so they must outlive it; they do, as the
  // result is needed before this function can return.
  return or_fail(ctx.app().runtime().run_blocking([&]() -> std::expected<BatchExtras, std::string> {
    BatchExtras out;
    auto& short_list = out.short_meetings;
    std::vector<Candidate> remaining;
    for (const auto& id : ids) {
      // A store failure ends the whole command through TRY, while a deleted or unknown meeting
      // gives nullopt and is passed over.
      auto title = TRY(store_call(context.services.language, [&]() -> std::optional<std::string> {
        auto connection = pool->acquire();
        auto row = connection->query("SELECT title FROM meetings WHERE id = ? AND deleted_at IS NULL", id);
        if (!row.step()) return std::nullopt;
        return row.get<std::string>(0);
      }));
      if (!title) continue;
      // A meeting goes either to the short list or on to grouping, so one proposed as too short
      // does not also appear in a group.
      if (auto verdict = check_meeting_cleanup(ctx.app(), *pool, id, rule)) {
        short_list.push_back({id, *title, verdict->seconds, verdict->reason});
      } else {
        remaining.push_back({id, std::move(*title)});
      }
    }

    std::vector<SuggestionCandidate> entries;
    for (const auto& meeting : remaining) {
      auto tags = TRY(list_meeting_tags(context.services.language, *pool, meeting.id));
      SuggestionCandidate entry{meeting.id, meeting.title, {}};
      // Only the tag names take part in grouping; where a tag came from is dropped.
      for (auto& [name, source] : tags) entry.tags.push_back(std::move(name));
      entries.push_back(std::move(entry));
    }
    auto& groups = out.groups;
    std::set<std::string> grouped;
    // The dismissed set is empty, so no group is held back here, and two meetings are enough for
    // one.
    for (auto& group : group_meetings_for_classification(entries, {}, 2)) {
      // The ids must be copied into `grouped` before the next line moves them out of the group.
      grouped.insert(group.meeting_ids.begin(), group.meeting_ids.end());
      groups.push_back({std::move(group.name), std::move(group.meeting_ids), std::move(group.reason)});
    }

    // Only ungrouped meetings reach the model, so it cannot place a meeting that already has a tag
    // or title group.
    std::vector<Candidate> left;
    for (const auto& meeting : remaining)
      if (!grouped.contains(meeting.id)) left.push_back(meeting);
    bool unavailable = false;
    if (use_llm && !left.empty()) {
      auto llm = meeting_search::resolve_llm_target(*pool,
                                                    {.config_dir = context.data_dir, .services = context.services});
      // Without a model the short list and the tag and title groups are still returned.
      if (!llm) {
        unavailable = true;
      } else {
        auto system = pick_prompt_for_output_language(context.output_language, group_system_prompt_zh,
                                                      group_system_prompt_en);
        for (std::size_t start = 0; start < left.size(); start += model_chunk) {
          auto end = std::min(left.size(), start + model_chunk);
          std::vector<std::pair<std::string, std::string>> listed;
          // A meeting whose content cannot be loaded stays in the list with an empty excerpt,
          // which keeps the prompt numbers in step with `left`.
          for (auto i = start; i < end; ++i)
            listed.emplace_back(left[i].title,
                                load_meeting_content(context.services.language, *pool, left[i].id).value_or(""));
          auto answer = meeting_search::ask_llm_with_timeout(std::chrono::seconds(300), *llm,
                                                             {.system = system,
                                                              .user = build_group_prompt(listed),
                                                              .max_tokens = 800,
                                                              .task = meeting_search::AssistantTask::Classify});
          // A failed request costs only its own chunk; the loop goes on and groups already found
          // are kept. The log gets the length of the error, not its text.
          if (!answer) {
            LOG_WARN("app_lib::classify::groups", "classify groups: LLM request failed ({} chars of error)",
                     utf8_char_count(answer.error()));
            continue;
          }
          for (auto& group : parse_group_reply(*answer, listed.size())) {
            std::vector<std::string> members;
            // Positions count from the start of the chunk. In the second chunk, number 3 of the
            // prompt is position 2 and so left[42].
            for (auto position : group.positions) members.push_back(left[start + position].id);
            groups.push_back({std::move(group.name), std::move(members), "llm"});
          }
        }
      }
    }
    LOG_INFO("app_lib::classify::groups", "classify groups: {} short, {} groups, llm_unavailable={}",
             short_list.size(), groups.size(), unavailable);
    out.llm_unavailable = unavailable;
    return out;
  }));
}

}  // namespace

// The command function is local to this file, so this entry is the way to reach it.
void register_extras_command(CommandTable& table) {
  table.add("classify_batch_extras", RunMode::task, classify_batch_extras);
}

}  // namespace tovrinax::classify

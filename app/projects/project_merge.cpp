/*
 * Turns a model's reply about one meeting into changes to a project's list of items.
 * parse_project_reply reads the JSON leniently, under several key names, and sorts it into updates
 * of known items and new items, collecting warnings along the way. apply_project_reply then makes
 * a changed copy of the list and reports what changed. Parsing weighs an action against the items
 * it was given, and applying checks the item's state once more. New items get their ids from an
 * ItemIdAllocator, which must be built before applying and is advanced by it.
 */
#include "projects/project_merge.hpp"

#include "projects/project_prompt.hpp"

#include "meeting_search/unicode_text.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <array>
#include <initializer_list>

namespace tovrinax::projects {
namespace {

constexpr std::size_t text_limit = 300;
constexpr std::size_t quote_limit = 80;

using Keys = std::initializer_list<const char*>;

// The keys of an update's action and of its new wording.
constexpr Keys action_keys = {"action", "status", "type", "change", "動作", "狀態"};
constexpr Keys update_text_keys = {"text", "after", "new_text", "content", "內容"};

// The value under the first of `keys` present in the object, whatever it holds.
const Json* first_present(const Json& object, Keys keys) {
  // The order of `keys` decides, not the order in the object: with both "status" and "action"
  // present, "action" wins. A key that is present but holds null also ends the search. The answer
  // points into `object`, which must outlive it.
  for (const char* key : keys) {
    auto found = object.find(key);
    if (found != object.end()) return &*found;
  }
  return nullptr;
}

std::optional<std::string> json_value_text(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) {
    auto chars = meeting_search::decode_utf8(value->get_ref<const std::string&>());
    auto trimmed = meeting_search::trim_white_space(chars);
    if (trimmed.empty()) return std::nullopt;
    return meeting_search::encode_utf8(trimmed);
  }
  // Models write ids as bare numbers too: 3 becomes "3", which normalize_id then completes. Null,
  // booleans, arrays and objects count as no text, just as a blank string does.
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

// Whether a text is the answer form's example `example`, written back as it stands.
bool is_form_example(const std::optional<std::string>& text, std::string_view example) {
  return text && meeting_search::lowercase(*text) == example;
}

std::optional<std::string> read_proposal_quote(const Json& object) {
  auto quote = json_value_text(first_present(object, {"quote", "原句", "evidence"}));
  // The form's own example sentence is no quote from the meeting, so it is dropped while the rest
  // of the entry stays.
  if (!quote || is_form_example(quote, answer_form_example.quote)) return std::nullopt;
  return shorten_text(*quote, quote_limit);
}

std::optional<std::size_t> read_section(const Json& object, const std::vector<SummarySection>& sections) {
  const Json* value = first_present(object, {"section", "source", "段落", "出處"});
  if (!value) return std::nullopt;
  return resolve_section_ref(*value, sections);
}

std::optional<UpdateAction> classify_action(std::string_view word) {
  struct Group {
    UpdateAction action;
    std::initializer_list<std::string_view> words;
  };
  // The groups are tried in order and match by substring, so their order matters. "reopened" also
  // contains "open", and "未解決" also contains "解決"; were the first group not ahead of the others,
  // they would be read as continued and as resolved. Stems such as "resolv" cover "resolve",
  // "resolved" and "resolving".
  static const std::array<Group, 4> groups = {{
      {UpdateAction::reopened, {"reopen", "重新", "又變", "未解決"}},
      {UpdateAction::resolved, {"resolv", "done", "complete", "close", "fixed", "已解決", "解決", "完成", "處理"}},
      {UpdateAction::changed, {"chang", "updat", "modif", "revis", "變更", "改", "更新", "調整"}},
      {UpdateAction::continued,
       {"continu", "still", "open", "pending", "mention", "follow", "繼續", "追", "仍", "持續", "提到"}},
  }};
  auto lowered = meeting_search::lowercase(word);
  for (const auto& group : groups)
    for (auto candidate : group.words)
      if (lowered.find(candidate) != std::string::npos) return group.action;
  return std::nullopt;
}

// Brings the spellings of an id to the form the allocator gives out: "[I3]", "i3" and "3" all
// become "i3". An id of nothing but brackets becomes "i", which has no number and so is not an id
// the allocator makes.
std::string normalize_id(std::string_view id) {
  std::size_t from = id.find_first_not_of("[]");
  std::size_t to = id.find_last_not_of("[]");
  std::string out = from == std::string_view::npos ? std::string() : std::string(id.substr(from, to - from + 1));
  out = meeting_search::lowercase(out);
  bool digits = out.find_first_not_of("0123456789") == std::string::npos;
  if (digits) out.insert(0, "i");
  return out;
}

const Json* list_under(const Json& object, Keys keys) {
  const Json* value = first_present(object, keys);
  // A value that is not an array counts as no list, even if a later key of `keys` holds one.
  return value && value->is_array() ? value : nullptr;
}

SourceRef build_source_ref(const MergeMeeting& meeting, const std::vector<SummarySection>& sections,
                           std::optional<std::size_t> section_index, const std::optional<std::string>& quote) {
  SourceRef source{.meeting_id = meeting.meeting_id,
                   .meeting_title = meeting.meeting_title,
                   .meeting_date = meeting.meeting_date,
                   .quote = quote};
  if (section_index) {
    source.section_index = *section_index;
    // Section numbers start at 1, so section 2 takes its title from sections[1]. The number is
    // kept even when it is out of range or its section has no title; only the title is then left
    // out.
    if (*section_index >= 1 && *section_index <= sections.size() && !sections[*section_index - 1].title.empty())
      source.section = sections[*section_index - 1].title;
  }
  return source;
}

}  // namespace

std::expected<ProjectReplyProposals, std::string> parse_project_reply(std::string_view reply,
                                                                      const std::vector<Item>& items,
                                                                      const std::vector<SummarySection>& sections) {
  auto extracted = extract_llm_json(reply);
  if (!extracted) return std::unexpected(stored_message({{.key = "project.reply.noJson"}}));
  Json root;
  try {
    root = parse_json(*extracted);
  } catch (const RecordError& error) {
    return std::unexpected(stored_message({{.key = "project.reply.badJson", .values = {{"error", error.what()}}}}));
  }
  if (!root.is_object()) return std::unexpected(stored_message({{.key = "project.reply.notObject"}}));

  ProjectReplyProposals out;
  std::string trimmed_reply = meeting_search::encode_utf8(
      meeting_search::trim_white_space(meeting_search::decode_utf8(reply)));
  std::string trimmed_extracted = meeting_search::encode_utf8(
      meeting_search::trim_white_space(meeting_search::decode_utf8(*extracted)));
  // Warns only when both hold: the part read differs from the reply, and the reply as a whole is
  // not valid JSON, as when prose stands around it. Both sides are trimmed first, so white space
  // at the ends does not count as a repair.
  if (trimmed_extracted != trimmed_reply && !Json::accept(trimmed_reply))
    out.warnings.push_back(stored_message({{.key = "project.reply.repaired"}}));

  // Both maps point into `items`, which does not change during this call. When two items have the
  // same normalized text, by_text keeps the later one.
  std::map<std::string, const Item*> by_id;
  std::map<std::string, const Item*> by_text;
  for (const auto& item : items) {
    by_id[item.id] = &item;
    by_text[normalize_item_text(item.text)] = &item;
  }
  // Lets an item have one proposal at most, whether it is named twice among the updates or comes
  // back again among the new items.
  std::map<std::string, std::size_t> updated;  // item id -> index in out.updates
  std::set<std::string> new_keys;
  bool form_written_back = false;  // an example item or update of the form was left out

  if (const Json* list = list_under(root, {"updates", "update", "changes", "existing", "更新"})) {
    for (const auto& element : *list) {
      if (!element.is_object()) continue;
      // The form's example update, written back with every action, changes no item (its id may
      // name one).
      if (is_form_example(json_value_text(first_present(element, action_keys)), answer_form_example.actions)) {
        form_written_back = true;
        continue;
      }
      auto raw_id = json_value_text(first_present(element, {"id", "item_id", "itemId", "編號"}));
      if (!raw_id) {
        out.warnings.push_back(stored_message({{.key = "project.reply.noId"}}));
        continue;
      }
      auto id = normalize_id(*raw_id);
      auto found = by_id.find(id);
      if (found == by_id.end()) {
        out.warnings.push_back(stored_message({{.key = "project.reply.unknownId", .values = {{"id", *raw_id}}}}));
        continue;
      }
      const Item& item = *found->second;
      auto word = json_value_text(first_present(element, action_keys));
      auto action = word ? classify_action(*word) : std::nullopt;
      if (!action) {
        out.warnings.push_back(stored_message({{.key = "project.reply.unknownAction", .values = {{"id", id}}}}));
        continue;
      }
      std::optional<std::string> new_text;
      if (auto text = json_value_text(first_present(element, update_text_keys));
          text && !is_form_example(text, answer_form_example.changed_text))
        new_text = shorten_text(*text, text_limit);
      // A change that brings no new wording, or one that is equal after normalizing, changes
      // nothing. It is kept as continued and not dropped, so the meeting is still recorded as a
      // source of the item.
      if (*action == UpdateAction::changed &&
          (!new_text || normalize_item_text(*new_text) == normalize_item_text(item.text)))
        action = UpdateAction::continued;
      // The same step down applies to an action that does not fit the item's state: only a
      // resolved item can be reopened, and only an actionable one not yet resolved can be
      // resolved.
      if (*action == UpdateAction::reopened && item.status != ItemStatus::resolved) action = UpdateAction::continued;
      if (*action == UpdateAction::resolved && (!is_actionable(item.kind) || item.status == ItemStatus::resolved))
        action = UpdateAction::continued;
      // A second entry for the same item counts only if the first said no more than continued.
      // Continued and then resolved gives resolved; resolved and then changed stays resolved. The
      // section and the quote remain those of the first entry.
      if (auto earlier = updated.find(id); earlier != updated.end()) {
        auto& proposal = out.updates[earlier->second];
        if (*action != UpdateAction::continued && proposal.action == UpdateAction::continued) {
          proposal.action = *action;
          proposal.new_text = new_text;
        }
        continue;
      }
      // The size before the push is the index the new proposal is about to get, so this line has
      // to come first.
      updated[id] = out.updates.size();
      out.updates.push_back({.section_index = read_section(element, sections),
                             .item_id = id,
                             .new_text = new_text,
                             .quote = read_proposal_quote(element),
                             .action = *action});
    }
  }

  if (const Json* list = list_under(root, {"new", "added", "new_items", "newItems", "新增"})) {
    for (const auto& element : *list) {
      std::optional<std::string> text;
      if (element.is_string())
        text = json_value_text(&element);
      else if (element.is_object())
        text = json_value_text(first_present(element, {"text", "content", "title", "內容", "事項"}));
      else
        continue;
      if (!text) {
        out.warnings.push_back(stored_message({{.key = "project.reply.blankItem"}}));
        continue;
      }
      if (is_form_example(text, answer_form_example.item_text)) {
        form_written_back = true;
        continue;
      }
      auto shortened = shorten_text(*text, text_limit);
      auto key = normalize_item_text(shortened);
      // Repeated items are compared in normalized form after shortening, so two long texts that
      // shorten to the same wording count as one. The repeat is dropped without a warning.
      if (key.empty() || !new_keys.insert(key).second) continue;
      bool is_object = element.is_object();
      auto section = is_object ? read_section(element, sections) : std::nullopt;
      auto quote = is_object ? read_proposal_quote(element) : std::nullopt;
      // A new item worded like a known one would stand in the list twice, so it becomes a
      // continued update of the known item. If that item already has a proposal, the proposal
      // stands and this entry adds nothing.
      if (auto existing = by_text.find(key); existing != by_text.end()) {
        const auto& id = existing->second->id;
        if (updated.contains(id)) continue;
        updated[id] = out.updates.size();
        out.updates.push_back(
            {.section_index = section, .item_id = id, .quote = quote, .action = UpdateAction::continued});
        continue;
      }
      // Plain strings carry no kind, and an unknown word gives none either; both are filed as info
      // and not refused.
      ItemKind kind = ItemKind::info;
      if (is_object) {
        auto word = json_value_text(first_present(element, {"kind", "type", "category", "類型", "類別"}));
        if (word) kind = parse_item_kind(*word).value_or(ItemKind::info);
      }
      out.added.push_back({.section_index = section, .text = std::move(shortened), .quote = quote, .kind = kind});
    }
  }
  // A reply that is the form written back and nothing more answered nothing, which an empty
  // reply of the model's own does not say.
  if (form_written_back && out.added.empty() && out.updates.empty())
    return std::unexpected(stored_message({{.key = "project.reply.formOnly"}}));
  return out;
}

ItemIdAllocator build_item_id_allocator(std::int64_t next_item_seq, const std::vector<Item>& earlier_items,
                                        const std::vector<Item>& previous_items) {
  ItemIdAllocator allocator;
  // Lets an item get its earlier id back when its origin meeting is merged again. An item i4 first
  // worded A and later changed to B is entered under both wordings, because a fresh reply for that
  // meeting may give the original one. try_emplace keeps the first item when two share a meeting
  // and a wording.
  for (const auto& item : earlier_items) {
    allocator.earlier_ids.try_emplace({item.origin_meeting_id, normalize_item_text(item.text)}, item.id);
    if (!item.history.empty())
      allocator.earlier_ids.try_emplace({item.origin_meeting_id, normalize_item_text(item.history.front().before)},
                                        item.id);
  }
  // Ids still present in the list count as used, so a new item cannot receive one of them.
  for (const auto& item : previous_items) allocator.used_ids.insert(item.id);
  // Raised to 1 before the cast, since a negative number would turn into a huge unsigned one.
  allocator.next_seq = next_item_seq < 1 ? 1 : static_cast<std::uint64_t>(next_item_seq);
  return allocator;
}

std::string assign_item_id(ItemIdAllocator& allocator, std::string_view meeting_id, std::string_view text) {
  auto earlier = allocator.earlier_ids.find({std::string(meeting_id), normalize_item_text(text)});
  // An earlier id is given back once. A second item with the same meeting and wording, or an id
  // still present in the list, falls through to the counter.
  if (earlier != allocator.earlier_ids.end() && !allocator.used_ids.contains(earlier->second)) {
    allocator.used_ids.insert(earlier->second);
    return earlier->second;
  }
  // Skips numbers already taken: with next_seq at 4 and both i4 and i5 used, this answers i6 and
  // leaves next_seq at 7. insert tests and reserves the id in one step.
  for (;;) {
    auto candidate = fmt::format("i{}", allocator.next_seq++);
    if (allocator.used_ids.insert(candidate).second) return candidate;
  }
}

MergeResult apply_project_reply(const std::vector<Item>& previous_items, const ProjectReplyProposals& proposals,
                                const MergeMeeting& meeting, const std::vector<SummarySection>& sections,
                                ItemIdAllocator& allocator) {
  // Works on a copy, so the caller's list stays as it was.
  MergeResult result{.items = previous_items};
  auto& update = result.update;
  for (const auto& proposal : proposals.updates) {
    auto item = std::find_if(result.items.begin(), result.items.end(),
                             [&](const Item& candidate) { return candidate.id == proposal.item_id; });
    // The proposals may have been parsed against another list than this one; an id that is not
    // found here is passed over.
    if (item == result.items.end()) continue;
    // A meeting is listed once per item. If it is already among the sources, its earlier quote and
    // section stay and the new ones are not used.
    bool has_source = std::any_of(item->sources.begin(), item->sources.end(),
                                  [&](const SourceRef& source) { return source.meeting_id == meeting.meeting_id; });
    if (!has_source) item->sources.push_back(build_source_ref(meeting, sections, proposal.section_index, proposal.quote));
    switch (proposal.action) {
      case UpdateAction::changed:
        // The wording is compared again because an earlier proposal in this loop may have changed
        // the item since parsing. The history and the report both need the old text, so they are
        // written before it is replaced.
        if (proposal.new_text && normalize_item_text(*proposal.new_text) != normalize_item_text(item->text)) {
          item->history.push_back({meeting.meeting_id, meeting.meeting_date, item->text, *proposal.new_text});
          update.changed.push_back({item->id, item->text, *proposal.new_text});
          item->text = *proposal.new_text;
        }
        break;
      case UpdateAction::continued: break;
      case UpdateAction::reopened:
        // Undoes what resolving sets: the status and the resolving meeting go together, so an open
        // item names no meeting that resolved it.
        if (is_actionable(item->kind) && item->status == ItemStatus::resolved) {
          item->status = ItemStatus::open;
          item->resolved_meeting_id.reset();
          update.changed.push_back(
              {item->id, stored_message({{.key = "project.status.resolved"}}), stored_message({{.key = "project.status.reopened"}})});
        }
        break;
      case UpdateAction::resolved:
        if (is_actionable(item->kind) && item->status == ItemStatus::open) {
          item->status = ItemStatus::resolved;
          item->resolved_meeting_id = meeting.meeting_id;
          update.resolved.push_back(item->id);
        }
        break;
    }
  }
  // Added after the loop above, because growing result.items would invalidate the iterator held
  // there. Ids are drawn in the order of the proposals, so that order decides the numbers.
  for (const auto& proposal : proposals.added) {
    Item item{.id = assign_item_id(allocator, meeting.meeting_id, proposal.text),
              .kind = proposal.kind,
              .text = proposal.text,
              .status = is_actionable(proposal.kind) ? ItemStatus::open : ItemStatus::noted,
              .origin_meeting_id = meeting.meeting_id,
              .origin_meeting_title = meeting.meeting_title,
              .origin_meeting_date = meeting.meeting_date,
              .sources = {build_source_ref(meeting, sections, proposal.section_index, proposal.quote)}};
    // The id is copied out before the item is moved into the list.
    update.added.push_back(item.id);
    result.items.push_back(std::move(item));
  }
  // Computed last over the finished list, so it takes in items reopened or added just now and
  // leaves out those just resolved, along with open ones this meeting never mentioned.
  for (const auto& item : result.items)
    if (is_actionable(item.kind) && item.status == ItemStatus::open) update.follow_up.push_back(item.id);
  update.warnings = proposals.warnings;
  return result;
}

}  // namespace tovrinax::projects

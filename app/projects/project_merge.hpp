// One meeting merged into a project's item list: the model's reply read leniently against the
// previous items and the meeting's sections (unusable elements dropped one by one, with a warning
// where the user should know), then applied to a copy of the items as the next version and this
// meeting's progress update. New ids come from one allocator per run: numbers are never handed
// out twice, and an item found again by a recomputation (same meeting, same wording) gets its
// earlier id back.
#pragma once

#include "projects/project_records.hpp"
#include "projects/reply_reading.hpp"

#include <cstdint>
#include <map>
#include <set>

namespace tovrinax::projects {

enum class UpdateAction { resolved, changed, continued, reopened };

struct NewItemProposal {
  std::optional<std::size_t> section_index;
  std::string text;
  std::optional<std::string> quote;
  ItemKind kind = ItemKind::info;
};

struct ItemUpdateProposal {
  std::optional<std::size_t> section_index;
  std::string item_id;
  std::optional<std::string> new_text;
  std::optional<std::string> quote;
  UpdateAction action = UpdateAction::continued;
};

struct ProjectReplyProposals {
  std::vector<NewItemProposal> added;
  std::vector<ItemUpdateProposal> updates;
  std::vector<std::string> warnings;
};

struct MergeMeeting {
  std::string meeting_id;
  std::string meeting_title;
  std::string meeting_date;
};

struct ItemIdAllocator {
  std::map<std::pair<std::string, std::string>, std::string> earlier_ids;
  std::set<std::string> used_ids;
  std::uint64_t next_seq = 1;
};

// Fails with "模型沒有回傳 JSON", "模型回傳的 JSON 無法解析：…" or "模型回傳的不是 JSON 物件".
std::expected<ProjectReplyProposals, std::string> parse_project_reply(std::string_view reply,
                                                                      const std::vector<Item>& items,
                                                                      const std::vector<SummarySection>& sections);

// `earlier_items` newest first: the newest earlier id of an item wins.
ItemIdAllocator build_item_id_allocator(std::int64_t next_item_seq, const std::vector<Item>& earlier_items,
                                        const std::vector<Item>& previous_items);
std::string assign_item_id(ItemIdAllocator& allocator, std::string_view meeting_id, std::string_view text);

struct MergeResult {
  std::vector<Item> items;
  ProgressUpdate update;
};
MergeResult apply_project_reply(const std::vector<Item>& previous_items, const ProjectReplyProposals& proposals,
                                const MergeMeeting& meeting, const std::vector<SummarySection>& sections,
                                ItemIdAllocator& allocator);

}  // namespace tovrinax::projects

#include "api/meeting_list.hpp"

#include "api/batch_hand_off.hpp"

#include "cloud/sharing.hpp"
#include "core/log.hpp"
#include "records/json.hpp"

#include <algorithm>
#include <atomic>

namespace tovrinax::api {
namespace {

void append_optional_string(std::string& out, const std::optional<std::string_view>& value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace

void append_meeting_list_row(std::string& out, const MeetingUploads& uploads, const database::MeetingListRow& row) {
  append_meeting_list_row(out, uploads, row, {});
}

void append_meeting_list_row(std::string& out, const MeetingUploads& uploads, const database::MeetingListRow& row,
                             std::string_view written_created_at) {
  bool uploading = uploads.running(row.id);
  // The issue an interrupted upload left is stale while a new upload of the meeting runs.
  bool stale_issue = uploading && row.share_issue == "upload_unknown";
  bool pending = uploading || (row.share_level == 1 ? row.server_meeting_id.has_value() : !row.synced_at.has_value());
  out += R"({"id":)";
  append_json_string(out, row.id);
  out += R"(,"title":)";
  append_json_string(out, row.title);
  out += R"(,"created_at":")";
  if (written_created_at.empty()) {
    database::append_time_stamp(out, row.created_at);
  } else {
    out += written_created_at;
  }
  out += R"(","share_level":)";
  out += std::to_string(row.share_level);
  out += pending ? R"(,"share_pending":true,"share_issue":)" : R"(,"share_pending":false,"share_issue":)";
  append_optional_string(out, stale_issue ? std::nullopt : row.share_issue);
  out += R"(,"share_synced_at":)";
  append_optional_string(out, row.synced_at);
  out += '}';
}

MeetingListText read_meeting_list(database::Connection& connection, const MeetingUploads& uploads) {
  // Rows are written as they are read; only their places and instants are kept, to put them in
  // order by instant when older time-stamp forms left the stored text order wrong.
  MeetingListText list;
  std::vector<database::UtcTime> created;
  bool in_order = true;
  // Sized once from the count: growing the text row by row copies it again and again into fresh
  // memory, which cost more than reading the rows.
  {
    auto counted = connection.query("SELECT count(*) FROM meetings WHERE deleted_at IS NULL");
    counted.step();
    auto expected = static_cast<std::size_t>(std::max<std::int64_t>(counted.get<std::int64_t>(0), 0));
    list.text.reserve(expected * 256);
    list.rows.reserve(expected);
    created.reserve(expected);
  }
  database::for_each_meeting_list_row(connection, [&](const database::MeetingListRow& row) {
    auto begin = list.text.size();
    append_meeting_list_row(list.text, uploads, row);
    list.rows.push_back({begin, list.text.size() - begin});
    if (!created.empty() && row.created_at > created.back()) in_order = false;
    created.push_back(row.created_at);
  });
  if (!in_order) {
    std::vector<std::size_t> order(list.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return created[a] > created[b]; });
    std::vector<MeetingListText::Span> sorted;
    sorted.reserve(order.size());
    for (auto i : order) sorted.push_back(list.rows[i]);
    list.rows = std::move(sorted);
  }
  return list;
}

namespace {

// Fewer, larger batches than the hand-off's usual: each hand-over wakes the other thread.
constexpr std::size_t list_batch_rows = 4096;
using ListHandOff = BatchHandOff<database::MeetingListRows>;

// False, before the hand-off is finished, when the list must be read the other way.
using StoredForm = std::atomic<bool>;

void read_in_saved_order(database::ConnectionPool& pool, ListHandOff& hand, StoredForm& stored_form) {
  try {
    auto connection = pool.acquire();
    // The check and the rows from one state of the database.
    database::Transaction snapshot(*connection);
    if (!database::meeting_times_in_stored_form(*connection)) {
      stored_form = false;
      return hand.finish();
    }
    database::MeetingListScan scan(*connection);
    while (auto batch = hand.take_empty()) {
      scan.next(*batch, list_batch_rows);
      if (batch->empty()) break;
      hand.put_full(std::move(*batch));
    }
    hand.finish();
  } catch (...) {
    hand.fail(std::current_exception());
  }
}

// The rows' texts in blocks of their own: one text growing to the whole list would be copied
// again and again while the rows are still coming.
class RowTexts {
 public:
  std::string& start_row() {
    if (blocks_.empty() || blocks_.back().size() >= block_bytes) blocks_.emplace_back().reserve(block_bytes + 4096);
    begin_ = blocks_.back().size();
    return blocks_.back();
  }
  void end_row() { spans_.push_back({blocks_.size() - 1, begin_, blocks_.back().size() - begin_}); }

  std::string_view row(std::size_t place) const {
    const auto& span = spans_[place];
    return std::string_view(blocks_[span.block]).substr(span.begin, span.size);
  }
  // The rows are sent in another order than they were written: their texts are asked for ahead.
  void prefetch(std::size_t place) const {
    const auto& span = spans_[place];
    const char* text = blocks_[span.block].data() + span.begin;
    for (std::size_t at = 0; at < span.size; at += 64) __builtin_prefetch(text + at);
  }
  void prefetch_span(std::size_t place) const { __builtin_prefetch(&spans_[place]); }
  std::size_t size() const { return spans_.size(); }

 private:
  static constexpr std::size_t block_bytes = 1 << 20;
  struct Span {
    std::size_t block = 0;
    std::size_t begin = 0;
    std::size_t size = 0;
  };
  std::vector<std::string> blocks_;
  std::vector<Span> spans_;
  std::size_t begin_ = 0;
};

}  // namespace

std::size_t write_meeting_list(const std::shared_ptr<database::ConnectionPool>& pool, Runtime& runtime,
                               const MeetingUploads& uploads, AnswerRows& rows) {
  auto hand = std::make_shared<ListHandOff>();
  auto stored_form = std::make_shared<StoredForm>(true);
  runtime.spawn_blocking([pool, hand, stored_form] { read_in_saved_order(*pool, *hand, *stored_form); });
  // Each batch is written and put in order while the next ones are read; once all are in, the
  // batches are merged as the rows go out.
  RowTexts texts;
  database::MeetingListOrder order;
  {
    ClosedWhenDone<database::MeetingListRows> closed{*hand};
    while (auto batch = hand->take_full()) {
      for (const auto& read : *batch) {
        database::MeetingListRow row{.id = batch->text(read.id),
                                     .title = batch->text(read.title),
                                     .created_at = {},
                                     .share_level = read.share_level,
                                     .synced_at = batch->optional_text(read.synced_at),
                                     .server_meeting_id = batch->optional_text(read.server_meeting_id),
                                     .share_issue = batch->optional_text(read.share_issue)};
        auto created_at = batch->text(read.created_at);
        // Nearly every creation time is already written as the list writes it, and is copied.
        bool stored = database::is_stored_time_stamp(created_at);
        if (!stored) {
          auto created = database::parse_time_stamp(created_at);
          if (!created) {
            // The library changed since the check of its time forms: the row is left out, as the
            // other reading leaves it out.
            LOG_WARN("app_lib::database::repositories", "Left out a row of meetings that cannot be read ({}): {}",
                     row.id, "invalid date-time");
            continue;
          }
          row.created_at = *created;
        }
        auto& text = texts.start_row();
        if (stored) append_meeting_list_row(text, uploads, row, created_at);
        else append_meeting_list_row(text, uploads, row);
        texts.end_row();
        order.add(created_at);
      }
      order.sort_added();
      hand->give_back(std::move(*batch));
    }
  }
  if (!*stored_form) {
    // Older forms among the creation times: the rows are put in order of their instants.
    auto connection = pool->acquire();
    auto list = read_meeting_list(*connection, uploads);
    for (const auto& row : list.rows) {
      rows.next().append(list.text, row.begin, row.size);
      if (!rows.sent_if_due()) break;
    }
    return list.rows.size();
  }
  auto places = order.places();
  constexpr std::size_t ahead = 8;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i + 2 * ahead < places.size()) texts.prefetch_span(places[i + 2 * ahead]);
    if (i + ahead < places.size()) texts.prefetch(places[i + ahead]);
    rows.next() += texts.row(places[i]);
    if (!rows.sent_if_due()) break;
  }
  return texts.size();
}

}  // namespace tovrinax::api

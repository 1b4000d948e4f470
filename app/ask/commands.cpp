#include "ask/commands.hpp"

#include "ask/answer_json.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "ask/ask.hpp"
#include "meeting_search/index.hpp"
#include "meeting_search/term_lists.hpp"
#include "records/record.hpp"

#include <memory>

namespace tovrinax::meeting_search {
namespace {

constexpr std::string_view search_target = "app_lib::meeting_search";
constexpr int indexer_waits = 120;

// After the index changed: its term lists are made again when they are due.
void request_term_lists(App& app, const std::shared_ptr<database::ConnectionPool>& pool) {
  if (auto maker = app.state().try_get<TermListMaker>()) maker->request(pool);
}

[[noreturn]] void invalid_filters(CommandContext& ctx, std::string_view why) {
  throw CommandError(fmt::format("invalid args `filters` for command `{}`: {}", ctx.command(), why));
}

std::optional<std::string> optional_text(CommandContext& ctx, const Json& filters, const char* key) {
  auto found = filters.find(key);
  if (found == filters.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) invalid_filters(ctx, fmt::format("\"{}\" must be a text", key));
  return found->get<std::string>();
}

std::vector<std::string> text_list(CommandContext& ctx, const Json& value, const char* key) {
  if (!value.is_array()) invalid_filters(ctx, fmt::format("\"{}\" must be a list of texts", key));
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) invalid_filters(ctx, fmt::format("\"{}\" must be a list of texts", key));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

SearchFilters read_filters(CommandContext& ctx) {
  SearchFilters filters;
  auto found = ctx.args().find("filters");
  if (found == ctx.args().end() || found->is_null()) return filters;
  const Json& given = *found;
  if (!given.is_object()) invalid_filters(ctx, "must be an object");
  filters.date_from = optional_text(ctx, given, "dateFrom");
  filters.date_to = optional_text(ctx, given, "dateTo");
  if (auto ids = given.find("meetingIds"); ids != given.end()) filters.meeting_ids = text_list(ctx, *ids, "meetingIds");
  if (auto kinds = given.find("kinds"); kinds != given.end() && !kinds->is_null())
    filters.kinds = text_list(ctx, *kinds, "kinds");
  if (auto limit = given.find("limit"); limit != given.end() && !limit->is_null()) {
    if (!limit->is_number_unsigned() && !(limit->is_number_integer() && limit->get<std::int64_t>() >= 0))
      invalid_filters(ctx, "\"limit\" must be a non-negative whole number");
    filters.limit = limit->get<std::uint64_t>();
  }
  if (auto infer = given.find("inferDates"); infer != given.end() && !infer->is_null()) {
    if (!infer->is_boolean()) invalid_filters(ctx, "\"inferDates\" must be true or false");
    filters.infer_dates = infer->get<bool>();
  }
  return filters;
}

namespace {

// [[from, to], …] in UTF-16 code units of the snippet.
Json marks_json(const std::vector<TextRange>& marks) {
  Json out = Json::array();
  for (const auto& mark : marks) out.push_back(Json::array({mark.from, mark.to}));
  return out;
}

Json hit_json(const SearchHit& hit) {
  Json out = Json::object();
  out["chunkId"] = hit.chunk_id;
  out["meetingId"] = hit.meeting_id;
  out["meetingTitle"] = hit.meeting_title;
  out["meetingDate"] = hit.meeting_date;
  out["kind"] = hit.kind;
  out["seq"] = hit.seq;
  out["text"] = hit.text;
  out["snippet"] = hit.snippet;
  out["startTime"] = to_json_value(hit.start_time);
  out["endTime"] = to_json_value(hit.end_time);
  out["segmentIds"] = hit.segment_ids;
  out["score"] = hit.score;
  out["matchStart"] = to_json_value(hit.match_start);
  out["matchEnd"] = to_json_value(hit.match_end);
  out["snippetMarks"] = marks_json(hit.snippet_marks);
  return out;
}

Json date_range_json(const std::optional<DateRange>& range);

Json result_json(const SearchResult& result) {
  Json hits = Json::array();
  for (const auto& hit : result.hits) hits.push_back(hit_json(hit));
  Json out = Json::object();
  out["hits"] = std::move(hits);
  out["terms"] = result.terms;
  out["dateRange"] = date_range_json(result.date_range);
  out["dateRangeRelaxed"] = result.date_range_relaxed;
  return out;
}

}  // namespace

Json citation_json(const Citation& citation) {
  Json out = Json::object();
  out["index"] = citation.index;
  out["chunkId"] = citation.chunk_id;
  out["meetingId"] = citation.meeting_id;
  out["meetingTitle"] = citation.meeting_title;
  out["meetingDate"] = citation.meeting_date;
  out["kind"] = citation.kind;
  out["startTime"] = to_json_value(citation.start_time);
  out["segmentId"] = citation.segment_id ? Json(*citation.segment_id) : Json(nullptr);
  out["snippet"] = citation.snippet;
  out["matchStart"] = to_json_value(citation.match_start);
  out["matchEnd"] = to_json_value(citation.match_end);
  out["snippetMarks"] = marks_json(citation.snippet_marks);
  return out;
}

namespace {

Json date_range_json(const std::optional<DateRange>& range) {
  if (!range) return nullptr;
  Json out = Json::object();
  out["label"] = range->label;
  out["fromDate"] = range->from_date;
  out["toDate"] = range->to_date;
  return out;
}

}  // namespace

Json answer_json(const SearchAnswer& answer) {
  auto citations = [](const std::vector<Citation>& list) {
    Json out = Json::array();
    for (const auto& citation : list) out.push_back(citation_json(citation));
    return out;
  };
  Json out = Json::object();
  out["text"] = answer.text ? Json(*answer.text) : Json(nullptr);
  out["noMatch"] = answer.no_match;
  out["error"] = answer.error ? Json(*answer.error) : Json(nullptr);
  out["citations"] = citations(answer.citations);
  out["sources"] = citations(answer.sources);
  out["dateRange"] = date_range_json(answer.date_range);
  out["dateRangeRelaxed"] = answer.date_range_relaxed;
  out["model"] = answer.model ? Json(*answer.model) : Json(nullptr);
  return out;
}

namespace {

Json ask(CommandContext& ctx) {
  auto question = ctx.arg<std::string>("question");
  auto filters = read_filters(ctx);
  auto pool = database::command_pool(ctx);
  std::optional<std::filesystem::path> config_dir;
  if (auto folder = ctx.app().data_dir()) config_dir = *folder;
  auto services = llm_services(ctx.app());
  auto answer =
      ctx.app().runtime().run_blocking([&] { return ask_meetings(config_dir, *pool, services, question, filters); });
  request_term_lists(ctx.app(), pool);
  return answer_json(or_fail(std::move(answer)));
}

Json reindex(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  auto counts = ctx.app().runtime().run_blocking([&] { return reindex_all_meetings(*pool); });
  request_term_lists(ctx.app(), pool);
  auto [indexed, removed] = or_fail(std::move(counts));
  Json out = Json::object();
  out["meetingsIndexed"] = indexed;
  out["meetingsRemoved"] = removed;
  return out;
}

Json status(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  auto status = or_fail(ctx.app().runtime().run_blocking([&] { return search_index_status(*pool); }));
  Json out = Json::object();
  out["indexedMeetings"] = status.indexed_meetings;
  out["chunks"] = status.chunks;
  out["pending"] = status.pending;
  return out;
}

Json query(CommandContext& ctx) {
  auto text = ctx.arg<std::string>("query");
  auto filters = read_filters(ctx);
  auto pool = database::command_pool(ctx);
  auto result = ctx.app().runtime().run_blocking([&] { return query_meetings(*pool, text, filters, local_today()); });
  request_term_lists(ctx.app(), pool);
  return result_json(or_fail(std::move(result)));
}

void run_indexer(std::weak_ptr<App> handle) {
  auto app = handle.lock();
  if (!app) return;
  auto pool = database::library_pool(*app);
  if (!pool) return;
  auto counts = sync_index(*pool);
  if (!counts)
    LOG_WARN(search_target, "Search index sync failed: {}", counts.error());
  else if (counts->indexed + counts->removed > 0)
    LOG_INFO(search_target, "Search index updated: {} meetings indexed, {} removed", counts->indexed, counts->removed);
  request_term_lists(*app, pool);
}

// One look for the database a second; once it is there, or after the last look, the pause.
void wait_for_database(std::weak_ptr<App> handle, int looks) {
  auto app = handle.lock();
  if (!app) return;
  bool ready = database::library_pool(*app) != nullptr;
  if (ready || looks >= indexer_waits) {
    app->runtime().spawn_after(std::chrono::seconds(10), [handle] {
      if (auto app = handle.lock()) app->runtime().spawn_blocking([handle] { run_indexer(handle); });
    });
    return;
  }
  app->runtime().spawn_after(std::chrono::seconds(1), [handle, looks] { wait_for_database(handle, looks + 1); });
}

}  // namespace

void TermListMaker::request(std::shared_ptr<database::ConnectionPool> pool) {
  std::lock_guard lock(mutex_);
  if (stopped_ || busy_->load()) return;
  if (thread_.joinable()) thread_.join();  // the last making has ended
  busy_->store(true);
  thread_ = std::jthread([pool = std::move(pool), busy = busy_](std::stop_token stop) {
    auto due = term_lists_due(*pool);
    if (!due) {
      LOG_WARN(search_target, "Search term lists could not be checked: {}", due.error());
    } else if (*due) {
      auto made = make_term_lists(*pool, stop);
      if (!made && !stop.stop_requested()) LOG_WARN(search_target, "Search term lists could not be made: {}", made.error());
    }
    busy->store(false);
  });
}

void TermListMaker::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void register_meeting_search_commands(CommandTable& table) {
  table.add("meeting_search_reindex", RunMode::task, reindex);
  table.add("meeting_search_status", RunMode::task, status);
  table.add("meeting_search_query", RunMode::task, query);
  table.add("meeting_search_ask", RunMode::task, ask);
}

void spawn_search_indexer(App& app) {
  std::weak_ptr<App> handle = app.weak_from_this();
  app.runtime().spawn([handle] { wait_for_database(handle, 0); });
}

}  // namespace tovrinax::meeting_search

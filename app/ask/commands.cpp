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

// The fault names the key as the page sent it.
std::unexpected<std::string> fault(std::string why) { return std::unexpected(std::move(why)); }

std::expected<std::optional<std::string>, std::string> optional_text(const Json& filters, const char* key) {
  auto found = filters.find(key);
  if (found == filters.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return fault(fmt::format("\"{}\" must be a text", key));
  return found->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> text_list(const Json& value, const char* key) {
  if (!value.is_array()) return fault(fmt::format("\"{}\" must be a list of texts", key));
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return fault(fmt::format("\"{}\" must be a list of texts", key));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::expected<SearchFilters, std::string> read_search_filters(const Json& given) {
  SearchFilters filters;
  if (!given.is_object()) return fault("must be an object");
  auto date_from = optional_text(given, "dateFrom");
  if (!date_from) return std::unexpected(date_from.error());
  filters.date_from = *date_from;
  auto date_to = optional_text(given, "dateTo");
  if (!date_to) return std::unexpected(date_to.error());
  filters.date_to = *date_to;
  if (auto ids = given.find("meetingIds"); ids != given.end()) {
    auto list = text_list(*ids, "meetingIds");
    if (!list) return std::unexpected(list.error());
    filters.meeting_ids = *list;
  }
  if (auto kinds = given.find("kinds"); kinds != given.end() && !kinds->is_null()) {
    auto list = text_list(*kinds, "kinds");
    if (!list) return std::unexpected(list.error());
    filters.kinds = *list;
  }
  if (auto limit = given.find("limit"); limit != given.end() && !limit->is_null()) {
    if (!limit->is_number_unsigned() && !(limit->is_number_integer() && limit->get<std::int64_t>() >= 0))
      return fault("\"limit\" must be a non-negative whole number");
    filters.limit = limit->get<std::uint64_t>();
  }
  if (auto infer = given.find("inferDates"); infer != given.end() && !infer->is_null()) {
    if (!infer->is_boolean()) return fault("\"inferDates\" must be true or false");
    filters.infer_dates = infer->get<bool>();
  }
  return filters;
}

namespace {

using Filters = Arg<"filters", std::optional<SearchFilters>>;

SearchAnswer ask(CommandContext& ctx, Arg<"question", std::string> question, Filters filters) {
  auto pool = database::command_pool(ctx);
  std::optional<std::filesystem::path> config_dir;
  if (auto folder = ctx.app().data_dir()) config_dir = *folder;
  auto services = llm_services(ctx.app());
  auto answer = ctx.app().runtime().run_blocking([&] {
    return ask_meetings(config_dir, *pool, services, *question, filters->value_or(SearchFilters{}));
  });
  request_term_lists(ctx.app(), pool);
  return or_fail(std::move(answer));
}

struct Reindexed {
  std::uint64_t meetings_indexed = 0;
  std::uint64_t meetings_removed = 0;
};

constexpr auto record_layout(std::type_identity<Reindexed>) {
  return record<Reindexed>("SearchReindexed", field<&Reindexed::meetings_indexed>("meetingsIndexed"),
                           field<&Reindexed::meetings_removed>("meetingsRemoved"));
}

Reindexed reindex(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  auto counts = ctx.app().runtime().run_blocking([&] { return reindex_all_meetings(*pool); });
  request_term_lists(ctx.app(), pool);
  auto [indexed, removed] = or_fail(std::move(counts));
  return {indexed, removed};
}

SearchIndexStatus status(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] { return search_index_status(*pool); }));
}

SearchResult query(CommandContext& ctx, Arg<"query", std::string> text, Filters filters) {
  auto pool = database::command_pool(ctx);
  auto result = ctx.app().runtime().run_blocking(
      [&] { return query_meetings(*pool, *text, filters->value_or(SearchFilters{}), local_today()); });
  request_term_lists(ctx.app(), pool);
  return or_fail(std::move(result));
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

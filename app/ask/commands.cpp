/*
 * Serves the four meeting search commands and keeps the search index in step with the library from
 * a background thread. A command takes the library's pool, does its work inside run_blocking and
 * turns an error into a failed command. The follower waits for the library to open, syncs the
 * index, then sleeps until the search_dirty table changes. Both paths ask TermListMaker for fresh
 * term lists, and it runs one making at a time on a thread of its own. Each of the two threads is
 * ended by its owner's stop, which joins it.
 */
#include "ask/commands.hpp"

#include "ask/answer_json.hpp"

#include "core/app.hpp"
#include "core/background_work.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "ask/ask.hpp"
#include "meeting_search/index.hpp"
#include "meeting_search/term_lists.hpp"
#include "records/caught.hpp"
#include "records/record.hpp"

#include <memory>

namespace tovrinax::meeting_search {
namespace {

constexpr std::string_view search_target = "app_lib::meeting_search";
constexpr int indexer_waits = 120;

// After the index changed: its term lists are made again when they are due.
void request_term_lists(App& app, const std::shared_ptr<database::ConnectionPool>& pool) {
  // Without a maker in the app's state the request is dropped.
  if (auto maker = app.state().try_get<TermListMaker>()) maker->request(pool);
}

// The fault names the key as the page sent it.
std::unexpected<std::string> fault(std::string why) { return std::unexpected(std::move(why)); }

// The tuning of a run of the index: as many workers as the background work may have now.
SyncTuning sync_tuning(App& app) {
  // Built anew for each run, so a changed worker share or interface language counts from the next
  // run on. Without BackgroundWork the struct's own worker defaults stand.
  SyncTuning tuning;
  if (auto background = app.state().try_get<BackgroundWork>()) {
    tuning.workers = background->threads(6);
    tuning.on_thread_start = [background] { background->enter_thread(); };
  }
  tuning.language = interface_language(app);
  return tuning;
}

// A run that changed nothing logs nothing, which keeps the follower's repeated runs out of the
// log. With 0 indexed and 2 removed the sum is 2, so that run is logged.
void log_sync(const std::expected<SyncCounts, std::string>& counts) {
  if (!counts)
    LOG_WARN(search_target, "Search index sync failed: {}", counts.error());
  else if (counts->indexed + counts->removed > 0)
    LOG_INFO(search_target, "Search index updated: {} meetings indexed, {} removed", counts->indexed, counts->removed);
}

// An absent key and a null both give no value, while an empty text is kept as a value. A number
// under dateFrom gives the fault: "dateFrom" must be a text.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& filters, const char* key) {
  auto found = filters.find(key);
  if (found == filters.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return fault(fmt::format("\"{}\" must be a text", key));
  return found->get<std::string>();
}

// One item of another type refuses the whole list; an empty list is accepted. The key serves only
// the fault's text.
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

// Keys are checked in the order below and the first fault ends the reading. Unknown keys are
// ignored, so a misspelt one leaves its filter off without a fault.
std::expected<SearchFilters, std::string> read_search_filters(const Json& given) {
  SearchFilters filters;
  // Looking up a key in a list or a text finds nothing, so without this check such a value would
  // pass as a search with no filters.
  if (!given.is_object()) return fault("must be an object");
  auto date_from = TRY(optional_text(given, "dateFrom"));
  filters.date_from = date_from;
  auto date_to = TRY(optional_text(given, "dateTo"));
  filters.date_to = date_to;
  // Unlike the other keys, a null here is not taken as absent: it is no list, so text_list refuses
  // it.
  if (auto ids = given.find("meetingIds"); ids != given.end()) {
    auto list = TRY(text_list(*ids, "meetingIds"));
    filters.meeting_ids = list;
  }
  if (auto kinds = given.find("kinds"); kinds != given.end() && !kinds->is_null()) {
    auto list = TRY(text_list(*kinds, "kinds"));
    filters.kinds = list;
  }
  if (auto limit = given.find("limit"); limit != given.end() && !limit->is_null()) {
    // A parsed 5 is stored as unsigned, but one built in code from a signed integer is not, hence
    // the second test. -1 and 2.0 are both refused.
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

// A model that cannot be resolved or fails does not fail the command: its text arrives in the
// answer's error. or_fail sees an empty question or a failed search. The filters' limit has no
// effect here, as answer_with_citations sets its own.
SearchAnswer ask(CommandContext& ctx, Arg<"question", std::string> question, Filters filters) {
  auto pool = database::command_pool(ctx);
  std::optional<std::filesystem::path> config_dir;
  if (auto folder = ctx.app().data_dir()) config_dir = *folder;
  auto services = llm_services(ctx.app());
  // The lambda borrows this function's locals, which is sound because run_blocking returns only
  // with the result.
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
  auto counts = ctx.app().runtime().run_blocking([&] { return reindex_all_meetings(*pool, sync_tuning(ctx.app())); });
  // Comes before the throw, so the lists are asked for even when the run failed.
  request_term_lists(ctx.app(), pool);
  if (!counts) throw CommandError(counts.error());
  return {counts->indexed, counts->removed};
}

// Only reads counts, so unlike the other three commands it asks for no term lists.
SearchIndexStatus status(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] { return search_index_status(*pool); }));
}

SearchResult query(CommandContext& ctx, Arg<"query", std::string> text, Filters filters) {
  auto pool = database::command_pool(ctx);
  auto result = ctx.app().runtime().run_blocking(
      [&] { return query_meetings(interface_language(ctx.app()), *pool, *text, filters->value_or(SearchFilters{}), local_today()); });
  request_term_lists(ctx.app(), pool);
  return or_fail(std::move(result));
}

}  // namespace

// A request made during a making is dropped, not queued; a later request has to bring the lists up
// to date. The lock keeps two commands ending together from both starting a thread.
void TermListMaker::request(std::shared_ptr<database::ConnectionPool> pool) {
  std::lock_guard lock(mutex_);
  if (stopped_ || busy_->load()) return;
  if (thread_.joinable()) thread_.join();  // the last making has ended
  busy_->store(true);
  // The thread holds its own shares of the pool and the busy flag and never touches the maker or
  // its mutex, so request and stop can join it while holding the lock.
  thread_ = std::jthread([pool = std::move(pool), busy = busy_](std::stop_token stop) {
    auto due = term_lists_due(*pool);
    if (!due) {
      LOG_WARN(search_target, "Search term lists could not be checked: {}", due.error());
    } else if (*due) {
      auto made = make_term_lists(*pool, stop);
      // A making cut short by stop is no failure worth a warning.
      if (!made && !stop.stop_requested()) LOG_WARN(search_target, "Search term lists could not be made: {}", made.error());
    }
    busy->store(false);
  });
}

void TermListMaker::stop() {
  std::lock_guard lock(mutex_);
  // Set under the lock before the join, so no request can start another thread afterwards.
  stopped_ = true;
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void IndexFollower::start(App& app) {
  // A weak handle, so the thread does not keep the app alive.
  std::weak_ptr<App> handle = app.weak_from_this();
  thread_ = std::jthread([this, handle](std::stop_token stop) { follow(stop, handle); });
}

void IndexFollower::stop() {
  thread_.request_stop();
  bell_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

void IndexFollower::follow(std::stop_token stop, std::weak_ptr<App> handle) {
  // True after the full length, false once a stop is requested. The condition stays false, so a
  // ring of the bell does not shorten the pause.
  auto pause = [&](std::chrono::milliseconds length) {
    std::unique_lock lock(bell_->mutex);
    return !bell_->wake.wait_for(lock, stop, length, [] { return false; }) && !stop.stop_requested();
  };
  // One look for the database a second, at most 120; then 10 s, so the start is not slowed.
  std::shared_ptr<database::ConnectionPool> pool;
  for (int looks = 0; looks < indexer_waits && !stop.stop_requested(); ++looks) {
    if (auto app = handle.lock(); app && (pool = database::library_pool(*app))) break;
    if (!pause(std::chrono::seconds(1))) return;
  }
  if (!pause(std::chrono::seconds(10))) return;
  // One last look, for a library that opened after the 120 looks or during the pause.
  if (!pool)
    if (auto app = handle.lock()) pool = database::library_pool(*app);
  if (!pool) return;
  // Watching begins before the first run, so a change made during that run is noticed. The
  // callback shares ownership of the bell and does not need the follower itself.
  pool->watch_table("search_dirty", [bell = bell_] {
    std::lock_guard lock(bell->mutex);
    bell->rung = true;
    bell->wake.notify_all();
  });
  bool following = false;
  for (;;) {
    {
      // Held only for the run and released before the wait, so an idle follower does not hold up
      // the app's end.
      auto app = handle.lock();
      if (!app) return;
      {
        std::lock_guard lock(bell_->mutex);
        // Cleared before the run, not after: a write that lands during the sync sets it again and
        // the wait below returns at once. Clearing it afterwards would lose that write until the
        // next one.
        bell_->rung = false;
      }
      auto counts = sync_index(*pool, sync_tuning(*app));
      if (!counts && pool->is_closed()) return;  // the library closed under the run: the program's end
      log_sync(counts);
      request_term_lists(*app, pool);
      if (!following) LOG_INFO(search_target, "Search index: following the library's changes");
      following = true;
    }
    // Until the queue changes; then a moment more, so that the writes of one save are taken
    // together (and the last of them is committed).
    {
      std::unique_lock lock(bell_->mutex);
      // False means a stop with no ring pending. If both happened, the pause below sees the stop.
      if (!bell_->wake.wait(lock, stop, [&] { return bell_->rung; })) return;
    }
    if (!pause(follow_delay)) return;
  }
}

// The argument keys come from the handlers' Arg types: question and filters for ask, query and
// filters for query.
void register_meeting_search_commands(CommandTable& table) {
  table.add("meeting_search_reindex", RunMode::task, reindex);
  table.add("meeting_search_status", RunMode::task, status);
  table.add("meeting_search_query", RunMode::task, query);
  table.add("meeting_search_ask", RunMode::task, ask);
}

}  // namespace tovrinax::meeting_search

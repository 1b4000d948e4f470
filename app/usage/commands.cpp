/*
 * Carries usage figures between the in-memory UsageBook, the meeting_usage table and the commands'
 * answers. Live work is taken from the book as one session and replaces the meeting's "live" rows,
 * while work after a recording is tallied per thread and appended as "llm" rows. Reports add both
 * kinds up by task, then derive shares and advice from the meeting's length. The command handlers
 * do their database and nvidia-smi work inside run_blocking and wait for it, so their lambdas can
 * borrow locals by reference.
 */
#include "usage/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "gpu_state/gpu_state.hpp"
#include "records/caught.hpp"
#include "records/gpu_query_rows.hpp"
#include "records/meeting_length.hpp"
#include "usage/usage_state.hpp"

#include <algorithm>

namespace tovrinax::usage {
namespace {

// Used both as the span summarized and as the windowSec sent along, so a task's share is its part
// of these 300 seconds.
constexpr std::chrono::seconds LIVE_WINDOW{300};

UsageReport usage_meeting(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = database::command_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] { return build_usage_report(*pool, *meeting_id); }));
}

// The database is checked before the session is taken, so that a save before the library is open
// does not lose the recording's figures.
void usage_save_session(CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
  // take_session ends the session, so a second save finds none and returns before the delete
  // below, leaving the stored rows as they are.
  const std::string& meeting_id = *given_id;
  auto pool = database::command_pool(ctx);
  auto session = usage_book(ctx.app())->take_session();
  if (!session) return;
  or_fail(ctx.app().runtime().run_blocking([&] {
    return caught([&] {
      auto connection = pool->acquire();
      // The delete and the inserts are committed together, so readers never see the meeting with
      // its old live rows gone and the new ones missing. Beginning as immediate takes SQLite's
      // write lock up front, before anything is changed.
      database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
      // Only "live" rows are replaced; the "llm" rows stay. A session without any calls still
      // clears the earlier live rows.
      connection->execute("DELETE FROM meeting_usage WHERE meeting_id = ? AND device = 'live'", meeting_id);
      // The peak belongs to the whole session and is repeated in every row, which is why reports
      // take its MAX and never its sum. Without a reading it is stored as NULL.
      for (const auto& row : session->rows)
        connection->execute(
            "INSERT INTO meeting_usage (meeting_id, task, device, requests, busy_ms, prompt_tokens, completion_tokens, "
            "thinking, peak_vram_mb, created_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            meeting_id, row.task, "live", static_cast<std::int64_t>(row.requests), static_cast<std::int64_t>(row.busy_ms),
            static_cast<std::int64_t>(row.prompt_tokens), static_cast<std::int64_t>(row.completion_tokens), row.thinking,
            session->peak_vram_mb ? std::optional(static_cast<std::int64_t>(*session->peak_vram_mb)) : std::nullopt,
            database::now_time_stamp());
      transaction.commit();
    });
  }));
}

struct CardUse {
  std::uint32_t index = 0;
  std::string name;
  std::uint64_t used_mb = 0;
  std::uint64_t total_mb = 0;
};

constexpr auto record_layout(std::type_identity<CardUse>) {
  return record<CardUse>("GraphicsCardUse", field<&CardUse::index>("index"), field<&CardUse::name>("name"),
                         field<&CardUse::used_mb>("usedMb"), field<&CardUse::total_mb>("totalMb"));
}

// The model work of the last minutes by task, and each graphics card's memory in use.
struct LiveUsage {
  std::int64_t window_sec = 0;
  std::vector<UsageTaskRow> tasks;
  std::vector<CardUse> gpus;
};

constexpr auto record_layout(std::type_identity<LiveUsage>) {
  return record<LiveUsage>("LiveUsage", field<&LiveUsage::window_sec>("windowSec"), field<&LiveUsage::tasks>("tasks"),
                           field<&LiveUsage::gpus>("gpus"));
}

// The cards are optional: when nvidia-smi gives no output the list stays empty and the task
// figures are still returned.
LiveUsage usage_live(CommandContext& ctx) {
  LiveUsage out{.window_sec = LIVE_WINDOW.count(), .tasks = usage_book(ctx.app())->summarize_recent(LIVE_WINDOW)};
  auto cards = ctx.app().runtime().run_blocking([] {
    auto output = run_nvidia_smi({std::string(gpu_list_query), std::string(gpu_query_format)});
    return output ? parse_gpu_list_rows(*output) : std::vector<GpuListRow>{};
  });
  // Used memory is derived from total and free: 24576 MB with 20000 MB free gives 4576. The
  // comparison keeps the unsigned subtraction from wrapping when free exceeds total.
  for (const auto& card : cards)
    out.gpus.push_back({.index = card.index,
                        .name = card.name,
                        .used_mb = card.total_mb > card.free_mb ? card.total_mb - card.free_mb : 0,
                        .total_mb = card.total_mb});
  return out;
}

std::vector<UsageReport> usage_recent(CommandContext& ctx, Arg<"limit", std::optional<std::uint32_t>> limit) {
  auto pool = database::command_pool(ctx);
  // No limit means 5 meetings; others are held to 1 through 20, so 0 becomes 1 and 50 becomes 20.
  std::int64_t count = std::clamp<std::int64_t>(limit->value_or(5), 1, 20);
  auto reports = or_fail(ctx.app().runtime().run_blocking([&]() -> std::expected<std::vector<UsageReport>, std::string> {
    // The ids are collected in a scope of their own so that this connection is released before
    // build_usage_report acquires one from the same pool; holding it would take two at a time.
    auto ids = TRY(caught([&] {
      auto connection = pool->acquire();
      auto rows = connection->query(
          "SELECT u.meeting_id FROM meeting_usage u JOIN meetings m ON m.id = u.meeting_id WHERE m.deleted_at IS NULL\n"
          "GROUP BY u.meeting_id ORDER BY MAX(u.created_at) DESC LIMIT ?",
          count);
      std::vector<std::string> out;
      while (rows.step()) out.push_back(rows.get<std::string>(0));
      return out;
    }));
    std::vector<UsageReport> out;
    for (const auto& id : ids) {
      // The first report that fails ends the command with its error; no partial list is returned.
      auto report = TRY(build_usage_report(*pool, id));
      out.push_back(std::move(report));
    }
    return out;
  }));
  return reports;
}

}  // namespace

// Rows are appended, never merged: several rows of one task are summed when the report is built.
// The peak is NULL, which MAX in the report's query skips.
void add_meeting_usage_row(database::ConnectionPool& pool, const std::string& meeting_id, const UsageTaskRow& row) {
  try {
    auto connection = pool.acquire();
    connection->execute(
        "INSERT INTO meeting_usage (meeting_id, task, device, requests, busy_ms, prompt_tokens, completion_tokens, "
        "thinking, peak_vram_mb, created_at) VALUES (?, ?, 'llm', ?, ?, ?, ?, ?, NULL, ?)",
        meeting_id, row.task, static_cast<std::int64_t>(row.requests), static_cast<std::int64_t>(row.busy_ms),
        static_cast<std::int64_t>(row.prompt_tokens), static_cast<std::int64_t>(row.completion_tokens), row.thinking,
        database::now_time_stamp());
  } catch (const std::exception& error) {
    LOG_WARN("app_lib::usage", "Saving usage failed: {}", error.what());
  }
}

void book_model_calls(database::ConnectionPool& pool, const std::string& meeting_id, std::string_view task,
                      const std::function<void()>& work) {
  // The destructor does the booking, so it runs on a normal return and on an exception from `work`
  // alike. Its body runs before the members are destroyed, so the tally can still be read there.
  // It may run during unwinding, where a second exception would end the program;
  // add_meeting_usage_row therefore has to keep catching its own.
  struct Booking {
    database::ConnectionPool& pool;
    const std::string& meeting_id;
    CallTally tally;
    ~Booking() {
      if (tally.calls().requests > 0) add_meeting_usage_row(pool, meeting_id, tally.calls());
    }
  } booking{pool, meeting_id, CallTally(std::string(task))};
  work();
}

std::expected<UsageReport, std::string> build_usage_report(database::ConnectionPool& pool, std::string_view meeting_id) {
  const std::string id(meeting_id);
  return caught([&] {
    auto connection = pool.acquire();
    UsageReport report;
    report.meeting_id = id;
    struct Stored {
      UsageTaskRow row;
      std::optional<std::int64_t> peak;
    };
    std::vector<Stored> stored;
    {
      // One row per task over all devices: 3 live requests and 2 "llm" requests of one task are
      // reported as 5.
      auto rows = connection->query(
          "SELECT task, SUM(requests), SUM(busy_ms), SUM(prompt_tokens), SUM(completion_tokens), MAX(thinking), "
          "MAX(peak_vram_mb)\nFROM meeting_usage WHERE meeting_id = ? GROUP BY task ORDER BY SUM(busy_ms) DESC",
          id);
      // Negative sums become 0 before the cast, which would otherwise turn them into huge unsigned
      // numbers. It reads whichever row `rows` stands on at the time of the call.
      auto count = [&](int column) { return static_cast<std::uint64_t>(std::max<std::int64_t>(rows.get<std::int64_t>(column), 0)); };
      while (rows.step())
        stored.push_back({UsageTaskRow{rows.get<std::string>(0), count(1), count(2), 0, count(3), count(4),
                                       rows.get<std::int64_t>(5) != 0},
                          rows.get<std::optional<std::int64_t>>(6)});
    }
    std::optional<std::filesystem::path> folder;
    {
      auto rows = connection->query("SELECT title, folder_path FROM meetings WHERE id = ?", id);
      // An unknown meeting is no error: the title and folder stay unset and the report is built
      // from whatever else is found.
      if (rows.step()) {
        report.title = rows.get<std::string>(0);
        if (auto path = rows.get<std::optional<std::string>>(1)) folder = *path;
      }
    }
    try {
      auto rows = connection->query("SELECT MAX(audio_end_time) FROM transcripts WHERE meeting_id = ?", id);
      std::optional<double> last_end;
      // MAX over no transcripts still yields one row, holding NULL, hence the optional value.
      if (rows.step()) last_end = rows.get<std::optional<double>>(0);
      report.minutes = meeting_length_seconds(folder, last_end).value_or(0) / 60.0;
    } catch (const database::DatabaseError&) {
      report.minutes = 0;  // the length is only for the shares; a failed reading leaves them 0
    }
    for (auto& [row, peak] : stored) {
      // Busy time over meeting time: 90000 ms in a 30-minute meeting is 90000 / 1800000 = 0.05.
      // Calls that overlap can add up to more than the meeting, so the share is capped at 1; an
      // unknown length gives 0 instead of a division by zero.
      row.share = report.minutes > 0 ? std::min(1.0, static_cast<double>(row.busy_ms) / (report.minutes * 60000.0)) : 0;
      if (peak && (!report.peak_vram_mb || static_cast<std::uint64_t>(*peak) > *report.peak_vram_mb))
        report.peak_vram_mb = static_cast<std::uint64_t>(std::max<std::int64_t>(*peak, 0));
      report.rows.push_back(std::move(row));
    }
    // Advice reads report.rows, so it has to come after the loop that moves the rows there.
    report.advice = usage_advice(report.rows, report.minutes);
    return report;
  });
}

void register_usage_commands(CommandTable& table) {
  table.add("usage_meeting", RunMode::task, usage_meeting);
  table.add("usage_save_session", RunMode::task, usage_save_session);
  table.add("usage_live", RunMode::task, usage_live);
  table.add("usage_recent", RunMode::task, usage_recent);
}

}  // namespace tovrinax::usage

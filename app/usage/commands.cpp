#include "usage/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "gpu_state/gpu_state.hpp"
#include "records/caught.hpp"
#include "records/gpu_query_rows.hpp"
#include "usage/usage_state.hpp"

#include <algorithm>

namespace tovrinax::usage {
namespace {

constexpr std::chrono::seconds LIVE_WINDOW{300};

Json usage_meeting(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto pool = database::command_pool(ctx);
  return to_json_value(or_fail(ctx.app().runtime().run_blocking([&] { return build_usage_report(*pool, meeting_id); })));
}

// The database is checked before the session is taken, so that a save before the library is open
// does not lose the recording's figures.
Json usage_save_session(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto pool = database::command_pool(ctx);
  auto session = take_usage_session();
  if (!session) return nullptr;
  or_fail(ctx.app().runtime().run_blocking([&] {
    return caught([&] {
      auto connection = pool->acquire();
      database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
      connection->execute("DELETE FROM meeting_usage WHERE meeting_id = ? AND device = 'live'", meeting_id);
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
  return nullptr;
}

Json usage_live(CommandContext& ctx) {
  auto rows = summarize_recent_usage(LIVE_WINDOW);
  auto cards = ctx.app().runtime().run_blocking([] {
    auto output = run_nvidia_smi({std::string(gpu_list_query), std::string(gpu_query_format)});
    return output ? parse_gpu_list_rows(*output) : std::vector<GpuListRow>{};
  });
  Json gpus = Json::array();
  for (const auto& card : cards)
    gpus.push_back({{"index", card.index},
                    {"name", card.name},
                    {"usedMb", card.total_mb > card.free_mb ? card.total_mb - card.free_mb : 0},
                    {"totalMb", card.total_mb}});
  Json out = Json::object();
  out["windowSec"] = LIVE_WINDOW.count();
  out["tasks"] = to_json_value(rows);
  out["gpus"] = std::move(gpus);
  return out;
}

Json usage_recent(CommandContext& ctx) {
  auto limit = ctx.arg<std::optional<std::uint32_t>>("limit");
  auto pool = database::command_pool(ctx);
  std::int64_t count = std::clamp<std::int64_t>(limit.value_or(5), 1, 20);
  auto reports = or_fail(ctx.app().runtime().run_blocking([&]() -> std::expected<std::vector<UsageReport>, std::string> {
    auto ids = caught([&] {
      auto connection = pool->acquire();
      auto rows = connection->query(
          "SELECT u.meeting_id FROM meeting_usage u JOIN meetings m ON m.id = u.meeting_id WHERE m.deleted_at IS NULL\n"
          "GROUP BY u.meeting_id ORDER BY MAX(u.created_at) DESC LIMIT ?",
          count);
      std::vector<std::string> out;
      while (rows.step()) out.push_back(rows.get<std::string>(0));
      return out;
    });
    if (!ids) return std::unexpected(ids.error());
    std::vector<UsageReport> out;
    for (const auto& id : *ids) {
      auto report = build_usage_report(*pool, id);
      if (!report) return std::unexpected(report.error());
      out.push_back(std::move(*report));
    }
    return out;
  }));
  return to_json_value(reports);
}

}  // namespace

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
      auto rows = connection->query(
          "SELECT task, SUM(requests), SUM(busy_ms), SUM(prompt_tokens), SUM(completion_tokens), MAX(thinking), "
          "MAX(peak_vram_mb)\nFROM meeting_usage WHERE meeting_id = ? GROUP BY task ORDER BY SUM(busy_ms) DESC",
          id);
      auto count = [&](int column) { return static_cast<std::uint64_t>(std::max<std::int64_t>(rows.get<std::int64_t>(column), 0)); };
      while (rows.step())
        stored.push_back({UsageTaskRow{rows.get<std::string>(0), count(1), count(2), 0, count(3), count(4),
                                       rows.get<std::int64_t>(5) != 0},
                          rows.get<std::optional<std::int64_t>>(6)});
    }
    {
      auto rows = connection->query("SELECT title FROM meetings WHERE id = ?", id);
      if (rows.step()) report.title = rows.get<std::string>(0);
    }
    try {
      auto rows = connection->query("SELECT MAX(audio_end_time) FROM transcripts WHERE meeting_id = ?", id);
      if (rows.step()) report.minutes = rows.get<std::optional<double>>(0).value_or(0) / 60.0;
    } catch (const database::DatabaseError&) {
      report.minutes = 0;  // the length is only for the shares; a failed reading leaves them 0
    }
    for (auto& [row, peak] : stored) {
      row.share = report.minutes > 0 ? std::min(1.0, static_cast<double>(row.busy_ms) / (report.minutes * 60000.0)) : 0;
      if (peak && (!report.peak_vram_mb || static_cast<std::uint64_t>(*peak) > *report.peak_vram_mb))
        report.peak_vram_mb = static_cast<std::uint64_t>(std::max<std::int64_t>(*peak, 0));
      report.rows.push_back(std::move(row));
    }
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

/*
 * Measures the computer for meetings: graphics cards, the programs using them, and the speed of
 * the configured model. run_performance_check reads the cards first, then calls probe_llm_speed,
 * and only then asks for recommendations, which are built from both. A failed probe becomes part
 * of the result and does not end the check. The finished result is written to the data folder and
 * returned.
 */
#include "perf_check/perf_check.hpp"

#include "assistant/llm.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "gpu_state/gpu_state.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/gpu_query_rows.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "summary/llm_reply.hpp"
#include "whisper_engine/whisper_engine.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

namespace tovrinax::perf_check {
namespace {

constexpr std::string_view check_log = "app_lib::perf_check";
constexpr std::string_view probe_system = "你是翻譯。把使用者的句子翻成英文，只輸出譯文。";
constexpr std::string_view probe_user = "我們下週二下午兩點和客戶開會，確認報價、交期和樣品的數量，會後請寄一份會議記錄給大家。";

// Uses the steady clock, so a change of the system time during a probe cannot distort the result.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Having no data folder is not an error here: the probe runs without one, and the check is then
// simply not saved.
std::optional<std::filesystem::path> config_folder(App& app) {
  auto folder = app.data_dir();
  if (!folder) return std::nullopt;
  return *folder;
}

}  // namespace

std::expected<LlmProbe, std::string> probe_llm_speed(App& app) {
  auto pool = database::library_pool(app);
  if (!pool) return std::unexpected(app_text(app, "db.notReady"));
  auto target = TRY(meeting_search::resolve_llm_target(
      *pool, {.config_dir = config_folder(app), .services = meeting_search::llm_services(app)}));

  // The lock covers the callback's write and the read after the request, so the time is correct
  // whichever thread delivers the pieces.
  std::mutex first_lock;
  std::optional<std::uint64_t> first_token_ms;
  auto start = std::chrono::steady_clock::now();
  meeting_search::StreamedAnswer stream{[&](const std::string&) {
                                          std::lock_guard hold(first_lock);
                                          // Only the first piece sets the time; later pieces leave
                                          // it alone.
                                          if (!first_token_ms) first_token_ms = elapsed_ms(start);
                                        },
                                        std::nullopt};
  auto answer = TRY(meeting_search::send_llm_request_with_reasoning(
      std::chrono::seconds(120), target,
      {.system = probe_system, .user = probe_user, .max_tokens = 300, .task = meeting_search::AssistantTask::Classify},
      stream));
  LlmProbe probe;
  probe.total_ms = elapsed_ms(start);
  {
    std::lock_guard hold(first_lock);
    probe.first_token_ms = first_token_ms;
  }
  // The chat road hands back the answer without its reasoning and says whether there was any.
  auto stripped = summary::strip_think_blocks(answer.text);
  // Reasoning can be reported separately or sit in the text as a think block; either one counts.
  probe.thinks_when_off = answer.had_reasoning || stripped.removed;
  // Counts characters, not bytes, and only those of the answer left after the think blocks are
  // removed.
  auto characters = utf8_char_count(trim_whitespace(stripped.text));
  probe.chars_per_sec = chars_per_second(characters, probe.first_token_ms, probe.total_ms);
  probe.model = target.model;
  return probe;
}

std::expected<PerfCheckResult, std::string> run_performance_check(App& app) {
  PerfCheckResult result;
  try {
    auto snapshot = app.runtime().run_blocking([] {
      std::pair<std::vector<PerfGpu>, std::vector<PerfApp>> found;
      // Programs are asked for only once the cards are known, because their rows are matched to
      // those cards. If nvidia-smi fails, the lists stay empty and the check goes on.
      if (auto output = run_nvidia_smi({std::string(gpu_load_query), std::string(gpu_query_format)})) {
        found.first = parse_gpu_load_rows(*output);
        if (auto programs = run_nvidia_smi({std::string(gpu_apps_query), std::string(gpu_query_format)}))
          found.second = parse_gpu_programs(*programs, found.first);
      }
      return found;
    });
    result.gpus = std::move(snapshot.first);
    result.apps = std::move(snapshot.second);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (auto probe = probe_llm_speed(app))
    result.llm = std::move(*probe);
  else
    result.llm_error = probe.error();
  std::tie(result.recommendations, result.hints) = build_perf_recommendations(interface_language(app), result.gpus, result.apps, result.llm);
  result.cpu_threads = static_cast<std::uint32_t>(whisper::inference_thread_count());
  result.checked_at = database::format_time_stamp(database::utc_now());
  // Saved last, so the file holds every field. A failed write is ignored and the caller still gets
  // the result.
  if (auto folder = config_folder(app))
    (void)platform::write_file_atomic(*folder / "perf_check_last.json", write_json_pretty(to_json(result)));
  LOG_INFO(check_log, "perf check: {} GPUs, llm {} chars/s", result.gpus.size(),
           result.llm ? fmt::format("Some({})", result.llm->chars_per_sec) : std::string("None"));
  return result;
}

}  // namespace tovrinax::perf_check

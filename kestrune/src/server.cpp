/*
 * Reads request lines on the calling thread, answers the control methods there and starts a thread
 * for each other request it accepts. The loop and the job threads share a table of cancel flags by
 * request id and a set of taken busy classes, each behind its own mutex and kept alive by shared
 * pointers. A request claims its class, then enters the table, then gets its thread; the job gives
 * up both before it sends its reply. A cancel either sets a flag that the job polls or, for jobs
 * that cannot be interrupted, ends the process.
 */
#include "server.hpp"

#include "asr.hpp"
#include "diarize.hpp"
#include "library_search.hpp"
#include "records/text_basics.hpp"
#include "sherpa_api.hpp"
#include "records/utf8.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

// The flag is the same object that the job sees through its JobContext. `soft_cancel` is false
// when setting the flag cannot stop the job and the process has to end instead.
struct JobEntry {
  std::shared_ptr<std::atomic<bool>> cancel;
  bool soft_cancel = true;
};

struct JobTable {
  std::mutex mutex;
  std::map<std::string, JobEntry> jobs;
};

// A class stays in `taken` from the moment serve accepts a request until run_job has its outcome,
// so its presence means that a job of that class is running or about to start.
struct BusyClasses {
  std::mutex mutex;
  std::set<std::string> taken;
};

// A started job thread. `finished` is set as the thread's last act, so joining it then returns at
// once.
struct JobThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished;
};

// Joins the threads whose jobs are over. The helper runs one job per speech chunk for as long as
// the desktop program keeps it, and an unjoined thread keeps its stack mapped.
void join_finished(std::vector<JobThread>& threads) {
  std::erase_if(threads, [](JobThread& job) {
    // Running jobs stay in the list; joining one here would hold up the request loop until it
    // ended.
    if (!job.finished->load()) return false;
    job.thread.join();
    return true;
  });
}

// Jobs whose cancellation ends the helper: the library call behind them cannot be interrupted.
bool is_soft_cancel(std::string_view method) { return method != "diarize" && method != "debug.block"; }

// White space at both ends, then any number of byte order marks at the start.
std::string_view trim_request_line(std::string_view line) {
  line = tovrinax::trim_whitespace(line);
  while (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  return line;
}

// A negative number, a fraction or a text counts as absent and gives the fallback.
std::uint64_t ms_param(const Json& params, std::uint64_t fallback) {
  const Json* value = member(params, "ms");
  return value && value->is_number_unsigned() ? value->get<std::uint64_t>() : fallback;
}

JobOutcome debug_sleep(const Json& params, const JobContext& context) {
  std::uint64_t ms = ms_param(params, 100);
  // The sleep is cut into 20 steps so that a cancel is noticed between two of them: 100 ms gives
  // steps of 5 ms, with progress running from 0 to 0.95.
  for (int i = 0; i < 20; ++i) {
    if (context.is_cancelled()) return HelperError{"cancelled", "cancelled", false};
    context.send_progress("sleep", static_cast<float>(i) / 20.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20));
  }
  Json result = Json::object();
  result["slept_ms"] = ms;
  return result;
}

// Body of a job thread. Each outcome, thrown or returned, becomes exactly one reply line, and no
// exception may leave the function, since that would terminate the whole process. The arguments
// are held by value because the request they come from is gone once the loop reads on.
void run_job(std::string id, std::string method, Json params, std::shared_ptr<std::atomic<bool>> cancel,
             std::shared_ptr<SharedOutput> out, std::shared_ptr<JobTable> table,
             std::shared_ptr<BusyClasses> busy, std::string busy_class,
             std::shared_ptr<std::atomic<bool>> finished) {
  JobContext context{id, cancel, out};
  std::string line;
  try {
    JobOutcome outcome = dispatch_method(method, params, context);
    if (auto* result = std::get_if<Json>(&outcome)) {
      line = ok_line(id, *result);
    } else {
      const auto& error = std::get<HelperError>(outcome);
      line = error_line(id, error.code, error.message, error.retryable);
    }
  } catch (const ParamsFault& fault) {
    // ParamsFault is itself a std::exception, so its handler must stand before the general one, or
    // the caller would get "internal" instead of "bad_params".
    line = error_line(id, "bad_params", fault.what(), false);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrune: job '%s' (%s) panicked: %s\n", id.c_str(), method.c_str(), error.what());
    line = error_line(id, "internal", "helper job panicked", true);
  } catch (...) {
    std::fprintf(stderr, "kestrune: job '%s' (%s) panicked\n", id.c_str(), method.c_str());
    line = error_line(id, "internal", "helper job panicked", true);
  }
  {
    // From here on a cancel for this id answers that nothing was found.
    std::lock_guard lock(table->mutex);
    table->jobs.erase(id);
  }
  {
    std::lock_guard lock(busy->mutex);
    busy->taken.erase(busy_class);
  }
  // Sent only after the class is free, so a caller that sends its next request on reading this
  // reply is not turned away as "busy" on account of this job.
  out->write_line(line);
  finished->store(true);
}

}  // namespace

JobContext detached_job_context() {
  return JobContext{"", std::make_shared<std::atomic<bool>>(false), SharedOutput::discarding()};
}

bool debug_methods_enabled() {
  const char* value = std::getenv("KESTRUNE_DEBUG");
  return value && std::string_view(value) == "1";
}

std::string busy_class_of(std::string_view method) {
  // Loading, transcribing and unloading exclude each other, so a model is not unloaded in the
  // middle of a transcription; a "diarize" job may run beside them.
  return method.starts_with("asr.") || method == "unload" ? "asr" : "job";
}

JobOutcome dispatch_method(const std::string& method, const Json& params, const JobContext& context) {
  if (method == "embed") return run_embed(params, context);
  if (method == "diarize") return run_diarize(params, context);
  if (method == "asr.load") return asr_load(params, context);
  if (method == "asr.transcribe") return asr_transcribe(params, context);
  if (method == "unload") return asr_unload(params);
  // With debugging off these names fall through to "unknown_method" like any other unknown name.
  if (debug_methods_enabled()) {
    if (method == "debug.sleep") return debug_sleep(params, context);
    // Ends the process on the spot with status 3, without a reply.
    if (method == "debug.crash") std::_Exit(3);
    if (method == "debug.block") {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms_param(params, 2000)));
      return Json::object();
    }
    // In server mode run_job catches this and replies "internal", marked as retryable.
    if (method == "debug.panic") throw std::runtime_error("debug panic");
  }
  return HelperError{"unknown_method", fmt::format("unknown method: {}", method), false};
}

Json hello_result() {
  // Loads the library on first use, so where it cannot be loaded a "hello" ends the process with
  // status 1 instead of getting a reply.
  const SherpaApi& api = sherpa_or_exit();
  Json methods = {"hello", "cancel", "shutdown", "diarize", "embed", "asr.load", "asr.transcribe", "unload"};
  if (debug_methods_enabled()) {
    for (const char* name : {"debug.sleep", "debug.crash", "debug.block", "debug.panic"}) methods.push_back(name);
  }
  Json providers = {"cpu"};
  if (auto folder = runtime_dir()) {
    std::error_code error;
    // The overload with an error code does not throw when the folder cannot be examined; the
    // provider is then left out. An exception would matter here, as the request loop has no
    // handler around this call.
    if (std::filesystem::exists(*folder / cuda_provider_library_name, error)) providers.push_back("cuda");
  }
  Json result = Json::object();
  result["features"] = {"diarize", "embed", "hard_cancel", "asr", "asr_inline_samples"};
  result["helper_version"] = HELPER_VERSION;
  result["methods"] = methods;
  result["ort_version"] = api.GetOnnxruntimeVersionStr();
  result["protocol"] = PROTOCOL_VERSION;
  result["providers"] = providers;
  result["sherpa_version"] = api.GetVersionStr();
  return result;
}

void serve(std::istream& input, std::shared_ptr<SharedOutput> output) {
  auto table = std::make_shared<JobTable>();
  auto busy = std::make_shared<BusyClasses>();
  std::vector<JobThread> threads;

  std::size_t line_number = 0;
  for (std::string line; std::getline(input, line);) {
    ++line_number;
    if (line.ends_with('\r')) line.pop_back();
    if (!tovrinax::valid_utf8(line)) {
      // Ends serving like the end of input, but says why: the desktop program only sees the helper go.
      std::fprintf(stderr, "kestrune: input line %zu is not valid UTF-8; no further requests are read\n", line_number);
      break;
    }
    std::string_view text = trim_request_line(line);
    if (text.empty()) continue;

    auto parsed = parse_request(text);
    if (auto* fault = std::get_if<std::string>(&parsed)) {
      // The id is empty because a request that failed to parse yields none.
      output->write_line(error_line("", "bad_request", fmt::format("invalid JSON request: {}", *fault), false));
      continue;
    }
    Request& request = std::get<Request>(parsed);
    // Only newer versions are refused; a request without `v` counts as 0 and is served.
    if (request.v > PROTOCOL_VERSION) {
      output->write_line(error_line(request.id, "unsupported_version",
                                    fmt::format("helper supports protocol {}, got {}", PROTOCOL_VERSION, request.v),
                                    false));
      continue;
    }

    // The control methods are handled before the busy check and on this thread, so they are
    // answered even while both classes have a job running.
    if (request.method == "hello") {
      output->write_line(ok_line(request.id, hello_result()));
      continue;
    }
    if (request.method == "shutdown") {
      output->write_line(ok_line(request.id, Json::object()));
      // Takes the same way out as the end of input, so running jobs are cancelled after this
      // reply.
      break;
    }
    if (request.method == "cancel") {
      const std::string* target_member = string_member(request.params, "target");
      std::string target = target_member ? *target_member : std::string();
      std::shared_ptr<std::atomic<bool>> flag;
      bool soft = true;
      {
        std::lock_guard lock(table->mutex);
        if (auto found = table->jobs.find(target); found != table->jobs.end()) {
          // The copied pointer keeps the flag alive after the lock is released, even if the job
          // ends and removes its entry in the meantime.
          flag = found->second.cancel;
          soft = found->second.soft_cancel;
        }
      }
      // An unknown or already finished target is a normal answer and not an error; so is a missing
      // `target`, unless a job runs under an empty id.
      if (!flag) {
        output->write_line(ok_line(request.id, {{"found", false}}));
        continue;
      }
      flag->store(true);
      if (soft) {
        output->write_line(ok_line(request.id, {{"found", true}}));
        continue;
      }
      {
        std::lock_guard lock(table->mutex);
        table->jobs.erase(target);
      }
      // Answers for the job, whose thread is still inside a call that does not return in time.
      // Both lines must be written before the exit, which stops all threads without running
      // destructors; write_line keeps no buffer that could be lost.
      output->write_line(error_line(target, "cancelled", "cancelled", false));
      output->write_line(ok_line(request.id, {{"found", true}, {"hard", true}}));
      std::_Exit(0);
    }

    std::string busy_class = busy_class_of(request.method);
    {
      std::lock_guard lock(busy->mutex);
      // The insertion tests and claims in one step under the lock. An empty name then marks the
      // refusal, which is unambiguous because busy_class_of gives only "asr" or "job".
      if (!busy->taken.insert(busy_class).second) {
        busy_class.clear();
      }
    }
    if (busy_class.empty()) {
      output->write_line(error_line(request.id, "busy", "another job is running", true));
      continue;
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard lock(table->mutex);
      // The entry has to exist before the thread starts. A quick job could otherwise remove its id
      // first, and the entry added afterwards would stay behind for a job that is over.
      table->jobs[request.id] = JobEntry{flag, is_soft_cancel(request.method)};
    }
    join_finished(threads);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
      threads.push_back({std::thread(run_job, request.id, request.method, std::move(request.params), flag, output,
                                     table, busy, busy_class, finished),
                         finished});
    } catch (const std::system_error& error) {
      // The thread constructor throws when the system cannot start another thread; the helper then
      // gives up with status 101.
      std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
      std::_Exit(101);
    }
  }

  // End of input: cancel everything; a job that cannot be cancelled ends the process with it.
  {
    std::lock_guard lock(table->mutex);
    // All flags are set before the check below, so the jobs that can stop begin to do so together.
    for (auto& [id, entry] : table->jobs) entry.cancel->store(true);
  }
  {
    std::unique_lock lock(table->mutex);
    for (const auto& [id, entry] : table->jobs) {
      if (!entry.soft_cancel) std::_Exit(0);
    }
  }
  // The table lock must be free by now: each job takes it to remove its entry, and joining while
  // holding it would wait forever.
  for (auto& job : threads) job.thread.join();
}

}  // namespace kestrune

// Server mode: the loop that reads request lines, answers "hello", "cancel" and "shutdown" itself,
// and runs every other method as a job on a thread of its own, at most one job per busy class.
#pragma once

#include "protocol.hpp"

#include <atomic>
#include <istream>
#include <memory>
#include <string>

namespace kestrune {

// What every job receives: its request id, its cancel flag and the output for progress events.
struct JobContext {
  std::string id;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<SharedOutput> out;

  bool is_cancelled() const { return cancel->load(); }
  void send_progress(std::string_view stage, float fraction) const {
    out->write_line(progress_line(id, stage, fraction));
  }
};

// For work outside the server (the command line): no id, a flag nothing sets, output discarded.
JobContext detached_job_context();

// True when KESTRUNE_DEBUG is exactly "1"; read anew at each use.
bool debug_methods_enabled();

// "asr" for the recognition methods ("asr.*" and "unload"), "job" for every other name.
std::string busy_class_of(std::string_view method);

JobOutcome dispatch_method(const std::string& method, const Json& params, const JobContext& context);

// The hello result, with the library versions and the providers of the runtime folder.
Json hello_result();

// Reads requests until the input ends (or "shutdown"), then cancels the running jobs and waits
// for them. Ends the process itself when a job that cannot be cancelled is running then.
void serve(std::istream& input, std::shared_ptr<SharedOutput> output);

}  // namespace kestrune

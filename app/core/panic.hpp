// What happens when code fails beyond its own error handling: an exception that escapes a task
// ends that task alone and is reported here; an exception that would end the process is reported
// by the terminate hook first.
#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>

namespace tovrinax {

struct PanicInfo {
  std::optional<std::string> message;  // absent when the failure carried no text
  std::string file;
  unsigned line = 0;
};

// The panic text of an exception: its what(), or nothing for foreign exceptions.
std::optional<std::string> panic_text(const std::exception_ptr& error);

// One error record "PANIC in thread '{}' at {}: {}" with the text cut at 300 characters; never throws.
void log_panic_message(const PanicInfo& info) noexcept;

// Reports an exception that escaped a task started at `where`.
void report_task_panic(const std::exception_ptr& error, const std::source_location& where) noexcept;

// Installs a terminate handler that reports the failure and then runs the previous handler.
void install_panic_hook();

// Names the calling thread for panic reports and, with `system_name`, for the system too (15
// characters at most are kept there). The main thread keeps the program's name in process lists.
void set_current_thread_name(const std::string& name, bool system_name = true);
// The name given to the calling thread, or "unnamed".
std::string current_thread_name();

}  // namespace tovrinax

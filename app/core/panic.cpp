/*
 * Turns exceptions that nobody handled into one log record with the thread's name, a place and a
 * capped text. Escaped task exceptions arrive through report_task_panic and the process goes on; a
 * terminating process arrives through on_terminate, which reports and then ends it. Both meet in
 * log_panic_message.
 */
#include "core/panic.hpp"

#include "core/log.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>

namespace tovrinax {
namespace {

constexpr std::string_view panic_target = "app_lib::audio::recording_lock";
constexpr std::size_t panic_text_chars = 300;

std::terminate_handler previous_terminate = nullptr;

// Threads inherit the system name of the thread that made them, so the name a panic report shows
// is the one this program gave the thread itself.
thread_local std::string thread_name;

void on_terminate() {
  static std::atomic<bool> reported{false};
  // Only the first caller reports, so a second failing thread, or a failure while reporting, goes
  // straight on to ending the process.
  if (!reported.exchange(true)) {
    PanicInfo info{panic_text(std::current_exception()), "unknown", 0};
    // panic_text gives nothing both for no exception and for one of an unknown type; this tells
    // the first case apart.
    if (!std::current_exception()) info.message = "terminate called without an active exception";
    log_panic_message(info);
  }
  if (previous_terminate) previous_terminate();
  // A terminate handler must not return, so this covers a previous handler that is absent or comes
  // back.
  std::abort();
}

}  // namespace

std::optional<std::string> panic_text(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return std::string(text ? text : "");
  } catch (...) {
    return std::nullopt;
  }
}

void log_panic_message(const PanicInfo& info) noexcept {
  // The function is noexcept, so an exception leaving it would end the process; all are stopped
  // here.
  try {
    if (!log::enabled(log::Level::error, panic_target)) return;
    log::CappedWriter writer(panic_text_chars);
    writer.write(info.message ? *info.message : std::string("<non-string panic>"));
    auto text = std::move(writer).finish();
    LOG_ERROR(panic_target, "PANIC in thread '{}' at {}:{}: {}", current_thread_name(), info.file, info.line, text);
  } catch (...) {
    // The log itself failed: the standard error output is what is left.
    std::fprintf(stderr, "tovrinax: a panic at %s:%u could not be logged\n", info.file.c_str(), info.line);
  }
}

void report_task_panic(const std::exception_ptr& error, const std::source_location& where) noexcept {
  log_panic_message(PanicInfo{panic_text(error), where.file_name(), static_cast<unsigned>(where.line())});
}

void install_panic_hook() { previous_terminate = std::set_terminate(on_terminate); }

std::string current_thread_name() { return thread_name.empty() ? std::string("unnamed") : thread_name; }

void set_current_thread_name(const std::string& name, bool system_name) {
  thread_name = name;
  // Linux allows 16 bytes with the closing zero and refuses a longer name outright, hence the cut
  // to 15.
  if (system_name) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace tovrinax

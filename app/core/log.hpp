// The program's one process-wide logger: records with a level, a target (the module path),
// a source location and a message, written as one capped line each.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tovrinax::log {

// Most severe first; a record passes when it is at least as severe as the limit of its target.
enum class Level { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

std::string_view level_name(Level level);

// Levels in force: `app_level` for "app_lib" and every target below it, `default_level` for all others.
struct LevelLimit {
  Level default_level = Level::warn;
  Level app_level = Level::info;
  Level process_limit = Level::info;
};
LevelLimit level_limit_for(bool debug);

class Sink;  // the file or standard-error target, with its rotation

// How often one place in the code (a file and line) may write: `burst` lines at once, then one
// every `refill`; the lines it leaves out meanwhile are counted and told with its next line. A
// line that a busy page causes on every call then cannot push the start of a recording, or
// anything else written now and then, out of the kept files.
struct PlaceRate {
  std::size_t burst = 100;
  std::chrono::milliseconds refill{10'000};
};

struct BuiltLogger {
  LevelLimit limit;
  std::shared_ptr<Sink> sink;
};

constexpr std::size_t max_log_file_bytes = 10'000'000;
constexpr std::size_t kept_log_files = 5;
constexpr std::size_t max_line_chars = 4096;
constexpr std::string_view log_file_name = "tovrinax.log";

// With a folder: files in that folder, rotated at 10,000,000 bytes, the five newest kept.
// Without one: standard error. Fails with the reason when the folder or file cannot be used.
std::expected<BuiltLogger, std::string> build_logger(bool debug, const std::optional<std::filesystem::path>& folder,
                                                     std::optional<PlaceRate> rate = PlaceRate{});

// Makes `logger` the process logger; false (and nothing changes) when one is installed already.
bool install_logger(BuiltLogger logger);

// Tests only: removes the process logger so that another can be installed.
void uninstall_logger_for_tests();

bool enabled(Level level, std::string_view target) noexcept;
void write(Level level, std::string_view target, const std::source_location& where, std::string_view message) noexcept;

// Collects text up to a number of characters (Unicode scalar values), every control character
// replaced by one space; what comes after the limit is dropped and marks the text truncated.
class CappedWriter {
 public:
  explicit CappedWriter(std::size_t limit) : limit_(limit) {}
  void write(std::string_view piece);
  const std::string& text() const { return text_; }
  bool truncated() const { return truncated_; }
  // The text, followed by "…" when something was cut.
  std::string finish() &&;

 private:
  std::string text_;
  std::size_t count_ = 0;
  std::size_t limit_;
  bool truncated_ = false;
};

// Caps a whole formatted text at 4096 characters.
std::string truncate_log_message(std::string_view text);

// One record as it is written: the local time, where it comes from and what it says.
struct LogLineParts {
  std::string_view local_time;
  Level level = Level::info;
  std::string_view target;
  std::string_view file;
  unsigned line = 0;
  std::string_view message;
};
// "[time][LEVEL][target][file:line] message", capped; `file` empty gives "unknown".
std::string format_log_line(const LogLineParts& parts);

// Local time as "%Y-%m-%d %H:%M:%S%.3f".
std::string local_time_now();

}  // namespace tovrinax::log

#define TOVRINAX_LOG(level, target, ...)                                                                    \
  do {                                                                                                      \
    if (::tovrinax::log::enabled(level, target))                                                           \
      ::tovrinax::log::write(level, target, std::source_location::current(), ::fmt::format(__VA_ARGS__));  \
  } while (0)

#define LOG_ERROR(target, ...) TOVRINAX_LOG(::tovrinax::log::Level::error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) TOVRINAX_LOG(::tovrinax::log::Level::warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) TOVRINAX_LOG(::tovrinax::log::Level::info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) TOVRINAX_LOG(::tovrinax::log::Level::debug, target, __VA_ARGS__)

/*
 * Filters, rate-limits, formats and writes log records for the whole process. A record first
 * passes enabled(), which reads only atomics; write() then copies the installed sink pointer, asks
 * the sink whether that place in the code may write, and formats the line only if it may. Until
 * install_logger() has run, every record is dropped. All text goes through CappedWriter, which
 * keeps a record on one line of bounded length.
 */
#include "core/log.hpp"

#include "records/local_time.hpp"
#include "records/utf8.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tovrinax::log {

class Sink {
 public:
  Sink(std::shared_ptr<spdlog::logger> logger, std::optional<PlaceRate> rate) : logger_(std::move(logger)), rate_(rate) {}
  void write_line(std::string_view line) { logger_->log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size())); }

  // Whether a line of `where` may be written now, and how many of its lines were left out before it.
  std::optional<std::size_t> admit(const std::source_location& where) {
    if (!rate_) return 0;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // The key holds the file name's address, not its text, so finding a place compares no strings.
    // Two log calls on one source line share a budget. A new place starts with the full burst.
    auto [place, fresh] = places_.try_emplace({where.file_name(), where.line()}, Place{static_cast<double>(rate_->burst), now, 0});
    auto& budget = place->second;
    if (!fresh) {
      // Time earns fractions of a line: at a refill of 10 s, 5 s adds 0.5. The cap at `burst`
      // stops a long quiet spell from saving up more than one burst.
      budget.lines = std::min(static_cast<double>(rate_->burst),
                              budget.lines + std::chrono::duration<double>(now - budget.since) / rate_->refill);
      budget.since = now;
    }
    if (budget.lines < 1) {
      ++budget.left_out;
      return std::nullopt;
    }
    budget.lines -= 1;
    // Handing the count over also resets it, so each left-out line is told of once.
    return std::exchange(budget.left_out, 0);
  }

 private:
  struct Place {
    double lines;  // what it may still write
    std::chrono::steady_clock::time_point since;
    std::size_t left_out;
  };
  struct PlaceHash {
    std::size_t operator()(const std::pair<const char*, unsigned>& place) const {
      return std::hash<const void*>()(place.first) ^ (static_cast<std::size_t>(place.second) << 1);
    }
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::optional<PlaceRate> rate_;
  std::mutex mutex_;
  std::unordered_map<std::pair<const char*, unsigned>, Place, PlaceHash> places_;
};

namespace {

// Set once at start-up and then only read; the mutex guards the swap, readers take a copy of the pointer.
std::mutex install_mutex;
std::shared_ptr<Sink> installed;
// Levels count from 1, so a limit of 0 turns away even errors.
std::atomic<int> process_limit{0};  // 0: no logger, every record dropped
std::atomic<int> default_limit{0};
std::atomic<int> app_limit{0};

std::shared_ptr<Sink> current() {
  std::lock_guard lock(install_mutex);
  return installed;
}

bool is_app_target(std::string_view target) {
  constexpr std::string_view root = "app_lib";
  if (!target.starts_with(root)) return false;
  // What follows the root must be nothing or "::", so "app_lib::tray" belongs to the family and
  // "app_libx" does not.
  return target.size() == root.size() || target.substr(root.size()).starts_with("::");
}

// The character at `pos`, moving `pos` past it, and its bytes in `raw`; an ill-formed sequence
// reads as one U+FFFD, so that a log line is well-formed UTF-8 whatever it was given.
char32_t next_char(std::string_view s, std::size_t& pos, std::string_view& raw) {
  std::size_t from = pos;
  if (auto c = next_code_point(s, pos)) {
    raw = s.substr(from, pos - from);
    return *c;
  }
  // The view points at a literal and not into `s`, so it stays valid after the return.
  raw = "\xEF\xBF\xBD";
  return replacement_character;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "TRACE";
}

// The third value, the process limit, must be at least as verbose as the other two: enabled()
// checks it first, and a stricter one would silence records they allow.
LevelLimit level_limit_for(bool debug) {
  if (debug) return {Level::info, Level::debug, Level::debug};
  return {Level::warn, Level::info, Level::info};
}

std::expected<BuiltLogger, std::string> build_logger(bool debug, const std::optional<std::filesystem::path>& folder,
                                                     std::optional<PlaceRate> rate) {
  try {
    std::shared_ptr<spdlog::logger> logger;
    if (folder) {
      std::filesystem::create_directories(*folder);
      // spdlog counts the rotated files apart from the one being written, so 4 here makes 5 in the
      // folder.
      auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((*folder / log_file_name).string(),
                                                                           max_log_file_bytes, kept_log_files - 1);
      logger = std::make_shared<spdlog::logger>("tovrinax", std::move(sink));
    } else {
      logger = std::make_shared<spdlog::logger>("tovrinax", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    // The line arrives complete with time and level, so spdlog adds nothing, filters nothing, and
    // flushes after every record.
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return BuiltLogger{level_limit_for(debug), std::make_shared<Sink>(std::move(logger), rate)};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

bool install_logger(BuiltLogger logger) {
  std::lock_guard lock(install_mutex);
  if (installed) return false;
  installed = std::move(logger.sink);
  default_limit.store(static_cast<int>(logger.limit.default_level));
  app_limit.store(static_cast<int>(logger.limit.app_level));
  // Stored last: while it is 0, enabled() refuses everything, whatever the other two hold.
  process_limit.store(static_cast<int>(logger.limit.process_limit));
  return true;
}

void uninstall_logger_for_tests() {
  std::lock_guard lock(install_mutex);
  installed.reset();
  // The other two limits may keep their old values, as enabled() never gets to them while this one
  // is 0.
  process_limit.store(0);
}

bool enabled(Level level, std::string_view target) noexcept {
  if (static_cast<int>(level) > process_limit.load(std::memory_order_relaxed)) return false;
  int limit = is_app_target(target) ? app_limit.load(std::memory_order_relaxed) : default_limit.load(std::memory_order_relaxed);
  return static_cast<int>(level) <= limit;
}

void write(Level level, std::string_view target, const std::source_location& where, std::string_view message) noexcept {
  try {
    // The copied pointer keeps the sink alive for this call even if the logger is uninstalled
    // meanwhile.
    auto logger = current();
    if (!logger) return;
    auto left_out = logger->admit(where);
    if (!left_out) return;
    auto time = local_time_now();
    // Declared outside the condition because the message passed below may be a view into it.
    std::string told;
    if (*left_out > 0) told = fmt::format("{} ({} more lines from here were left out before this one)", message, *left_out);
    auto line = format_log_line({.local_time = time,
                                 .level = level,
                                 .target = target,
                                 .file = where.file_name() ? where.file_name() : "",
                                 .line = where.line(),
                                 .message = *left_out > 0 ? std::string_view(told) : message});
    logger->write_line(line);
  } catch (...) {
    // A record that cannot be written is lost; logging never takes the program down.
  }
}

void CappedWriter::write(std::string_view piece) {
  std::size_t pos = 0;
  while (pos < piece.size()) {
    // Tested before each character, so a text of exactly `limit_` characters is not marked as
    // truncated; one more character marks it.
    if (count_ >= limit_) {
      truncated_ = true;
      return;
    }
    std::string_view raw;
    char32_t cp = next_char(piece, pos, raw);
    // Covers the C0 controls, DEL and the C1 range. A line break in a message thus cannot start a
    // second log line.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
      text_.push_back(' ');
    } else {
      text_.append(raw);
    }
    ++count_;
  }
}

std::string CappedWriter::finish() && {
  // The ellipsis comes on top of the limit, so a cut line has 4096 characters plus this one.
  if (truncated_) text_.append("\xE2\x80\xA6");
  return std::move(text_);
}

std::string truncate_log_message(std::string_view text) {
  CappedWriter writer(max_line_chars);
  writer.write(text);
  return std::move(writer).finish();
}

std::string format_log_line(const LogLineParts& parts) {
  CappedWriter writer(max_line_chars);
  // The prefix goes through the same writer as the message, so it uses up part of the 4096
  // characters and its control characters are replaced as well.
  writer.write(fmt::format("[{}][{}][{}][{}:{}] ", parts.local_time, level_name(parts.level), parts.target,
                           parts.file.empty() ? std::string_view("unknown") : parts.file, parts.line));
  writer.write(parts.message);
  return std::move(writer).finish();
}

std::string local_time_now() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same `now` as the seconds, so both parts describe one instant; 7 ms is printed
  // as ".007".
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm local = tovrinax::local_time(seconds);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}.{:03}", buffer, millis);
}

}  // namespace tovrinax::log

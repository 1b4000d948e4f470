#include "server.hpp"

#include "engine.hpp"
#include "protocol.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace brindle {
namespace {

// Longer request lines are refused (a meeting's whole transcript is some megabytes at most).
constexpr std::size_t longest_line = 256u << 20;

struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Line> lines;
  std::atomic<bool> stopping{false};

  // A shutdown line also ends the generation under way at once; the end of the input lets the
  // requests already read be answered first.
  void push(Line line, bool from_input = true) {
    if (from_input && std::holds_alternative<Shutdown>(line)) stopping = true;
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    arrived.notify_one();
  }
};

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void read_lines(int fd, const std::shared_ptr<Inbox>& inbox) {
  std::string pending;
  bool overlong = false;
  char buffer[1 << 16];
  auto finish_line = [&](std::string_view line) {
    if (overlong) {
      inbox->push(BadLine{fmt::format("the request line is longer than {} MiB", longest_line >> 20)});
    } else if (!trimmed(line).empty()) {
      inbox->push(parse_line(trimmed(line)));
    }
    overlong = false;
  };
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
      if (!overlong && pending.size() + end <= longest_line) {
        pending.append(chunk.substr(0, end));
      } else {
        overlong = true;
      }
      finish_line(pending);
      pending.clear();
    }
    if (overlong || pending.size() + chunk.size() > longest_line) {
      overlong = true;
      pending.clear();
    } else {
      pending.append(chunk);
    }
  }
  // A last line without its line feed still counts; then the input has ended, which ends the helper.
  if (overlong || !pending.empty()) finish_line(pending);
  inbox->push(Shutdown{}, false);
}

bool write_line(int fd, std::string line) {
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

Interrupt interrupt_for(const GenerateRequest& request, const Inbox& inbox) {
  std::error_code error;
  auto bytes = std::filesystem::file_size(request.model_path, error);
  auto limit = answer_time_limit(error ? 0 : bytes);
  // The answer must be on its way before the desktop program's own wait for it ends.
  constexpr std::chrono::seconds margin{10};
  Interrupt interrupt{.stopping = &inbox.stopping, .limit = limit - margin};
  interrupt.deadline = std::chrono::steady_clock::now() + interrupt.limit;
  return interrupt;
}

}  // namespace

std::chrono::seconds parse_idle_limit(const char* value) {
  constexpr std::chrono::seconds fallback{600};
  if (!value) return fallback;
  std::string_view text(value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return fallback;
  std::uint64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size()) return fallback;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min<std::uint64_t>(seconds, INT64_MAX / 2)));
}

int serve(int input_fd, int output_fd, const ServeOptions& options) {
  auto inbox = std::make_shared<Inbox>();
  // The reader may still be blocked in a read when the helper ends; it holds its own share of the inbox.
  std::thread(read_lines, input_fd, inbox).detach();
  Engine engine(options.threads);

  for (;;) {
    Line line;
    {
      std::unique_lock lock(inbox->mutex);
      auto ready = [&] { return !inbox->lines.empty(); };
      if (options.idle_limit.count() > 0) {
        if (!inbox->arrived.wait_for(lock, options.idle_limit, ready)) {
          std::fprintf(stderr, "brindle: no request for %lld s, ending\n", static_cast<long long>(options.idle_limit.count()));
          return 0;
        }
      } else {
        inbox->arrived.wait(lock, ready);
      }
      line = std::move(inbox->lines.front());
      inbox->lines.pop_front();
    }
    std::string answer;
    if (std::holds_alternative<Shutdown>(line)) return 0;
    if (std::holds_alternative<Ping>(line)) {
      answer = pong_line();
    } else if (auto* bad = std::get_if<BadLine>(&line)) {
      answer = error_line(bad->message);
    } else {
      const auto& request = std::get<GenerateRequest>(line);
      bool gone = false;
      auto text = engine.generate(request, interrupt_for(request, *inbox),
                                  [&] { gone = !write_line(output_fd, loaded_line()); });
      if (gone) return 1;
      // A generation ended by the shutdown line needs no answer: nobody waits for it.
      if (!text && inbox->stopping) return 0;
      answer = text ? response_line(text->text, text->at_limit)
                    : error_line(text.error().message, text.error().kind, text.error().prompt_tokens, text.error().context,
                                 text.error().need_mib, text.error().free_mib);
    }
    if (!write_line(output_fd, std::move(answer))) return 1;  // the desktop program has gone
  }
}

}  // namespace brindle

#include "server/stdio.hpp"

#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "server/handler.hpp"
#include "server/texts.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace tovrinax::mcp {
namespace {

constexpr std::size_t read_buffer_size = 8192;
// The longest message line held in memory. A client that sends more is answered with an error and
// the rest of its line is skipped as it arrives, so one runaway line cannot exhaust the memory of
// a helper that lives as long as the assistant.
constexpr std::size_t max_line_bytes = 16 * 1024 * 1024;
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

struct IoError {
  std::string text;
};

// Whether `fd` (none when negative) has something to read within `timeout_ms`.
bool ready(int fd, int timeout_ms) {
  if (fd < 0) return false;
  pollfd end{fd, POLLIN, 0};
  int count;
  do count = ::poll(&end, 1, timeout_ms);
  while (count < 0 && errno == EINTR);
  return count > 0;
}

IoError os_error(int error) { return {std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"}; }

struct Line {
  enum class Fault { none, too_long, not_utf8 };
  std::string text;
  Fault fault = Fault::none;
};

class LineReader {
 public:
  explicit LineReader(int fd, int stop = -1, std::size_t limit = max_line_bytes) : fd_(fd), stop_(stop), limit_(limit) {}

  // The next line without its line feed; none at the end of the input or once the stop is
  // readable, whatever lines the input still holds. A line over the limit comes back empty with
  // `too_long` once its end has been read; a line that is not UTF-8 comes back as read, with
  // `not_utf8`. Throws IoError.
  std::optional<Line> next() {
    if (ready(stop_, 0)) return std::nullopt;
    for (;;) {
      auto end = pending_.find('\n', scanned_);
      if (end != std::string::npos) {
        if (skipping_) {
          pending_.erase(0, end + 1);
          scanned_ = 0;
          skipping_ = false;
          return Line{{}, Line::Fault::too_long};
        }
        if (end > limit_) {
          pending_.erase(0, end + 1);
          scanned_ = 0;
          return Line{{}, Line::Fault::too_long};
        }
        return take(end, end + 1);
      }
      if (skipping_ || pending_.size() > limit_) {
        // Over the limit without a line feed: what came so far is dropped, the line's end awaited.
        skipping_ = true;
        pending_.clear();
      }
      scanned_ = pending_.size();
      if (eof_) {
        if (skipping_) {
          skipping_ = false;
          return Line{{}, Line::Fault::too_long};
        }
        if (pending_.empty()) return std::nullopt;
        return take(pending_.size(), pending_.size());
      }
      if (!wait_for_input()) return std::nullopt;
      fill();
    }
  }

  // Whether a read ahead may still take more of the input: not at its end, not after a failed
  // read, not past the limit.
  bool may_read_ahead() const { return !eof_ && !deferred_ && pending_.size() <= limit_; }

  // Whether one of the whole lines the input holds already, read without waiting (as far as the
  // limit), is `wanted`. A read that fails here fails the next line's read.
  bool read_ahead_holds(const std::function<bool(std::string_view)>& wanted) {
    while (may_read_ahead() && ready(fd_, 0)) {
      try {
        fill();
      } catch (const IoError& error) {
        deferred_ = error;
      }
    }
    std::size_t at = 0;
    if (skipping_) {
      at = pending_.find('\n');
      if (at == std::string::npos) return false;
      ++at;
    }
    for (auto end = pending_.find('\n', at); end != std::string::npos; at = end + 1, end = pending_.find('\n', at))
      if (wanted(std::string_view(pending_).substr(at, end - at))) return true;
    return eof_ && at < pending_.size() && wanted(std::string_view(pending_).substr(at));
  }

 private:
  // Waits until the input has bytes or its end to read; false when the stop came first.
  bool wait_for_input() const {
    if (stop_ < 0) return true;
    pollfd ends[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    while (::poll(ends, 2, -1) < 0)
      if (errno != EINTR) return true;  // the read says what failed
    return ends[1].revents == 0;
  }

  void fill() {
    if (deferred_) throw *deferred_;
    char buffer[read_buffer_size];
    for (;;) {
      auto n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        pending_.append(buffer, static_cast<std::size_t>(n));
        return;
      }
      if (n == 0) {
        eof_ = true;
        return;
      }
      if (errno != EINTR) throw os_error(errno);
    }
  }

  Line take(std::size_t line_end, std::size_t next_start) {
    Line line{pending_.substr(0, line_end)};
    pending_.erase(0, next_start);
    scanned_ = 0;
    if (!valid_utf8(line.text)) line.fault = Line::Fault::not_utf8;
    if (next_start > line_end && line.text.ends_with('\r')) line.text.pop_back();
    return line;
  }

  int fd_;
  int stop_;
  std::size_t limit_;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  bool skipping_ = false;    // inside a line over the limit whose end has not come yet
  bool eof_ = false;
  std::optional<IoError> deferred_;  // a failed read ahead, told when the line is needed
};

// The stop came while the client took no more of a reply.
struct Stopped {};

// Writes every byte; throws Stopped when the stop (none when negative) comes while the output
// takes none (a client that has stopped reading the replies), which would keep the loop in the
// write. With a stop, no more is written at once than a pipe that has room takes without waiting.
void write_all(int fd, std::string_view bytes, int stop) {
  while (!bytes.empty()) {
    std::size_t chunk = bytes.size();
    if (stop >= 0) {
      pollfd ends[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
      if (::poll(ends, 2, -1) < 0) {
        if (errno == EINTR) continue;
        throw os_error(errno);
      }
      if (ends[0].revents == 0) throw Stopped{};
      chunk = std::min<std::size_t>(chunk, PIPE_BUF);
    }
    auto n = ::write(fd, bytes.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    if (n == 0) throw IoError{"write zero"};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The line as a JSON text: white space trimmed, then every leading byte-order mark removed.
std::string_view message_text(std::string_view line) {
  auto text = trim_whitespace(line);
  while (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  return text;
}

// The id of a request (a message with a method and an id that is a text or a number), or nothing.
std::optional<Json> request_id(const Json& message) {
  if (!message.is_object() || !message.contains("method")) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end() || !(id->is_string() || id->is_number())) return std::nullopt;
  return *id;
}

// Whether `line` is the client's notice that it has cancelled the request `id`.
bool cancels(std::string_view line, const Json& id) {
  if (line.find("notifications/cancelled") == std::string_view::npos) return false;
  try {
    auto message = read_json(message_text(line));
    if (!message.is_object() || message.contains("id") || message.value("method", Json()) != "notifications/cancelled")
      return false;
    auto params = message.find("params");
    return params != message.end() && params->is_object() && params->value("requestId", Json()) == id;
  } catch (const JsonSyntaxError&) {
    return false;
  }
}

// Whether the message is a tools/call request: the one method whose work can take long.
bool calls_a_tool(const Json& message) {
  auto method = message.find("method");
  return method != message.end() && *method == "tools/call";
}

// While a request runs, a thread of its own reads the input ahead as it comes, and raises
// `cancelled` when the client cancels that request or the stop comes, which stops the request's
// work at its next step; the loop takes the reader back when the watch ends.
class CancelWatch {
 public:
  CancelWatch(LineReader& reader, int input, int stop, const Json& id, std::atomic<bool>& cancelled) {
    if (::pipe(wake_) != 0) {
      wake_[0] = wake_[1] = -1;
      return;  // without a watch the request runs to its end, as an uncancelled one
    }
    try {
      thread_ = std::thread([&reader, input, stop, &id, &cancelled, wake = wake_[0]] {
        for (;;) {
          pollfd ends[3] = {{wake, POLLIN, 0}, {reader.may_read_ahead() ? input : -1, POLLIN, 0}, {stop, POLLIN, 0}};
          if (::poll(ends, 3, -1) < 0 && errno != EINTR) return;
          if (ends[0].revents != 0) return;
          if (ends[2].revents != 0) {
            cancelled.store(true);
            return;
          }
          if (ends[1].revents != 0 && reader.read_ahead_holds([&](std::string_view later) { return cancels(later, id); })) {
            cancelled.store(true);
            return;
          }
        }
      });
    } catch (const std::system_error&) {
      // A process out of threads or memory runs the request without a watch, as above.
      close_wake();
    }
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;
  ~CancelWatch() {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    close_wake();
  }

 private:
  void close_wake() {
    for (int& end : wake_)
      if (end >= 0) ::close(std::exchange(end, -1));
  }

  int wake_[2];
  std::thread thread_;
};

// What a refused line asked: its JSON text with each byte that is not UTF-8 and each lone
// surrogate escape read as `replacement`.
Json refused_message(std::string_view line, char32_t replacement) {
  std::string readable;
  for (std::size_t at = 0; at < line.size();) append_utf8(readable, next_code_point(line, at).value_or(replacement));
  return read_json_replacing_lone_surrogates(message_text(readable), replacement);
}

// A line the reader refuses is answered with the reader's fault; when the line is a request or a
// batch that only a lone surrogate escape or bytes that are not UTF-8 spoil, the fault is told
// under each request's id, so that no client waits for an answer that never comes. The line is
// read twice, with two characters in place of what cannot be read: an id that reads differently
// holds such a part, which no answer can give back as the client wrote it, so its fault is told
// under the null id, as for a request whose id could not be read.
Json parse_error_reply(std::string_view line, const std::string& what) {
  Json asked, marked;
  try {
    asked = refused_message(line, replacement_character);
    marked = refused_message(line, 0xFFFE);
  } catch (const JsonSyntaxError&) {
    return jsonrpc_error_response(nullptr, -32700, what);
  }
  auto id_of = [](const Json& message, const Json& marked_message) -> std::optional<Json> {
    auto id = request_id(message);
    if (id && request_id(marked_message) != id) return Json(nullptr);
    return id;
  };
  if (auto id = id_of(asked, marked)) return jsonrpc_error_response(std::move(*id), -32700, what);
  if (!asked.is_array()) return jsonrpc_error_response(nullptr, -32700, what);
  Json replies = Json::array();
  for (std::size_t at = 0; at < asked.size(); ++at)
    if (auto id = id_of(asked[at], marked[at])) replies.push_back(jsonrpc_error_response(std::move(*id), -32700, what));
  if (replies.empty()) return jsonrpc_error_response(nullptr, -32700, what);
  return replies;
}

}  // namespace

void serve_stdio(const std::filesystem::path& database_path, StdioStreams streams) {
  ServerState state(database_path);
  LineReader reader(streams.input, streams.stop);
  // Whether the client has cancelled the request `id`: only the lines it has sent already are
  // looked at, so an answer never waits for one.
  auto cancelled = [&](const Json& id) {
    return (id.is_string() || id.is_number()) &&
           reader.read_ahead_holds([&](std::string_view later) { return cancels(later, id); });
  };
  auto answers_cancelled = [&](const Json& reply) {
    auto id = reply.is_object() ? reply.find("id") : reply.end();
    return id != reply.end() && cancelled(*id);
  };
  // A request the client has cancelled, before it ran or while it ran, is not answered: the client
  // has stopped waiting for it. A tool call, the one request whose work can take long, is watched
  // for its cancellation while it runs; the cancel stops its work at the next step.
  RequestRunner run_request = [&](const Json& id, const Json& request, const std::function<Json()>& answer) -> std::optional<Json> {
    if (cancelled(id)) return std::nullopt;
    state.cancelled->store(false);
    std::optional<Json> reply;
    if ((id.is_string() || id.is_number()) && calls_a_tool(request)) {
      CancelWatch watch(reader, streams.input, streams.stop, id, *state.cancelled);
      reply = answer();
    } else {
      reply = answer();
    }
    if (state.cancelled->load() || cancelled(id)) return std::nullopt;
    return reply;
  };
  try {
    while (auto line = reader.next()) {
      // A bad line is answered like any other line that holds no JSON text, and the loop goes on.
      if (line->fault == Line::Fault::too_long) {
        auto what = "Parse error: the line is longer than " + std::to_string(max_line_bytes) + " bytes";
        write_all(streams.output, write_compact(jsonrpc_error_response(nullptr, -32700, what)) + "\n", streams.stop);
        continue;
      }
      if (line->fault == Line::Fault::not_utf8) {
        auto reply = parse_error_reply(line->text, "Parse error: the line is not valid UTF-8");
        write_all(streams.output, write_compact(reply) + "\n", streams.stop);
        continue;
      }
      auto text = message_text(line->text);
      if (text.empty()) continue;
      std::optional<Json> reply;
      Json message;
      try {
        message = read_json(text);
      } catch (const JsonSyntaxError& error) {
        reply = parse_error_reply(text, std::string("Parse error: ") + error.what());
      }
      if (!reply) {
        // The user may switch the desktop program's interface language while the assistant keeps
        // this server running: every message is answered in the language saved at that moment.
        set_answer_language(stored_answer_language(database_path.parent_path()));
        reply = handle_message(state, message, run_request);
        // A batch member cancelled while later members ran is left out too: the batch is answered
        // only now.
        if (reply && reply->is_array()) {
          Json kept = Json::array();
          for (auto& member : *reply)
            if (!answers_cancelled(member)) kept.push_back(std::move(member));
          reply = kept.empty() ? std::nullopt : std::optional(std::move(kept));
        }
      }
      if (!reply) continue;
      write_all(streams.output, write_compact(*reply) + "\n", streams.stop);
    }
  } catch (const IoError& error) {
    std::string message = "tovrinax-mcp: I/O error: " + error.text + "\n";
    (void)!::write(streams.errors, message.data(), message.size());
  } catch (const Stopped&) {
  }
  close_database(state);
}

}  // namespace tovrinax::mcp
